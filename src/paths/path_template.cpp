#include "paths/path_template.h"

#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

#include "paths/build_constants.h"
#include "paths/cache_base.h"
#include "paths/environment.h"
#include "paths/placeholders.h"
#include "paths/random_token.h"
#include "paths/text_buffers.h"

namespace {
const size_t PLACEHOLDER_NAME_CAPACITY = 1024;
const size_t WORK_CAPACITY = MAX_PATH + 1;

// The placeholders of paths/placeholders.h, and their names in the same order. The switch in
// expand_placeholder has no default, so a placeholder without its case does not compile.
enum Placeholder {
#define ZEPRIL_PLACEHOLDER_VALUE(name, absolute, per_run, meaning) PLACEHOLDER_##name,
    ZEPRIL_PLACEHOLDERS(ZEPRIL_PLACEHOLDER_VALUE)
#undef ZEPRIL_PLACEHOLDER_VALUE
    PLACEHOLDER_UNKNOWN
};

const wchar_t* const PLACEHOLDER_NAMES[] = {
#define ZEPRIL_PLACEHOLDER_NAME(name, absolute, per_run, meaning) L"" #name,
    ZEPRIL_PLACEHOLDERS(ZEPRIL_PLACEHOLDER_NAME)
#undef ZEPRIL_PLACEHOLDER_NAME
};

// Names are matched in any letter case.
Placeholder placeholder_named(const wchar_t* name) {
    // PLACEHOLDER_UNKNOWN follows the listed values, so it is also their count and the bound of
    // this search.
    for (int i = 0; i < PLACEHOLDER_UNKNOWN; ++i) {
        if (_wcsicmp(name, PLACEHOLDER_NAMES[i]) == 0) return static_cast<Placeholder>(i);
    }
    return PLACEHOLDER_UNKNOWN;
}

// The placeholder whose value is being produced and where it goes.
struct Cursor {
    wchar_t* output;   // the start of the whole result
    size_t capacity;   // of the whole result
    size_t length;     // units before the cursor
    // Includes the terminator's place: with a capacity of 260 and a length of 10, 250 units are
    // free, 249 of them for text.
    size_t free_units() const { return capacity - length; }
    wchar_t* at() const { return output + length; }
};

bool expand_program(const Cursor& cursor) {
    DWORD written = GetModuleFileNameW(nullptr, cursor.at(), static_cast<DWORD>(cursor.free_units()));
    // A result that fills the whole buffer is a path cut short: it would name another folder.
    if (written == 0 || written >= cursor.free_units()) {
        // Emptied so that no part of a cut path stays behind in the result.
        cursor.at()[0] = L'\0';
        return false;
    }
    return true;
}

bool expand_shell_folder(const Cursor& cursor, int folder) {
    wchar_t work[PATH_CAPACITY];  // the cache base may be longer than a shell folder
    work[0] = L'\0';
    if (folder == CSIDL_LOCAL_APPDATA ? !cache_base(work, PATH_CAPACITY)
                                      : SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, work) != S_OK) {
        return false;
    }
    append_wide(cursor.output, cursor.capacity, work);
    return true;
}

