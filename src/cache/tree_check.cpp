#include "cache/tree_check.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/folder_listing.h"
#include "paths/text_buffers.h"

namespace {
const char* const MATCHED = "";

struct FolderCheck {
    const TreeRecord* record;
    const char** found;     // per file of the record: MATCHED, the fact that differs, or null when not listed
    const wchar_t* folder;  // relative, `length` units
    size_t length;
    int* listing_of;        // per file of the record: the listing that found it (with folder_entries)
    int listing;
    int entries;            // listed so far
};

// The first fact of a listed file that is not the recorded one, or MATCHED.
const char* differing_fact(const FileFacts& facts, const TreeFile& file) {
    if (facts.size != file.size) return "size";
    if (facts.last_write != file.last_write) return "last-write time";
    if (facts.change_time != file.change_time) return "change time";
    if (!matches_tree_file(facts, file)) return "file ID";
    return MATCHED;
}

// Marks the recorded file that a listed entry is: unchanged, or the fact that differs.
bool check_entry(const ListedEntry& entry, void* context) {
    FolderCheck& check = *static_cast<FolderCheck*>(context);
    ++check.entries;
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry.facts.attributes & refused) != 0 || check.length + 1 + entry.units >= PATH_CAPACITY) return true;
    wchar_t name[PATH_CAPACITY];
    wmemcpy(name, check.folder, check.length);
    size_t at = check.length;
    if (at > 0) name[at++] = L'\\';
    wmemcpy(name + at, entry.name, entry.units);
    name[at + entry.units] = L'\0';
    const TreeRecord& record = *check.record;
    const TreeFile* file = find_tree_file(record.files, record.file_count, name);
    if (file == nullptr) return true;
    FileFacts facts = entry.facts;
    facts.identity.volume = record.root.volume;
    check.found[file - record.files] = differing_fact(facts, *file);
    if (check.listing_of != nullptr) check.listing_of[file - record.files] = check.listing;
    return true;
}

// Lists the folder of `file` once and marks what in it matches; `check` carries the listing's
// number in and its count of entries out.
bool check_folder(const TreeRecord& record, const wchar_t* root, const TreeFile& file, const char** found,
                  FolderCheck& check) {
    const wchar_t* last = wcsrchr(file.name, L'\\');
    size_t length = last == nullptr ? 0 : static_cast<size_t>(last - file.name);
    wchar_t path[PATH_CAPACITY];
    if (wcslen(root) + 1 + length + 1 > PATH_CAPACITY) return false;
    wcscpy(path, root);
    if (length > 0) {
        wcscat(path, L"\\");
        wcsncat(path, file.name, length);
    }
    HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    check.record = &record;
    check.found = found;
    check.folder = file.name;
    check.length = length;
    check.entries = 0;
    bool listed = list_open_folder(folder, check_entry, &check);
    CloseHandle(folder);
    return listed;
}
}  // namespace

bool tree_matches_record(const TreeRecord& record, const wchar_t* root, TreeDifference* difference,
                         int* folder_entries) {
    *difference = {nullptr, "no files recorded"};
    if (record.file_count == 0) return false;
    const char** found = static_cast<const char**>(calloc(record.file_count, sizeof(const char*)));
    // With folder_entries: per file the listing that found it, per listing its count of entries.
    int* listing_of = folder_entries != nullptr ? static_cast<int*>(calloc(record.file_count, sizeof(int))) : nullptr;
    int* counts = folder_entries != nullptr ? static_cast<int*>(calloc(record.file_count, sizeof(int))) : nullptr;
    bool whole = found != nullptr && (folder_entries == nullptr || (listing_of != nullptr && counts != nullptr));
    if (!whole) difference->fact = "no memory";
    FolderCheck check = {};
    check.listing_of = listing_of;
    // A folder is listed when the first of its files that is not found yet comes; a file its
    // folder's listing did not match ends the check.
    for (int i = 0; i < record.file_count && whole; ++i) {
        if (found[i] != nullptr) {
            whole = found[i] == MATCHED;
        } else {
            bool listed = check_folder(record, root, record.files[i], found, check);
            if (counts != nullptr) counts[check.listing++] = check.entries;
            whole = listed && found[i] == MATCHED;
            if (!listed) found[i] = "its folder could not be listed";
        }
        if (!whole) *difference = {record.files[i].name, found[i] != nullptr ? found[i] : "missing"};
    }
    for (int i = 0; whole && folder_entries != nullptr && i < record.file_count; ++i) {
        folder_entries[i] = counts[listing_of[i]];
    }
    free(counts);
    free(listing_of);
    free(found);
    return whole;
}
