// Extraction through built launchers: update in place, directories, damaged payloads refused
// before the child starts, the overlong path, and what the file workers must keep: the first
// failure in stream order, nothing running after a failure, one file for two entries, the lock.
#include <gtest/gtest.h>

#include <shlobj.h>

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

    // The same hold does stop a write: a changed file held open cannot be rewritten (another
    // program holds it past the launcher's wait).
    write_file(tree + L"\\readme.txt", "changed\n");
    HeldOpen held(tree, {L"readme.txt"});
    RunResult blocked = run_launcher(test_launcher("extract_update"));
    EXPECT_EQ(blocked.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(blocked.err),
              "Error, couldn't open '" + utf8(tree) + "\\readme.txt': it is in use by another program.\n");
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

namespace {
const char PIPELINE_TREE[] = "extraction_pipeline";

// The lock file of a target: <local>\ZeprilOnefile\locks\<FNV-1a of the upper-cased path>.lock.
std::wstring lock_file_of(const std::wstring& target) {
    wchar_t folded[4096];
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target.c_str(), -1, folded, 4096);
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t* unit = folded; *unit != L'\0'; ++unit) hash = (hash ^ uint16_t(*unit)) * 1099511628211ull;
    wchar_t local[MAX_PATH + 1];
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local);
    wchar_t name[32];
    swprintf(name, 32, L"%016llx.lock", static_cast<unsigned long long>(hash));
    return std::wstring(local) + L"\\ZeprilOnefile\\locks\\" + name;
}

// Whether a file can be opened while denying others write access: false while any handle
// with write access is open on it.
bool no_writer_holds(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

TEST(FileWork, SizesZeroOneAndOverAPieceInARowAreWrittenAndLeftAlone) {
    const std::wstring tree = test_tree("extract_pipeline"), fixture = fixture_tree(PIPELINE_TREE);
    remove_tree(tree);
    RunResult cold = run_launcher(test_launcher("extract_pipeline"));
    ASSERT_EQ(cold.exit_code, 0u) << cold.out << cold.err;
    EXPECT_TRUE(child_ran(cold));
    expect_files_as_in(fixture, tree);
    EXPECT_EQ(read_file(tree + L"\\seq\\14.bin").size(), 1048577u);
    {
        HeldOpen held(tree, list_files(tree));  // any open for writing fails
        RunResult warm = run_launcher(test_launcher("extract_pipeline"));
        EXPECT_EQ(warm.exit_code, 0u) << warm.out << warm.err;
        EXPECT_EQ(warm.err, "");
    }
    // One of each size changed or gone, between files that stay.
    ASSERT_TRUE(DeleteFileW((tree + L"\\seq\\03.dat").c_str()));
    write_file(tree + L"\\seq\\07.bin", "x");
    std::string over = read_file(tree + L"\\seq\\08.bin");
    over.back() ^= 1;
    write_file(tree + L"\\seq\\08.bin", over);
    {
        HeldOpen held(tree, {L"seq\\02.bin", L"seq\\04.bin", L"seq\\05.bin", L"seq\\06.dat", L"seq\\09.dat"});
        RunResult again = run_launcher(test_launcher("extract_pipeline"));
        EXPECT_EQ(again.exit_code, 0u) << again.out << again.err;
    }
    expect_files_as_in(fixture, tree);
}

TEST(FileWork, ADamagedStreamStopsWithEveryEarlierFileWholeAndNoChild) {
    // The frame's last block, inside the last file, has the reserved block type.
    const std::wstring tree = test_tree("extract_broken_tail"), fixture = fixture_tree(PIPELINE_TREE);
    remove_tree(tree);
    RunResult result = run_launcher(test_launcher("extract_broken_tail"));
    EXPECT_EQ(without_carriage_returns(result.out), DECODE_FAILURE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_FALSE(child_ran(result));
    // Every entry before the damage was finished and closed before the report; the last one
    // was cut where the stream broke, and nothing writes to it any more.
    for (const std::wstring& name : list_files(fixture)) {
        SCOPED_TRACE(utf8(name));
        if (name == L"tail\\last.bin") continue;
        EXPECT_TRUE(read_file(fixture + L"\\" + name) == read_file(tree + L"\\" + name)) << "not whole";
        EXPECT_TRUE(no_writer_holds(tree + L"\\" + name));
    }
    const size_t cut = read_file(tree + L"\\tail\\last.bin").size();
    EXPECT_LT(cut, 3000000u);
    Sleep(200);
    EXPECT_EQ(read_file(tree + L"\\tail\\last.bin").size(), cut);
    EXPECT_TRUE(no_writer_holds(tree + L"\\tail\\last.bin"));
}

TEST(FileWork, AnEarlyOpenFailureIsReportedThoughTheStreamBreaksLater) {
    // The first entry differs and is held open without write sharing; the stream breaks in its
    // last block, which the decoder reaches before the first file's check and open are done. The
    // open failure (the file in use) comes first in stream order and is the one line.
    const std::wstring tree = test_tree("extract_early_failure");
    remove_tree(tree);
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    write_file(tree + L"\\blocked.txt", "not the readme\n");
    HeldOpen held(tree, {L"blocked.txt"});
    RunResult result = run_launcher(test_launcher("extract_early_failure"));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(result.err),
              "Error, couldn't open '" + utf8(tree) + "\\blocked.txt': it is in use by another program.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(child_ran(result));
}

TEST(FileWork, ALateOpenFailureAmongManySmallFilesIsReportedThoughTheStreamBreaksLater) {
    // 150 small files, then data whose last block is broken; a folder stands where the last of
    // them goes. The decoder meets the damage while that file is still in flight: its open
    // failure comes first in stream order and is the one line, every file before it is whole
    // and closed, and no child runs.
    const std::wstring tree = test_tree("extract_late_failure"), blocked = L"small\\249.txt";
    const std::string readme = read_file(fixture_tree("extraction_tree") + L"\\readme.txt");
    remove_tree(tree);
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (tree + L"\\" + blocked).c_str(), nullptr), ERROR_SUCCESS);
    RunResult result = run_launcher(test_launcher("extract_late_failure"));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(result.err),
              "Error, failed to open '" + utf8(tree + L"\\" + blocked) + "' for writing.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(child_ran(result));
    for (int number = 100; number < 249; ++number) {
        const std::wstring name = tree + L"\\small\\" + std::to_wstring(number) + L".txt";
        SCOPED_TRACE(utf8(name));
        EXPECT_EQ(read_file(name), readme);
        EXPECT_TRUE(no_writer_holds(name));
    }
    remove_tree(tree);
}

