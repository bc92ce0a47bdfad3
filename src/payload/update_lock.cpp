#include "payload/update_lock.h"

#include <windows.h>
#include <shlobj.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "paths/cache_base.h"
#include "paths/text_buffers.h"

namespace {

HANDLE update_lock = INVALID_HANDLE_VALUE;
const wchar_t* lock_folder = L"locks";
bool locks_usable = true;
wchar_t folded_target[PATH_CAPACITY];
wchar_t lock_path[PATH_CAPACITY];
SRWLOCK path_lock = SRWLOCK_INIT;  // the buffers above, for paths composed on another thread

// Read access is enough to lock a file, so a warm run opens nothing for writing. The handle
// is not inheritable: a child holding it would block every later launch.
HANDLE open_lock_file(const wchar_t* path, DWORD disposition) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A lock file that is being removed while it is locked: whoever locks it next opens the path
// again, so that it never shares the lock with a holder of the file that replaces it.
bool removal_pending(HANDLE lock) {
    FILE_STANDARD_INFO standard;
    return GetFileInformationByHandleEx(lock, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending;
}

// Makes the two folders above `path` (<local>\ZeprilOnefile\<subfolder>).
void make_folders_of(const wchar_t* path) {
    wchar_t folder[PATH_CAPACITY];
    if (wcslen(path) >= PATH_CAPACITY) return;
    wcscpy(folder, path);
    wchar_t* last = wcsrchr(folder, L'\\');
    if (last == nullptr) return;
    *last = L'\0';
    wchar_t* upper = wcsrchr(folder, L'\\');
    if (upper == nullptr) return;
    *upper = L'\0';
    // A moved cache base may not be there yet; the user's own local folder always is.
    wchar_t* base = cache_base_override() != nullptr ? wcsrchr(folder, L'\\') : nullptr;
    if (base != nullptr) {
        *base = L'\0';
        CreateDirectoryW(folder, nullptr);
        *base = L'\\';
    }
    CreateDirectoryW(folder, nullptr);
    *upper = L'\\';
    CreateDirectoryW(folder, nullptr);
}

// Opens (making the folders on the first run of this user) and locks the lock file of `path`.
HANDLE lock_file_at(const wchar_t* path, DWORD flags) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        HANDLE lock = open_lock_file(path, OPEN_EXISTING);
        if (lock == INVALID_HANDLE_VALUE) {
            make_folders_of(path);
            lock = open_lock_file(path, OPEN_ALWAYS);
        }
        if (lock == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
        OVERLAPPED whole = {};
        if (!LockFileEx(lock, flags, 0, 1, 0, &whole)) {
            CloseHandle(lock);
            return INVALID_HANDLE_VALUE;
        }
        if (!removal_pending(lock)) return lock;
        CloseHandle(lock);
    }
    return INVALID_HANDLE_VALUE;
}
}  // namespace

bool compose_keyed_folder(const wchar_t* subfolder, wchar_t* folder) {
    wchar_t local[PATH_CAPACITY];
    if (!cache_base(local, PATH_CAPACITY)) return false;
    int written = _snwprintf(folder, PATH_CAPACITY, L"%ls\\ZeprilOnefile\\%ls", local, subfolder);
    return written > 0 && written < static_cast<int>(PATH_CAPACITY);
}

// The files live in the cache base, the user's own local application-data folder unless moved,
// where no other user can create or hold them:
// <base>\ZeprilOnefile\<subfolder>\<hash of the upper-cased target><ext>
bool compose_keyed_path(const wchar_t* target, const wchar_t* subfolder, const wchar_t* extension, wchar_t* path,
                        bool make_folders) {
    AcquireSRWLockExclusive(&path_lock);
    bool made = false;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
    wchar_t folder[PATH_CAPACITY];
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target, -1, folded_target, PATH_CAPACITY) != 0 &&
        compose_keyed_folder(subfolder, folder)) {
        for (const wchar_t* unit = folded_target; *unit != L'\0'; ++unit) {
            hash = (hash ^ static_cast<uint16_t>(*unit)) * 1099511628211ull;
        }
        int written = _snwprintf(path, PATH_CAPACITY, L"%ls\\%016llx%ls", folder,
                                 static_cast<unsigned long long>(hash), extension);
        made = written > 0 && written < static_cast<int>(PATH_CAPACITY);
        if (made && make_folders && GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) make_folders_of(path);
    }
    ReleaseSRWLockExclusive(&path_lock);
    return made;
}

void set_lock_folder(const wchar_t* subfolder, bool usable) {
    lock_folder = subfolder;
    locks_usable = usable;
}

void take_update_lock(const wchar_t* target) {
    if (!locks_usable || !compose_keyed_path(target, lock_folder, L".lock", lock_path, false)) return;
    update_lock = lock_file_at(lock_path, LOCKFILE_EXCLUSIVE_LOCK);
}

bool update_lock_taken() { return update_lock != INVALID_HANDLE_VALUE; }

void release_update_lock() {
    if (update_lock == INVALID_HANDLE_VALUE) return;
    // Closing the handle releases the lock; the system does the same if the process dies.
    CloseHandle(update_lock);
    update_lock = INVALID_HANDLE_VALUE;
}

HANDLE try_update_lock(const wchar_t* target) {
    wchar_t path[PATH_CAPACITY];
    if (!locks_usable || !compose_keyed_path(target, lock_folder, L".lock", path, false)) return INVALID_HANDLE_VALUE;
    return lock_file_at(path, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

void release_tried_lock(HANDLE lock, bool remove_file) {
    if (lock == INVALID_HANDLE_VALUE) return;
    if (remove_file) {
        // Marked for removal while still locked: a launcher that opened it meanwhile and
        // waits for it sees the mark once it has the lock, and opens the path again.
        FILE_DISPOSITION_INFO disposition = {TRUE};
        wchar_t path[PATH_CAPACITY];
        DWORD length = GetFinalPathNameByHandleW(lock, path, PATH_CAPACITY, FILE_NAME_NORMALIZED);
        if (length > 0 && length < PATH_CAPACITY) {
            HANDLE removable = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (removable != INVALID_HANDLE_VALUE) {
                BY_HANDLE_FILE_INFORMATION locked, opened;
                if (GetFileInformationByHandle(lock, &locked) && GetFileInformationByHandle(removable, &opened) &&
                    locked.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                    locked.nFileIndexHigh == opened.nFileIndexHigh && locked.nFileIndexLow == opened.nFileIndexLow) {
                    SetFileInformationByHandle(removable, FileDispositionInfo, &disposition, sizeof disposition);
                }
                CloseHandle(removable);
            }
        }
    }
    CloseHandle(lock);
}