// Prefers the id in the variable to the process's own. In launcher_main the two are equal, because
// prepare_environment stores the launcher's id before the target directory is expanded.
void expand_process_id(const Cursor& cursor) {
    wchar_t* inherited = get_env_copy("ZEPRIL_ONEFILE_PARENT");
    if (inherited != nullptr) {
        for (const wchar_t* unit = inherited; *unit != L'\0'; ++unit) {
            // The value becomes part of a path, so one that is not all digits ends the process
            // before anything is appended.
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
void compute_cached_value(Placeholder placeholder, wchar_t (&work)[WORK_CAPACITY]) {
    work[0] = L'\0';
    if (placeholder == PLACEHOLDER_RANDOM) {
        unsigned char bytes[RANDOM_TOKEN_BYTES];
        random_token_bytes(bytes);
        encode_random_token(bytes, work);
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME holds its count of 100-nanosecond ticks in two 32-bit halves, joined here into one
    // number.
    long long ticks = static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                                             now.dwLowDateTime);
    char number[32];
    if (placeholder == PLACEHOLDER_TIME_US) {
        // Ten ticks are a microsecond, and the remainder keeps the part below one second. 10000425
        // ticks give 1000042 microseconds, so 42, padded to "000042".
        snprintf(number, sizeof number, "%06ld", static_cast<long>((ticks / 10) % 1000000));
    } else {
        snprintf(number, sizeof number, "%lld", ticks);
    }
    append_narrow(work, WORK_CAPACITY, number);
}

void expand_cached(const Cursor& cursor, const char* variable, Placeholder placeholder) {
    wchar_t* cached = get_env_copy(variable);
    if (cached != nullptr) {
        append_wide(cursor.output, cursor.capacity, cached);
        free(cached);
        return;
    }
    wchar_t work[WORK_CAPACITY];
    compute_cached_value(placeholder, work);
    // Stored as soon as it is computed: a second {RANDOM} in the same pattern finds the variable
    // set and repeats the first value. prepare_environment removes these variables at start, so
    // the first use in a run computes afresh.
    set_env_by_name(variable, work);
    append_wide(cursor.output, cursor.capacity, work);
}

// Produces the value of placeholder `name` at the cursor. Sets `trim` for the folder
// placeholders whose trailing backslashes go.
bool expand_placeholder(const Cursor& cursor, const wchar_t* name, bool* trim) {
    *trim = false;
    switch (placeholder_named(name)) {
    case PLACEHOLDER_TEMP:
        GetTempPathW(static_cast<DWORD>(cursor.free_units()), cursor.at());
        cursor.output[cursor.capacity - 1] = L'\0';
        *trim = true;
        return true;
    case PLACEHOLDER_PROGRAM:
        return expand_program(cursor);
    case PLACEHOLDER_PROGRAM_BASE: {
        if (!expand_path_template(cursor.at(), L"{PROGRAM}", cursor.free_units())) return false;
        size_t length = wcslen(cursor.at());
        if (length >= 4 && _wcsicmp(cursor.at() + length - 4, L".exe") == 0) cursor.at()[length - 4] = L'\0';
        return true;
    }
    case PLACEHOLDER_PROGRAM_DIR: {
        if (!expand_path_template(cursor.at(), L"{PROGRAM}", cursor.free_units())) return false;
        wchar_t* last_backslash = wcsrchr(cursor.at(), L'\\');
        if (last_backslash != nullptr) *last_backslash = L'\0';
        return true;
    }
    case PLACEHOLDER_PID:
        expand_process_id(cursor);
        return true;
    case PLACEHOLDER_HOME:
        *trim = true;
        return expand_shell_folder(cursor, CSIDL_PROFILE);
    case PLACEHOLDER_CACHE_DIR:
        *trim = true;
        return expand_shell_folder(cursor, CSIDL_LOCAL_APPDATA);
    case PLACEHOLDER_PROGRAM_DATA:
        *trim = true;
        return expand_shell_folder(cursor, CSIDL_COMMON_APPDATA);
    case PLACEHOLDER_PRODUCT:
        append_wide(cursor.output, cursor.capacity, PRODUCT_NAME);
        return true;
    case PLACEHOLDER_VERSION:
    case PLACEHOLDER_FILE_VERSION:
    case PLACEHOLDER_PRODUCT_VERSION:
        append_wide(cursor.output, cursor.capacity, VERSION_TEXT);
        return true;
    case PLACEHOLDER_RANDOM:
        expand_cached(cursor, "ZEPRIL_ONEFILE_RANDOM", PLACEHOLDER_RANDOM);
        return true;
    case PLACEHOLDER_TIME_US:
        expand_cached(cursor, "ZEPRIL_ONEFILE_TIME_US", PLACEHOLDER_TIME_US);
        return true;
    case PLACEHOLDER_TIME:
        expand_cached(cursor, "ZEPRIL_ONEFILE_START", PLACEHOLDER_TIME);
        return true;
    case PLACEHOLDER_UNKNOWN:
        return false;
    }
    return false;
}

// Lets a pattern write its own separator after a folder: "C:\Temp\" shrinks from 8 units to 7, and
// "{TEMP}\app" becomes "C:\Temp\app" with a single backslash.
void trim_trailing_backslashes(Cursor* cursor) {
    while (cursor->length > 0 && cursor->output[cursor->length - 1] == L'\\') {
        cursor->output[--cursor->length] = L'\0';
    }
}
}  // namespace

// `capacity` counts the terminator and must be at least 1, as the first unit is written at once.
// On false, `output` may hold the text expanded before the failure, so callers must not use it as
// a path.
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
            // One unit for the character and one for the terminator. With a capacity of 10, the
            // ninth character still fits at index 8 and a tenth fails.
            if (cursor.free_units() < 2) return false;
            output[cursor.length++] = *unit;
            output[cursor.length] = L'\0';
            continue;
        }
        if (*unit == L'{') {
            // A second opening brace starts the name again: "{abc{PID}" yields just the process
            // id, and "abc" is dropped.
            name_length = 0;
            name_overlong = false;
            continue;
        }
        if (*unit != L'}') {
            // Keeps one unit free for the terminator written when the brace closes, so a name has
            // at most 1023 units.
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
        // The length flag is tested first, so a name that was cut short is never looked up.
        if (name_overlong || !expand_placeholder(cursor, name, &trim)) return false;
        // The expanders get the cursor as const and only write text, so the length advances here,
        // by what they wrote. This must come before the trim, which starts from the new end.
        cursor.length += wcslen(cursor.at());
        if (trim) trim_trailing_backslashes(&cursor);
    }
    output[cursor.length] = L'\0';
    return true;
}
