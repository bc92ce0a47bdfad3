#include "cache/tree_files.h"

#include <stdlib.h>
#include <wchar.h>

namespace {
SRWLOCK files_lock = SRWLOCK_INIT;
bool collecting = false;
wchar_t collected_root[4096];
size_t root_length = 0;
TreeFile* files = nullptr;
int file_count = 0;
int file_capacity = 0;

bool same_name(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;  // the file system ignores case
}

int by_name_then_order(const void* a, const void* b) {
    const TreeFile& left = *static_cast<const TreeFile*>(a);
    const TreeFile& right = *static_cast<const TreeFile*>(b);
    int order = CompareStringOrdinal(left.name, -1, right.name, -1, TRUE) - CSTR_EQUAL;
    return order != 0 ? order : left.order - right.order;
}

void fill_identity(TreeFile& file, const BY_HANDLE_FILE_INFORMATION& information) {
    file.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    file.last_write = information.ftLastWriteTime;
    file.volume = information.dwVolumeSerialNumber;
    file.file_index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    file.identified = true;
}

void note(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION* information) {
    if (wcsncmp(path, collected_root, root_length) != 0 || path[root_length] != L'\\') return;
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
    TreeFile& file = files[file_count++];
    file = TreeFile{};
    file.name = name;
    if (information != nullptr) fill_identity(file, *information);
    ReleaseSRWLockExclusive(&files_lock);
}

void identify(TreeFile& file) {
    wchar_t path[4096];
    if (_snwprintf(path, 4096, L"%ls\\%ls", collected_root, file.name) <= 0) return;
    path[4095] = L'\0';
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information)) fill_identity(file, information);
    CloseHandle(handle);
}
}  // namespace

void collect_tree_files(const wchar_t* root) {
    if (wcslen(root) >= 4096) return;
    wcscpy(collected_root, root);
    root_length = wcslen(root);
    collecting = true;
}

void note_written_file(const wchar_t* path, HANDLE file) {
    if (!collecting) return;
    // A time set through the handle stays as it is when the handle closes.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    BY_HANDLE_FILE_INFORMATION information;
    if (!SetFileTime(file, nullptr, nullptr, &now) || !GetFileInformationByHandle(file, &information)) return;
    note(path, &information);
}

void note_found_file(const wchar_t* path) {
    if (collecting) note(path, nullptr);
}

const TreeFile* tree_files(int* count) {
    AcquireSRWLockExclusive(&files_lock);
    // The last note of a name wins: an entry listed twice is written twice, in stream order.
    for (int i = 0; i < file_count; ++i) files[i].order = i;
    qsort(files, file_count, sizeof(TreeFile), by_name_then_order);
    int kept = 0;
    for (int i = 0; i < file_count; ++i) {
        if (i + 1 < file_count && same_name(files[i].name, files[i + 1].name)) {
            free(files[i].name);
        } else {
            files[kept++] = files[i];
        }
    }
    file_count = kept;
    for (int i = 0; i < file_count; ++i) {
        if (!files[i].identified) identify(files[i]);
    }
    *count = file_count;
    ReleaseSRWLockExclusive(&files_lock);
    return files;
}
