#include "launcher/error_reports.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void report_os_error(const char* message, long code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, static_cast<DWORD>(code), 1033, reinterpret_cast<char*>(&text), 0,
                                  nullptr);
    if (length == 0 || text == nullptr) {
        text = const_cast<char*>("no system text for this code");
    } else {
        for (size_t end = strlen(text); end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'); --end) {
            text[end - 1] = '\0';
        }
    }
    // The system's buffer is not released: every caller ends the process next.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, code, text);
}

void fatal_spec_expansion(const wchar_t* pattern) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", pattern);
    abort();
}
