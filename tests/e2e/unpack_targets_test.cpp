// Where a launcher unpacks beyond its directory spec: under ZEPRIL_ONEFILE_CACHE_BASE (an absolute
// path only) with its record and lock; into the fallback directory spec's tree when the directory
// spec's folder cannot be made; from a shared tree that is whole and only administrators can
// change, which is only read. Under Wine every folder is the user's: the shared tree passes the
// check only for a launcher of the trusting test image.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {
std::wstring fixture(const std::wstring& name) { return test_build_file("fixtures/indexed") + L"\\" + name; }

void expect_whole_tree(const std::wstring& tree) {
    std::vector<std::wstring> files = list_files(test_build_file("fixtures/indexed"));
    EXPECT_EQ(list_files(tree), files);
    for (const auto& name : files) {
        if (!file_exists(tree + L"\\" + name)) continue;  // the listing above names it
        EXPECT_EQ(read_file(tree + L"\\" + name), read_file(fixture(name))) << utf8(name);
    }
}

// Runs `launcher` with two arguments; its exit status and arguments pass whichever tree it ran.
RunResult run_checked(const std::string& launcher, std::map<std::wstring, std::optional<std::wstring>> environment) {
    environment[L"ZT_EXIT_CODE"] = L"3000000001";
    RunResult run = run_launcher(test_launcher(launcher), {L"one two", L""}, with_environment(environment));
    EXPECT_EQ(run.exit_code, 3000000001u) << run.out << run.err;
    EXPECT_EQ(report_value(run.out, "argc").value_or(""), "3");
    EXPECT_EQ(report_value(run.out, "argtext[1]").value_or(""), "one two");
    return run;
}

std::string self_of(const RunResult& run) { return report_value(run.out, "self").value_or(""); }

TEST(CacheBase, AnAbsoluteBaseHoldsTheTreeItsRecordAndLockARelativeOrEmptyOneIsIgnored) {
    const std::wstring base = local_folder() + L"\\zepril-tests\\base-root";
    const std::wstring moved = base + L"\\zepril-tests\\base_plain";
    const std::wstring usual = test_tree("base_plain");
    struct Row {
        std::optional<std::wstring> value;
        bool moved;
    } rows[] = {{base, true}, {base + L"\\", true}, {L"relative\\base", false}, {L"", false}, {std::nullopt, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? utf8(*row.value) : "unset");
        remove_tree(base);
        remove_tree(usual);
        RunResult run = run_checked("base_plain", {{L"ZEPRIL_ONEFILE_CACHE_BASE", row.value}});
        const std::wstring tree = row.moved ? moved : usual;
        EXPECT_EQ(self_of(run), utf8(tree + L"\\app.exe"));
        expect_whole_tree(tree);
        EXPECT_EQ(directory_exists(row.moved ? usual : moved), false);
        EXPECT_TRUE(file_exists(keyed_file(tree, L"trees", L".tree", row.moved ? base : std::wstring())));
        EXPECT_TRUE(file_exists(keyed_file(tree, L"locks", L".lock", row.moved ? base : std::wstring())));
    }
    remove_tree(base);
    remove_tree(usual);
}

