#include "cache/tree_files.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/folder_listing.h"
#include "paths/long_path.h"
#include "paths/text_buffers.h"

namespace {

// Guards files, file_count and file_capacity. The root and collecting are read without it, so
// collect_tree_files has to run before other threads note files.
SRWLOCK files_lock = SRWLOCK_INIT;
bool collecting = false;
wchar_t collected_root[PATH_CAPACITY];
size_t root_length = 0;
TreeFile* files = nullptr;
int file_count = 0;
int file_capacity = 0;
bool files_left_out = false;

// CompareStringOrdinal gives 1, 2 or 3; less CSTR_EQUAL (2) that is -1, 0 or 1, as qsort and
// bsearch expect. Case is ignored, so A.txt and a.txt are one file.
int compare_names(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) - CSTR_EQUAL; }

// qsort may reorder equals, so order settles equal names and the last of them has the highest.
int by_name_then_order(const void* a, const void* b) {
    const TreeFile& left = *static_cast<const TreeFile*>(a);
    const TreeFile& right = *static_cast<const TreeFile*>(b);
    int order = compare_names(left.name, right.name);
    return order != 0 ? order : left.order - right.order;
}

int by_name(const void* key, const void* element) {
    return compare_names(static_cast<const wchar_t*>(key), static_cast<const TreeFile*>(element)->name);
}

// The length of `name`'s folder part (0 for a file in the root).
size_t folder_length(const wchar_t* name) {
    const wchar_t* last = wcsrchr(name, L'\\');
    return last == nullptr ? 0 : static_cast<size_t>(last - name);
}

struct FolderVisit {
    const wchar_t* folder;  // relative, `length` units
    size_t length;
};

// Confirms a noted file by its folder's listing: an entry that is a file and no link, with the
// size, times and file ID noted (a listing gives no volume).
bool confirm_entry(const ListedEntry& entry, void* context) {
    const FolderVisit& visit = *static_cast<const FolderVisit*>(context);
    wchar_t name[PATH_CAPACITY];
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry.facts.attributes & refused) != 0 || visit.length + 1 + entry.units >= PATH_CAPACITY) return true;
    wmemcpy(name, visit.folder, visit.length);
    size_t at = visit.length;
    if (at > 0) name[at++] = L'\\';
    wmemcpy(name + at, entry.name, entry.units);
    name[at + entry.units] = L'\0';
    auto* file = static_cast<TreeFile*>(bsearch(name, files, file_count, sizeof(TreeFile), by_name));
    if (file == nullptr) return true;
    const FileFacts& listed = entry.facts;
    file->identified = listed.size == file->size && listed.last_write == file->last_write &&
                       listed.change_time == file->change_time && listed.identity.id == file->identity.id &&
                       listed.identity.id_high == file->identity.id_high;
    return true;
}

// Confirms the files of one folder (relative `folder`, `length` units) by its listing.
void confirm_folder(const wchar_t* folder, size_t length) {
    wchar_t path[PATH_CAPACITY];
    if (root_length + 1 + length + 1 > PATH_CAPACITY) return;
    wcscpy(path, collected_root);
    if (length > 0) {
        wcscat(path, L"\\");
        wcsncat(path, folder, length);
    }
    wchar_t extended[PATH_CAPACITY];
    if (!extended_path(path, extended)) return;
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(extended, FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FolderVisit visit = {folder, length};
    list_open_folder(handle, confirm_entry, &visit);
    CloseHandle(handle);
}
}  // namespace

// The parameter hides the shared array, so a record's own files can be searched without the lock;
// they must be sorted by compare_names.
const TreeFile* find_tree_file(const TreeFile* files, int count, const wchar_t* name) {
    return static_cast<const TreeFile*>(bsearch(name, files, count, sizeof(TreeFile), by_name));
}

bool matches_tree_file(const FileFacts& facts, const TreeFile& file) {
    // Making a file read-only, and writable again, gives it a new change time.
    bool attributes_changed = (facts.attributes & FILE_ATTRIBUTE_READONLY) != 0 ||
                              (file.flags & TREE_FILE_LEFT_READ_ONLY) != 0;
    // A read-only file, now or as flagged, is judged by size, last write and ID alone. check_entry
    // in the tree check demands an equal change time before it calls this.
    bool change_time_matches = facts.change_time == file.change_time || attributes_changed;
    return facts.size == file.size && facts.last_write == file.last_write && change_time_matches &&
           same_identity(facts.identity, file.identity);
}

