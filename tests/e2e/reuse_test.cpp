// --reuse-old-versions: the first start of a new version moves the old version's unchanged files
// into its tree and decodes only the frames that hold what is left; an old tree in use, changed or
// not recorded whole is left alone. Either way both versions end with whole trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {
std::wstring launcher_of(const std::string& test, const char* version) {
    return test_launcher("reuse_" + test + "_" + version);
}
std::wstring folder_of(const std::string& test) { return test_tree("reuse_" + test); }
std::wstring fixture(const char* version, const char* kind = "reuse") {
    return test_build_file(std::string("fixtures/") + kind + "_v" + version[0]);
}
std::wstring record_of(const std::wstring& target) { return keyed_file(target, L"trees", L".tree"); }

// Every file of the tree has the fixture's bytes, and the tree holds no other file.
void expect_tree_of(const std::wstring& tree, const char* version, const char* kind = "reuse") {
    const std::vector<std::wstring> files = list_files(fixture(version, kind));
    ASSERT_EQ(list_files(tree), files) << utf8(tree);
    for (const auto& name : files) {
        EXPECT_TRUE(read_file(tree + L"\\" + name) == read_file(fixture(version, kind) + L"\\" + name)) << utf8(name);
    }
}

using FileIds = std::map<std::wstring, uint64_t>;
FileIds file_ids(const std::wstring& tree) {
    FileIds ids;
    for (const auto& name : list_files(tree)) {
        HANDLE file = CreateFileW((tree + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        BY_HANDLE_FILE_INFORMATION info = {};
        GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        ids[name] = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    }
    return ids;
}

// A launcher's run with its decision trace, which the test reads.
struct TracedRun {
    RunResult result;
    std::vector<std::string> lines;
};
TracedRun run_traced(const std::wstring& launcher,
                     std::map<std::wstring, std::optional<std::wstring>> environment = {}) {
    // A file of its own: the tests of this file run side by side.
    const std::string name = utf8(launcher.substr(launcher.find_last_of(L"\\") + 1));
    const std::wstring trace = test_build_file("reuse_trace_" + name + ".txt");
    DeleteFileW(trace.c_str());
    environment[L"ZEPRIL_ONEFILE_TRACE"] = trace;
    TracedRun run;
    run.result = run_launcher(launcher, {}, with_environment(environment));
    std::istringstream lines(file_exists(trace) ? read_file(trace) : "");
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
}

// The entry numbers after "took entry ", and the entry ranges of the frames decoded and not.
struct FrameReport {
    std::set<int> taken;
    std::vector<std::pair<int, int>> decoded, skipped;
};
FrameReport frames_of(const std::vector<std::string>& lines) {
    FrameReport report;
    for (const std::string& line : lines) {
        size_t at = line.find("took entry ");
        if (at != std::string::npos) report.taken.insert(std::stoi(line.substr(at + 11)));
        for (const char* marker : {": decoding its entries ", "not decoded: its entries "}) {
            at = line.find(marker);
            if (at == std::string::npos) continue;
            std::istringstream range(line.substr(at + strlen(marker)));
            int first = 0, last = 0;
            std::string to;
            range >> first >> to >> last;
            (marker[0] == ':' ? report.decoded : report.skipped).push_back({first, last});
        }
    }
    return report;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(ReuseOldVersions, AnUpdateMovesTheUnchangedFilesAndDecodesOnlyFramesOfTheRest) {
    const std::wstring folder = folder_of("update"), old_tree = folder + L"\\1.0", new_tree = folder + L"\\2.0";
    remove_tree(folder);
    RunResult first = run_launcher(launcher_of("update", "1.0"));
    ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
    expect_tree_of(old_tree, "1.0");
    ASSERT_TRUE(hold_released_within(old_tree, 10000));
    const FileIds old_ids = file_ids(old_tree);

    const TracedRun update = run_traced(launcher_of("update", "2.0"), {{L"ZT_WAIT_GONE", record_of(old_tree)}});
    ASSERT_EQ(update.result.exit_code, 0u) << update.result.out << update.result.err;
    expect_tree_of(new_tree, "2.0");
    const FileIds new_ids = file_ids(new_tree);
    // The unchanged files keep their file IDs: moved, not written.
    for (const wchar_t* name : {L"app.exe", L"tools\\helper.exe", L"data\\a.bin", L"data\\c.bin", L"data\\d.bin",
                                L"lib\\e.txt"}) {
        EXPECT_EQ(new_ids.at(name), old_ids.at(name)) << utf8(name) << "\n" << joined(update.lines);
    }
    const FrameReport frames = frames_of(update.lines);
    EXPECT_EQ(frames.taken.size(), 6u) << joined(update.lines);
    EXPECT_FALSE(frames.skipped.empty()) << joined(update.lines);
    for (const auto& range : frames.decoded) {
        bool holds_the_rest = false;
        for (int entry = range.first; entry <= range.second; ++entry) holds_the_rest |= frames.taken.count(entry) == 0;
        EXPECT_TRUE(holds_the_rest) << "a frame of moved entries only: " << range.first << " to " << range.second;
    }
    // The old tree went with its removal; a later start of 1.0 unpacks it whole again.
    EXPECT_FALSE(directory_exists(old_tree));
    RunResult again = run_launcher(launcher_of("update", "1.0"));
    ASSERT_EQ(again.exit_code, 0u) << again.out << again.err;
    expect_tree_of(old_tree, "1.0");
    remove_tree(folder);
}

// Files beside the record in an old folder (a file, a folder) keep that folder from moving whole:
// its recorded files move one by one, and what is beside them stays out of the new tree.
TEST(ReuseOldVersions, WhatLiesBesideTheRecordInAnOldFolderStaysOutOfTheNewTree) {
    const std::wstring folder = folder_of("extra"), old_tree = folder + L"\\1.0", new_tree = folder + L"\\2.0";
    remove_tree(folder);
    RunResult first = run_launcher(launcher_of("extra", "1.0"));
    ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
    ASSERT_TRUE(hold_released_within(old_tree, 10000));
    write_file(old_tree + L"\\data\\user.log", "written by the application");
    ASSERT_TRUE(CreateDirectoryW((old_tree + L"\\lib\\cache").c_str(), nullptr));
    write_file(old_tree + L"\\lib\\cache\\e.pyc", "compiled");
    const FileIds old_ids = file_ids(old_tree);

    const TracedRun update = run_traced(launcher_of("extra", "2.0"));
    ASSERT_EQ(update.result.exit_code, 0u) << update.result.out << update.result.err;
    expect_tree_of(new_tree, "2.0");
    const FileIds new_ids = file_ids(new_tree);
    for (const wchar_t* name : {L"data\\a.bin", L"data\\c.bin", L"data\\d.bin", L"lib\\e.txt"}) {
        EXPECT_EQ(new_ids.at(name), old_ids.at(name)) << utf8(name) << "\n" << joined(update.lines);
    }
    EXPECT_EQ(frames_of(update.lines).taken.size(), 6u) << joined(update.lines);
    remove_tree(folder);
}

// A file of the old tree changed after its listing, while the folders move (the test image pauses
// after each move): it is not taken but written anew, and the new tree is byte-identical.
TEST(ReuseOldVersions, AFileChangedWhileTheFoldersMoveIsWrittenAnew) {
    const std::wstring folder = folder_of("changed"), old_tree = folder + L"\\1.0", new_tree = folder + L"\\2.0";
    remove_tree(folder);
    RunResult first = run_launcher(launcher_of("changed", "1.0"));
    ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
    ASSERT_TRUE(hold_released_within(old_tree, 10000));
    const std::wstring launcher = launcher_of("changed", "2.0");
    const std::wstring trace = test_build_file("reuse_trace_changed_amid_moves.txt");
    DeleteFileW(trace.c_str());
    StartedProcess update(launcher, widen(quote_argument(launcher)), with_environment({{L"ZEPRIL_ONEFILE_TRACE", trace}}));
    // The folders move in the order of their names, 400 ms apart: data, lib, many, tools.
    bool moving = false;
    for (int waited = 0; waited < 20000 && !moving; waited += 5) {
        moving = file_exists(trace) && read_file(trace).find("moving its unchanged files") != std::string::npos;
        if (!moving) Sleep(5);
    }
    ASSERT_TRUE(moving);
    write_file(old_tree + L"\\many\\f7.txt", "changed after the listing");
    const RunResult result = update.finish();
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    const std::string lines = read_file(trace);
    EXPECT_NE(lines.find("old file many\\f7.txt not taken: not as recorded once moved"), std::string::npos) << lines;
    EXPECT_NE(lines.find("old folder many moved whole"), std::string::npos) << lines;
    expect_tree_of(new_tree, "2.0", "reuse_many");
    remove_tree(folder);
}

// The record's flags (the u32 after the 8-byte magic) changed and its CRC made anew.
void rewrite_record_flags(const std::wstring& record, uint32_t flags) {
    std::string bytes = read_file(record);
    ASSERT_GT(bytes.size(), 16u);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(flags >> (8 * i));
    uint32_t crc = crc32_of(bytes.substr(0, bytes.size() - 4));
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    write_file(record, bytes);
}

// The record rewritten as the release before wrote it: the payload's length and tail CRC in place
// of its digest, no file checksums.
void rewrite_record_in_older_format(const std::wstring& record) {
    const std::string bytes = read_file(record);
    size_t at = 8;
    auto take = [&](size_t length) {
        std::string piece = bytes.substr(at, length);
        at += length;
        return piece;
    };
    auto take_text = [&] {
        const std::string units = bytes.substr(at, 4);
        const uint32_t count = static_cast<unsigned char>(units[0]) | static_cast<unsigned char>(units[1]) << 8;
        return take(4 + 2 * count);
    };
    std::string older = "ZPTREE02" + take(4 + 24);
    take(16);                                      // the digest
    older += std::string(8, '\x01') + std::string(4, '\x02');  // a length and tail CRC
    const std::string count_field = take(4);
    older += count_field;
    const uint32_t count = static_cast<unsigned char>(count_field[0]) | static_cast<unsigned char>(count_field[1]) << 8;
    for (int i = 0; i < 5; ++i) older += take_text();
    for (uint32_t i = 0; i < count; ++i) {
        older += take_text();
        older += take(40);  // size, times, file ID
        take(4);  // the checksum
        older += take(4);
    }
    const uint32_t crc = crc32_of(older);
    for (int i = 0; i < 4; ++i) older += static_cast<char>(crc >> (8 * i));
    write_file(record, older);
}

// Each refusal: 2.0 takes nothing from the old tree and unpacks whole; the old tree keeps every
// file's ID until 2.0's removal, and 1.0 started afterwards has a whole tree again.
struct Refusal {
    const char* name;
    // Between the runs; may start a process that holds the old tree (ended by `after`).
    std::function<void(const std::wstring& old_tree)> meanwhile;
    std::function<void()> after;
    const char* traced;  // a line of 2.0's trace that says why
};

HANDLE holder = nullptr;
void start_holder(const std::wstring& program) {
    holder = start_process(program, widen(quote_argument(program)), with_environment({{L"ZT_SLEEP_MS", L"8000"}}));
    Sleep(300);  // it has started and loaded its image
}
void end_holder() {
    if (holder == nullptr) return;
    TerminateProcess(holder, 0);
    WaitForSingleObject(holder, 10000);
    CloseHandle(holder);
    holder = nullptr;
}

TEST(ReuseOldVersions, AnOldTreeInUseChangedOrNotWholeIsLeftAloneAndBothVersionsEndWhole) {
    const Refusal refusals[] = {
        {"the old version running", [](const std::wstring&) { start_holder(launcher_of("refused", "1.0")); },
         end_holder, "passed over: its root is in use"},
        {"its helper program running",
         [](const std::wstring& old_tree) { start_holder(old_tree + L"\\tools\\helper.exe"); }, end_holder,
         "a program of it is in use"},
        {"an old file changed since its record",
         [](const std::wstring& old_tree) {
             std::string bytes = read_file(old_tree + L"\\data\\a.bin");
             bytes[100] ^= 1;
             write_file(old_tree + L"\\data\\a.bin", bytes);
         },
         [] {}, "left alone: "},
        {"the old record not whole",
         [](const std::wstring& old_tree) { rewrite_record_flags(record_of(old_tree), 2); }, [] {},
         "no old tree to take files from"},
        {"the old record without checksums (of the release before)",
         [](const std::wstring& old_tree) { rewrite_record_in_older_format(record_of(old_tree)); }, [] {},
         "no old tree to take files from"},
    };
    const std::wstring folder = folder_of("refused"), old_tree = folder + L"\\1.0", new_tree = folder + L"\\2.0";
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        remove_tree(folder);
        RunResult first = run_launcher(launcher_of("refused", "1.0"));
        ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
        ASSERT_TRUE(hold_released_within(old_tree, 10000));
        refusal.meanwhile(old_tree);
        const FileIds old_ids = file_ids(old_tree);
        const TracedRun update = run_traced(launcher_of("refused", "2.0"));
        EXPECT_EQ(update.result.exit_code, 0u) << update.result.out << update.result.err;
        const std::string trace = joined(update.lines);
        EXPECT_NE(trace.find(refusal.traced), std::string::npos) << trace;
        EXPECT_EQ(frames_of(update.lines).taken.size(), 0u) << trace;
        expect_tree_of(new_tree, "2.0");
        if (directory_exists(old_tree)) {
            for (const auto& [name, id] : file_ids(old_tree)) EXPECT_EQ(id, old_ids.at(name)) << utf8(name);
        }
        refusal.after();
        ASSERT_TRUE(!directory_exists(old_tree) || hold_released_within(old_tree, 10000));
        RunResult again = run_launcher(launcher_of("refused", "1.0"));
        EXPECT_EQ(again.exit_code, 0u) << again.out << again.err;
        expect_tree_of(old_tree, "1.0");
    }
    remove_tree(folder);
}

// The milliseconds of a trace line (after "zepril-onefile").
double trace_time(const std::string& line) { return std::stod(line.substr(line.find_first_of("0123456789"))); }

// 2.0 killed at several instants, spread over its moves of 400 files as a run undisturbed shows
// them, and before and after them: then 2.0, 1.0 and 2.0 again each start on a whole tree. Its
// image pauses after each move, so that the moves outlast the jitter of a loaded machine.
TEST(ReuseOldVersions, KilledDuringTheMovesBothVersionsThenStartOnWholeTrees) {
    const std::wstring folder = folder_of("killed"), old_tree = folder + L"\\1.0", new_tree = folder + L"\\2.0";
    const std::wstring first_launcher = launcher_of("killed", "1.0"), second = launcher_of("killed", "2.0");
    const size_t total = list_files(fixture("1", "reuse_many")).size();
    auto start_old_version = [&] {
        remove_tree(folder);
        RunResult first = run_launcher(first_launcher);
        ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
        ASSERT_TRUE(hold_released_within(old_tree, 10000));
    };
    start_old_version();
    // When the moves happen, from the launcher's start (its trace) and from its process's (the test's).
    const DWORD started = GetTickCount();
    const TracedRun calibration = run_traced(second);
    const DWORD whole_run = GetTickCount() - started;
    double first_move = -1, last_move = 0, ended = 0;
    // The moves run from the line that says they start to the first line of a file taken (those
    // lines come once every move has ended).
    for (const std::string& line : calibration.lines) {
        if (line.find("moving its unchanged files") != std::string::npos) first_move = trace_time(line);
        if (line.find("took entry ") != std::string::npos && last_move == 0) last_move = trace_time(line);
        if (line.find("launcher ends") != std::string::npos) ended = trace_time(line);
    }
    ASSERT_GT(first_move, 0) << joined(calibration.lines);
    const double before_main = whole_run > ended ? (whole_run - ended) / 2 : 0;  // the process's start
    std::vector<DWORD> delays = {0};
    for (int quarter = 0; quarter <= 4; ++quarter) {
        delays.push_back(static_cast<DWORD>(before_main + first_move + quarter * (last_move - first_move) / 4));
    }
    delays.push_back(static_cast<DWORD>(before_main + last_move + 50));
    int during_moves = 0;
    for (DWORD delay : delays) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " ms after it was started");
        start_old_version();
        {
            StartedProcess doomed(second, widen(quote_argument(second)));
            Sleep(delay);
            TerminateProcess(doomed.handle(), 9);
            doomed.finish();
        }
        ASSERT_TRUE(hold_released_within(old_tree, 10000) || !directory_exists(old_tree));
        ASSERT_TRUE(hold_released_within(new_tree, 10000) || !directory_exists(new_tree));
        const size_t moved = list_files(new_tree).size(), left = list_files(old_tree).size();
        during_moves += moved > 0 && left > 0 && left < total ? 1 : 0;
        printf("killed %lu ms in: %zu files in 2.0, %zu left in 1.0\n", static_cast<unsigned long>(delay), moved, left);
        for (const char* version : {"2.0", "1.0", "2.0"}) {
            RunResult run = run_launcher(launcher_of("killed", version));
            EXPECT_EQ(run.exit_code, 0u) << version << "\n" << run.out << run.err;
            expect_tree_of(version[0] == '1' ? old_tree : new_tree, version, "reuse_many");
            ASSERT_TRUE(hold_released_within(version[0] == '1' ? old_tree : new_tree, 10000));
        }
    }
    EXPECT_GT(during_moves, 0) << "no kill came during the moves";
    remove_tree(folder);
}
}  // namespace
