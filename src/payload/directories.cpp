#include "payload/directories.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/path_template.h"
#include "paths/text_buffers.h"

namespace {
const int KNOWN_DIRECTORIES_CAPACITY = 1024;

// Written by the thread that makes directories (one at a time), under the lock; read by any.
SRWLOCK known_lock = SRWLOCK_INIT;
wchar_t* known_directories[KNOWN_DIRECTORIES_CAPACITY];
bool made_by_this_run[KNOWN_DIRECTORIES_CAPACITY];
int known_directory_count = 0;
wchar_t parent_path[PATH_CAPACITY];
SECURITY_ATTRIBUTES* directory_security = nullptr;
DWORD directory_error = 0;

void remember_directory(const wchar_t* directory, bool made) {
    if (known_directory_count >= KNOWN_DIRECTORIES_CAPACITY) return;
    wchar_t* copy = _wcsdup(directory);
    if (copy == nullptr) return;  // left unrecorded: it is only checked again next time
    AcquireSRWLockExclusive(&known_lock);
    known_directories[known_directory_count] = copy;
    made_by_this_run[known_directory_count] = made;
    ++known_directory_count;
    ReleaseSRWLockExclusive(&known_lock);
}

// Cuts `path` at its last backslash at index 1 or later; false when there is none.
bool cut_at_last_backslash(wchar_t* path) {
    for (size_t i = wcslen(path); i > 1; --i) {
        if (path[i - 1] == L'\\') {
            path[i - 1] = L'\0';
            return true;
        }
    }
    return false;
}

// Undoes the last cut: the terminator at the end was the backslash.
void uncut(wchar_t* path) { path[wcslen(path)] = L'\\'; }

// True when the directory exists afterwards (or counts as existing).
bool ensure_directory(const wchar_t* directory) {
    for (int i = 0; i < known_directory_count; ++i) {
        if (wcscmp(known_directories[i], directory) == 0) return true;
    }
    if (wcslen(directory) == 2 && directory[1] == L':') return true;
    if (!CreateDirectoryW(directory, directory_security)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            directory_error = error;
            return false;
        }
        remember_directory(directory, false);
        return true;
    }
    remember_directory(directory, true);
    return true;
}

}  // namespace

void set_directory_security(SECURITY_ATTRIBUTES* attributes) { directory_security = attributes; }
unsigned long last_directory_error() { return directory_error; }

DirectoryStep create_parent_directories(const wchar_t* path) {
    if (known_directory_count == 0) {
        // The home directory always counts as existing, so the climb stops there.
        static wchar_t home[PATH_CAPACITY];
        if (!expand_path_template(home, L"{HOME}", PATH_CAPACITY)) return DIRECTORIES_NO_HOME;
        remember_directory(home, false);
    }
    // Climbs to the first directory that exists, then creates the missing levels from the
    // top down, in one buffer whatever the depth.
    copy_wide(parent_path, PATH_CAPACITY, path);
    if (parent_path[0] == L'\0') return DIRECTORIES_MADE;
    int missing_levels = 0;
    bool top_reached = false;
    for (;;) {
        if (!cut_at_last_backslash(parent_path)) {
            top_reached = true;
            break;
        }
        if (ensure_directory(parent_path)) break;
        ++missing_levels;
    }
    if (missing_levels == 0) return DIRECTORIES_MADE;
    if (!top_reached) uncut(parent_path);
    for (;;) {
        ensure_directory(parent_path);  // a failure shows as the open failure that follows
        if (--missing_levels == 0) return DIRECTORIES_MADE;
        uncut(parent_path);
    }
}

bool folder_made_by_this_run(const wchar_t* path) {
    const wchar_t* last = wcsrchr(path, L'\\');
    if (last == nullptr) return false;
    const size_t length = static_cast<size_t>(last - path);
    bool made = false;
    AcquireSRWLockShared(&known_lock);
    for (int i = known_directory_count - 1; i >= 0 && !made; --i) {
        made = made_by_this_run[i] && wcsncmp(known_directories[i], path, length) == 0 &&
               known_directories[i][length] == L'\0';
    }
    ReleaseSRWLockShared(&known_lock);
    return made;
}
