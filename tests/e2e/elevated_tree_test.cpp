// A launcher packed requireAdministrator trusts only a tree that administrators alone can change:
// a tree that fails the check is set aside (renamed next to itself, kept whole) and unpacked anew,
// the warm start by identity is never taken, and its records are its own. Wine gives every folder
// the user (or Anonymous) as its owner, so under Wine every existing tree fails the check: the
// decision on a trusted descriptor is the unit test's (unit/admin_tree_test.cpp).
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

struct Untrusted {
    const char* name;
    std::function<void()> make;  // leaves an untrusted tree of elevated_plain
};

const Untrusted UNTRUSTED[] = {
    {"a tree whose folders the user owns (an asInvoker launcher's)",
     [] { ASSERT_EQ(run_launcher(test_launcher("elevated_invoker")).exit_code, 0u); }},
    {"a folder that grants everyone write",
     [] {
         ASSERT_EQ(run_launcher(test_launcher("elevated_plain")).exit_code, 0u);
         grant_everyone(in_tree("elevated_plain", L"lib\\core"), L"FA");
     }},
    {"a file's folder that grants everyone add-file",
     [] {
         ASSERT_EQ(run_launcher(test_launcher("elevated_plain")).exit_code, 0u);
         grant_everyone(in_tree("elevated_plain", L"lib\\extra"), L"0x1200ab");
     }},
};

TEST(ElevatedTree, AnUntrustedTreeIsSetAsideWholeAndUnpackedAnew) {
    const std::wstring tree = test_tree("elevated_plain");
    for (const Untrusted& row : UNTRUSTED) {
        SCOPED_TRACE(row.name);
        remove_with_set_aside(tree);
        row.make();
        if (HasFatalFailure()) return;
        for (const auto& aside : set_aside_beside(tree)) remove_tree(aside);  // only the one of the next start
        write_file(tree + L"\\lib\\added.txt", "added by the user");
        start_checked("elevated_plain", tree, 31);
        expect_whole_tree(tree);  // without the added file
        std::vector<std::wstring> aside = set_aside_beside(tree);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0] + L"\\lib\\added.txt"), "added by the user");
        EXPECT_EQ(read_file(aside[0] + L"\\readme.txt"), read_file(fixture(L"readme.txt")));
    }
    remove_with_set_aside(tree);
}

// Wine cannot make a trusted tree, so every warm start here is a tree set aside: the row shows that
// the record's quick start is never taken, with the asInvoker launcher's quick start beside it.
TEST(ElevatedTree, TheWarmStartByIdentityIsNeverTakenElevated) {
    for (const char* launcher : {"elevated_identity", "elevated_identity_invoker"}) {
        SCOPED_TRACE(launcher);
        const bool elevated = std::string(launcher) == "elevated_identity";
        const std::wstring tree = test_tree(launcher);
        remove_with_set_aside(tree);
        start_checked(launcher, tree, 11);
        write_file(tree + L"\\lib\\added.txt", "added");
        start_checked(launcher, tree, 12);
        EXPECT_EQ(set_aside_beside(tree).size(), elevated ? 1u : 0u);
        EXPECT_EQ(file_exists(tree + L"\\lib\\added.txt"), !elevated);
        // The elevated launcher's record is in a folder of its own.
        EXPECT_EQ(file_exists(keyed_file(tree, L"admin-trees", L".tree")), elevated);
        EXPECT_EQ(file_exists(keyed_file(tree, L"trees", L".tree")), !elevated);
        remove_with_set_aside(tree);
    }
}

TEST(ElevatedTree, RemovingOldVersionsLeavesATreeThatAnAsInvokerLauncherRecorded) {
    const std::wstring base = local_folder() + L"\\zepril-tests\\elevated_removal";
    remove_tree(base);
    ASSERT_EQ(run_launcher(test_launcher("elevated_removal_1.0")).exit_code, 0u);
    const std::wstring record = keyed_file(base + L"\\1.0", L"trees", L".tree");
    ASSERT_TRUE(file_exists(record));
    RunResult elevated = run_launcher(test_launcher("elevated_removal_2.0"));
    ASSERT_EQ(elevated.exit_code, 0u) << elevated.out << elevated.err;
    expect_whole_tree(base + L"\\1.0");
    EXPECT_TRUE(file_exists(record));
    expect_whole_tree(base + L"\\2.0");
    EXPECT_TRUE(file_exists(keyed_file(base + L"\\2.0", L"admin-trees", L".tree")));
    remove_tree(base);
}
}  // namespace
