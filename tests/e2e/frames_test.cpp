// Payloads of several frames (64 KiB each) through built launchers: the tree and its repair,
// damage to the frame table refused before anything is written, a damaged middle frame while
// other frames are written, and an indexed repair that decodes only the frames it needs.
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

const std::wstring fixture = test_build_file("fixtures/frames");

bool child_ran(const RunResult& result) { return report_value(result.out, "argc").has_value(); }

// The tree holds exactly the fixture's files with their bytes.
void expect_fixture_tree(const std::wstring& tree) {
    const std::vector<std::wstring> names = list_files(fixture);
    ASSERT_EQ(list_files(tree), names);
    for (const std::wstring& name : names) {
        EXPECT_TRUE(read_file(fixture + L"\\" + name) == read_file(tree + L"\\" + name)) << utf8(name);
    }
}

FILETIME write_time(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

void expect_refused(const RunResult& result) {
    EXPECT_EQ(without_carriage_returns(result.out), DECODE_FAILURE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
}

// On one processor the frames are decoded one after another as one stream, with the file workers
// beside: the same tree, the same repair, the same refusal of a damaged frame. The launchers run
// with this test's affinity.
TEST(Frames, OnOneProcessorTheFramesAreDecodedInTurnWithTheSameOutcomes) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask & (~process_mask + 1)));
    const std::wstring tree = test_tree("frames_single");
    remove_tree(tree);
    RunResult cold =
        run_launcher(test_launcher("frames_single"), {}, with_environment({{L"ZEPRIL_ONEFILE_TRACE", L"1"}}));
    EXPECT_EQ(cold.exit_code, 0u) << cold.out << cold.err;
    EXPECT_NE(cold.err.find("decoded one after another"), std::string::npos) << cold.err;
    expect_fixture_tree(tree);
    std::string wide = read_file(tree + L"\\2.bin");
    wide[150000] ^= 1;
    write_file(tree + L"\\2.bin", wide);
    ASSERT_TRUE(DeleteFileW((tree + L"\\1.txt").c_str()));
    RunResult repair = run_launcher(test_launcher("frames_single"));
    EXPECT_EQ(repair.exit_code, 0u) << repair.out << repair.err;
    expect_fixture_tree(tree);
    remove_tree(tree);
    RunResult damaged = run_launcher(test_launcher("frames_single_damaged"));
    expect_refused(damaged);
    EXPECT_FALSE(child_ran(damaged));
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
    remove_tree(tree);
}

TEST(Frames, TheTreeIsWholeAWarmRunWritesNothingAndARepairOnlyWhatDiffers) {
    // app.exe runs over several frames, 2.bin over three and more (frames without a header).
    const std::wstring tree = test_tree("frames_tree");
    remove_tree(tree);
    RunResult cold = run_launcher(test_launcher("frames_tree"), {L"x"});
    ASSERT_EQ(cold.exit_code, 0u) << cold.out << cold.err;
    EXPECT_TRUE(child_ran(cold));
    expect_fixture_tree(tree);

    const std::vector<std::wstring> names = list_files(fixture);
    std::vector<FILETIME> times;
    for (const std::wstring& name : names) times.push_back(write_time(tree + L"\\" + name));
    Sleep(20);
    RunResult warm = run_launcher(test_launcher("frames_tree"));
    ASSERT_EQ(warm.exit_code, 0u) << warm.out << warm.err;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(same_time(times[i], write_time(tree + L"\\" + names[i])));

    // One file missing, one byte changed in the wide file, one cut short.
    ASSERT_TRUE(DeleteFileW((tree + L"\\1.txt").c_str()));
    std::string wide = read_file(tree + L"\\2.bin");
    wide[150000] ^= 1;
    write_file(tree + L"\\2.bin", wide);
    write_file(tree + L"\\5.bin", read_file(tree + L"\\5.bin").substr(0, 1000));
    RunResult repair = run_launcher(test_launcher("frames_tree"));
    ASSERT_EQ(repair.exit_code, 0u) << repair.out << repair.err;
    expect_fixture_tree(tree);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == L"3.txt" || names[i] == L"app.exe") {
            EXPECT_TRUE(same_time(times[i], write_time(tree + L"\\" + names[i]))) << "left alone: " << utf8(names[i]);
        }
    }
    remove_tree(tree);
}

