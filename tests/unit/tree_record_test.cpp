// The tree record: read back as written; any changed byte, and any name the packer's rules
// refuse, makes it count as no record.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cache/tree_record.h"
#include "payload/file_checksum.h"

namespace {
// Each test starts from write_record, which stores a two-file record in a new scratch file through
// write_tree_record and hands back the values it used. From there read_tree_record is judged
// either field by field or by the plain yes or no of readable. bytes_of and put_bytes move the raw
// file content, so that damage can be done to a record that was valid when written.
std::wstring scratch_path() {
    wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"ztr", 0, path);
    return path;
}

// The name pointers in files lead into the strings of names, so the two must stay together. Moving
// a Written keeps them valid because a moved vector hands over its buffer; a copy would still
// point at the strings of the first object.
struct Written {
    std::wstring path;
    std::vector<TreeFile> files;
    std::vector<std::wstring> names;
};

// A record of two files (the second named `second_name`) written to a scratch file.
Written write_record(const wchar_t* second_name) {
    Written written{scratch_path(), {}, {L"app.exe", second_name}};
    for (int i = 0; i < 2; ++i) {
        TreeFile file = {};
        file.name = const_cast<wchar_t*>(written.names[i].c_str());
        file.size = 1000u + i;
        file.last_write = 133000000000000000ull + i;
        file.change_time = 134000000000000000ull + i;
        file.identity = {0x1234abcdu, 77u + i, 0x5500u + i};
        file.checksum = 0x9e3779b9u + i;
        file.flags = i == 1 ? TREE_FILE_LEFT_READ_ONLY : 0;
        written.files.push_back(file);
    }
    TreeRecord record = {};
    record.flags = TREE_COMPLETE;
    record.root = {0x1234abcdu, 42u, 7u};
    for (int i = 0; i < PAYLOAD_DIGEST_BYTES; ++i) record.payload_digest[i] = static_cast<unsigned char>(0xa0 + i);
    record.product_name = L"Holvanterra Bot";
    record.directory_spec = L"{CACHE_DIR}\\{PRODUCT}\\{VERSION}";
    record.version_text = L"2.5.36";
    record.target = L"C:\\users\\me\\AppData\\Local\\Holvanterra Bot\\2.5.36";
    record.root_path = L"\\\\?\\C:\\users\\me\\AppData\\Local\\Holvanterra Bot\\2.5.36";
    record.files = written.files.data();
    record.file_count = 2;
    EXPECT_TRUE(write_tree_record(written.path.c_str(), record));
    return written;
}

std::vector<unsigned char> bytes_of(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    return bytes;
}

void put_bytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
    // CREATE_ALWAYS empties the file first, so a shorter vector leaves no old tail behind it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(file);
}

bool readable(const std::wstring& path) {
    TreeRecord record;
    // Starts as null so that free does nothing if the reader sets no block.
    void* storage = nullptr;
    bool read = read_tree_record(path.c_str(), record, &storage);
    free(storage);
    return read;
}

TEST(TreeRecord, ReadsBackAsWritten) {
    Written written = write_record(L"lib\\helper.dll");
    TreeRecord record;
    void* storage = nullptr;
    ASSERT_TRUE(read_tree_record(written.path.c_str(), record, &storage));
    EXPECT_EQ(record.flags, TREE_COMPLETE);
    EXPECT_TRUE(same_identity(record.root, FileIdentity{0x1234abcdu, 42u, 7u}));
    EXPECT_TRUE(record.names_payload);
    for (int i = 0; i < PAYLOAD_DIGEST_BYTES; ++i) EXPECT_EQ(record.payload_digest[i], 0xa0 + i) << i;
    EXPECT_STREQ(record.product_name, L"Holvanterra Bot");
    EXPECT_STREQ(record.directory_spec, L"{CACHE_DIR}\\{PRODUCT}\\{VERSION}");
    EXPECT_STREQ(record.version_text, L"2.5.36");
    EXPECT_STREQ(record.target, L"C:\\users\\me\\AppData\\Local\\Holvanterra Bot\\2.5.36");
    EXPECT_STREQ(record.root_path, L"\\\\?\\C:\\users\\me\\AppData\\Local\\Holvanterra Bot\\2.5.36");
    ASSERT_EQ(record.file_count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(record.files[i].name, written.names[i].c_str());
        EXPECT_EQ(record.files[i].size, written.files[i].size);
        EXPECT_EQ(record.files[i].last_write, written.files[i].last_write);
        EXPECT_EQ(record.files[i].change_time, written.files[i].change_time);
        EXPECT_EQ(record.files[i].checksum, written.files[i].checksum);
        EXPECT_EQ(record.files[i].flags, written.files[i].flags);
        // Every file lies on the root's volume.
        EXPECT_TRUE(same_identity(record.files[i].identity, written.files[i].identity));
    }
    free(storage);
    DeleteFileW(written.path.c_str());
}

