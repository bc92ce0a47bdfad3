#include "paths/own_executable_path.h"

#include <windows.h>
#include <stdlib.h>

namespace {
wchar_t directory_cache[4097];
wchar_t argument_cache[4096];

// A path that fills the whole buffer comes back without its terminator from some systems
// (Wine among them); its last unit becomes the terminator, so it is cut short as on Windows.
DWORD fetch_module_path(wchar_t* cache, DWORD size) {
    DWORD written = GetModuleFileNameW(nullptr, cache, size);
    cache[size - 1] = L'\0';
    return written;
}
}  // namespace

const wchar_t* own_executable_path() {
    if (directory_cache[0] == L'\0') fetch_module_path(directory_cache, 4097);
    return directory_cache;
}

const wchar_t* own_executable_path_or_abort() {
    if (argument_cache[0] == L'\0') {
        if (fetch_module_path(argument_cache, 4096) == 0) abort();
    }
    return argument_cache;
}
