// The decision trace: with ZEPRIL_ONEFILE_TRACE=1 every start names its pass on standard error,
// a refused warm start by identity names the file and the fact that differed, a failing start
// its error line, a start that waited for the update lock how long; with a path the lines go to
// that file; without the variable there are none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {
std::wstring in_tree(const std::string& launcher, const std::wstring& name) {
    return test_tree(launcher) + L"\\" + name;
}

void cold_start(const std::string& launcher) {
    remove_tree(test_tree(launcher));
    RunResult run = run_launcher(test_launcher(launcher));
    ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
}

// The trace's lines of `text`, each without its time.
std::vector<std::string> trace_lines(const std::string& text) {
    std::vector<std::string> lines;
    const std::string mark = "zepril-onefile ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t ms = line.find(" ms  ");
        lines.push_back(ms == std::string::npos ? line : line.substr(ms + 5));
    }
    return lines;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const auto& line : lines) {
        if (line.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

struct Row {
    const char* name;
    const char* launcher;
    std::function<void(const std::string& launcher)> before;
    DWORD exit_code;
    std::vector<std::string> lines;  // the start of a line each, in any order
};

const Row ROWS[] = {
    {"cold", "trace_plain", [](const std::string& l) { remove_tree(test_tree(l)); }, 0,
     {"one frame, decoded on this thread", "update lock taken after ", "pass cold: 6 files written (",
      "wrote " + utf8(in_tree("trace_plain", L"lib\\core\\engine.bin")) + " (", "child started: ",
      "child ended with exit code 0", "launcher ends with exit code 0"}},
    {"warm", "trace_plain", cold_start, 0,
     {"pass warm: 0 files written (0 bytes), 6 up to date",
      "checked " + utf8(in_tree("trace_plain", L"readme.txt")) + " ("}},
    {"repair", "trace_plain",
     [](const std::string& l) {
         cold_start(l);
         write_file(in_tree(l, L"lib\\extra\\two.txt"), "changed");
     },
     0, {"pass repair: 1 files written (", "wrote " + utf8(in_tree("trace_plain", L"lib\\extra\\two.txt")) + " ("}},
    {"indexed", "trace_indexed", cold_start, 0,
     {"warm start from the index: 6 files up to date", "pass indexed: 0 files written (0 bytes), 6 up to date"}},
    {"indexed, a file changed", "trace_indexed",
     [](const std::string& l) {
         cold_start(l);
         write_file(in_tree(l, L"readme.txt"), "changed");
     },
     0,
     {"checked " + utf8(in_tree("trace_indexed", L"readme.txt")) + " from the index: differs",
      "warm start from the index not taken: ", "pass repair: 1 files written ("}},
    {"frames, cold", "trace_framed", [](const std::string& l) { remove_tree(test_tree(l)); }, 0,
     {"frame table checked: ", "frame 1 of ", "pass cold: 6 files written ("}},
    {"quick", "trace_identity", cold_start, 0,
     {"warm start by identity taken: 6 files as recorded", "child started: "}},
    {"quick, first start", "trace_identity", [](const std::string& l) { remove_tree(test_tree(l)); }, 0,
     {"warm start by identity not taken: no tree", "pass cold: "}},
    {"quick refused: a size", "trace_identity",
     [](const std::string& l) {
         cold_start(l);
         write_file(in_tree(l, L"lib\\core\\tables\\one.txt"), "longer than it was before, by far");
     },
     0, {"warm start by identity not taken: lib\\core\\tables\\one.txt differs: size", "pass repair: 1 files written"}},
    {"quick refused: a file missing", "trace_identity",
     [](const std::string& l) {
         cold_start(l);
         ASSERT_TRUE(DeleteFileW(in_tree(l, L"lib\\extra\\two.txt").c_str()));
     },
     0, {"warm start by identity not taken: lib\\extra\\two.txt differs: missing"}},
    {"quick refused: a change time", "trace_identity",
     [](const std::string& l) {
         cold_start(l);
         const std::wstring path = in_tree(l, L"readme.txt");
         ASSERT_TRUE(MoveFileW(path.c_str(), (path + L".away").c_str()));
         ASSERT_TRUE(MoveFileW((path + L".away").c_str(), path.c_str()));
     },
     0, {"warm start by identity not taken: readme.txt differs: change time", "pass warm: "}},
    {"failing", "trace_plain",
     [](const std::string& l) {
         remove_tree(test_tree(l));
         CreateDirectoryW(test_tree(l).c_str(), nullptr);
         CreateDirectoryW(in_tree(l, L"readme.txt").c_str(), nullptr);  // a folder where a file goes
     },
     2, {"one frame, decoded on this thread", "failed: Error, failed to open '"}},
};

TEST(Trace, EveryStartNamesItsPassAndWhyAQuickStartWasRefused) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        row.before(row.launcher);
        if (HasFatalFailure()) return;
        RunResult run = run_launcher(test_launcher(row.launcher), {}, with_environment({{L"ZEPRIL_ONEFILE_TRACE", L"1"}}));
        EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
        const std::vector<std::string> lines = trace_lines(run.err);
        EXPECT_EQ(lines.empty() ? "" : lines.front().substr(0, 17), "launcher started,") << run.err;
        for (const std::string& line : row.lines) EXPECT_TRUE(has_line_starting(lines, line)) << line << "\n" << run.err;
        EXPECT_EQ(has_line_starting(lines, "child started"), row.exit_code == 0) << run.err;
    }
}

