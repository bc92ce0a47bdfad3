#include "cache/tree_check.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/folder_listing.h"
#include "paths/text_buffers.h"

namespace {
struct FolderCheck {
    const TreeRecord* record;
    bool* matched;         // per file of the record
    const wchar_t* folder;  // relative, `length` units
    size_t length;
};

// Marks the recorded file that a listed entry is, when it is that file unchanged.
bool check_entry(const ListedEntry& entry, void* context) {
    const FolderCheck& check = *static_cast<const FolderCheck*>(context);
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
    if (facts.change_time == file->change_time && matches_tree_file(facts, *file)) {
        check.matched[file - record.files] = true;
    }
    return true;
}

// Lists the folder of `file` once and marks what in it matches.
bool check_folder(const TreeRecord& record, const wchar_t* root, const TreeFile& file, bool* matched) {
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
    FolderCheck check = {&record, matched, file.name, length};
    bool listed = list_open_folder(folder, check_entry, &check);
    CloseHandle(folder);
    return listed;
}
}  // namespace

bool tree_matches_record(const TreeRecord& record, const wchar_t* root) {
    if (record.file_count == 0) return false;
    bool* matched = static_cast<bool*>(calloc(record.file_count, sizeof(bool)));
    bool whole = matched != nullptr;
    // A folder is listed when the first of its files that is still unmatched comes; a file its
    // folder's listing did not match ends the check.
    for (int i = 0; i < record.file_count && whole; ++i) {
        if (!matched[i]) whole = check_folder(record, root, record.files[i], matched) && matched[i];
    }
    free(matched);
    return whole;
}
