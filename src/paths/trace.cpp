#include "paths/trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

bool trace_on = false;

namespace {
const DWORD TRACE_VALUE_CAPACITY = 4096;
const int TRACE_LINE_CAPACITY = 8192;

HANDLE trace_output = INVALID_HANDLE_VALUE;
bool trace_owned = false;  // a file of its own, else standard error
LARGE_INTEGER trace_start;
double ticks_per_ms = 1;
SRWLOCK trace_lock = SRWLOCK_INIT;

// How long before the trace opened the process was made (the loader's and runtime's start-up).
double ms_since_process_made() {
    FILETIME made, ended, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &made, &ended, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER from = {{made.dwLowDateTime, made.dwHighDateTime}}, to = {{now.dwLowDateTime, now.dwHighDateTime}};
    return to.QuadPart > from.QuadPart ? static_cast<double>(to.QuadPart - from.QuadPart) / 10000.0 : 0;
}
}  // namespace

void open_trace() {
    wchar_t value[TRACE_VALUE_CAPACITY];
    DWORD length = GetEnvironmentVariableW(L"ZEPRIL_ONEFILE_TRACE", value, TRACE_VALUE_CAPACITY);
    if (length == 0 || length >= TRACE_VALUE_CAPACITY || wcscmp(value, L"0") == 0) return;
    QueryPerformanceCounter(&trace_start);
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) ticks_per_ms = frequency.QuadPart / 1000.0;
    if (wcscmp(value, L"1") == 0) {
        trace_output = GetStdHandle(STD_ERROR_HANDLE);
    } else {
        // Appended whole lines: several launchers may trace into one file.
        trace_output = CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        trace_owned = trace_output != INVALID_HANDLE_VALUE;
    }
    if (trace_output == nullptr || trace_output == INVALID_HANDLE_VALUE) return;
    trace_on = true;
    trace("launcher started, process %lu, made %.1f ms before", GetCurrentProcessId(), ms_since_process_made());
}

double trace_ms() {
    if (!trace_on) return 0;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - trace_start.QuadPart) / ticks_per_ms;
}

void trace_line(const char* format, ...) {
    char line[TRACE_LINE_CAPACITY];
    const int end = TRACE_LINE_CAPACITY - 1;  // room for the line end
    int at = snprintf(line, TRACE_LINE_CAPACITY, "zepril-onefile %9.1f ms  ", trace_ms());
    va_list arguments;
    va_start(arguments, format);
    // The C runtime's own %ls turns a name outside its code page into nothing: wide text is
    // written as UTF-8 here, every other conversion by snprintf, one at a time.
    for (const char* unit = format; *unit != '\0' && at < end;) {
        if (*unit != '%') {
            line[at++] = *unit++;
            continue;
        }
        const char* spec_end = unit + 1;
        while (*spec_end != '\0' && strchr("sdiuxf%", *spec_end) == nullptr) ++spec_end;
        if (*spec_end == '\0') break;
        char spec[16];
        const size_t spec_length = static_cast<size_t>(spec_end - unit) + 1;
        if (spec_length >= sizeof spec) break;
        memcpy(spec, unit, spec_length);
        spec[spec_length] = '\0';
        unit = spec_end + 1;
        int wrote = 0;
        if (strcmp(spec, "%ls") == 0) {
            const wchar_t* text = va_arg(arguments, const wchar_t*);
            wrote = WideCharToMultiByte(CP_UTF8, 0, text, -1, line + at, end - at, nullptr, nullptr);
            wrote = wrote > 0 ? wrote - 1 : 0;  // without its terminator
        } else if (*spec_end == 's') {
            wrote = snprintf(line + at, end - at, spec, va_arg(arguments, const char*));
        } else if (*spec_end == 'f') {
            wrote = snprintf(line + at, end - at, spec, va_arg(arguments, double));
        } else if (*spec_end == '%') {
            wrote = snprintf(line + at, end - at, "%%");
        } else if (strstr(spec, "ll") != nullptr) {
            wrote = snprintf(line + at, end - at, spec, va_arg(arguments, long long));
        } else if (strchr(spec, 'l') != nullptr) {
            wrote = snprintf(line + at, end - at, spec, va_arg(arguments, long));
        } else {
            wrote = snprintf(line + at, end - at, spec, va_arg(arguments, int));
        }
        if (wrote > 0) at = at + wrote < end ? at + wrote : end - 1;
    }
    va_end(arguments);
    line[at++] = '\n';
    AcquireSRWLockExclusive(&trace_lock);
    DWORD written;
    WriteFile(trace_output, line, static_cast<DWORD>(at), &written, nullptr);
    ReleaseSRWLockExclusive(&trace_lock);
}
