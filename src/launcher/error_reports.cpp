#include "launcher/error_reports.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/failure_window.h"
#include "launcher/progress_display.h"
#include "paths/trace.h"
#include "payload/file_extraction.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue.h"

namespace {
const char* const DECODE_FAILURE_LINE = "Error, couldn't decode attached data.";
char error_text[16384];

// Every error line: the progress display ends first, the line goes to `stream` in one write, and
// a person sees it in a window when it reaches no one, with the sentence of `kind` (of `path` and
// the system's `reason`, where the kind names them).
void write_error_line(FailureKind kind, const wchar_t* path, const char* reason, FILE* stream, const char* format,
                      ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(error_text, sizeof error_text - 1, format, arguments);
    va_end(arguments);
    if (length < 0 || length > static_cast<int>(sizeof error_text) - 2) length = sizeof error_text - 2;
    end_progress();
    error_text[length] = '\n';
    error_text[length + 1] = '\0';
    fputs(error_text, stream);
    fflush(stream);
    error_text[length] = '\0';
    trace("failed: %s", error_text);
    show_failure_window(error_text, kind, path, reason);
}

// Writes "message ([Error code] system text)" to standard error.
void report_os_error(FailureKind kind, const wchar_t* path, const char* message, long code) {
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
    // The system's buffer is not released: the process ends next.
    write_error_line(kind, path, text, stderr, "%s ([Error %ld] %s)", message, code, text);
}

[[noreturn]] void fail_with(FailureKind kind, const char* line) {
    report_earlier_unpack_failure();
    write_error_line(kind, nullptr, nullptr, stdout, "%s", line);
    exit(2);
}

// What a person can do about a failed open or write of `code`.
FailureKind file_failure_kind(unsigned long code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return FAILURE_DISK_FULL;
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return FAILURE_IN_USE;
    return FAILURE_OTHER;
}
}  // namespace

void report_earlier_unpack_failure() {
    end_file_work();
    report_unpack_failure();
}

void end_file_work() {
    end_decoders();
    settle_file_work();
}

void report_unpack_failure() {
    if (first_failed_entry() == INT32_MAX) return;
    end_file_work();
    const UnpackFailure& failure = first_unpack_failure();
    switch (failure.kind) {
    case FAILED_OPEN:
        write_error_line(file_failure_kind(failure.code), failure.path, nullptr, stderr,
                         "Error, failed to open '%ls' for writing.", failure.path);
        break;
    case FAILED_IN_USE:
        write_error_line(FAILURE_IN_USE, failure.path, nullptr, stderr,
                         "Error, couldn't open '%ls': it is in use by another program.", failure.path);
        break;
    case FAILED_WRITE:
        report_os_error(file_failure_kind(failure.code), failure.path, "Error, couldn't unpack file to target path.",
                        static_cast<long>(failure.code));
        break;
    case FAILED_WRITTEN_CHECKSUM:  // the bytes decoded for the entry are not the ones stored
    case FAILED_DAMAGED:
        write_error_line(FAILURE_DAMAGED, nullptr, nullptr, stdout, "%s", DECODE_FAILURE_LINE);
        break;
    case FAILED_PATH_TOO_LONG:  // aborts, as the bounded copy would
        abort();
    case FAILED_NO_HOME:
        fatal_spec_expansion(L"{HOME}");
    }
    exit(2);
}


void fail_allocation() { fail_with(FAILURE_OTHER, "Error, couldn't allocate memory."); }
void fail_missing_payload_header() { fail_with(FAILURE_DAMAGED, "Error, couldn't find attached data header."); }
void fail_signal_handler() { fail_with(FAILURE_OTHER, "Error, failed to register signal handler."); }
void fail_payload_decode() { fail_with(FAILURE_DAMAGED, DECODE_FAILURE_LINE); }

void fail_child_launch(unsigned long code) {
    report_earlier_unpack_failure();
    report_os_error(FAILURE_NO_START, child_executable_path, "Error, couldn't launch child", static_cast<long>(code));
    exit(2);
}

void fail_set_aside(unsigned long code) {
    report_os_error(FAILURE_OTHER, nullptr, "Error, couldn't set aside a tree that others can change.",
                    static_cast<long>(code));
    exit(2);
}

void fatal_spec_expansion(const wchar_t* pattern) {
    write_error_line(FAILURE_OTHER, nullptr, nullptr, stderr, "Error, couldn't runtime expand spec '%ls'.", pattern);
    abort();
}
