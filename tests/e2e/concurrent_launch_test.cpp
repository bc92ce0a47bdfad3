// Launchers of one build started together must never hand a child a damaged tree.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {
const int ROUNDS = 4;

RunOptions verifying(const wchar_t* exit_code, const wchar_t* sleep_ms = L"0") {
    return with_environment({{L"ZT_VERIFY", test_build_file("fixtures/concurrent.list")},
                             {L"ZT_EXIT_CODE", exit_code},
                             {L"ZT_SLEEP_MS", sleep_ms}});
}

// Starts every launcher at once and checks that each child found the whole tree.
void race(const std::vector<std::string>& launchers) {
    std::vector<RunResult> results(launchers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < launchers.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = run_launcher(test_launcher(launchers[i]), {}, verifying(L"42")); });
    }
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].exit_code, 42u) << launchers[i] << "\n" << results[i].out << results[i].err;
        EXPECT_EQ(report_value(results[i].out, "verify").value_or("<no child>"), "ok") << results[i].err;
    }
}

TEST(ConcurrentLaunch, EveryChildFindsAWholeTreeAndEveryLauncherReturnsItsCode) {
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        remove_tree(test_tree("concurrent"));
        race(std::vector<std::string>(6, "concurrent"));
    }
}

TEST(ConcurrentLaunch, TargetPathsThatDifferOnlyInLetterCaseShareOneLock) {
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        remove_tree(test_tree("concurrent_mixed"));
        race({"concurrent_mixed", "concurrent_case", "concurrent_mixed", "concurrent_case", "concurrent_mixed",
              "concurrent_case"});
    }
}

TEST(ConcurrentLaunch, ARunningApplicationDoesNotHoldTheLock) {
    remove_tree(test_tree("concurrent_hold"));
    ASSERT_EQ(run_launcher(test_launcher("concurrent_hold"), {}, verifying(L"0")).exit_code, 0u);
    // The first launcher's child runs for a long time; the second launcher must not wait for it.
    std::wstring launcher = test_launcher("concurrent_hold");
    HANDLE first = start_process(launcher, widen(quote_argument(launcher)), verifying(L"0", L"10000"));
    Sleep(1500);
    RunResult second = run_launcher(launcher, {}, verifying(L"5"));
    EXPECT_EQ(second.exit_code, 5u) << second.out << second.err;
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(first, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(first);
}

std::vector<std::wstring> lock_files() {
    wchar_t local[MAX_PATH + 1];
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local);
    std::wstring folder = std::wstring(local) + L"\\ZeprilOnefile\\locks";
    std::vector<std::wstring> files;
    for (const auto& name : list_files(folder)) files.push_back(folder + L"\\" + name);
    return files;
}

TEST(ConcurrentLaunch, ALockThatCannotBeTakenLeavesTheRunUnlocked) {
    // Find this tree's lock file: the one that appears with the first run of a fresh target.
    remove_tree(test_tree("lock_fallback"));
    std::vector<std::wstring> before = lock_files();
    ASSERT_EQ(run_launcher(test_launcher("lock_fallback"), {}, verifying(L"0")).exit_code, 0u);
    std::wstring lock;
    for (const auto& file : lock_files()) {
        if (std::find(before.begin(), before.end(), file) == before.end()) lock = file;
    }
    if (lock.empty()) GTEST_SKIP() << "the lock file existed before this run (another test made it)";
    // A folder standing at the lock file's path cannot be opened as a file.
    ASSERT_TRUE(DeleteFileW(lock.c_str()));
    ASSERT_TRUE(CreateDirectoryW(lock.c_str(), nullptr));
    remove_tree(test_tree("lock_fallback"));
    RunResult result = run_launcher(test_launcher("lock_fallback"), {}, verifying(L"4"));
    RemoveDirectoryW(lock.c_str());
    EXPECT_EQ(result.exit_code, 4u) << result.out << result.err;
    EXPECT_EQ(report_value(result.out, "verify").value_or("<no child>"), "ok");
}
}  // namespace
