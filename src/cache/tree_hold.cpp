#include "cache/tree_hold.h"

#include <windows.h>
#include <wchar.h>

#include "paths/long_path.h"
#include "paths/text_buffers.h"

namespace {
HANDLE hold = INVALID_HANDLE_VALUE;
FileIdentity held_identity;
wchar_t held_path[PATH_CAPACITY];

// Some systems (Wine) give final paths of MAX_PATH units at most. The object's name says the same
// for longer ones where it is in the DOS-device form \??\C:\... (Wine's); another form is refused.
bool long_final_path_of(HANDLE handle, wchar_t* path) {
    typedef LONG(WINAPI * QueryObject)(HANDLE, int, void*, ULONG, ULONG*);
    const int OBJECT_NAME_INFORMATION = 1;
    // Looked up at each call: a function-local static would bring in the C++ runtime's guards.
    const QueryObject query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    struct Name {
        USHORT length, maximum;  // in bytes
        wchar_t* buffer;
        wchar_t units[PATH_CAPACITY + 8];
    } name;
    ULONG needed = 0;
    if (query == nullptr || query(handle, OBJECT_NAME_INFORMATION, &name, sizeof name, &needed) != 0) return false;
    const size_t units = name.length / sizeof(wchar_t);
    const wchar_t* text = name.buffer;
    const bool dos_form = units >= 7 && wcsncmp(text, L"\\??\\", 4) == 0 && text[5] == L':' && text[6] == L'\\';
    if (!dos_form || units >= PATH_CAPACITY) return false;
    wmemcpy(path, L"\\\\?\\", 4);
    wmemcpy(path + 4, text + 4, units - 4);
    path[units] = L'\0';
    return true;
}
}  // namespace

bool final_path_of(void* handle, wchar_t* path) {
    DWORD length = GetFinalPathNameByHandleW(handle, path, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return (length > 0 && length < PATH_CAPACITY) || long_final_path_of(handle, path);
}

bool same_final_path(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool hold_tree_root(const wchar_t* root) {
    if (hold != INVALID_HANDLE_VALUE) return true;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    // Listing access, so that the share mode counts; no write or delete access.
    wchar_t extended[PATH_CAPACITY];
    if (!extended_path(root, extended)) return false;
    HANDLE folder = CreateFileW(extended, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    FileFacts facts;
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
