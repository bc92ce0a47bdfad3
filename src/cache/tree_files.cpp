#include "cache/tree_files.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/text_buffers.h"

namespace {

SRWLOCK files_lock = SRWLOCK_INIT;
bool collecting = false;
wchar_t collected_root[PATH_CAPACITY];
size_t root_length = 0;
TreeFile* files = nullptr;
int file_count = 0;
int file_capacity = 0;

int compare_names(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) - CSTR_EQUAL; }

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

// Fills in the files of one folder (relative `folder`, `length` units) from its listing: an
// entry that is a file and no link, matched by name.
void identify_folder(const wchar_t* folder, size_t length, uint64_t volume) {
    static unsigned char listing[65536];
    wchar_t path[PATH_CAPACITY], name[PATH_CAPACITY];
    if (root_length + 1 + length + 1 > PATH_CAPACITY) return;
    wcscpy(path, collected_root);
    if (length > 0) {
        wcscat(path, L"\\");
        wcsncat(path, folder, length);
    }
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(path, FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    while (GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, listing, sizeof listing)) {
        for (size_t offset = 0;;) {
            const auto& found = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + offset);
            size_t units = found.FileNameLength / sizeof(wchar_t);
            const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            if ((found.FileAttributes & refused) == 0 && length + 1 + units < PATH_CAPACITY) {
                wcsncpy(name, folder, length);
                name[length] = L'\0';
                if (length > 0) wcscat(name, L"\\");
                size_t at = wcslen(name);
                wmemcpy(name + at, found.FileName, units);
                name[at + units] = L'\0';
                auto* file = static_cast<TreeFile*>(bsearch(name, files, file_count, sizeof(TreeFile), by_name));
                if (file != nullptr) {
                    file->size = static_cast<uint64_t>(found.EndOfFile.QuadPart);
                    file->last_write = static_cast<uint64_t>(found.LastWriteTime.QuadPart);
                    file->identity.volume = volume;
                    file->identity.id = static_cast<uint64_t>(found.FileId.QuadPart);
                    file->identified = true;
                }
            }
            if (found.NextEntryOffset == 0) break;
            offset += found.NextEntryOffset;
        }
    }
    CloseHandle(handle);
}
}  // namespace

void collect_tree_files(const wchar_t* root) {
    if (wcslen(root) >= PATH_CAPACITY) return;
    wcscpy(collected_root, root);
    root_length = wcslen(root);
    collecting = true;
}

void note_tree_file(const wchar_t* path) {
    if (!collecting || wcsncmp(path, collected_root, root_length) != 0 || path[root_length] != L'\\') return;
    wchar_t* name = _wcsdup(path + root_length + 1);
    if (name == nullptr) return;  // left out: the tree then keeps that file
    AcquireSRWLockExclusive(&files_lock);
    if (file_count == file_capacity) {
        int capacity = file_capacity == 0 ? 256 : 2 * file_capacity;
        auto* grown = static_cast<TreeFile*>(realloc(files, capacity * sizeof(TreeFile)));
        if (grown == nullptr) {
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
    file.order = file_count++;
    ReleaseSRWLockExclusive(&files_lock);
}

const TreeFile* tree_files(uint64_t volume, int* count) {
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
    // Each folder listed once, when the first file of it that is still unknown comes.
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
        identify_folder(files[i].name, length, volume);
    }
    free(listed);
    // A file no listing showed (gone, or a link now) has nothing to be removed by.
    kept = 0;
    for (int i = 0; i < file_count; ++i) {
        if (files[i].identified) {
            files[kept++] = files[i];
        } else {
            free(files[i].name);
        }
    }
    file_count = kept;
    *count = file_count;
    ReleaseSRWLockExclusive(&files_lock);
    return files;
}
