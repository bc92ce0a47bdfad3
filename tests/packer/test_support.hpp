#pragma once
// Temporary trees, running the packer in-process, and reading its output back.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zepril::packer::test {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes `contents` to `path`, creating its folders.
void write_file(const fs::path& path, const std::string& contents);
std::string read_file(const fs::path& path);

// The headers of a Windows program, as much as the packer checks of a main executable (it is
// never run), then `text`. The fields are those of a 64-bit console program unless given.
struct ProgramHeaders {
    std::uint16_t machine = 0x8664;
    std::uint16_t characteristics = 0x0022;  // executable image, large addresses
    std::uint16_t optional_magic = 0x20b;    // PE32+
    std::uint16_t subsystem = 3;             // console
};
std::string tiny_program(const std::string& text = "", const ProgramHeaders& headers = {});

// The UTF-8 form of UTF-16 text (names read back from a payload).
std::string to_utf8(const std::u16string& text);

struct CliResult {
    int status;
    std::string out;
    std::string err;
};
CliResult run_packer(const std::vector<std::string>& args);

struct RecordedEntry {
    std::string name;  // UTF-8
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;
    std::string contents;  // empty when reading an index
};

// Parses entry records up to and including the end marker, which must be the last two bytes, with
// a reader of its own (independent of payload/entry_header.h, see test_support.cpp).
// With `with_contents` false the records carry no contents (the index).
void parse_entries(const std::string& stream, bool with_contents, std::vector<RecordedEntry>& entries);

struct Payload {
    std::uint64_t frame_size = 0;  // F
    ZSTD_frameHeader header{};
    std::string stream;  // the decoded frame
    std::vector<RecordedEntry> entries;
};

// Checks the attached data's layout (magic, exactly one frame, the zeros, the length field) and
// decodes it.
void parse_payload(const std::string& bytes, Payload& payload);

}  // namespace zepril::packer::test
