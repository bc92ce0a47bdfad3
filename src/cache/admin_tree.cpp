#include "cache/admin_tree.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/folder_listing.h"
#include "paths/text_buffers.h"

namespace {
// What lets an account change a folder or what it holds. On a folder FILE_WRITE_DATA is
// add-file and FILE_APPEND_DATA add-subfolder.
const DWORD CHANGING_RIGHTS =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// NT SERVICE\TrustedInstaller, S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464.
struct ServiceSid {
    BYTE revision;
    BYTE sub_authority_count;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD sub_authority[6];
};
const ServiceSid TRUSTED_INSTALLER = {
    SID_REVISION, 6, SECURITY_NT_AUTHORITY, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};

struct AdminDescriptor {
    unsigned char administrators[SECURITY_MAX_SID_SIZE];
    unsigned char system[SECURITY_MAX_SID_SIZE];
    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    unsigned char acl[512] __attribute__((aligned(8)));
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    bool tried;
    bool built;
};
AdminDescriptor admin;

bool well_known_sid(WELL_KNOWN_SID_TYPE type, unsigned char (&sid)[SECURITY_MAX_SID_SIZE]) {
    DWORD size = sizeof sid;
    return CreateWellKnownSid(type, nullptr, sid, &size) != 0;
}

bool build_admin_descriptor() {
    const DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    PACL acl = reinterpret_cast<PACL>(admin.acl);
    return well_known_sid(WinBuiltinAdministratorsSid, admin.administrators) &&
           well_known_sid(WinLocalSystemSid, admin.system) && well_known_sid(WinWorldSid, admin.everyone) &&
           InitializeAcl(acl, sizeof admin.acl, ACL_REVISION) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, inherited, FILE_ALL_ACCESS, admin.administrators) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, inherited, FILE_ALL_ACCESS, admin.system) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, inherited, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                 admin.everyone) &&
           InitializeSecurityDescriptor(&admin.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&admin.descriptor, admin.administrators, FALSE) &&
           SetSecurityDescriptorDacl(&admin.descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&admin.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

#ifdef ZEPRIL_TRUST_OWN_ACCOUNT
// Test images only: Wine gives every folder the user's own account as owner and no other way to
// tell an administrators' folder, so there the user's account stands for the administrators.
bool own_account(PSID sid) {
    static unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] __attribute__((aligned(8)));
    static bool known = false;
    HANDLE token = nullptr;
    DWORD size = 0;
    if (!known && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        known = GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
        CloseHandle(token);
    }
    return known && EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}
#else
bool own_account(PSID) { return false; }
#endif

bool trusted_account(PSID sid) {
    return IsValidSid(sid) && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                               IsWellKnownSid(sid, WinLocalSystemSid) ||
                               EqualSid(sid, const_cast<ServiceSid*>(&TRUSTED_INSTALLER)) || own_account(sid));
}

// The specific rights an entry's mask gives on a file or folder, generic rights mapped.
DWORD file_rights(DWORD mask) {
    if ((mask & GENERIC_ALL) != 0) mask |= FILE_ALL_ACCESS;
    if ((mask & GENERIC_WRITE) != 0) mask |= FILE_GENERIC_WRITE;
    return mask;
}

// True when one entry of a DACL grants no changing right to an account that is not trusted.
bool entry_changes_nothing(const ACE_HEADER* header) {
    switch (header->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return true;  // only takes rights away
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {  // the same layout up to the SID
        const ACCESS_ALLOWED_ACE* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        PSID sid = const_cast<DWORD*>(&entry->SidStart);
        return trusted_account(sid) || (file_rights(entry->Mask) & CHANGING_RIGHTS) == 0;
    }
    default:
        return false;  // a kind of entry not known here may grant anything
    }
}

// A stack of folders still to check, as full paths.
struct FolderStack {
    wchar_t** paths;
    int count;
    int capacity;
    bool linked;     // a folder below is a link
    bool exhausted;  // no memory for a path
    const wchar_t* parent;
};

bool push_folder(FolderStack& stack, const wchar_t* parent, const wchar_t* name, size_t units) {
    size_t length = wcslen(parent);
    if (length + 1 + units >= PATH_CAPACITY) return false;
    if (stack.count == stack.capacity) {
        int capacity = stack.capacity == 0 ? 64 : stack.capacity * 2;
        wchar_t** grown = static_cast<wchar_t**>(realloc(stack.paths, capacity * sizeof(wchar_t*)));
        if (grown == nullptr) return false;
        stack.paths = grown;
        stack.capacity = capacity;
    }
    wchar_t* path = static_cast<wchar_t*>(malloc((length + 1 + units + 1) * sizeof(wchar_t)));
    if (path == nullptr) return false;
    wmemcpy(path, parent, length);
    path[length] = L'\\';
    wmemcpy(path + length + 1, name, units);
    path[length + 1 + units] = L'\0';
    stack.paths[stack.count++] = path;
    return true;
}

