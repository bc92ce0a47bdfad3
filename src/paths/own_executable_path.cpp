#include "paths/own_executable_path.h"

#include <windows.h>
#include <stdlib.h>

namespace {
wchar_t directory_cache[4097];
wchar_t argument_cache[4096];
}  // namespace

const wchar_t* own_executable_path() {
    if (directory_cache[0] == L'\0') GetModuleFileNameW(nullptr, directory_cache, 4097);
    return directory_cache;
}

const wchar_t* own_executable_path_or_abort() {
    if (argument_cache[0] == L'\0') {
        if (GetModuleFileNameW(nullptr, argument_cache, 4096) == 0) abort();
    }
    return argument_cache;
}
