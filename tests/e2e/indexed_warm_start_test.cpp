// The warm start from the entry index: nothing written when the tree is whole, and any damage
// repaired by the normal pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {
// Each test has a launcher and tree of its own, so that the tests can run in parallel.
std::string launcher_name() {
    // The prefix of the running test's name picks the launcher: "WholeTree..." gives
    // indexed_whole, "AChangedOrMissing..." gives indexed_repair, and any other name falls through
    // to indexed_folder. A new test with neither prefix would share that last tree, and could
    // clash with its present user in a parallel run.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test.rfind("Whole", 0) == 0) return "indexed_whole";
    if (test.rfind("AChanged", 0) == 0) return "indexed_repair";
    return "indexed_folder";
}
std::wstring fixture(const std::wstring& name) { return test_build_file("fixtures/indexed") + L"\\" + name; }
std::wstring unpacked(const std::wstring& name) { return test_tree(launcher_name()) + L"\\" + name; }

// Comparing the lists first also catches a file too many, which the comparison by contents, going
// through the fixture's names, would miss.
void expect_tree_equals_fixture() {
    std::vector<std::wstring> files = list_files(test_build_file("fixtures/indexed"));
    EXPECT_EQ(list_files(test_tree(launcher_name())), files);
    for (const auto& name : files) EXPECT_EQ(read_file(unpacked(name)), read_file(fixture(name))) << utf8(name);
}

class IndexedWarmStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a tree the next start has to unpack everything, so each test body begins with a
        // tree that was just written and checked.
        remove_tree(test_tree(launcher_name()));
        RunResult cold = run_launcher(test_launcher(launcher_name()), {}, with_environment({{L"ZT_EXIT_CODE", L"11"}}));
        ASSERT_EQ(cold.exit_code, 11u) << cold.out << cold.err;
        expect_tree_equals_fixture();
    }
};

TEST_F(IndexedWarmStart, WholeTreeStartsTheChildWithoutOpeningAnyFileForWriting) {
    // Every file held open without write sharing: any open for writing would fail.
    std::vector<HANDLE> held;
    // Sharing for reading stays allowed, so the launcher can still check the files and start
    // app.exe, which is held too. The handles must stay open until the run has ended.
    for (const auto& name : list_files(test_tree(launcher_name()))) {
        held.push_back(CreateFileW(unpacked(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
    RunResult warm = run_launcher(test_launcher(launcher_name()), {L"x y"}, with_environment({{L"ZT_EXIT_CODE", L"12"}}));
    for (HANDLE file : held) CloseHandle(file);
    // 12 differs from the cold start's 11, so the code can only come from this run's child.
    EXPECT_EQ(warm.exit_code, 12u) << warm.out << warm.err;
    EXPECT_EQ(report_value(warm.out, "argtext[1]").value_or(""), "x y");
    EXPECT_EQ(report_value(warm.out, "self").value_or(""), utf8(unpacked(L"app.exe")));
}

TEST_F(IndexedWarmStart, AChangedOrMissingFileAnywhereIsRepaired) {
    struct Damage {
        const wchar_t* name;
        bool remove;
    };
    // The damages follow one another on the same tree, so each repair must be complete before the
    // next one is made.
    for (const Damage& damage : {Damage{L"lib\\core\\tables\\one.txt", false}, Damage{L"lib\\extra\\two.txt", true},
                                 Damage{L"empty.dat", true}, Damage{L"lib\\core\\engine.bin", false},
                                 Damage{L"app.exe", true}}) {
        SCOPED_TRACE(utf8(damage.name));
        if (damage.remove) {
            ASSERT_TRUE(DeleteFileW(unpacked(damage.name).c_str()));
        } else {
            write_file(unpacked(damage.name), "changed on disk");
        }
        RunResult repair = run_launcher(test_launcher(launcher_name()), {}, with_environment({{L"ZT_EXIT_CODE", L"13"}}));
        EXPECT_EQ(repair.exit_code, 13u) << repair.out << repair.err;
        expect_tree_equals_fixture();
    }
}

TEST_F(IndexedWarmStart, AnEmptyFolderWhereAFileBelongsIsReportedLikeTheNormalPass) {
    // The file has to go first, as CreateDirectoryW fails where the name is already taken.
    ASSERT_TRUE(DeleteFileW(unpacked(L"lib\\extra\\two.txt").c_str()));
    ASSERT_TRUE(CreateDirectoryW(unpacked(L"lib\\extra\\two.txt").c_str(), nullptr));
    RunResult result = run_launcher(test_launcher(launcher_name()));
    RemoveDirectoryW(unpacked(L"lib\\extra\\two.txt").c_str());
    EXPECT_EQ(result.exit_code, 2u);
    // With the carriage returns gone, the exact comparison holds for either kind of line end.
    result.err.erase(std::remove(result.err.begin(), result.err.end(), '\r'), result.err.end());
    EXPECT_EQ(result.err, "Error, failed to open '" + utf8(unpacked(L"lib\\extra\\two.txt")) + "' for writing.\n");
    // The child prints argc in its report, so a missing value shows that it was not started.
    EXPECT_EQ(report_value(result.out, "argc"), std::nullopt);
}
}  // namespace
