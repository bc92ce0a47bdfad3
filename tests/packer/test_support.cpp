#include "test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "cli.hpp"
#include "payload/payload_format.h"
#include "payload/decoded_bytes.h"

// The launcher's payload reader, built in for the round trip, counts what it decodes here.
volatile int64_t unpack_decoded_bytes = 0;

namespace zepril::packer::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zepril-packer-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

std::string tiny_program(const std::string& text, const ProgramHeaders& headers) {
    std::string bytes(64 + 24 + 240, '\0');
    auto put16 = [&](std::size_t at, std::uint16_t value) {
        bytes[at] = static_cast<char>(value & 0xff);
        bytes[at + 1] = static_cast<char>(value >> 8);
    };
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = 64;  // e_lfanew
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    put16(64 + 4, headers.machine);
    put16(64 + 20, 240);  // SizeOfOptionalHeader
    put16(64 + 22, headers.characteristics);
    put16(88, headers.optional_magic);
    put16(88 + 68, headers.subsystem);
    return bytes + text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string to_utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < text.size()) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (text[++i] - 0xdc00);
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += {char(0xc0 | cp >> 6), char(0x80 | (cp & 0x3f))};
        } else if (cp < 0x10000) {
            out += {char(0xe0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3f)), char(0x80 | (cp & 0x3f))};
        } else {
            out += {char(0xf0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3f)), char(0x80 | (cp >> 6 & 0x3f)),
                    char(0x80 | (cp & 0x3f))};
        }
    }
    return out;
}

CliResult run_packer(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"zepril-pack"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    const int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

namespace {

// The tests read the packer's output with their own reader, on purpose not the entry-header codec
// (payload/entry_header.h) that the packer writes it with: a fault in the codec would otherwise
// be written and read back the same way, and no test would see it.
std::uint64_t read_le(const std::string& bytes, std::size_t pos, std::uint64_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[pos + i]);
    return value;
}

}  // namespace

void parse_entries(const std::string& stream, bool with_contents, std::vector<RecordedEntry>& entries) {
    entries.clear();
    std::size_t pos = 0;
    for (;;) {
        std::u16string name;
        for (;; pos += ENTRY_NAME_UNIT_BYTES) {
            ASSERT_LE(pos + ENTRY_NAME_UNIT_BYTES, stream.size()) << "name runs past the end";
            const char16_t unit = static_cast<char16_t>(read_le(stream, pos, ENTRY_NAME_UNIT_BYTES));
            if (unit == 0) break;
            name += unit;
        }
        pos += ENTRY_NAME_UNIT_BYTES;
        if (name.empty()) break;
        ASSERT_LE(name.size(), std::size_t(ENTRY_NAME_MAX_UNITS));
        ASSERT_LE(pos + ENTRY_SIZE_BYTES + ENTRY_CHECKSUM_BYTES, stream.size())
            << "header of " << to_utf8(name) << " runs past the end";
        RecordedEntry entry{to_utf8(name), read_le(stream, pos, ENTRY_SIZE_BYTES),
                            static_cast<std::uint32_t>(read_le(stream, pos + ENTRY_SIZE_BYTES, ENTRY_CHECKSUM_BYTES)),
                            {}};
        pos += ENTRY_SIZE_BYTES + ENTRY_CHECKSUM_BYTES;
        if (with_contents) {
            ASSERT_LE(entry.size, stream.size() - pos) << "contents of " << entry.name << " run past the end";
            entry.contents = stream.substr(pos, entry.size);
            pos += entry.size;
        }
        entries.push_back(std::move(entry));
    }
    EXPECT_EQ(pos, stream.size()) << "the end marker is not the last two bytes";
}

void parse_payload(const std::string& bytes, Payload& payload) {
    ASSERT_GE(bytes.size(), PAYLOAD_FRAME_OVERHEAD + 9u);
    EXPECT_EQ(bytes.substr(0, PAYLOAD_MAGIC_LENGTH), std::string(PAYLOAD_MAGIC, PAYLOAD_MAGIC + PAYLOAD_MAGIC_LENGTH));
    payload.frame_size = bytes.size() - PAYLOAD_FRAME_OVERHEAD;
    const char* frame = bytes.data() + PAYLOAD_MAGIC_LENGTH;
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame, bytes.size() - PAYLOAD_MAGIC_LENGTH), payload.frame_size)
        << "not exactly one frame";
    const std::size_t trailer = PAYLOAD_MAGIC_LENGTH + payload.frame_size;
    EXPECT_EQ(bytes.substr(trailer, PAYLOAD_TRAILER_ZEROS), std::string(PAYLOAD_TRAILER_ZEROS, '\0'));
    EXPECT_EQ(read_le(bytes, trailer + PAYLOAD_TRAILER_ZEROS, PAYLOAD_LENGTH_FIELD),
              payload_length_field_value(payload.frame_size));
    ASSERT_EQ(ZSTD_getFrameHeader(&payload.header, frame, payload.frame_size), 0u);
    EXPECT_EQ(payload.header.frameType, ZSTD_frame);
    EXPECT_EQ(payload.header.dictID, 0u);
    EXPECT_LE(payload.header.windowSize, 1ull << PAYLOAD_MAX_WINDOW_LOG);

    // Stream the frame through a decoder with default parameters, as the launcher does.
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::vector<char> piece(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{frame, payload.frame_size, 0};
    payload.stream.clear();
    std::size_t result = 1;
    while (result != 0 && !ZSTD_isError(result)) {
        ZSTD_outBuffer out{piece.data(), piece.size(), 0};
        result = ZSTD_decompressStream(dctx, &out, &in);
        payload.stream.append(piece.data(), out.pos);
        if (result != 0 && in.pos == in.size && out.pos == 0) break;
    }
    ZSTD_freeDCtx(dctx);
    ASSERT_EQ(result, 0u) << (ZSTD_isError(result) ? ZSTD_getErrorName(result) : "frame ends early");
    EXPECT_EQ(in.pos, payload.frame_size);
    parse_entries(payload.stream, true, payload.entries);
}

}  // namespace zepril::packer::test