TEST(FileWork, OfTwoEntriesForOneFileTheLaterWinsOnEveryRun) {
    // dup.bin: 300,000 bytes, then the readme. From the second run on the file holds the readme:
    // the first entry is written again, and the second must not be checked before that is done.
    const std::wstring tree = test_tree("extract_duplicate");
    const std::string readme = read_file(fixture_tree("extraction_tree") + L"\\readme.txt");
    remove_tree(tree);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        RunResult result = run_launcher(test_launcher("extract_duplicate"));
        EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
        EXPECT_TRUE(child_ran(result));
        EXPECT_EQ(read_file(tree + L"\\dup.bin"), readme);
    }
}

TEST(FileWork, TheUpdateLockIsHeldUntilTheLastFileIsClosed) {
    // The test holds the lock while the launcher starts, then lets it go and polls it. When the
    // lock is free again, every file must be whole and no handle with write access open on any:
    // a launcher that released the lock before its workers closed their last files (the last one
    // is 3,000,000 bytes, written in three pieces) would be caught in that window.
    const std::wstring tree = test_tree("extract_pipeline_lock"), fixture = fixture_tree(PIPELINE_TREE);
    remove_tree(tree);
    const std::wstring lock_path = lock_file_of(tree);
    const std::wstring folder = lock_path.substr(0, lock_path.rfind(L'\\'));
    CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE lock = CreateFileW(lock_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    auto try_lock = [&] {
        OVERLAPPED whole = {};
        return LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) != 0;
    };
    auto unlock = [&] {
        OVERLAPPED whole = {};
        UnlockFileEx(lock, 0, 1, 0, &whole);
    };
    ASSERT_TRUE(try_lock());
    StartedProcess launcher(test_launcher("extract_pipeline_lock"), widen(quote_argument(test_launcher("extract_pipeline_lock"))));
    Sleep(500);
    EXPECT_FALSE(directory_exists(tree)) << "the launcher wrote without the lock";
    unlock();
    // Until the launcher has taken it, a try may still win: let go again at once.
    bool seen_held = false, released = false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
        if (!try_lock()) {
            seen_held = true;
            continue;
        }
        if (seen_held) {
            released = true;
            break;
        }
        unlock();
        if (WaitForSingleObject(launcher.handle(), 0) == WAIT_OBJECT_0) break;
    }
    ASSERT_TRUE(seen_held) << "the lock was never seen held";
    ASSERT_TRUE(released);
    // The last entry first, while a launcher that let go too early would still be writing it.
    const std::wstring last = tree + L"\\tail\\last.bin";
    EXPECT_TRUE(no_writer_holds(last)) << "a handle with write access is still open";
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    EXPECT_TRUE(GetFileAttributesExW(last.c_str(), GetFileExInfoStandard, &attributes));
    EXPECT_EQ(attributes.nFileSizeLow, 3000000u);
    for (const std::wstring& name : list_files(fixture)) {
        SCOPED_TRACE(utf8(name));
        ASSERT_TRUE(file_exists(tree + L"\\" + name));
        EXPECT_TRUE(read_file(fixture + L"\\" + name) == read_file(tree + L"\\" + name)) << "not whole";
        if (name != L"app.exe") {  // app.exe runs as the child
            EXPECT_TRUE(no_writer_holds(tree + L"\\" + name));
        }
    }
    unlock();
    CloseHandle(lock);
    RunResult result = launcher.finish();
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
}
}  // namespace
