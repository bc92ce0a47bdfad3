// The warm start by file identity: a tree as its record says starts without any file being
// opened; any change between two starts, and any record that cannot be trusted, makes the
// start check by contents, repair, and write a record that the next start trusts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "payload/launcher_record.h"

namespace {
std::wstring fixture(const std::wstring& name) { return test_build_file("fixtures/indexed") + L"\\" + name; }
std::wstring in_tree(const std::string& launcher, const std::wstring& name) {
    return test_tree(launcher) + L"\\" + name;
}
std::wstring record_of(const std::string& launcher) { return keyed_file(test_tree(launcher), L"trees", L".tree"); }
std::string record_bytes(const std::string& launcher) {
    return file_exists(record_of(launcher)) ? read_file(record_of(launcher)) : "";
}

void expect_whole_tree(const std::string& launcher) {
    std::vector<std::wstring> files = list_files(test_build_file("fixtures/indexed"));
    EXPECT_EQ(list_files(test_tree(launcher)), files);
    for (const auto& name : files) {
        if (!file_exists(in_tree(launcher, name))) continue;  // the listing above names it
        EXPECT_EQ(read_file(in_tree(launcher, name)), read_file(fixture(name))) << utf8(name);
    }
}

void start_checked(const std::string& launcher, DWORD code) {
    RunResult run =
        run_launcher(test_launcher(launcher), {}, with_environment({{L"ZT_EXIT_CODE", std::to_wstring(code)}}));
    ASSERT_EQ(run.exit_code, code) << run.out << run.err;
    EXPECT_EQ(report_value(run.out, "self").value_or(""), utf8(in_tree(launcher, L"app.exe")));
}

// A start while every file of the tree but the main program is open without any sharing: a
// start that opened one of them, to read or to write, fails.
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

void expect_quick_start(const std::string& launcher) {
    RunResult quick = start_with_files_held(launcher);
    EXPECT_EQ(quick.exit_code, 21u) << "the start opened a file of the tree\n" << quick.out << quick.err;
}

// The record with its flags (the u32 after the 8-byte magic) changed and its CRC made anew.
void rewrite_record_flags(const std::wstring& record, uint32_t flags) {
    std::string bytes = read_file(record);
    ASSERT_GT(bytes.size(), 16u);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(flags >> (8 * i));
    uint32_t crc = crc32_of(bytes.substr(0, bytes.size() - 4));
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    write_file(record, bytes);
}

FILETIME last_write_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

void set_last_write(const std::wstring& path, const FILETIME& time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
}

TEST(IdentityWarmStart, AnUnchangedTreeStartsWithoutOpeningAnyFileAndKeepsItsRecord) {
    remove_tree(test_tree("identity_plain"));
    start_checked("identity_plain", 11);
    expect_whole_tree("identity_plain");
    std::string record = read_file(record_of("identity_plain"));
    ASSERT_FALSE(record.empty()) << "the cold start wrote no record";
    expect_quick_start("identity_plain");
    EXPECT_TRUE(read_file(record_of("identity_plain")) == record) << "a start that trusted the record wrote one";
}

struct Change {
    const char* name;
    std::function<void(const std::string& launcher)> apply;
};

const Change CHANGES[] = {
    {"a file deleted",
     [](const std::string& l) { ASSERT_TRUE(DeleteFileW(in_tree(l, L"lib\\extra\\two.txt").c_str())); }},
    {"a file truncated",
     [](const std::string& l) {
         std::wstring path = in_tree(l, L"lib\\core\\engine.bin");
         write_file(path, read_file(path).substr(0, 1000));
     }},
    {"a file rewritten with the same size",
     [](const std::string& l) {
         std::wstring path = in_tree(l, L"readme.txt");
         std::string bytes = read_file(path);
         bytes[0] ^= 1;
         write_file(path, bytes);
     }},
    {"a file replaced by another of the same size and time",
     [](const std::string& l) {
         std::wstring path = in_tree(l, L"lib\\core\\tables\\one.txt");
         std::string bytes = read_file(path);
         bytes[1] ^= 1;
         FILETIME time = last_write_of(path);
         write_file(path + L".new", bytes);
         set_last_write(path + L".new", time);
         ASSERT_TRUE(MoveFileExW((path + L".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
     }},
    {"a file renamed away and back",
     [](const std::string& l) {
         std::wstring path = in_tree(l, L"lib\\core\\tables\\one.txt");
         ASSERT_TRUE(MoveFileW(path.c_str(), (path + L".away").c_str()));
         ASSERT_TRUE(MoveFileW((path + L".away").c_str(), path.c_str()));
     }},
    {"a folder deleted", [](const std::string& l) { remove_tree(in_tree(l, L"lib\\core\\tables")); }},
    {"the record deleted", [](const std::string& l) { ASSERT_TRUE(DeleteFileW(record_of(l).c_str())); }},
    {"the record damaged",
     [](const std::string& l) {
         std::string bytes = read_file(record_of(l));
         bytes[bytes.size() / 2] ^= 0x10;
         write_file(record_of(l), bytes);
     }},
    // An unfinished pass leaves its record without the complete and whole marks.
    {"the record of a killed pass", [](const std::string& l) { rewrite_record_flags(record_of(l), 0); }},
};

TEST(IdentityWarmStart, AnyChangeOrAnUntrustedRecordIsFoundRepairedAndRecordedAnew) {
    for (const char* launcher : {"identity_repair", "identity_indexed", "identity_framed"}) {
        for (const Change& change : CHANGES) {
            SCOPED_TRACE(std::string(launcher) + ": " + change.name);
            remove_tree(test_tree(launcher));
            start_checked(launcher, 11);
            change.apply(launcher);
            if (HasFatalFailure()) return;  // the change itself could not be made
            std::string changed = record_bytes(launcher);
            start_checked(launcher, 12);
            expect_whole_tree(launcher);
            EXPECT_TRUE(record_bytes(launcher) != changed) << "no record written anew";
            expect_quick_start(launcher);
        }
    }
}

TEST(IdentityWarmStart, ARecordOfAnotherPayloadForTheSameTreeIsNotTrusted) {
    remove_tree(test_tree("identity_record"));
    start_checked("identity_record", 11);
    RunResult other = run_launcher(test_launcher("identity_other"));  // finds every file up to date
    ASSERT_EQ(other.exit_code, 0u) << other.out << other.err;
    std::string others = read_file(record_of("identity_record"));
    // The record is the other payload's: this launcher checks by contents (a held file fails it).
    RunResult held = start_with_files_held("identity_record");
    EXPECT_EQ(held.exit_code, 2u) << held.out << held.err;
    start_checked("identity_record", 12);
    expect_whole_tree("identity_record");
    EXPECT_TRUE(read_file(record_of("identity_record")) != others);
    expect_quick_start("identity_record");
}

// The attached data's length as the launcher record says it.
uint64_t attached_length_of(const std::wstring& launcher) {
    const std::string bytes = read_file(launcher);
    const std::string magic(reinterpret_cast<const char*>(LAUNCHER_RECORD_MAGIC), sizeof LAUNCHER_RECORD_MAGIC);
    const size_t record = bytes.find(magic);
    if (record == std::string::npos) return 0;
    uint64_t length = 0;
    memcpy(&length, bytes.data() + record + offsetof(LauncherRecord, attached_length), sizeof length);
    return length;
}

// Builds A and B of one version, for one tree, whose payloads have the same length and differ in
// 4 bytes of one file: after A's starts, B checks by contents and puts its own file in place.
TEST(IdentityWarmStart, AnotherBuildOfTheSameVersionWithAPayloadOfEqualLengthIsNotTrusted) {
    for (const char* packing : {"framed", "unchecked"}) {
        SCOPED_TRACE(packing);
        const std::string a = std::string("identity_build_") + packing + "_a";
        const std::string b = std::string("identity_build_") + packing + "_b";
        ASSERT_EQ(attached_length_of(test_launcher(a)), attached_length_of(test_launcher(b)));
        ASSERT_NE(attached_length_of(test_launcher(a)), 0u);
        const std::wstring tree = test_tree(std::string("identity_build_") + packing);
        remove_tree(tree);
        for (DWORD code : {11u, 12u}) {  // the cold start, then a warm one that trusts the record
            RunResult run =
                run_launcher(test_launcher(a), {}, with_environment({{L"ZT_EXIT_CODE", std::to_wstring(code)}}));
            ASSERT_EQ(run.exit_code, code) << run.out << run.err;
        }
        const std::wstring engine = tree + L"\\lib\\core\\engine.bin";
        ASSERT_TRUE(read_file(engine) == read_file(fixture(L"lib\\core\\engine.bin")));
        RunResult other = run_launcher(test_launcher(b), {}, with_environment({{L"ZT_EXIT_CODE", L"13"}}));
        ASSERT_EQ(other.exit_code, 13u) << other.out << other.err;
        EXPECT_TRUE(read_file(engine) == read_file(test_build_file("fixtures/indexed_b") + L"\\lib\\core\\engine.bin"))
            << "build B started on build A's file";
    }
}
}  // namespace