TEST(FallbackDirectorySpec, AFirstFolderThatCannotBeMadeRunsTheFallbackTreeWithItsOwnValues) {
    const std::wstring first = local_folder() + L"\\zepril-tests\\fallback_first";
    const std::wstring second = local_folder() + L"\\zepril-tests\\fallback_second\\app";
    struct Row {
        const char* name;
        std::function<void()> make;
        bool falls_back;
    } rows[] = {
        {"the first folder can be made", [] {}, false},
        {"a file where the first folder goes", [&] { write_file(first, "in the way"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remove_tree(first);
        DeleteFileW(first.c_str());
        remove_tree(second);
        row.make();
        RunResult run = run_checked("fallback_plain", {});
        std::optional<std::string> token = report_value(run.out, "env:ZEPRIL_ONEFILE_RANDOM");
        if (row.falls_back) {
            EXPECT_EQ(self_of(run), utf8(second + L"\\app.exe"));
            expect_whole_tree(second);
            EXPECT_FALSE(token.has_value()) << "the fallback's spec has no {RANDOM}";
            EXPECT_EQ(read_file(first), "in the way");
        } else {
            ASSERT_TRUE(token.has_value());
            EXPECT_EQ(self_of(run), utf8(first + L"\\" + widen(*token) + L"\\app.exe"));
            EXPECT_FALSE(directory_exists(second));
            // Its per-run folder, made before the update lock to see whether it can be, is its own.
            EXPECT_FALSE(directory_exists(first + L"\\" + widen(*token))) << "the run's own folder stayed";
        }
    }
    remove_tree(first);
    DeleteFileW(first.c_str());
    remove_tree(second);
}

const std::wstring& shared_tree() {
    static const std::wstring tree = program_data_folder() + L"\\zepril-tests\\shared_tree";
    return tree;
}

void fill_shared_tree() {
    remove_tree(shared_tree());
    RunResult filled = run_launcher(test_launcher("shared_filler"));
    ASSERT_EQ(filled.exit_code, 0u) << filled.out << filled.err;
    expect_whole_tree(shared_tree());
}

void grant_everyone_write(const std::wstring& folder) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring path = folder;
    EXPECT_EQ(SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                    nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(sd);
}

// Every file of the shared tree as it is: the start may read them, never open one for writing.
std::vector<std::pair<std::wstring, std::string>> shared_contents() {
    std::vector<std::pair<std::wstring, std::string>> contents;
    for (const auto& name : list_files(shared_tree())) {
        contents.emplace_back(name, read_file(shared_tree() + L"\\" + name));
    }
    return contents;
}

struct SharedRow {
    const char* name;
    const char* launcher;
    std::function<void()> change;  // after the shared tree is filled; null: no tree
    bool used;
};

const SharedRow SHARED_ROWS[] = {
    {"whole and only administrators' (the trusting image)", "shared_trusting", [] {}, true},
    {"one file damaged", "shared_trusting",
     [] {
         std::wstring path = shared_tree() + L"\\lib\\core\\tables\\one.txt";
         std::string bytes = read_file(path);
         bytes[0] ^= 1;
         write_file(path, bytes);
     },
     false},
    {"a folder that grants everyone write", "shared_trusting",
     [] { grant_everyone_write(shared_tree() + L"\\lib"); }, false},
    {"whole, of the user's own folders (the ordinary image)", "shared_plain", [] {}, false},
    {"absent", "shared_trusting", nullptr, false},
};

TEST(SharedDirectorySpec, AWholeAdministratorsTreeIsStartedFromAndOnlyReadAnyOtherIsIgnored) {
    for (const SharedRow& row : SHARED_ROWS) {
        SCOPED_TRACE(row.name);
        const std::wstring own = test_tree(row.launcher);
        remove_tree(own);
        if (row.change) {
            fill_shared_tree();
            if (HasFatalFailure()) return;
            row.change();
        } else {
            remove_tree(shared_tree());
        }
        auto before = shared_contents();
        // Held without write sharing: an open of one of them for writing would fail the start.
        std::vector<HANDLE> held;
        for (const auto& entry : before) {
            held.push_back(CreateFileW((shared_tree() + L"\\" + entry.first).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        }
        RunResult run = run_checked(row.launcher, {});
        for (HANDLE file : held) CloseHandle(file);
        EXPECT_EQ(self_of(run), utf8((row.used ? shared_tree() : own) + L"\\app.exe"));
        EXPECT_EQ(directory_exists(own), !row.used);
        if (!row.used) expect_whole_tree(own);
        EXPECT_TRUE(shared_contents() == before) << "the shared tree changed";
    }
    remove_tree(shared_tree());
}
}  // namespace
