// A launcher packed requireAdministrator trusts only a tree that administrators alone can change:
// a tree that fails the check is set aside (renamed next to itself, kept whole) and unpacked anew,
// the warm start by identity is never taken, and its records are its own. Wine gives every folder
// the user (or Anonymous) as its owner, so under Wine every existing tree fails the check: the
// launchers of the trusting test image count the user's own account as an administrators' one,
// and the decision on real administrators' descriptors is the unit test's (unit/admin_tree_test.cpp).
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {
std::wstring fixture(const std::wstring& name) { return test_build_file("fixtures/indexed") + L"\\" + name; }
std::wstring in_tree(const std::string& launcher, const std::wstring& name) {
    return test_tree(launcher) + L"\\" + name;
}

void expect_whole_tree(const std::wstring& tree) {
    std::vector<std::wstring> files = list_files(test_build_file("fixtures/indexed"));
    EXPECT_EQ(list_files(tree), files);
    for (const auto& name : files) {
        if (!file_exists(tree + L"\\" + name)) continue;  // the listing above names it
        EXPECT_EQ(read_file(tree + L"\\" + name), read_file(fixture(name))) << utf8(name);
    }
}

void start_checked(const std::string& launcher, const std::wstring& tree, DWORD code) {
    RunResult run =
        run_launcher(test_launcher(launcher), {}, with_environment({{L"ZT_EXIT_CODE", std::to_wstring(code)}}));
    ASSERT_EQ(run.exit_code, code) << run.out << run.err;
    EXPECT_EQ(report_value(run.out, "self").value_or(""), utf8(tree + L"\\app.exe"));
}

// The folders beside `tree` that a start set aside: <name>.untrusted-<time>.
std::vector<std::wstring> set_aside_beside(const std::wstring& tree) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((tree + L".untrusted-*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    size_t cut = tree.find_last_of(L'\\');
    do {
        found.push_back(tree.substr(0, cut + 1) + data.cFileName);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

void remove_with_set_aside(const std::wstring& tree) {
    remove_tree(tree);
    for (const auto& aside : set_aside_beside(tree)) remove_tree(aside);
}

void grant_everyone(const std::wstring& folder, const wchar_t* rights) {
    std::wstring text = std::wstring(L"D:(A;OICI;FA;;;BA)(A;OICI;") + rights + L";;;WD)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring path = folder;
    EXPECT_EQ(SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                    nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(sd);
}

// A start of a held-open tree fails when it opens any of its files (the main program aside).
RunResult start_with_files_held(const std::string& launcher) {
    std::vector<HANDLE> held;
    for (const auto& name : list_files(test_tree(launcher))) {
        if (name == L"app.exe") continue;
        held.push_back(
            CreateFileW(in_tree(launcher, name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_NE(held.back(), INVALID_HANDLE_VALUE) << utf8(name);
    }
    RunResult run = run_launcher(test_launcher(launcher), {}, with_environment({{L"ZT_EXIT_CODE", L"21"}}));
    for (HANDLE file : held) CloseHandle(file);
    return run;
}

struct TreeRow {
    const char* name;
    const char* launcher;  // elevated_trusting counts the user's account as an administrators' one
    std::function<void()> make;
    bool set_aside;
};

// Under Wine every folder is the user's: the trusting image stands for a system where the
// launcher's own folders are the administrators'.
const TreeRow TREE_ROWS[] = {
    {"a tree whose folders the user owns", "elevated_plain",
     [] { ASSERT_EQ(run_launcher(test_launcher("elevated_invoker")).exit_code, 0u); }, true},
    {"a folder with an entry that grants everyone write", "elevated_trusting",
     [] {
         ASSERT_EQ(run_launcher(test_launcher("elevated_trusting")).exit_code, 0u);
         grant_everyone(in_tree("elevated_trusting", L"lib\\core"), L"FA");
     },
     true},
    {"a file's folder that grants everyone add-file", "elevated_trusting",
     [] {
         ASSERT_EQ(run_launcher(test_launcher("elevated_trusting")).exit_code, 0u);
         grant_everyone(in_tree("elevated_trusting", L"lib\\extra"), L"0x1200ab");
     },
     true},
    {"the tree the launcher made", "elevated_trusting",
     [] { ASSERT_EQ(run_launcher(test_launcher("elevated_trusting")).exit_code, 0u); }, false},
};

TEST(ElevatedTree, AnUntrustedTreeIsSetAsideWholeAndUnpackedAnewATrustedOneIsUsed) {
    for (const TreeRow& row : TREE_ROWS) {
        SCOPED_TRACE(row.name);
        const std::wstring tree = test_tree(row.launcher);
        remove_with_set_aside(tree);
        row.make();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(set_aside_beside(tree).empty()) << "the first start found a tree to set aside";
        write_file(tree + L"\\lib\\added.txt", "added");
        start_checked(row.launcher, tree, 31);
        std::vector<std::wstring> aside = set_aside_beside(tree);
        EXPECT_EQ(file_exists(tree + L"\\lib\\added.txt"), !row.set_aside);
        ASSERT_EQ(aside.size(), row.set_aside ? 1u : 0u);
        if (row.set_aside) {
            expect_whole_tree(tree);
            EXPECT_EQ(read_file(aside[0] + L"\\lib\\added.txt"), "added");
            EXPECT_EQ(read_file(aside[0] + L"\\readme.txt"), read_file(fixture(L"readme.txt")));
        }
        remove_with_set_aside(tree);
    }
}

TEST(ElevatedTree, TheWarmStartByIdentityIsNeverTakenElevated) {
    for (const char* launcher : {"elevated_identity", "elevated_identity_invoker"}) {
        SCOPED_TRACE(launcher);
        const bool elevated = std::string(launcher) == "elevated_identity";
        const std::wstring tree = test_tree(launcher);
        remove_with_set_aside(tree);
        for (const auto& [folder, extension] : {std::pair(L"trees", L".tree"), {L"admin-trees", L".tree"},
                                                {L"locks", L".lock"}, {L"admin-locks", L".lock"}}) {
            DeleteFileW(keyed_file(tree, folder, extension).c_str());
        }
        start_checked(launcher, tree, 11);
        start_checked(launcher, tree, 12);  // the asInvoker one has its record now
        RunResult held = start_with_files_held(launcher);
        EXPECT_EQ(held.exit_code, elevated ? 2u : 21u) << held.out << held.err;
        EXPECT_TRUE(set_aside_beside(tree).empty());
        // The elevated launcher's record and lock are in folders of their own.
        EXPECT_EQ(file_exists(keyed_file(tree, L"admin-trees", L".tree")), elevated);
        EXPECT_EQ(file_exists(keyed_file(tree, L"trees", L".tree")), !elevated);
        EXPECT_EQ(file_exists(keyed_file(tree, L"admin-locks", L".lock")), elevated);
        EXPECT_EQ(file_exists(keyed_file(tree, L"locks", L".lock")), !elevated);
        remove_with_set_aside(tree);
    }
}

// Of the old versions, the removal and the reuse of unchanged files take only what an elevated
// launcher recorded and what still passes the check.
TEST(ElevatedTree, RemovingOldVersionsRemovesOnlyTreesAnElevatedLauncherRecordedThatPassTheCheck) {
    const std::wstring base = local_folder() + L"\\zepril-tests\\elevated_removal";
    remove_tree(base);
    for (const wchar_t* version : {L"1.0", L"1.5", L"1.6", L"2.0"}) {
        for (const wchar_t* folder : {L"trees", L"admin-trees"}) {
            DeleteFileW(keyed_file(base + L"\\" + version, folder, L".tree").c_str());
        }
    }
    for (const char* version : {"1.0", "1.5", "1.6"}) {
        RunResult run = run_launcher(test_launcher(std::string("elevated_removal_") + version));
        ASSERT_EQ(run.exit_code, 0u) << version << run.out << run.err;
    }
    const std::wstring invoker_record = keyed_file(base + L"\\1.0", L"trees", L".tree");
    ASSERT_TRUE(file_exists(invoker_record));
    ASSERT_TRUE(file_exists(keyed_file(base + L"\\1.5", L"admin-trees", L".tree")));
    grant_everyone(base + L"\\1.6\\lib", L"FA");  // recorded by an elevated launcher, changeable since
    // The child lives long enough for the removal beside it to end.
    RunResult elevated =
        run_launcher(test_launcher("elevated_removal_2.0"), {}, with_environment({{L"ZT_SLEEP_MS", L"1500"}}));
    ASSERT_EQ(elevated.exit_code, 0u) << elevated.out << elevated.err;
    expect_whole_tree(base + L"\\1.0");
    EXPECT_TRUE(file_exists(invoker_record));
    EXPECT_FALSE(directory_exists(base + L"\\1.5")) << "the elevated launcher's old version stayed";
    EXPECT_FALSE(file_exists(keyed_file(base + L"\\1.5", L"admin-trees", L".tree")));
    expect_whole_tree(base + L"\\1.6");
    expect_whole_tree(base + L"\\2.0");
    remove_tree(base);
}
}  // namespace
