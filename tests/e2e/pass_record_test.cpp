// What a pass records, on one frame and on frames: the cold start holds its tree and records it
// for every option that keeps a record, a file changed after the pass was done with it is not
// trusted, and a file that another program holds for a moment does not fail a start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {
const char* const PACKINGS[] = {"one", "frames"};
const uint32_t RECORD_COMPLETE = 2, RECORD_WHOLE = 4;

std::wstring launcher_of(const std::string& packing, const std::string& option, const std::string& version = "1.0") {
    return test_launcher("pass_" + packing + "_" + option + "_" + version);
}
std::wstring folder_of(const std::string& packing, const std::string& option) {
    return test_tree("pass_" + packing + "_" + option);
}
std::wstring fixture(const std::wstring& name) { return test_build_file("fixtures/cache_app") + L"\\" + name; }
std::wstring record_of(const std::wstring& target) { return keyed_file(target, L"trees", L".tree"); }
std::wstring parent_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// The record's flags (the u32 after its 8-byte magic); 0 without a record.
uint32_t record_flags(const std::wstring& target) {
    if (!file_exists(record_of(target))) return 0;
    std::string bytes = read_file(record_of(target));
    if (bytes.size() < 12) return 0;
    uint32_t flags = 0;
    for (int i = 0; i < 4; ++i) flags |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
    return flags;
}

struct ColdStart {
    std::wstring target;  // the folder of app.exe
    bool held = false;    // while the child ran
    uint32_t flags = 0;   // of the record while the child ran
};