bool push_subfolder(const ListedEntry& entry, void* context) {
    FolderStack& stack = *static_cast<FolderStack*>(context);
    if ((entry.facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    if ((entry.facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        stack.linked = true;
        return false;
    }
    if (!push_folder(stack, stack.parent, entry.name, entry.units)) {
        stack.exhausted = true;
        return false;
    }
    return true;
}

enum FolderCheck { FOLDER_GONE, FOLDER_TRUSTED, FOLDER_UNTRUSTED };

// A folder's owner and entries, self-relative; larger ones are read into the heap.
unsigned char descriptor_buffer[4096] __attribute__((aligned(8)));

bool folder_descriptor_admin_only(HANDLE folder) {
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    if (GetKernelObjectSecurity(folder, wanted, descriptor_buffer, sizeof descriptor_buffer, &needed)) {
        return admin_only_descriptor(descriptor_buffer);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    void* larger = malloc(needed);
    bool trusted = larger != nullptr && GetKernelObjectSecurity(folder, wanted, larger, needed, &needed) &&
                   admin_only_descriptor(larger);
    free(larger);
    return trusted;
}

// Reads the descriptor of the folder at `path` and, when it passes (or `list_anyway`), pushes its
// subfolders. A folder below the root is known from its parent's listing not to be a link.
FolderCheck check_folder(const wchar_t* path, bool root, FolderStack& stack, bool list_anyway) {
    HANDLE folder = CreateFileW(path, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FOLDER_GONE : FOLDER_UNTRUSTED;
    }
    FILE_BASIC_INFO basic;
    bool trusted = (!root || (GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof basic) &&
                              (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)) &&
                   folder_descriptor_admin_only(folder);
    stack.parent = path;
    stack.linked = false;
    bool listed = (trusted || list_anyway) && list_open_folder(folder, push_subfolder, &stack);
    CloseHandle(folder);
    return trusted && listed && !stack.linked && !stack.exhausted ? FOLDER_TRUSTED : FOLDER_UNTRUSTED;
}
}  // namespace

SECURITY_ATTRIBUTES* admin_only_attributes() {
    if (!admin.tried) {
        admin.tried = true;
        admin.built = build_admin_descriptor();
        admin.attributes = {sizeof admin.attributes, &admin.descriptor, FALSE};
    }
    return admin.built ? &admin.attributes : nullptr;
}

bool admin_only_descriptor(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    PACL entries = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr || !trusted_account(owner)) {
        return false;
    }
    if (!GetSecurityDescriptorDacl(descriptor, &present, &entries, &defaulted) || !present || entries == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < entries->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(entries, i, &entry) || !entry_changes_nothing(static_cast<const ACE_HEADER*>(entry))) return false;
    }
    return true;
}

TreeTrust check_admin_only_tree(const wchar_t* root, bool every_folder, int* folders) {
    FolderStack stack = {};
    TreeTrust trust = TREE_TRUSTED;
    int checked = 0;
    FolderCheck first = check_folder(root, true, stack, every_folder);
    if (first == FOLDER_GONE) trust = TREE_MISSING;
    if (first != FOLDER_TRUSTED && first != FOLDER_GONE) trust = TREE_UNTRUSTED;
    if (first != FOLDER_GONE) ++checked;
    while (stack.count > 0 && (trust == TREE_TRUSTED || (every_folder && trust == TREE_UNTRUSTED))) {
        wchar_t* path = stack.paths[--stack.count];
        // A folder gone since its listing is a change in progress: untrusted as well.
        if (check_folder(path, false, stack, every_folder) != FOLDER_TRUSTED) trust = TREE_UNTRUSTED;
        ++checked;
        free(path);
    }
    while (stack.count > 0) free(stack.paths[--stack.count]);
    free(stack.paths);
    if (folders != nullptr) *folders = checked;
    return trust;
}

bool hold_admin_folder(const wchar_t* folder) {
    wchar_t parent[PATH_CAPACITY];
    copy_wide(parent, PATH_CAPACITY, folder);
    wchar_t* last = wcsrchr(parent, L'\\');
    if (last == nullptr || admin_only_attributes() == nullptr) return false;
    *last = L'\0';
    for (int attempt = 0; attempt < 2; ++attempt) {
        CreateDirectoryW(parent, nullptr);
        CreateDirectoryW(folder, admin_only_attributes());
        HANDLE held =
            CreateFileW(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (held != INVALID_HANDLE_VALUE && check_admin_only_tree(folder) == TREE_TRUSTED) return true;  // kept open
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        wchar_t aside[PATH_CAPACITY];
        DWORD error = 0;
        // Set aside once: a folder made anew that still fails is left for the next run.
        if (attempt == 1 || !set_aside_tree(folder, aside, &error)) return false;
    }
    return false;
}

bool set_aside_tree(const wchar_t* root, wchar_t* aside, DWORD* error) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long stamp = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    for (int attempt = 0; attempt < 16; ++attempt) {
        int written = _snwprintf(aside, PATH_CAPACITY, L"%ls.untrusted-%llu", root, stamp + attempt);
        if (written <= 0 || written >= static_cast<int>(PATH_CAPACITY)) {
            *error = ERROR_FILENAME_EXCED_RANGE;
            return false;
        }
        if (MoveFileExW(root, aside, 0)) return true;
        *error = GetLastError();
        if (*error != ERROR_ALREADY_EXISTS && *error != ERROR_FILE_EXISTS) return false;
    }
    return false;
}
