/*
 * Reads and sets environment variables through the wide Windows calls, after widening the narrow
 * name into a small buffer on the stack.
 */
#include "paths/environment.h"

#include <windows.h>
#include <wchar.h>

#include "paths/text_buffers.h"

namespace {
const size_t VARIABLE_NAME_CAPACITY = 40;
const DWORD VARIABLE_VALUE_CAPACITY = 32768;

// Overwritten by each read, which is why get_env_copy hands out a duplicate.
wchar_t variable_value[VARIABLE_VALUE_CAPACITY];

void widen_variable_name(wchar_t (&wide_name)[VARIABLE_NAME_CAPACITY], const char* name) {
    wide_name[0] = L'\0';
    append_narrow(wide_name, VARIABLE_NAME_CAPACITY, name);
}
}  // namespace

wchar_t* get_env_copy(const char* name) {
    wchar_t wide_name[VARIABLE_NAME_CAPACITY];
    widen_variable_name(wide_name, name);
    DWORD length = GetEnvironmentVariableW(wide_name, variable_value, VARIABLE_VALUE_CAPACITY);
    // For a value that does not fit, the call returns the size needed, not a length written.
    if (length == 0 || length >= VARIABLE_VALUE_CAPACITY) return nullptr;
    return _wcsdup(variable_value);
}

void set_env_by_name(const char* name, const wchar_t* value) {
    wchar_t wide_name[VARIABLE_NAME_CAPACITY];
    widen_variable_name(wide_name, name);
    SetEnvironmentVariableW(wide_name, value);
}
