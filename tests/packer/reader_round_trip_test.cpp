// The packer's output read back by the launcher's own payload reader (src/payload, compiled for
// the host), entry by entry as the launcher reads it, and compared with the tree on disk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "payload/entry_header.h"
#include "payload/payload_reader.h"
#include "test_support.hpp"

namespace zepril::packer::test {
namespace {

// The reader's report of damaged data: the launcher's line and status.
[[noreturn]] void report_damage() {
    std::puts("Error, couldn't decode attached data.");
    std::exit(2);
}

PayloadReader reader;

void read_exact(void* destination, std::size_t count) {
    if (!payload_read_exact(reader, destination, count)) report_damage();
}

struct DiskFile {
    std::string contents;
    bool seen = false;
};

// Every regular file under `root`, by its stored name (backslash-separated).
std::map<std::string, DiskFile> files_on_disk(const fs::path& root) {
    std::map<std::string, DiskFile> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        std::string name = fs::relative(item.path(), root).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        files[name].contents = read_file(item.path());
    }
    return files;
}

// The next unit of a name, read through the launcher's reader.
char16_t read_name_unit() {
    unsigned char bytes[ENTRY_NAME_UNIT_BYTES];
    read_exact(bytes, sizeof bytes);
    return static_cast<char16_t>(read_le(bytes, sizeof bytes));
}

EntryFields read_fields() {
    unsigned char bytes[ENTRY_FIELDS_BYTES];
    read_exact(bytes, sizeof bytes);
    return decode_entry_fields(bytes);
}

// The name up to its 0 unit; empty at the end marker.
std::u16string read_name() {
    std::u16string name;
    for (int i = 0; i < ENTRY_NAME_CAPACITY; ++i) {
        const char16_t unit = read_name_unit();
        if (unit == 0) return name;
        name += unit;
    }
    ADD_FAILURE() << "name without its 0 unit";
    return name;
}

std::uint32_t stored_crc_of(const std::string& data) {
    return stored_checksum(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
}

// Larger than the reader's window, and not compressible to nothing.
std::string noisy_data(std::size_t size) {
    std::mt19937 generator(12);
    std::string data(size, '\0');
    for (char& byte : data) byte = static_cast<char>('a' + generator() % 7);
    return data;
}

TEST(ReaderRoundTrip, LauncherReaderGetsBackTheTree) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    write_file(app / "bin/app.exe", tiny_program("main program"));
    write_file(app / "empty.dat", "");  // CRC-32 0, stored as 1
    write_file(app / "data/levels/one.txt", "level one\n");
    write_file(app / "data/noise.bin", noisy_data(3 * PAYLOAD_WINDOW_SIZE + 1234));
    write_file(app / "\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80.txt", "non-ASCII names");  // U+00E9, U+1F600
    fs::create_directories(app / "emptydir");

    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"defaults (content checksum, one thread)", {}},
        {"worker threads, no content checksum", {"--threads", "2", "--no-content-checksum", "--level", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        const fs::path output = dir.path() / "attached.bin";
        args.insert(args.end(), {"--quiet", app.native(), "bin/app.exe", output.native()});
        const CliResult packed = run_packer(args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        const std::string attached = read_file(output);
        ASSERT_GT(attached.size(), PAYLOAD_FRAME_OVERHEAD);
        ASSERT_EQ(attached.compare(0, PAYLOAD_MAGIC_LENGTH, reinterpret_cast<const char*>(PAYLOAD_MAGIC),
                                   PAYLOAD_MAGIC_LENGTH),
                  0);

        // As the launcher does: everything after the magic, trailer included.
        std::map<std::string, DiskFile> disk = files_on_disk(app);
        ASSERT_TRUE(payload_reader_open(reader));
        payload_reader_start(reader, reinterpret_cast<const unsigned char*>(attached.data()) + PAYLOAD_MAGIC_LENGTH,
                             attached.size() - PAYLOAD_MAGIC_LENGTH);
        std::size_t entries = 0;
        for (std::u16string name; !(name = read_name()).empty(); ++entries) {
            const std::string text = to_utf8(name);
            SCOPED_TRACE(text);
            const EntryFields fields = read_fields();
            const std::uint64_t size = fields.size;
            const std::uint32_t checksum = fields.checksum;
            auto found = disk.find(text);
            ASSERT_NE(found, disk.end()) << "not a file of the tree";
            ASSERT_FALSE(found->second.seen) << "stored twice";
            found->second.seen = true;
            const std::string& expected = found->second.contents;
            ASSERT_EQ(size, expected.size());
            EXPECT_EQ(checksum, stored_crc_of(expected));
            std::string contents(size, '\0');
            read_exact(contents.data(), contents.size());
            EXPECT_TRUE(contents == expected) << "contents differ";
        }
        // Ends the process with status 2 unless the frame ends right behind the end marker.
        if (!payload_reader_finish_frame(reader)) report_damage();
        payload_reader_close(reader);
        EXPECT_EQ(entries, disk.size());
        EXPECT_EQ(disk.at("bin\\app.exe").seen, true);
    }
}

}  // namespace
}  // namespace zepril::packer::test
