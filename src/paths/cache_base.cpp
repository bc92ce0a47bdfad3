#include "paths/cache_base.h"

#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/environment.h"

namespace {
bool looked_up = false;
wchar_t* override_base = nullptr;

// "X:\..." or "\\server\share\..." ("\\?\" included); "\dir" and "X:dir" depend on the current drive
// or folder and count as relative.
bool is_absolute(const wchar_t* path) {
    if (path[0] == L'\\' && path[1] == L'\\') return true;
    return iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
}
}  // namespace

const wchar_t* cache_base_override() {
    if (!looked_up) {
        looked_up = true;
        override_base = get_env_copy("ZEPRIL_ONEFILE_CACHE_BASE");
        if (override_base != nullptr && !is_absolute(override_base)) {
            free(override_base);
            override_base = nullptr;
        }
    }
    return override_base;
}

bool cache_base(wchar_t* folder, unsigned capacity) {
    const wchar_t* base = cache_base_override();
    if (base == nullptr) {
        if (capacity < MAX_PATH + 1) return false;
        return SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK;
    }
    size_t length = wcslen(base);
    while (length > 0 && base[length - 1] == L'\\') --length;  // as the shell folder, without a trailing one
    if (length + 1 > capacity) return false;
    wmemcpy(folder, base, length);
    folder[length] = L'\0';
    return true;
}
