#include "paths/path_template.h"

#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

#include "paths/build_constants.h"
#include "paths/environment.h"
#include "paths/random_token.h"
#include "paths/text_buffers.h"

namespace {
const size_t PLACEHOLDER_NAME_CAPACITY = 1024;
const size_t WORK_CAPACITY = MAX_PATH + 1;

// The placeholder whose value is being produced and where it goes.
struct Cursor {
    wchar_t* output;   // the start of the whole result
    size_t capacity;   // of the whole result
    size_t length;     // units before the cursor
    size_t free_units() const { return capacity - length; }
    wchar_t* at() const { return output + length; }
};

bool expand_program(const Cursor& cursor) {
    DWORD written = GetModuleFileNameW(nullptr, cursor.at(), static_cast<DWORD>(cursor.free_units()));
    // A result that fills the whole buffer is a path cut short: it would name another folder.
    if (written == 0 || written >= cursor.free_units()) {
        cursor.at()[0] = L'\0';
        return false;
    }
    return true;
}

bool expand_shell_folder(const Cursor& cursor, int folder) {
    wchar_t work[WORK_CAPACITY];
    work[0] = L'\0';
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, work) != S_OK) return false;
    append_wide(cursor.output, cursor.capacity, work);
    return true;
}

void expand_process_id(const Cursor& cursor) {
    wchar_t* inherited = get_env_copy("ZEPRIL_ONEFILE_PARENT");
    if (inherited != nullptr) {
        for (const wchar_t* unit = inherited; *unit != L'\0'; ++unit) {
            if (!iswdigit(*unit)) abort();
        }
        append_wide(cursor.output, cursor.capacity, inherited);
        free(inherited);
        return;
    }
    char number[32];
    snprintf(number, sizeof number, "%ld", static_cast<long>(GetCurrentProcessId()));
    append_narrow(cursor.output, cursor.capacity, number);
}

// {TIME}, {TIME_US} and {RANDOM} take the run's value from their variable, or compute it
// once and store it there for the rest of the run and for the child.
void compute_cached_value(const wchar_t* name, wchar_t (&work)[WORK_CAPACITY]) {
    work[0] = L'\0';
    if (_wcsicmp(name, L"RANDOM") == 0) {
        unsigned char bytes[RANDOM_TOKEN_BYTES];
        random_token_bytes(bytes);
        encode_random_token(bytes, work);
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    long long ticks = static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                                             now.dwLowDateTime);
    char number[32];
    if (_wcsicmp(name, L"TIME_US") == 0) {
        snprintf(number, sizeof number, "%06ld", static_cast<long>((ticks / 10) % 1000000));
    } else {
        snprintf(number, sizeof number, "%lld", ticks);
    }
    append_narrow(work, WORK_CAPACITY, number);
}

void expand_cached(const Cursor& cursor, const char* variable, const wchar_t* name) {
    wchar_t* cached = get_env_copy(variable);
    if (cached != nullptr) {
        append_wide(cursor.output, cursor.capacity, cached);
        free(cached);
        return;
    }
    wchar_t work[WORK_CAPACITY];
    compute_cached_value(name, work);
    set_env_by_name(variable, work);
    append_wide(cursor.output, cursor.capacity, work);
}

