#include "cache/tree_removal.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/tree_hold.h"
#include "paths/text_buffers.h"
#include "payload/update_lock.h"

namespace {
const int ROOT_OPEN_ATTEMPTS = 10;
const DWORD ROOT_OPEN_PAUSE_MS = 100;

// The relative names met by the walk, in one growing list.
struct NameList {
    wchar_t** names;
    int count;
    int capacity;
};

bool add_name(NameList& list, const wchar_t* directory, const wchar_t* name) {
    if (list.count == list.capacity) {
        int capacity = list.capacity == 0 ? 256 : 2 * list.capacity;
        auto* grown = static_cast<wchar_t**>(realloc(list.names, capacity * sizeof(wchar_t*)));
        if (grown == nullptr) return false;
        list.names = grown;
        list.capacity = capacity;
    }
    size_t length = wcslen(directory) + 1 + wcslen(name) + 1;
    auto* joined = static_cast<wchar_t*>(malloc(length * sizeof(wchar_t)));
    if (joined == nullptr) return false;
    _snwprintf(joined, length, directory[0] != L'\0' ? L"%ls\\%ls" : L"%ls%ls", directory, name);
    joined[length - 1] = L'\0';
    list.names[list.count++] = joined;
    return true;
}

void free_names(NameList& list) {
    for (int i = 0; i < list.count; ++i) free(list.names[i]);
    free(list.names);
}

bool join(wchar_t* path, const wchar_t* root, const wchar_t* relative) {
    int written = _snwprintf(path, PATH_CAPACITY, relative[0] != L'\0' ? L"%ls\\%ls" : L"%ls%ls", root, relative);
    return written > 0 && written < static_cast<int>(PATH_CAPACITY);
}

// Adds the entries of the open folder `relative` to the lists; false when the listing failed.
bool list_folder(HANDLE folder, const wchar_t* relative, NameList& folders, NameList& files) {
    static unsigned char listing[65536];
    wchar_t name[MAX_PATH + 1];
    while (GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, listing, sizeof listing)) {
        for (size_t offset = 0;;) {
            const auto& found = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + offset);
            size_t units = found.FileNameLength / sizeof(wchar_t);
            if (units > MAX_PATH) return false;
            wmemcpy(name, found.FileName, units);
            name[units] = L'\0';
            bool dots = wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
            if (!dots && (found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                NameList& list = (found.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folders : files;
                if (!add_name(list, relative, name)) return false;
            }
            if (found.NextEntryOffset == 0) break;
            offset += found.NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Lists every folder and file below the open root, entering no reparse point (a Linux symlink
// under Wine shows as one too); false when the walk could not be finished. The listing reads
// each folder through a handle: the root is open for deletion, and no other open may share it.
bool walk_tree(HANDLE root_folder, const wchar_t* root, NameList& folders, NameList& files) {
    if (!add_name(folders, L"", L"")) return false;
    if (!list_folder(root_folder, L"", folders, files)) return false;
    for (int next = 1; next < folders.count; ++next) {
        wchar_t path[PATH_CAPACITY];
        if (!join(path, root, folders.names[next])) return false;
        HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) return false;
        FileFacts facts;
        bool listed = facts_of(folder, &facts) && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                      list_folder(folder, folders.names[next], folders, files);
        CloseHandle(folder);
        if (!listed) return false;
    }
    return true;
}

int compare_entry(const void* key, const void* element) {
    const wchar_t* name = static_cast<const wchar_t*>(key);
    return CompareStringOrdinal(name, -1, static_cast<const TreeFile*>(element)->name, -1, TRUE) - CSTR_EQUAL;
}

bool is_image(const wchar_t* name) {
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot != nullptr && (_wcsicmp(dot, L".exe") == 0 || _wcsicmp(dot, L".dll") == 0);
}

bool delete_through(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

enum FileOutcome { FILE_REMOVED, FILE_KEPT, FILE_BUSY };

// Opens the file exclusively without following a last-component link, checks it on the handle
// against its entry and deletes it through that handle.
FileOutcome remove_file(const wchar_t* root, const wchar_t* relative, const TreeFile& entry, bool identities_known) {
    wchar_t path[PATH_CAPACITY], final_path[PATH_CAPACITY];
    if (!join(path, root, relative)) return FILE_KEPT;
    HANDLE file = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FILE_KEPT : FILE_BUSY;
    }
    FileFacts facts;
    bool matches = facts_of(file, &facts);
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    matches = matches && (facts.attributes & refused) == 0;
    if (identities_known) {
        matches = matches && facts.size == entry.size && facts.last_write == entry.last_write &&
                  same_identity(facts.identity, entry.identity);
    } else {
        matches = matches && facts.size <= entry.size;  // a file the run was writing when it ended
    }
    matches = matches && final_path_of(file, final_path) && path_inside(final_path, root);
    FileOutcome outcome = FILE_KEPT;
    if (matches) outcome = delete_through(file) ? FILE_REMOVED : FILE_BUSY;
    CloseHandle(file);
    return outcome;
}

// An empty folder of the walk, checked as a file is (a folder, no link, inside the root).
void remove_folder(const wchar_t* root, const wchar_t* relative) {
    wchar_t path[PATH_CAPACITY], final_path[PATH_CAPACITY];
    if (!join(path, root, relative)) return;
    HANDLE folder = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    FileFacts facts;
    if (facts_of(folder, &facts) &&
        (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY &&
        final_path_of(folder, final_path) && path_inside(final_path, root)) {
        delete_through(folder);  // refused while the folder holds anything
    }
    CloseHandle(folder);
}

// The root open for deletion, which fails while any hold of it is open. A process that has
// just ended can keep its inherited hold a moment longer (under Wine, the console host of an
// application that had none), so a refusal is tried again a few times.
HANDLE open_root_for_removal(const wchar_t* root, uint64_t deadline) {
    for (int attempt = 0;; ++attempt) {
        HANDLE folder = CreateFileW(root, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return folder;
        if (attempt == ROOT_OPEN_ATTEMPTS || GetTickCount64() + ROOT_OPEN_PAUSE_MS >= deadline) return folder;
        Sleep(ROOT_OPEN_PAUSE_MS);
    }
}

bool allowed(const wchar_t* root, const RemovalRequest& request) {
    for (int i = 0; i < request.allowed_count; ++i) {
        if (path_inside(root, request.allowed_places[i])) return true;
    }
    return false;
}

// Removes the files and folders below the open root; false when it stopped early (an image in
// use, the deadline), which keeps the record for a later run.
bool remove_below(HANDLE root_folder, const wchar_t* root, const RemovalRequest& request) {
    NameList folders = {}, files = {};
    bool finished = walk_tree(root_folder, root, folders, files);
    for (int pass = 0; pass < 2 && finished; ++pass) {
        for (int i = 0; i < files.count && finished; ++i) {
            const wchar_t* name = files.names[i];
            if (is_image(name) != (pass == 0)) continue;
            if (GetTickCount64() >= *request.deadline) finished = false;
            auto* entry = static_cast<const TreeFile*>(
                bsearch(name, request.entries, request.entry_count, sizeof(TreeFile), compare_entry));
            if (!finished || entry == nullptr) continue;
            FileOutcome outcome = remove_file(root, name, *entry, request.identities_known);
            if (outcome == FILE_BUSY && pass == 0) finished = false;  // a running or loaded image
        }
    }
    for (int i = folders.count - 1; i > 0 && finished; --i) remove_folder(root, folders.names[i]);
    free_names(folders);
    free_names(files);
    return finished;
}
}  // namespace

bool path_inside(const wchar_t* path, const wchar_t* folder) {
    size_t length = wcslen(folder);
    if (length == 0 || wcslen(path) <= length + 1) return false;
    if (CompareStringOrdinal(path, static_cast<int>(length), folder, static_cast<int>(length), TRUE) != CSTR_EQUAL) {
        return false;
    }
    return folder[length - 1] == L'\\' || path[length] == L'\\';
}

bool remove_recorded_tree(const RemovalRequest& request) {
    const TreeRecord& record = *request.record;
    if (!allowed(record.root_path, request)) return false;
    HANDLE lock = try_update_lock(record.target);
    if (lock == INVALID_HANDLE_VALUE) return false;
    HANDLE root = open_root_for_removal(record.root_path, *request.deadline);
    bool record_done = false;
    if (root == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        record_done = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;  // removed already
    } else {
        FileFacts facts;
        wchar_t root_path[PATH_CAPACITY];
        bool same_root = facts_of(root, &facts) &&
                         (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                             FILE_ATTRIBUTE_DIRECTORY &&
                         same_identity(facts.identity, record.root) && final_path_of(root, root_path) &&
                         allowed(root_path, request);
        if (same_root && remove_below(root, root_path, request)) {
            delete_through(root);  // refused while it holds a file that stays
            record_done = true;
        }
        CloseHandle(root);
    }
    if (record_done) record_done = DeleteFileW(request.record_path) || GetLastError() == ERROR_FILE_NOT_FOUND;
    release_tried_lock(lock, record_done);
    return record_done;
}