// A start whose child waits until the test has looked at the tree's hold and record.
ColdStart start_and_look(const std::wstring& launcher, bool per_run) {
    ColdStart seen;
    const std::wstring marker = test_tree("pass_marker");
    write_file(marker, "");
    StartedProcess started(launcher, widen(quote_argument(launcher)), with_environment({{L"ZT_WAIT_GONE", marker}}));
    for (int i = 0; i < 800 && !report_value(started.out_so_far(), "self"); ++i) Sleep(25);
    std::wstring self = widen(report_value(started.out_so_far(), "self").value_or(""));
    if (!self.empty()) {
        seen.target = parent_of(self);
        const std::wstring root = per_run ? parent_of(seen.target) : seen.target;
        HANDLE handle = CreateFileW(root.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        seen.held = handle == INVALID_HANDLE_VALUE;
        if (!seen.held) CloseHandle(handle);
        seen.flags = record_flags(seen.target);
    }
    DeleteFileW(marker.c_str());
    RunResult result = started.finish();
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_FALSE(self.empty()) << result.out << result.err;
    return seen;
}

RunResult run_checked(const std::wstring& launcher, const RunOptions& options = RunOptions()) {
    RunResult result = run_launcher(launcher, {}, options);
    EXPECT_EQ(result.exit_code, 0u) << utf8(launcher) << "\n" << result.out << result.err;
    EXPECT_TRUE(report_value(result.out, "child").has_value()) << result.out << result.err;
    return result;
}

// A start while every file of the tree but the main program is open without any sharing: a
// start that opens one of them fails.
RunResult start_with_files_held(const std::wstring& launcher, const std::wstring& tree) {
    std::vector<HANDLE> held;
    for (const auto& name : list_files(tree)) {
        if (name == L"app.exe") continue;
        held.push_back(CreateFileW((tree + L"\\" + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_NE(held.back(), INVALID_HANDLE_VALUE) << utf8(name);
    }
    RunResult run = run_launcher(launcher);
    for (HANDLE file : held) CloseHandle(file);
    return run;
}

TEST(PassRecord, TheColdStartHoldsAndRecordsItsTreeOnEitherPacking) {
    for (const char* packing : PACKINGS) {
        for (const char* option : {"identity", "old", "run"}) {
            SCOPED_TRACE(std::string(packing) + ", " + option);
            const std::wstring folder = folder_of(packing, option);
            const bool per_run = std::string(option) == "run";
            remove_tree(folder);
            ColdStart cold = start_and_look(launcher_of(packing, option), per_run);
            EXPECT_TRUE(cold.held) << "the cold start does not hold its tree";
            EXPECT_TRUE(cold.flags & RECORD_COMPLETE) << "the cold start wrote no complete record: " << cold.flags;
            if (std::string(option) == "identity") {
                EXPECT_TRUE(cold.flags & RECORD_WHOLE) << cold.flags;
                ASSERT_TRUE(hold_released_within(cold.target, 10000));
                RunResult quick = start_with_files_held(launcher_of(packing, option), cold.target);
                EXPECT_EQ(quick.exit_code, 0u) << "the first warm start opened a file\n" << quick.out << quick.err;
            } else if (std::string(option) == "old") {
                ASSERT_TRUE(hold_released_within(cold.target, 10000));
                run_checked(launcher_of(packing, option, "2.0"),
                            with_environment({{L"ZT_WAIT_GONE", record_of(cold.target)}}));
                EXPECT_FALSE(directory_exists(cold.target)) << "the old version stays";
                EXPECT_TRUE(file_exists(folder + L"\\2.0\\app.exe"));
            } else {
                run_checked(launcher_of(packing, option));
                run_checked(launcher_of(packing, option));
                EXPECT_TRUE(list_files(folder).empty()) << "per-run folders stay";
            }
            remove_tree(folder);
        }
    }
}

// Another program changes a file once the pass has written it and while the pass still runs
// (held up by a later file that the program holds): the record leaves it out, so the next start
// checks it by contents and repairs it.
TEST(PassRecord, AFileChangedAfterThePassWasDoneWithItIsNotTrusted) {
    for (const char* packing : PACKINGS) {
        SCOPED_TRACE(packing);
        const std::wstring launcher = launcher_of(packing, "changed"), folder = folder_of(packing, "changed");
        const std::wstring tree = folder + L"\\1.0", changed = tree + L"\\data\\deep\\more.txt";
        const std::string original = read_file(fixture(L"data\\deep\\more.txt"));
        remove_tree(folder);
        run_checked(launcher);
        ASSERT_TRUE(hold_released_within(tree, 10000));
        ASSERT_TRUE(DeleteFileW(changed.c_str()));
        HANDLE later = CreateFileW((tree + L"\\tools\\helper.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   0, nullptr);
        ASSERT_NE(later, INVALID_HANDLE_VALUE);
        StartedProcess repair(launcher, widen(quote_argument(launcher)));
        // Written and closed: it opens for reading (the pass writes without read sharing).
        bool written = false;
        for (int i = 0; i < 400 && !written; ++i) {
            HANDLE file = CreateFileW(changed.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                LARGE_INTEGER size = {};
                written = GetFileSizeEx(file, &size) && static_cast<size_t>(size.QuadPart) == original.size();
                CloseHandle(file);
            }
            if (!written) Sleep(5);
        }
        std::string other = original;
        other[0] ^= 1;
        if (written) write_file(changed, other);
        CloseHandle(later);
        RunResult repaired = repair.finish();
        ASSERT_TRUE(written) << "the pass never wrote the file";
        ASSERT_EQ(repaired.exit_code, 0u) << repaired.out << repaired.err;
        ASSERT_TRUE(hold_released_within(tree, 10000));
        run_checked(launcher);
        EXPECT_TRUE(read_file(changed) == original) << "the changed file was trusted";
        remove_tree(folder);
    }
}

struct InUseCase {
    const char* name;
    bool changed;   // the held file differs from the payload's
    bool released;  // after 0.5 s; otherwise held until the launcher has ended
};
const InUseCase IN_USE_CASES[] = {
    {"up to date, held 0.5 s", false, true},
    {"changed, held 0.5 s", true, true},
    {"up to date, held throughout", false, false},
    {"changed, held throughout", true, false},
};

TEST(FileInUse, AShortHoldIsWaitedForAndALongOneNamedInTheLine) {
    for (const char* packing : PACKINGS) {
        const std::wstring launcher = launcher_of(packing, "plain"), folder = folder_of(packing, "plain");
        const std::wstring tree = folder + L"\\1.0", held_path = tree + L"\\data\\notes.txt";
        remove_tree(folder);
        run_checked(launcher);
        for (const InUseCase& test : IN_USE_CASES) {
            SCOPED_TRACE(std::string(packing) + ", " + test.name);
            if (test.changed) write_file(held_path, "changed by the user\n");
            HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            StartedProcess started(launcher, widen(quote_argument(launcher)));
            if (test.released) {
                Sleep(500);
                CloseHandle(held);
            }
            RunResult result = started.finish();
            if (!test.released) CloseHandle(held);
            if (test.released) {
                EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
                EXPECT_TRUE(report_value(result.out, "child").has_value()) << result.out;
            } else {
                EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
                std::string line = result.err;
                line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
                EXPECT_EQ(line, "Error, couldn't open '" + utf8(held_path) + "': it is in use by another program.\n");
                EXPECT_FALSE(report_value(result.out, "child").has_value()) << result.out;
            }
            // Whatever the hold, the next start leaves the payload's file.
            run_checked(launcher);
            EXPECT_TRUE(read_file(held_path) == read_file(fixture(L"data\\notes.txt")));
        }
        remove_tree(folder);
    }
}
}  // namespace
