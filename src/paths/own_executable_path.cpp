#include "paths/own_executable_path.h"

#include <windows.h>
#include <stdlib.h>

#include "paths/text_buffers.h"

namespace {
wchar_t directory_cache[PATH_CAPACITY + 1];  // a path of PATH_CAPACITY units and its terminator
wchar_t argument_cache[PATH_CAPACITY];

// A path that fills the whole buffer comes back without its terminator from some systems
// (Wine among them); its last unit becomes the terminator, so it is cut short as on Windows.
DWORD fetch_module_path(wchar_t* cache, DWORD size) {
    DWORD written = GetModuleFileNameW(nullptr, cache, size);
    cache[size - 1] = L'\0';
    return written;
}
}  // namespace

const wchar_t* own_executable_path() {
    if (directory_cache[0] == L'\0') fetch_module_path(directory_cache, PATH_CAPACITY + 1);
    return directory_cache;
}

const wchar_t* own_executable_path_or_abort() {
    if (argument_cache[0] == L'\0') {
        if (fetch_module_path(argument_cache, PATH_CAPACITY) == 0) abort();
    }
    return argument_cache;
}
