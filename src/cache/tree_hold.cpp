#include "cache/tree_hold.h"

#include <windows.h>

namespace {
HANDLE hold = INVALID_HANDLE_VALUE;
BY_HANDLE_FILE_INFORMATION held_information;
wchar_t held_path[4096];
}  // namespace

bool final_path_of(void* handle, wchar_t* path) {
    DWORD length = GetFinalPathNameByHandleW(handle, path, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length > 0 && length < 4096;
}

bool hold_tree_root(const wchar_t* root) {
    if (hold != INVALID_HANDLE_VALUE) return true;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    // Listing access, so that the share mode counts; no write or delete access.
    HANDLE folder = CreateFileW(root, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    if (!GetFileInformationByHandle(folder, &held_information) ||
        (held_information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (held_information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !final_path_of(folder, held_path)) {
        CloseHandle(folder);
        return false;
    }
    hold = folder;
    return true;
}

bool tree_root_held() { return hold != INVALID_HANDLE_VALUE; }
uint32_t held_root_volume() { return held_information.dwVolumeSerialNumber; }
uint64_t held_root_index() {
    return (static_cast<uint64_t>(held_information.nFileIndexHigh) << 32) | held_information.nFileIndexLow;
}
const wchar_t* held_root_path() { return held_path; }

void release_tree_hold() {
    if (hold == INVALID_HANDLE_VALUE) return;
    CloseHandle(hold);
    hold = INVALID_HANDLE_VALUE;
}