TEST(TreeRecord, AnyChangedByteOrAMissingTailMakesNoRecord) {
    Written written = write_record(L"lib\\helper.dll");
    const std::vector<unsigned char> intact = bytes_of(written.path);
    // Without content the loop would pass with nothing checked, and end() - 1 below would be
    // invalid.
    ASSERT_GT(intact.size(), 100u);
    for (size_t at = 0; at < intact.size(); ++at) {
        std::vector<unsigned char> changed = intact;
        // Flips one bit, the lowest at even offsets and the highest at odd ones, so the byte is
        // sure to change: 0x41 becomes 0x40 at offset 4 and 0xC1 at offset 5.
        changed[at] ^= static_cast<unsigned char>(at % 2 == 0 ? 0x01 : 0x80);
        put_bytes(written.path, changed);
        EXPECT_FALSE(readable(written.path)) << "byte " << at << " changed";
    }
    put_bytes(written.path, std::vector<unsigned char>(intact.begin(), intact.end() - 1));
    EXPECT_FALSE(readable(written.path)) << "the last byte missing";
    // The same bytes put back unharmed are accepted, which ties the refusals above to the damage
    // and not to the rewriting.
    put_bytes(written.path, intact);
    EXPECT_TRUE(readable(written.path));
    DeleteFileW(written.path.c_str());
}

TEST(TreeRecord, ANameThePackerRefusesMakesNoRecord) {
    const wchar_t* refused[] = {L"..", L"..\\outside.dll", L"lib\\..\\..\\x.dll", L".\\x.dll", L"C:\\x.dll",
                                L"C:x.dll", L"\\x.dll", L"\\\\server\\share\\x.dll", L"lib/x.dll", L"lib\\\\x.dll",
                                L"lib\\", L"x\x01.dll"};
    for (const wchar_t* name : refused) {
        Written written = write_record(name);
        EXPECT_FALSE(readable(written.path)) << "accepted the name " << testing::PrintToString(std::wstring(name));
        DeleteFileW(written.path.c_str());
    }
    Written written = write_record(L"lib\\site-packages\\a..b\\.hidden.dll");
    EXPECT_TRUE(readable(written.path));
    DeleteFileW(written.path.c_str());
}

// A record as the release before wrote it: the payload's length and tail CRC in place of the
// digest, no checksums. Read for removal; it names no payload.
TEST(TreeRecord, ARecordOfTheFormatBeforeIsReadButNamesNoPayload) {
    std::vector<unsigned char> bytes = {'Z', 'P', 'T', 'R', 'E', 'E', '0', '2'};
    auto u32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    auto u64 = [&](uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    };
    auto text = [&](const std::wstring& value) {
        u32(static_cast<uint32_t>(value.size()));
        for (wchar_t unit : value) bytes.push_back(static_cast<unsigned char>(unit)), bytes.push_back(unit >> 8);
    };
    u32(TREE_COMPLETE | TREE_WHOLE);
    u64(0x1234abcdu), u64(42), u64(7);
    u64(5000), u32(0xdeadbeef);  // payload length, tail CRC
    u32(1);
    for (const wchar_t* value : {L"Holvanterra Bot", L"{CACHE_DIR}\\x", L"1.0", L"C:\\x", L"\\\\?\\C:\\x"}) text(value);
    text(L"app.exe");
    u64(1000), u64(133000000000000000ull), u64(134000000000000000ull), u64(77), u64(0);
    u32(TREE_FILE_MAIN);
    u32(crc32_of_bytes(0, bytes.data(), bytes.size()));
    const std::wstring path = scratch_path();
    put_bytes(path, bytes);
    TreeRecord record;
    void* storage = nullptr;
    ASSERT_TRUE(read_tree_record(path.c_str(), record, &storage));
    EXPECT_FALSE(record.names_payload);
    EXPECT_FALSE(record_of_this_payload(record));
    ASSERT_EQ(record.file_count, 1);
    EXPECT_STREQ(record.files[0].name, L"app.exe");
    EXPECT_EQ(record.files[0].size, 1000u);
    EXPECT_EQ(record.files[0].checksum, 0u);
    EXPECT_EQ(record.files[0].flags, TREE_FILE_MAIN);
    free(storage);
    DeleteFileW(path.c_str());
}
}  // namespace
