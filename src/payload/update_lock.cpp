#include "payload/update_lock.h"

#include <windows.h>
#include <shlobj.h>
#include <stdint.h>
#include <stdio.h>

#include "paths/text_buffers.h"

namespace {

HANDLE update_lock = INVALID_HANDLE_VALUE;
wchar_t folded_target[PATH_CAPACITY];
wchar_t lock_path[PATH_CAPACITY];

// The lock file lives in the user's own local application-data folder, where no other user
// can create or hold it: <local>\ZeprilOnefile\locks\<hash of the upper-cased target>.lock
bool compose_lock_path(const wchar_t* target, wchar_t* folder, wchar_t* subfolder) {
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target, -1, folded_target, PATH_CAPACITY) == 0) return false;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
    for (const wchar_t* unit = folded_target; *unit != L'\0'; ++unit) {
        hash = (hash ^ static_cast<uint16_t>(*unit)) * 1099511628211ull;
    }
    wchar_t local[MAX_PATH + 1];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK) return false;
    int written = _snwprintf(folder, PATH_CAPACITY, L"%ls\\ZeprilOnefile", local);
    if (written < 0 || written >= static_cast<int>(PATH_CAPACITY)) return false;
    written = _snwprintf(subfolder, PATH_CAPACITY, L"%ls\\locks", folder);
    if (written < 0 || written >= static_cast<int>(PATH_CAPACITY)) return false;
    written = _snwprintf(lock_path, PATH_CAPACITY, L"%ls\\%016llx.lock", subfolder,
                         static_cast<unsigned long long>(hash));
    return written > 0 && written < static_cast<int>(PATH_CAPACITY);
}

// Read access is enough to lock a file, so a warm run opens nothing for writing. The handle
// is not inheritable: a child holding it would block every later launch.
HANDLE open_lock_file(DWORD disposition) {
    return CreateFileW(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

void take_update_lock(const wchar_t* target) {
    static wchar_t folder[PATH_CAPACITY], subfolder[PATH_CAPACITY];
    if (!compose_lock_path(target, folder, subfolder)) return;
    HANDLE lock = open_lock_file(OPEN_EXISTING);
    if (lock == INVALID_HANDLE_VALUE) {
        // First run of this user: make the folders and the file.
        CreateDirectoryW(folder, nullptr);
        CreateDirectoryW(subfolder, nullptr);
        lock = open_lock_file(OPEN_ALWAYS);
        if (lock == INVALID_HANDLE_VALUE) return;
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        CloseHandle(lock);
        return;
    }
    update_lock = lock;
}

void release_update_lock() {
    if (update_lock == INVALID_HANDLE_VALUE) return;
    // Closing the handle releases the lock; the system does the same if the process dies.
    CloseHandle(update_lock);
    update_lock = INVALID_HANDLE_VALUE;
}
