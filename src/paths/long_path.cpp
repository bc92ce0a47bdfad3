#include "paths/long_path.h"

#include <stdio.h>
#include <wchar.h>

#include "paths/text_buffers.h"

bool extended_path(const wchar_t* path, wchar_t* out) {
    const bool drive = ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' && path[2] == L'\\';
    const bool unc = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.' && path[2] != L'\0';
    int written = drive ? _snwprintf(out, PATH_CAPACITY, L"\\\\?\\%ls", path)
                  : unc ? _snwprintf(out, PATH_CAPACITY, L"\\\\?\\UNC\\%ls", path + 2)
                        : _snwprintf(out, PATH_CAPACITY, L"%ls", path);
    return written >= 0 && written < static_cast<int>(PATH_CAPACITY);
}