// Produces the value of placeholder `name` at the cursor. Sets `trim` for the folder
// placeholders whose trailing backslashes go.
bool expand_placeholder(const Cursor& cursor, const wchar_t* name, bool* trim) {
    *trim = false;
    if (_wcsicmp(name, L"TEMP") == 0) {
        GetTempPathW(static_cast<DWORD>(cursor.free_units()), cursor.at());
        cursor.output[cursor.capacity - 1] = L'\0';
        *trim = true;
        return true;
    }
    if (_wcsicmp(name, L"PROGRAM") == 0) return expand_program(cursor);
    if (_wcsicmp(name, L"PROGRAM_BASE") == 0) {
        if (!expand_path_template(cursor.at(), L"{PROGRAM}", cursor.free_units())) return false;
        size_t length = wcslen(cursor.at());
        if (length >= 4 && _wcsicmp(cursor.at() + length - 4, L".exe") == 0) cursor.at()[length - 4] = L'\0';
        return true;
    }
    if (_wcsicmp(name, L"PROGRAM_DIR") == 0) {
        if (!expand_path_template(cursor.at(), L"{PROGRAM}", cursor.free_units())) return false;
        wchar_t* last_backslash = wcsrchr(cursor.at(), L'\\');
        if (last_backslash != nullptr) *last_backslash = L'\0';
        return true;
    }
    if (_wcsicmp(name, L"PID") == 0) {
        expand_process_id(cursor);
        return true;
    }
    if (_wcsicmp(name, L"HOME") == 0) {
        *trim = true;
        return expand_shell_folder(cursor, CSIDL_PROFILE);
    }
    if (_wcsicmp(name, L"CACHE_DIR") == 0) {
        *trim = true;
        return expand_shell_folder(cursor, CSIDL_LOCAL_APPDATA);
    }
    if (_wcsicmp(name, L"PRODUCT") == 0) {
        append_wide(cursor.output, cursor.capacity, PRODUCT_NAME);
        return true;
    }
    if (_wcsicmp(name, L"VERSION") == 0 || _wcsicmp(name, L"FILE_VERSION") == 0 ||
        _wcsicmp(name, L"PRODUCT_VERSION") == 0) {
        append_wide(cursor.output, cursor.capacity, VERSION_TEXT);
        return true;
    }
    if (_wcsicmp(name, L"RANDOM") == 0) {
        expand_cached(cursor, "ZEPRIL_ONEFILE_RANDOM", name);
        return true;
    }
    if (_wcsicmp(name, L"TIME_US") == 0) {
        expand_cached(cursor, "ZEPRIL_ONEFILE_TIME_US", name);
        return true;
    }
    if (_wcsicmp(name, L"TIME") == 0) {
        expand_cached(cursor, "ZEPRIL_ONEFILE_START", name);
        return true;
    }
    return false;
}

void trim_trailing_backslashes(Cursor* cursor) {
    while (cursor->length > 0 && cursor->output[cursor->length - 1] == L'\\') {
        cursor->output[--cursor->length] = L'\0';
    }
}
}  // namespace

bool expand_path_template(wchar_t* output, const wchar_t* pattern, size_t capacity) {
    Cursor cursor = {output, capacity, 0};
    output[0] = L'\0';
    wchar_t name[PLACEHOLDER_NAME_CAPACITY];
    size_t name_length = 0;
    bool name_overlong = false;
    bool placeholder_open = false;

    for (const wchar_t* unit = pattern; *unit != L'\0'; ++unit) {
        if (!placeholder_open) {
            if (*unit == L'{') {
                placeholder_open = true;
                name_length = 0;
                name_overlong = false;
                continue;
            }
            if (*unit == L'}') continue;  // a stray closing brace is not text of the path
            if (cursor.free_units() < 2) return false;
            output[cursor.length++] = *unit;
            output[cursor.length] = L'\0';
            continue;
        }
        if (*unit == L'{') {
            name_length = 0;
            name_overlong = false;
            continue;
        }
        if (*unit != L'}') {
            if (name_length + 1 < PLACEHOLDER_NAME_CAPACITY) {
                name[name_length++] = *unit;
            } else {
                name_overlong = true;  // no placeholder has such a name
            }
            continue;
        }
        placeholder_open = false;
        name[name_length] = L'\0';
        bool trim = false;
        if (name_overlong || !expand_placeholder(cursor, name, &trim)) return false;
        cursor.length += wcslen(cursor.at());
        if (trim) trim_trailing_backslashes(&cursor);
    }
    output[cursor.length] = L'\0';
    return true;
}
