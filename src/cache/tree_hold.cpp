/*
 * Keeps at most one folder handle open for the process, along with the identity and final path
 * read through that handle. hold_tree_root sets the handle last, once every check has passed, and
 * the handle alone tells whether a hold exists. release_tree_hold resets only the handle, so the
 * identity and path keep their last values.
 */
#include "cache/tree_hold.h"

#include <windows.h>

#include "paths/text_buffers.h"

namespace {
HANDLE hold = INVALID_HANDLE_VALUE;
FileIdentity held_identity;
wchar_t held_path[PATH_CAPACITY];
}  // namespace

bool final_path_of(void* handle, wchar_t* path) {
    DWORD length = GetFinalPathNameByHandleW(handle, path, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Too small a buffer gives the size needed, terminator included, so only a length below
    // PATH_CAPACITY means a path was written.
    return length > 0 && length < PATH_CAPACITY;
}

bool same_final_path(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool hold_tree_root(const wchar_t* root) {
    if (hold != INVALID_HANDLE_VALUE) return true;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    // Listing access, so that the share mode counts; no write or delete access.
    HANDLE folder = CreateFileW(root, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    FileFacts facts;
    // A link is opened itself, not followed, so its attribute shows here and it is refused.
    if (!facts_of(folder, &facts) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !final_path_of(folder, held_path)) {
        CloseHandle(folder);
        return false;
    }
    held_identity = facts.identity;
    hold = folder;
    return true;
}

bool tree_root_held() { return hold != INVALID_HANDLE_VALUE; }
const FileIdentity& held_root() { return held_identity; }
const wchar_t* held_root_path() { return held_path; }

void release_tree_hold() {
    if (hold == INVALID_HANDLE_VALUE) return;
    CloseHandle(hold);
    hold = INVALID_HANDLE_VALUE;
}
