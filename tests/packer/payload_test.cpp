// The attached data written for a tree of awkward names, read back byte by byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>

#include "frame_writer.hpp"
#include "test_support.hpp"

namespace zepril::packer::test {
namespace {

std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Bytes whose CRC-32 is 0: "crc0" and four bytes that cancel its CRC.
const std::string crc_zero_data("crc0\x9a\x39\x72\x5a", 8);

// More than one read piece (1 MiB), so contents are streamed in pieces.
std::string large_data() {
    std::string data;
    for (int i = 0; data.size() < (1u << 20) + 12345; ++i) data += "line " + std::to_string(i) + "\n";
    return data;
}

// Host path (relative to the app dir) -> contents; empty folders are made separately.
const std::vector<std::pair<std::string, std::string>>& fixture_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"bin/app.exe", tiny_program("main program")},
        {"a.txt", "lower a"},
        {"B.txt", "upper B"},
        {"_x", "underscore"},
        {"ab", "prefix"},
        {"abc", "longer"},
        {"empty.dat", ""},
        {"crc0.bin", crc_zero_data},
        {"zz", "a file sorts before every folder"},
        {"\xc3\xa9.txt", "e acute"},          // U+00E9
        {"\xef\xbd\x9a.txt", "fullwidth z"},  // U+FF5A
        {"\xf0\x9f\x98\x80.txt", "emoji"},    // U+1F600: surrogates D83D DE00 sort before U+FF5A
        {"Zdir/one.txt", "one"},
        {"bin/helper.dll", "helper"},
        {"sub/z.txt", "sub z"},
        {"sub/A/x.txt", "sub A x"},
        {"sub/inner/deep.txt", large_data()},
    };
    return files;
}

// Stored names in the order the payload must hold them.
const std::vector<std::string> expected_order = {
    "bin\\app.exe",
    "B.txt",
    "_x",
    "a.txt",
    "ab",
    "abc",
    "crc0.bin",
    "empty.dat",
    "zz",
    "\xc3\xa9.txt",
    "\xf0\x9f\x98\x80.txt",
    "\xef\xbd\x9a.txt",
    "Zdir\\one.txt",
    "bin\\helper.dll",
    "sub\\z.txt",
    "sub\\A\\x.txt",
    "sub\\inner\\deep.txt",
};

class PayloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        for (const auto& [name, contents] : fixture_files()) write_file(app() / name, contents);
        fs::create_directories(app() / "emptydir");
        fs::create_directories(app() / "sub" / "inner" / "nothing");
        default_ = pack({"--index", (dir_->path() / "default.idx").native()}, "default.bin");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static fs::path app() { return dir_->path() / "app"; }

    // Packs the fixture with `options` and returns the output's bytes.
    static std::string pack(std::vector<std::string> options, const std::string& output) {
        options.insert(options.end(), {"--quiet", app().native(), "bin/app.exe", (dir_->path() / output).native()});
        const CliResult result = run_packer(options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        return read_file(dir_->path() / output);
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string default_;
};

TEST_F(PayloadTest, LayoutIsMagicOneFrameZerosAndLength) {
    Payload payload;
    ASSERT_NO_FATAL_FAILURE(parse_payload(default_, payload));
    EXPECT_EQ(default_.size(), 15 + payload.frame_size);
    EXPECT_EQ(payload.header.checksumFlag, 1u) << "content checksum is on by default";
    EXPECT_EQ(payload.stream.substr(payload.stream.size() - 2), std::string(2, '\0'));
}

TEST_F(PayloadTest, EntriesHoldNamesSizesChecksumsAndContentsInOrder) {
    Payload payload;
    ASSERT_NO_FATAL_FAILURE(parse_payload(default_, payload));
    std::vector<std::string> names;
    for (const RecordedEntry& entry : payload.entries) names.push_back(entry.name);
    EXPECT_EQ(names, expected_order);

    std::map<std::string, std::string> source;
    for (const auto& [name, contents] : fixture_files()) source[name] = contents;
    for (const RecordedEntry& entry : payload.entries) {
        std::string host = entry.name;
        std::replace(host.begin(), host.end(), '\\', '/');
        SCOPED_TRACE(host);
        const std::string& contents = source.at(host);
        EXPECT_EQ(entry.size, contents.size());
        EXPECT_EQ(entry.contents, contents);
        const std::uint32_t crc = crc_of(contents);
        EXPECT_EQ(entry.checksum, crc == 0 ? 1u : crc);
    }
}

TEST_F(PayloadTest, ZeroCrcIsStoredAsOne) {
    ASSERT_EQ(crc_of(crc_zero_data), 0u);
    Payload payload;
    ASSERT_NO_FATAL_FAILURE(parse_payload(default_, payload));
    for (const RecordedEntry& entry : payload.entries) {
        if (entry.name == "empty.dat" || entry.name == "crc0.bin") {
            EXPECT_EQ(entry.checksum, 1u) << entry.name;
        }
        EXPECT_NE(entry.checksum, 0u) << entry.name;
    }
    EXPECT_EQ(crc_of("abc"), 0x352441C2u);
}

TEST_F(PayloadTest, IndexHoldsTheEntryHeaders) {
    Payload payload;
    ASSERT_NO_FATAL_FAILURE(parse_payload(default_, payload));
    std::vector<RecordedEntry> index;
    ASSERT_NO_FATAL_FAILURE(parse_entries(read_file(dir_->path() / "default.idx"), false, index));
    ASSERT_EQ(index.size(), payload.entries.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].name, payload.entries[i].name);
        EXPECT_EQ(index[i].size, payload.entries[i].size);
        EXPECT_EQ(index[i].checksum, payload.entries[i].checksum);
    }
}

TEST_F(PayloadTest, ContentChecksumCanBeLeftOut) {
    Payload payload;
    ASSERT_NO_FATAL_FAILURE(parse_payload(pack({"--no-content-checksum", "--level", "3"}, "plain.bin"), payload));
    EXPECT_EQ(payload.header.checksumFlag, 0u);
    Payload reference;
    ASSERT_NO_FATAL_FAILURE(parse_payload(default_, reference));
    EXPECT_EQ(payload.stream, reference.stream);
}

// Every thread count and level writes one frame of the same entry stream.
TEST_F(PayloadTest, ThreadsAndLevelsWriteOneFrame) {
    Payload reference;
    ASSERT_NO_FATAL_FAILURE(parse_payload(default_, reference));
    const std::vector<std::vector<std::string>> variants = {
        {"--threads", "0", "--level", "1"},
        {"--threads", "1", "--level", "-5"},
        {"--threads=4", "--level=9"},
    };
    for (const auto& options : variants) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        Payload payload;
        ASSERT_NO_FATAL_FAILURE(parse_payload(pack(options, "variant.bin"), payload));
        EXPECT_EQ(payload.stream, reference.stream);
        EXPECT_EQ(payload.header.checksumFlag, 1u);
    }
}

TEST(WindowLog, NeverAboveTheDecoderLimit) {
    for (int level = ZSTD_minCLevel(); level <= ZSTD_maxCLevel(); ++level) {
        EXPECT_LE(window_log_for_level(level), max_window_log) << "level " << level;
        EXPECT_GE(window_log_for_level(level), ZSTD_WINDOWLOG_MIN) << "level " << level;
    }
    EXPECT_EQ(window_log_for_level(19), int(ZSTD_getCParams(19, ZSTD_CONTENTSIZE_UNKNOWN, 0).windowLog));
}

}  // namespace
}  // namespace zepril::packer::test
