// Launchers written with --remove-old-versions / --remove-run-folder keep a record of each tree
// and remove what earlier runs left, never a file that is not theirs; the child runs in a job
// that ends it with its launcher while its own children live on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {
std::wstring cache_launcher(const std::string& name, const std::string& version) {
    return test_launcher("cache_" + name + "_" + version);
}
std::wstring cache_folder(const std::string& name) { return test_tree("cache_" + name); }

std::wstring record_of(const std::wstring& target) { return keyed_file(target, L"trees", L".tree"); }
std::wstring lock_of(const std::wstring& target) { return keyed_file(target, L"locks", L".lock"); }

// A program of the build host (run_on_host); fails the test when it does not take effect.
void unix_command(const std::wstring& arguments, const std::function<bool()>& done) {
    ASSERT_EQ(run_on_host(arguments, done), "");
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder's files and nothing of another run: its old contents go first, links without
// following them.
void clear_folder(const std::wstring& folder) {
    CreateDirectoryW((local_folder() + L"\\zepril-tests").c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    unix_command(L"/bin/rm -rf " + unix_path_of(folder), [&] { return !exists(folder); });
}

const std::vector<std::wstring> APP_FILES = {L"app.exe", L"data\\deep\\more.txt", L"data\\notes.txt",
                                             L"lib\\helper.dll", L"tools\\helper.exe"};

std::vector<std::wstring> under(const std::wstring& prefix, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> paths;
    for (const auto& name : names) paths.push_back(prefix + L"\\" + name);
    return paths;
}

std::vector<std::wstring> sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string listing(const std::vector<std::wstring>& paths) {
    std::string text;
    for (const auto& path : paths) text += utf8(path) + "\n";
    return text;
}

RunResult run_checked(const std::wstring& launcher, const RunOptions& options = RunOptions()) {
    RunResult result = run_launcher(launcher, {}, options);
    EXPECT_EQ(result.exit_code, 0u) << utf8(launcher) << "\n" << result.out << result.err;
    EXPECT_TRUE(report_value(result.out, "child").has_value()) << result.out << result.err;
    return result;
}

DWORD reported_number(const std::string& output, const std::string& key) {
    return static_cast<DWORD>(std::stoul(report_value(output, key).value_or("0")));
}

bool process_ends_within(DWORD id, DWORD milliseconds) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return true;  // gone already
    bool ended = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void end_process(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

// Version 1.0, then 2.0 of cache_<launchers>: what stays of their folder afterwards.
struct VersionCase {
    const char* name;
    const char* launchers;
    const wchar_t* first_tree;   // in the folder
    const wchar_t* second_tree;
    // Between the runs: changes to the folder.
    std::function<void(const std::wstring& folder)> meanwhile;
    // Runs the second launcher (plainly, unless the case needs more); its last run with `removal`,
    // whose child waits until the first tree's record is gone (the removal happens beside the child
    // and stops when it ends).
    std::function<void(const std::wstring& folder, const std::wstring& second, const RunOptions& removal)> second_run;
    std::function<std::vector<std::wstring>()> survivors;  // relative to the folder, sorted
    bool recorded;              // launchers with an option keep records
    bool first_record_removed;  // with the first tree's removal
};

void plain_second_run(const std::wstring&, const std::wstring& second, const RunOptions& removal) {
    run_checked(second, removal);
}
// For a case where the first tree's record stays: a child that lives long enough for the removal.
void second_run_beside_a_slow_child(const std::wstring&, const std::wstring& second, const RunOptions&) {
    run_checked(second, with_environment({{L"ZT_SLEEP_MS", L"1500"}}));
}
void nothing_meanwhile(const std::wstring&) {}

std::vector<std::wstring> with_new_version(std::vector<std::wstring> others) {
    std::vector<std::wstring> paths = under(L"2.0", APP_FILES);
    paths.insert(paths.end(), others.begin(), others.end());
    return sorted(paths);
}

const VersionCase VERSION_CASES[] = {
    {"OlderVersionRemovedOnceTheNewerOneStarts", "old", L"1.0", L"2.0", nothing_meanwhile, plain_second_run,
     [] { return with_new_version({}); }, true, true},
    {"VersionStillRunningKeptThenRemovedOnceItHasEnded", "busy", L"1.0", L"2.0", nothing_meanwhile,
     [](const std::wstring& folder, const std::wstring& second, const RunOptions& removal) {
         std::wstring first = cache_launcher("busy", "1.0");
         StartedProcess running(first, widen(quote_argument(first)), with_environment({{L"ZT_SLEEP_MS", L"6000"}}));
         for (int i = 0; i < 400 && !report_value(running.out_so_far(), "child"); ++i) Sleep(25);
         run_checked(second);
         EXPECT_EQ(sorted(list_files(folder)), with_new_version(under(L"1.0", APP_FILES)))
             << "a tree in use was touched";
         EXPECT_EQ(running.finish().exit_code, 0u);
         EXPECT_TRUE(hold_released_within(folder + L"\\1.0", 10000));
         run_checked(second, removal);  // a warm start removes it now
     },
     [] { return with_new_version({}); }, true, true},
    {"AddedAndChangedFilesStayWithTheirFolders", "changed", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         write_file(folder + L"\\1.0\\data\\notes.txt", "changed by the user");
         write_file(folder + L"\\1.0\\data\\deep\\added.txt", "added by the application");
     },
     plain_second_run, [] { return with_new_version({L"1.0\\data\\deep\\added.txt", L"1.0\\data\\notes.txt"}); },
     true, true},
    {"AnotherProductAndAFolderWithoutRecordUntouched", "other", L"Othello\\1.0", L"Cachet\\2.0",
     [](const std::wstring& folder) {
         // The first launcher is the other product's; this product's 0.9 was never recorded.
         CreateDirectoryW((folder + L"\\Cachet").c_str(), nullptr);
         CreateDirectoryW((folder + L"\\Cachet\\0.9").c_str(), nullptr);
         write_file(folder + L"\\Cachet\\0.9\\app.exe", "unrecorded");
     },
     second_run_beside_a_slow_child,
     [] {
         std::vector<std::wstring> paths = under(L"Othello\\1.0", APP_FILES);
         for (const auto& path : under(L"Cachet\\2.0", APP_FILES)) paths.push_back(path);
         paths.push_back(L"Cachet\\0.9\\app.exe");
         return sorted(paths);
     },
     true, false},
    {"LinkMadeFromLinuxIsNotFollowedAndItsDecoySurvives", "link", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         // The tree's data folder moves outside (same names, sizes, times, file IDs) and a
         // Linux symlink to it takes its place.
         std::wstring decoy = folder + L"_decoy";
         clear_folder(decoy);
         CreateDirectoryW(decoy.c_str(), nullptr);
         ASSERT_TRUE(MoveFileW((folder + L"\\1.0\\data").c_str(), (decoy + L"\\data").c_str()));
         unix_command(L"/bin/ln -s " + unix_path_of(decoy + L"\\data") + L" " + unix_path_of(folder + L"\\1.0\\data"),
                      [&] { return exists(folder + L"\\1.0\\data"); });
         WIN32_FIND_DATAW found;
         HANDLE search = FindFirstFileW((folder + L"\\1.0\\data").c_str(), &found);
         ASSERT_NE(search, INVALID_HANDLE_VALUE);
         FindClose(search);
         ASSERT_NE(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
             << "the listing does not show the link: attributes " << found.dwFileAttributes;
     },
     [](const std::wstring& folder, const std::wstring& second, const RunOptions& removal) {
         run_checked(second, removal);
         std::wstring decoy = folder + L"_decoy";
         EXPECT_EQ(list_files(decoy), under(L"data", {L"deep\\more.txt", L"notes.txt"})) << "the decoy was touched";
     },
     // The link stays (listed through it: the decoy's files), the rest of 1.0 goes.
     [] { return with_new_version({L"1.0\\data\\deep\\more.txt", L"1.0\\data\\notes.txt"}); }, true, true},
    {"MovedTreeBehindAFolderLinkSurvivesWhole", "moved", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         // The tree moves elsewhere in the user's cache; a Linux symlink to it takes its place.
         std::wstring elsewhere = folder + L"_decoy";
         clear_folder(elsewhere);
         CreateDirectoryW(elsewhere.c_str(), nullptr);
         ASSERT_TRUE(MoveFileW((folder + L"\\1.0").c_str(), (elsewhere + L"\\1.0").c_str()));
         unix_command(L"/bin/ln -s " + unix_path_of(elsewhere + L"\\1.0") + L" " + unix_path_of(folder + L"\\1.0"),
                      [&] { return exists(folder + L"\\1.0"); });
     },
     [](const std::wstring& folder, const std::wstring& second, const RunOptions& removal) {
         second_run_beside_a_slow_child(folder, second, removal);
         EXPECT_EQ(sorted(list_files(folder + L"_decoy")), sorted(under(L"1.0", APP_FILES)))
             << "the moved tree was touched";
     },
     // Listed through the link.
     [] { return with_new_version(under(L"1.0", APP_FILES)); }, true, false},
    {"FileMovedToAnotherNameBehindALinkSurvives", "renamed", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         std::wstring data = folder + L"\\1.0\\data";
         ASSERT_TRUE(MoveFileW((data + L"\\notes.txt").c_str(), (data + L"\\renamed.txt").c_str()));
         unix_command(L"/bin/ln -s " + unix_path_of(data + L"\\renamed.txt") + L" " +
                          unix_path_of(data + L"\\notes.txt"),
                      [&] { return exists(data + L"\\notes.txt"); });
     },
     plain_second_run, [] { return with_new_version({L"1.0\\data\\notes.txt", L"1.0\\data\\renamed.txt"}); },
     true, true},
    {"FileBehindALinkInAMovedFolderSurvives", "linked", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         // The folder moves (its files keep their change times); a new one in its place links to
         // its file.
         std::wstring data = folder + L"\\1.0\\data";
         ASSERT_TRUE(MoveFileW((data + L"\\deep").c_str(), (data + L"\\moved").c_str()));
         ASSERT_TRUE(CreateDirectoryW((data + L"\\deep").c_str(), nullptr));
         unix_command(L"/bin/ln -s " + unix_path_of(data + L"\\moved\\more.txt") + L" " +
                          unix_path_of(data + L"\\deep\\more.txt"),
                      [&] { return exists(data + L"\\deep\\more.txt"); });
     },
     plain_second_run, [] { return with_new_version({L"1.0\\data\\deep\\more.txt", L"1.0\\data\\moved\\more.txt"}); },
     true, true},
    {"TreeRestoredFromACopyWithTheSameTimesSurvives", "restored", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         // Deleted and copied back with names, sizes and times kept; the file system may give
         // the copies the numbers of the deleted files.
         std::wstring copy = folder + L"_decoy";
         clear_folder(copy);
         CreateDirectoryW(copy.c_str(), nullptr);
         std::wstring tree = unix_path_of(folder + L"\\1.0");
         unix_command(L"/bin/sh -c \"cp -a " + tree + L" " + unix_path_of(copy) + L"/1.0 && rm -rf " + tree +
                          L"/* && cp -a " + unix_path_of(copy) + L"/1.0/. " + tree + L"/ && touch " + tree + L".done\"",
                      [&] { return exists(folder + L"\\1.0.done"); });
         DeleteFileW((folder + L"\\1.0.done").c_str());
     },
     plain_second_run, [] { return with_new_version(under(L"1.0", APP_FILES)); }, true, true},
    {"HelperProgramStillRunningKeepsTheWholeTree", "helper", L"1.0", L"2.0", nothing_meanwhile,
     [](const std::wstring& folder, const std::wstring& second, const RunOptions& removal) {
         // A program of the old tree that sorts after its main program, started outside any launcher.
         std::wstring helper = folder + L"\\1.0\\tools\\helper.exe";
         StartedProcess running(helper, widen(quote_argument(helper)), with_environment({{L"ZT_SLEEP_MS", L"8000"}}));
         for (int i = 0; i < 400 && !report_value(running.out_so_far(), "child"); ++i) Sleep(25);
         second_run_beside_a_slow_child(folder, second, removal);
         EXPECT_EQ(sorted(list_files(folder)), with_new_version(under(L"1.0", APP_FILES)))
             << "a tree in use was touched";
         TerminateProcess(running.handle(), 0);
         WaitForSingleObject(running.handle(), 10000);
         run_checked(second, removal);
     },
     [] { return with_new_version({}); }, true, true},
    {"ReadOnlyFileLeftIsRemovedByALaterStartOnceWritable", "readonly", L"1.0", L"2.0",
     [](const std::wstring& folder) {
         ASSERT_TRUE(SetFileAttributesW((folder + L"\\1.0\\data\\notes.txt").c_str(), FILE_ATTRIBUTE_READONLY));
     },
     [](const std::wstring& folder, const std::wstring& second, const RunOptions& removal) {
         // The folder below data goes last: its absence says the removal has passed.
         run_checked(second, with_environment({{L"ZT_WAIT_GONE", folder + L"\\1.0\\data\\deep"}}));
         EXPECT_EQ(listing(sorted(list_files(folder))), listing(with_new_version({L"1.0\\data\\notes.txt"})));
         EXPECT_TRUE(file_exists(record_of(folder + L"\\1.0"))) << "the record of what is left went";
         ASSERT_TRUE(SetFileAttributesW((folder + L"\\1.0\\data\\notes.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
         run_checked(second, removal);
     },
     [] { return with_new_version({}); }, true, true},
    {"WithoutTheOptionsNothingIsRemovedAndNoRecordWritten", "plain", L"1.0", L"2.0", nothing_meanwhile,
     second_run_beside_a_slow_child, [] { return with_new_version(under(L"1.0", APP_FILES)); }, false, false},
};

void PrintTo(const VersionCase& test, std::ostream* out) { *out << test.name; }

class VersionRemoval : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionRemoval, LeavesExactlyWhatIsNotTheOldVersionsOwn) {
    const VersionCase& test = GetParam();
    std::wstring folder = cache_folder(test.launchers);
    clear_folder(folder);
    std::wstring first_tree = folder + L"\\" + test.first_tree, second_tree = folder + L"\\" + test.second_tree;
    run_checked(cache_launcher(test.launchers, "1.0"));
    ASSERT_EQ(sorted(list_files(first_tree)), sorted(APP_FILES));
    EXPECT_TRUE(hold_released_within(first_tree, 10000)) << "the first run's tree stays held";
    EXPECT_EQ(file_exists(record_of(first_tree)), test.recorded);
    test.meanwhile(folder);
    if (HasFatalFailure()) return;
    RunOptions removal;
    if (test.first_record_removed) removal = with_environment({{L"ZT_WAIT_GONE", record_of(first_tree)}});
    test.second_run(folder, cache_launcher(test.launchers, "2.0"), removal);
    EXPECT_EQ(listing(sorted(list_files(folder))), listing(test.survivors()));
    EXPECT_EQ(file_exists(record_of(second_tree)), test.recorded);
    EXPECT_EQ(file_exists(record_of(first_tree)), test.recorded && !test.first_record_removed);
    if (test.first_record_removed) {
        EXPECT_FALSE(file_exists(lock_of(first_tree))) << "the removed tree's lock file stays";
        if (test.survivors() == with_new_version({})) {
            EXPECT_FALSE(directory_exists(first_tree)) << "emptied folders stay";
        }
    }
    clear_folder(folder);
    clear_folder(folder + L"_decoy");
    RemoveDirectoryW((folder + L"_decoy").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cache, VersionRemoval, testing::ValuesIn(VERSION_CASES),
                         [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

uint64_t precise_now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// An old tree of 3000 files does not hold the exit of a child that ends at once: removal stops
// at its next file, keeps what is left in the record, and the next start goes on with it.
TEST(RemovalBesideTheChild, ALargeOldTreeNeverHoldsTheExitAndWhatIsLeftGoesLater) {
    std::wstring folder = cache_folder("large");
    clear_folder(folder);
    run_checked(cache_launcher("large", "1.0"));
    ASSERT_EQ(list_files(folder + L"\\1.0").size(), 3001u);
    ASSERT_TRUE(hold_released_within(folder + L"\\1.0", 10000));
    std::wstring second = cache_launcher("large", "2.0");
    for (int run = 0; run < 3; ++run) {
        StartedProcess launcher(second, widen(quote_argument(second)));
        while (WaitForSingleObject(launcher.handle(), 0) == WAIT_TIMEOUT) Sleep(1);
        uint64_t exited = precise_now();
        RunResult result = launcher.finish();
        ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
        uint64_t ended = std::stoull(report_value(result.out, "ended").value_or("0"));
        ASSERT_NE(ended, 0u) << result.out;
        // The removal of the whole tree takes seconds; only a launcher that waits for it is this late.
        EXPECT_LT((exited - ended) / 10000, 2000u) << "run " << run << ": the exit waited for the removal";
    }
    if (directory_exists(folder + L"\\1.0")) {
        EXPECT_TRUE(file_exists(record_of(folder + L"\\1.0"))) << "what is left of the old tree has no record";
    }
    run_checked(second, with_environment({{L"ZT_WAIT_GONE", record_of(folder + L"\\1.0")}}));
    EXPECT_FALSE(directory_exists(folder + L"\\1.0"));
    clear_folder(folder);
}

// 1.0's main program made read-only: 2.0's removal takes every other file and keeps the main in
// 1.0's record, which is then not whole: 1.0's next start checks by contents and repairs its tree.
// In one frame and in several.
TEST(RemovalBesideTheChild, ATreeLeftWithItsReadOnlyMainIsNotTrustedByAQuickStart) {
    for (const char* launchers : {"quick", "quick_framed"}) {
        SCOPED_TRACE(launchers);
        std::wstring folder = cache_folder(launchers), first = folder + L"\\1.0";
        clear_folder(folder);
        run_checked(cache_launcher(launchers, "1.0"));
        ASSERT_TRUE(hold_released_within(first, 10000));
        ASSERT_TRUE(SetFileAttributesW((first + L"\\app.exe").c_str(), FILE_ATTRIBUTE_READONLY));
        run_checked(cache_launcher(launchers, "1.0"));  // checks by contents and records the tree anew
        ASSERT_TRUE(hold_released_within(first, 10000));
        run_checked(cache_launcher(launchers, "2.0"),
                    with_environment({{L"ZT_WAIT_GONE", first + L"\\data\\deep"}}));
        ASSERT_EQ(list_files(first), std::vector<std::wstring>{L"app.exe"});
        run_checked(cache_launcher(launchers, "1.0"));
        EXPECT_EQ(sorted(list_files(first)), sorted(APP_FILES));
        SetFileAttributesW((first + L"\\app.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
        clear_folder(folder);
    }
}

// A file whose path in the tree is over 300 characters long goes with the rest of its tree, and
// the tree's record with it; in one frame and in several.
TEST(RemovalBesideTheChild, ATreeWithAPathOfOver300CharactersIsRemovedWhole) {
    for (const char* launchers : {"deep", "deep_framed"}) {
        SCOPED_TRACE(launchers);
        std::wstring folder = cache_folder(launchers), first = folder + L"\\1.0";
        clear_folder(folder);
        run_checked(cache_launcher(launchers, "1.0"));
        const std::vector<std::wstring> files = list_files(first);
        ASSERT_EQ(files.size(), APP_FILES.size() + 1);
        size_t longest = 0;
        for (const auto& name : files) longest = std::max(longest, first.size() + 1 + name.size());
        ASSERT_GT(longest, 300u);
        ASSERT_TRUE(hold_released_within(first, 10000));
        run_checked(cache_launcher(launchers, "2.0"), with_environment({{L"ZT_WAIT_GONE", record_of(first)}}));
        EXPECT_FALSE(directory_exists(first)) << listing(list_files(first));
        EXPECT_EQ(sorted(list_files(folder + L"\\2.0")), sorted(files));
        clear_folder(folder);
    }
}

// The tree of one run, from its child's path: <folder>\run-<token> above app\app.exe.
TEST(RunFolderRemoval, APerRunFolderIsGoneAfterItsRunWithItsRecordAndLockFile) {
    clear_folder(cache_folder("run"));
    RunResult result = run_checked(cache_launcher("run", "1.0"));
    std::wstring self = widen(report_value(result.out, "self").value_or(""));
    ASSERT_GT(self.size(), 20u) << result.out;
    std::wstring target = self.substr(0, self.rfind(L'\\'));
    std::wstring run_folder = target.substr(0, target.rfind(L'\\'));
    EXPECT_FALSE(directory_exists(run_folder)) << utf8(run_folder);
    EXPECT_FALSE(file_exists(record_of(target)));
    EXPECT_FALSE(file_exists(lock_of(target))) << "a lock file per run stays";
    EXPECT_TRUE(list_files(cache_folder("run")).empty());
}

// The launcher killed: its application ends with it, the application's own child lives on,
// and the folder the killed run left goes with a later run; a normal exit leaves that child too.
TEST(ChildJob, AKilledLaunchersApplicationEndsItsOwnChildLivesAndALaterRunRemovesTheFolder) {
    clear_folder(cache_folder("kill"));
    std::wstring launcher = cache_launcher("kill", "1.0");
    StartedProcess doomed(launcher, widen(quote_argument(launcher)),
                          with_environment({{L"ZT_SLEEP_MS", L"60000"}, {L"ZT_GRANDCHILD_MS", L"60000"}}));
    for (int i = 0; i < 400 && !report_value(doomed.out_so_far(), "grandchild"); ++i) Sleep(25);
    std::string out = doomed.out_so_far();
    DWORD child = reported_number(out, "child"), grandchild = reported_number(out, "grandchild");
    ASSERT_NE(child, 0u) << out;
    ASSERT_NE(grandchild, 0u) << out;
    std::wstring killed_tree = widen(report_value(out, "self").value_or(""));
    killed_tree = killed_tree.substr(0, killed_tree.rfind(L'\\'));
    TerminateProcess(doomed.handle(), 9);
    WaitForSingleObject(doomed.handle(), 10000);
    EXPECT_TRUE(process_ends_within(child, 10000)) << "the killed launcher's application runs on";
    EXPECT_FALSE(process_ends_within(grandchild, 0)) << "the application's own child ended with it";
    end_process(grandchild);  // its image is in the killed run's tree
    EXPECT_TRUE(directory_exists(killed_tree));
    // Wine's console host of the killed application holds what the application inherited (the
    // tree's hold among it) for a moment after the application has ended (see hold_released_within).
    EXPECT_TRUE(hold_released_within(killed_tree, 10000)) << "the killed run's tree stays held";

    // The killed run's folder goes beside this run's child, which waits for that.
    RunResult later = run_checked(launcher, with_environment({{L"ZT_GRANDCHILD_MS", L"60000"},
                                                               {L"ZT_WAIT_GONE", killed_tree}}));
    DWORD later_grandchild = reported_number(later.out, "grandchild");
    EXPECT_FALSE(process_ends_within(later_grandchild, 0)) << "a normal exit ended the application's own child";
    end_process(later_grandchild);
    std::wstring later_tree = widen(report_value(later.out, "self").value_or(""));
    later_tree = later_tree.substr(0, later_tree.rfind(L'\\'));
    EXPECT_TRUE(hold_released_within(later_tree, 10000)) << "the later run's tree stays held";
    EXPECT_FALSE(directory_exists(killed_tree)) << "the killed run's folder stays";
    EXPECT_FALSE(file_exists(record_of(killed_tree)));
    // The later run's own folder stayed (its application's child had its image open); the next
    // run removes it beside its child.
    run_checked(launcher, with_environment({{L"ZT_WAIT_GONE", later_tree}}));
    EXPECT_TRUE(list_files(cache_folder("kill")).empty()) << listing(list_files(cache_folder("kill")));
}
}  // namespace
