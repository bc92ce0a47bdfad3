// Extraction through built launchers: update in place, directories, damaged payloads refused
// before the child starts, and the overlong path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {
const char DECODE_FAILURE[] = "Error, couldn't decode attached data.\n";

std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::wstring fixture_tree(const std::string& name) { return test_build_file("fixtures/" + name); }

bool child_ran(const RunResult& result) { return report_value(result.out, "argc").has_value(); }

uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Every file of `expected` is in `actual` with the same bytes, and `actual` has no others
// than `extra`.
void expect_files_as_in(const std::wstring& expected, const std::wstring& actual,
                        std::vector<std::wstring> extra = {}) {
    std::vector<std::wstring> names = list_files(expected);
    ASSERT_FALSE(names.empty());
    for (const std::wstring& name : names) {
        SCOPED_TRACE(utf8(name));
        ASSERT_TRUE(file_exists(actual + L"\\" + name));
        EXPECT_TRUE(read_file(expected + L"\\" + name) == read_file(actual + L"\\" + name)) << "contents differ";
    }
    names.insert(names.end(), extra.begin(), extra.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_files(actual), names);
}

// Holds files open for reading with read sharing only, so that any open for writing fails
// while they are held (the checksum pass can still read them).
class HeldOpen {
public:
    HeldOpen(const std::wstring& root, const std::vector<std::wstring>& names) {
        for (const std::wstring& name : names) {
            HANDLE file = CreateFileW((root + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << utf8(name);
            handles_.push_back(file);
        }
    }
    ~HeldOpen() {
        for (HANDLE file : handles_) CloseHandle(file);
    }

private:
    std::vector<HANDLE> handles_;
};

// The file system's identity of a file: the same after an overwrite in place.
uint64_t file_index(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information = {};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

TEST(UpdateInPlace, ColdRunWritesTheTreeAndAWarmRunOpensNothingForWriting) {
    const std::wstring tree = test_tree("extract_update"), fixture = fixture_tree("extraction_tree");
    remove_tree(tree);
    RunResult cold = run_launcher(test_launcher("extract_update"));
    ASSERT_EQ(cold.exit_code, 0u) << cold.out << cold.err;
    ASSERT_TRUE(child_ran(cold));
    expect_files_as_in(fixture, tree);

    // The edge cases the fixture carries, unpacked exactly.
    struct Edge {
        const wchar_t* name;
        size_t size;
    } const edges[] = {
        {L"empty.dat", 0},                    // created though nothing is written
        {L"zero.crc", 8},                     // CRC-32 0, stored as 1
        {L"data\\pieces\\full.bin", 65536},   // two pieces of 32768
        {L"data\\pieces\\split.bin", 32769},  // pieces of 32768 and 1
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(utf8(edge.name));
        EXPECT_EQ(read_file(tree + L"\\" + edge.name).size(), edge.size);
    }
    EXPECT_EQ(crc32_of(read_file(tree + L"\\zero.crc")), 0u);

    // Warm: every file up to date, the first one still the child, its full exit code relayed.
    {
        HeldOpen held(tree, list_files(tree));
        RunResult warm = run_launcher(test_launcher("extract_update"), {}, with_environment({{L"ZT_EXIT_CODE", L"3000000007"}}));
        EXPECT_EQ(warm.exit_code, 3000000007u) << warm.out << warm.err;
        EXPECT_EQ(warm.err, "");
        EXPECT_EQ(report_value(warm.out, "self"), utf8(tree + L"\\app.exe"));
    }
    expect_files_as_in(fixture, tree);

    // The same hold does stop a write: a changed file held open cannot be rewritten.
    write_file(tree + L"\\readme.txt", "changed\n");
    HeldOpen held(tree, {L"readme.txt"});
    RunResult blocked = run_launcher(test_launcher("extract_update"));
    EXPECT_EQ(blocked.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(blocked.err), "Error, failed to open '" + utf8(tree) + "\\readme.txt' for writing.\n");
    EXPECT_FALSE(child_ran(blocked));
}

TEST(UpdateInPlace, ChangedAndMissingFilesAreWrittenAgainOthersLeftAlone) {
    const std::wstring tree = test_tree("extract_edit"), fixture = fixture_tree("extraction_tree");
    remove_tree(tree);
    RunResult cold = run_launcher(test_launcher("extract_edit"));
    ASSERT_EQ(cold.exit_code, 0u) << cold.out << cold.err;

    write_file(tree + L"\\readme.txt", "other contents, other size\n");
    std::string full = read_file(tree + L"\\data\\pieces\\full.bin");
    full[40000] ^= 0x10;  // same size, one byte off
    write_file(tree + L"\\data\\pieces\\full.bin", full);
    ASSERT_TRUE(DeleteFileW((tree + L"\\data\\levels\\a\\b\\c\\deep2.txt").c_str()));
    remove_tree(tree + L"\\lib");  // a folder and its file
    write_file(tree + L"\\notes.txt", "not in the payload\n");
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\data\\extra").c_str(), nullptr));
    write_file(tree + L"\\data\\extra\\other.bin", "neither\n");
    const uint64_t readme_index = file_index(tree + L"\\readme.txt");
    const uint64_t full_index = file_index(tree + L"\\data\\pieces\\full.bin");
    {
        // Everything that is neither changed nor missing must stay closed to writers.
        HeldOpen held(tree, {L"app.exe", L"empty.dat", L"zero.crc", L"data\\levels\\a\\b\\c\\deep.txt",
                             L"data\\pieces\\split.bin", L"notes.txt", L"data\\extra\\other.bin"});
        RunResult again = run_launcher(test_launcher("extract_edit"));
        EXPECT_EQ(again.exit_code, 0u) << again.out << again.err;
    }
    expect_files_as_in(fixture, tree, {L"data\\extra\\other.bin", L"notes.txt"});
    EXPECT_EQ(read_file(tree + L"\\notes.txt"), "not in the payload\n");
    EXPECT_EQ(read_file(tree + L"\\data\\extra\\other.bin"), "neither\n");
    // Overwritten in place under the same name: no new file, no rename.
    EXPECT_EQ(file_index(tree + L"\\readme.txt"), readme_index);
    EXPECT_EQ(file_index(tree + L"\\data\\pieces\\full.bin"), full_index);
}

TEST(Directories, APlainFileWhereAFolderMustBeFailsTheOpenWithTheFullPath) {
    const std::wstring tree = test_tree("extract_blocked");
    remove_tree(tree);
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    write_file(tree + L"\\data", "a file, not a folder\n");
    RunResult result = run_launcher(test_launcher("extract_blocked"));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(result.err), "Error, failed to open '" + utf8(tree) + "\\data\\levels\\a\\b\\c\\deep.txt' for writing.\n");
    EXPECT_FALSE(child_ran(result));
    EXPECT_EQ(read_file(tree + L"\\data"), "a file, not a folder\n");
    EXPECT_TRUE(file_exists(tree + L"\\readme.txt"));  // the entries before it were written
}

TEST(DamagedPayload, IsRefusedBeforeTheChildStarts) {
    struct Case {
        const char* launcher;
        bool refused;
    } const cases[] = {
        {"extract_intact", false},             // the payload the damaged ones come from
        {"extract_intact_plain", false},       // the same without the frame's content checksum
        {"extract_damaged_raw", true},         // a byte of a raw block: written bytes' CRC differs
        {"extract_damaged_raw_plain", true},   // the same, no content checksum to help
        {"extract_damaged_name", true},        // a name byte: only the content checksum sees it
        {"extract_early_end", true},           // a name made the end marker: the frame goes on
        {"extract_cut", true},                 // no end marker: a request past the frame
        {"extract_long_name", true},           // 1024 units without a terminator
        {"extract_empty_checksum", true},      // an empty entry stored with checksum 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        remove_tree(test_tree(c.launcher));
        // A second run meets the damaged files the first left and is refused again.
        for (int run = 0; run < (c.refused ? 2 : 1); ++run) {
            RunResult result = run_launcher(test_launcher(c.launcher));
            if (c.refused) {
                EXPECT_EQ(without_carriage_returns(result.out), DECODE_FAILURE);
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(result.exit_code, 2u);
            } else {
                EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
                EXPECT_TRUE(child_ran(result));
            }
        }
    }
    // The cut stream's entries were whole and stay; the long name was never joined.
    EXPECT_EQ(read_file(test_tree("extract_cut") + L"\\readme.txt"), read_file(fixture_tree("extraction_tree") + L"\\readme.txt"));
    EXPECT_EQ(list_files(test_tree("extract_long_name")), std::vector<std::wstring>{L"app.exe"});
}

TEST(OverlongPath, AbortsBeforeAnythingOfItsEntryIsWritten) {
    std::wstring tree = test_tree("extract_overlong");
    const std::wstring top = tree;
    for (int level = 0; level < 16; ++level) tree += L"\\" + std::wstring(199, L'd');
    ASSERT_GT(tree.size() + 1 + 1023, 4095u);
    remove_tree(top);
    RunResult result = run_launcher(test_launcher("extract_overlong"));
    EXPECT_EQ(result.exit_code, 3u) << result.out << result.err;  // abort
    EXPECT_FALSE(child_ran(result));
    EXPECT_EQ(without_carriage_returns(result.out), "");
    // The entry before it was written; of the 1023-unit one, not even its first folder.
    EXPECT_EQ(list_files(tree), std::vector<std::wstring>{L"app.exe"});
    EXPECT_FALSE(directory_exists(tree + L"\\" + std::wstring(199, L'n')));
    remove_tree(top);
}
}  // namespace