void collect_tree_files(const wchar_t* root) {
    if (wcslen(root) >= PATH_CAPACITY) return;
    wcscpy(collected_root, root);
    root_length = wcslen(root);
    collecting = true;
}

void note_tree_file(const wchar_t* path, const FileFacts* facts, uint32_t checksum) {
    if (!collecting || wcsncmp(path, collected_root, root_length) != 0 || path[root_length] != L'\\') return;
    wchar_t* name = facts != nullptr ? _wcsdup(path + root_length + 1) : nullptr;
    if (name == nullptr) {
        files_left_out = true;  // the tree then keeps that file
        return;
    }
    AcquireSRWLockExclusive(&files_lock);
    if (file_count == file_capacity) {
        int capacity = file_capacity == 0 ? 256 : 2 * file_capacity;
        auto* grown = static_cast<TreeFile*>(realloc(files, capacity * sizeof(TreeFile)));
        if (grown == nullptr) {
            files_left_out = true;
            ReleaseSRWLockExclusive(&files_lock);
            free(name);
            return;
        }
        files = grown;
        file_capacity = capacity;
    }
    TreeFile& file = files[file_count];
    file = TreeFile{};
    file.name = name;
    file.size = facts->size;
    file.last_write = facts->last_write;
    file.change_time = facts->change_time;
    file.identity = facts->identity;
    file.checksum = checksum;
    file.order = file_count++;
    ReleaseSRWLockExclusive(&files_lock);
}

const TreeFile* tree_files(int* count) {
    AcquireSRWLockExclusive(&files_lock);
    // One entry a name (an entry listed twice is written twice).
    qsort(files, file_count, sizeof(TreeFile), by_name_then_order);
    int kept = 0;
    for (int i = 0; i < file_count; ++i) {
        if (i + 1 < file_count && compare_names(files[i].name, files[i + 1].name) == 0) {
            free(files[i].name);
        } else {
            files[kept++] = files[i];
        }
    }
    file_count = kept;
    // Each folder listed once, when the first file of it that is still unconfirmed comes.
    const wchar_t** listed = static_cast<const wchar_t**>(malloc((file_count + 1) * sizeof(wchar_t*)));
    int listed_count = 0;
    for (int i = 0; i < file_count && listed != nullptr; ++i) {
        if (files[i].identified) continue;
        size_t length = folder_length(files[i].name);
        bool seen = false;
        for (int j = 0; j < listed_count && !seen; ++j) {
            seen = folder_length(listed[j]) == length && CompareStringOrdinal(listed[j], static_cast<int>(length),
                                                                              files[i].name, static_cast<int>(length),
                                                                              TRUE) == CSTR_EQUAL;
        }
        if (seen) continue;
        listed[listed_count++] = files[i].name;
        confirm_folder(files[i].name, length);
    }
    free(listed);
    // A file no listing showed as the pass saw it (changed since, gone, or a link now) is not
    // recorded as the pass's: a later start checks it by contents, and removal leaves it.
    kept = 0;
    for (int i = 0; i < file_count; ++i) {
        if (files[i].identified) {
            files[kept++] = files[i];
        } else {
            free(files[i].name);
            files_left_out = true;
        }
    }
    file_count = kept;
    *count = file_count;
    ReleaseSRWLockExclusive(&files_lock);
    return files;
}

void flag_tree_file(const wchar_t* path, uint32_t flag) {
    if (!collecting || wcsncmp(path, collected_root, root_length) != 0 || path[root_length] != L'\\') return;
    AcquireSRWLockExclusive(&files_lock);
    auto* file = static_cast<TreeFile*>(bsearch(path + root_length + 1, files, file_count, sizeof(TreeFile), by_name));
    if (file != nullptr) file->flags |= flag;
    ReleaseSRWLockExclusive(&files_lock);
}

bool tree_files_whole() { return !files_left_out; }