// Another holder of the update lock lets it go 600 ms after the start has traced its target (the
// line before it asks for the lock): the start says it waited that long.
TEST(Trace, TheLockLineSaysHowLongTheStartWaited) {
    cold_start("trace_lock");
    const std::wstring file = test_tree("trace_lock") + L".trace";
    DeleteFileW(file.c_str());
    HANDLE lock = CreateFileW(keyed_file(test_tree("trace_lock"), L"locks", L".lock").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    OVERLAPPED whole = {};
    ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole));
    const std::wstring launcher = test_launcher("trace_lock");
    StartedProcess started(launcher, widen(quote_argument(launcher)), with_environment({{L"ZEPRIL_ONEFILE_TRACE", file}}));
    bool asking = false;
    for (int i = 0; i < 2000 && !asking; ++i) {
        asking = file_exists(file) && has_line_starting(trace_lines(read_file(file)), "target ");
        if (!asking) Sleep(10);
    }
    Sleep(600);
    CloseHandle(lock);  // lets the lock go
    RunResult run = started.finish();
    ASSERT_TRUE(asking) << "no target line in 20 s";
    ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
    double waited = -1;
    for (const auto& line : trace_lines(read_file(file))) {
        if (line.rfind("update lock taken after ", 0) == 0) waited = atof(line.c_str() + 24);
    }
    EXPECT_GE(waited, 250.0) << read_file(file);
    EXPECT_LT(waited, 30000.0) << read_file(file);
    DeleteFileW(file.c_str());
}

bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// The removal of an old version: its record's decision and what stayed, when it goes and when
// it is in use.
TEST(Trace, RemovalSaysWhichTreesGoAndWhatStayed) {
    const std::wstring folder = local_folder() + L"\\zepril-tests\\trace_old";
    const std::wstring old_launcher = test_launcher("trace_old_1.0"), new_launcher = test_launcher("trace_old_2.0");
    const std::wstring old_record = keyed_file(folder + L"\\1.0", L"trees", L".tree");
    for (bool in_use : {false, true}) {
        SCOPED_TRACE(in_use ? "in use" : "unused");
        remove_tree(folder);
        ASSERT_EQ(run_launcher(old_launcher).exit_code, 0u);
        ASSERT_TRUE(file_exists(old_record));
        RunOptions options = with_environment({{L"ZEPRIL_ONEFILE_TRACE", L"1"}, {L"ZT_WAIT_GONE", old_record}});
        if (in_use) options = with_environment({{L"ZEPRIL_ONEFILE_TRACE", L"1"}, {L"ZT_SLEEP_MS", L"1500"}});
        std::optional<StartedProcess> running;  // the old version's launcher and child, while the new one starts
        if (in_use) {
            running.emplace(old_launcher, widen(quote_argument(old_launcher)),
                            with_environment({{L"ZT_SLEEP_MS", L"8000"}}));
            for (int i = 0; i < 400 && !report_value(running->out_so_far(), "child"); ++i) Sleep(25);
        }
        RunResult run = run_launcher(new_launcher, {}, options);
        ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
        const std::vector<std::string> lines = trace_lines(run.err);
        EXPECT_TRUE(has_line_with(lines, "\\1.0 (version 1.0): goes")) << run.err;
        if (in_use) {
            EXPECT_TRUE(has_line_with(lines, "\\1.0: stays: its root is in use")) << run.err;
            EXPECT_TRUE(file_exists(old_record));
        } else {
            EXPECT_TRUE(has_line_with(lines, "\\1.0: 0 of its ")) << run.err;
            EXPECT_FALSE(file_exists(old_record));
        }
        if (running) {
            EXPECT_EQ(running->finish().exit_code, 0u);
        }
    }
    remove_tree(folder);
}

TEST(Trace, APathTakesTheLinesAndWithoutTheVariableThereAreNone) {
    const std::wstring file = test_tree("trace_file") + L".trace";
    DeleteFileW(file.c_str());
    for (int round = 0; round < 2; ++round) {
        RunResult run = run_launcher(test_launcher("trace_file"), {}, with_environment({{L"ZEPRIL_ONEFILE_TRACE", file}}));
        ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
        EXPECT_TRUE(trace_lines(run.err).empty()) << run.err;
    }
    const std::vector<std::string> appended = trace_lines(read_file(file));
    int ends = 0;
    for (const auto& line : appended) ends += line.rfind("launcher ends with exit code 0", 0) == 0;
    EXPECT_EQ(ends, 2) << read_file(file);  // both runs, appended
    DeleteFileW(file.c_str());
    for (const wchar_t* value : {L"0", static_cast<const wchar_t*>(nullptr)}) {
        RunOptions options;
        options.environment[L"ZEPRIL_ONEFILE_TRACE"] =
            value == nullptr ? std::nullopt : std::optional<std::wstring>(value);
        RunResult run = run_launcher(test_launcher("trace_file"), {}, options);
        ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
        EXPECT_TRUE(trace_lines(run.err).empty()) << run.err;
    }
}
}  // namespace