TEST(Frames, DamageToTheFrameTableIsRefusedBeforeAnyFileIsWritten) {
    struct Case {
        const char* launcher;
        const char* tree;
        bool refused;
    } const cases[] = {
        {"frames_table_crc_base", "frames_table_crc", false},  // the payload the others come from
        {"frames_table_crc", "frames_table_crc", true},        // a byte of the table: its CRC differs
        {"frames_table_size", "frames_table_size", true},      // a decoded size not the frame's own
        {"frames_table_compressed", "frames_table_compressed", true},  // sizes that do not add up
        {"frames_table_ordinal", "frames_table_ordinal", true},  // a frame said to start in the next entry
        {"frames_table_offset", "frames_table_offset", true},    // one byte off inside a file
        {"frames_table_lead", "frames_table_lead", true},        // a header said to start inside app.exe
        {"frames_table_cut", "frames_table_cut", true},          // the last frame's record left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        remove_tree(test_tree(c.tree));
        RunResult result = run_launcher(test_launcher(c.launcher));
        if (c.refused) {
            expect_refused(result);
            EXPECT_EQ(list_files(test_tree(c.tree)), std::vector<std::wstring>{});
        } else {
            EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
            EXPECT_TRUE(child_ran(result));
            expect_fixture_tree(test_tree(c.tree));
        }
    }
}

TEST(Frames, ADamagedMiddleFrameIsTheFirstFailureOnlyWhenNothingBeforeItFailsAndTheNextRunRepairs) {
    // Frame 9 lies inside 2.bin; the other frames are written beside it on other threads.
    const std::wstring tree = test_tree("frames_damaged");
    const std::wstring damaged = test_launcher("frames_damaged_middle");
    remove_tree(tree);
    RunResult alone = run_launcher(damaged);
    expect_refused(alone);
    EXPECT_FALSE(child_ran(alone));

    // A folder where a later file goes: the damage still comes first.
    remove_tree(tree);
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (tree + L"\\6.bin").c_str(), nullptr), ERROR_SUCCESS);
    expect_refused(run_launcher(damaged));

    // A folder where an earlier file goes: its open failure is the one line.
    remove_tree(tree);
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (tree + L"\\1.txt").c_str(), nullptr), ERROR_SUCCESS);
    RunResult earlier = run_launcher(damaged);
    EXPECT_EQ(earlier.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(earlier.err),
              "Error, failed to open '" + utf8(tree) + "\\1.txt' for writing.\n");
    EXPECT_EQ(earlier.out, "");

    ASSERT_TRUE(RemoveDirectoryW((tree + L"\\1.txt").c_str()));
    RunResult repair = run_launcher(test_launcher("frames_damaged"));
    ASSERT_EQ(repair.exit_code, 0u) << repair.out << repair.err;
    expect_fixture_tree(tree);
    remove_tree(tree);
}

TEST(Frames, AnIndexedRepairDecodesOnlyTheFramesOfTheFilesItWrites) {
    // The copy's last frame is damaged: a repair of 1.txt never decodes it, one of 6.bin does.
    const std::wstring tree = test_tree("frames_indexed");
    remove_tree(tree);
    ASSERT_EQ(run_launcher(test_launcher("frames_indexed")).exit_code, 0u);
    ASSERT_TRUE(DeleteFileW((tree + L"\\1.txt").c_str()));
    RunResult needed = run_launcher(test_launcher("frames_indexed_damaged"));
    ASSERT_EQ(needed.exit_code, 0u) << needed.out << needed.err;
    EXPECT_TRUE(child_ran(needed));
    expect_fixture_tree(tree);

    ASSERT_TRUE(DeleteFileW((tree + L"\\6.bin").c_str()));
    expect_refused(run_launcher(test_launcher("frames_indexed_damaged")));
    ASSERT_EQ(run_launcher(test_launcher("frames_indexed")).exit_code, 0u);
    expect_fixture_tree(tree);
    remove_tree(tree);
}
}  // namespace
