// The launcher's two error reporters.
#pragma once

// Writes "message ([Error code] system text)" to standard error. Callers exit right after.
void report_os_error(const char* message, long code);
// Writes the expansion-failure line with the unexpanded template and aborts.
[[noreturn]] void fatal_spec_expansion(const wchar_t* pattern);
