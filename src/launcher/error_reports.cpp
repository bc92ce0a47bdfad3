#include "launcher/error_reports.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "payload/file_extraction.h"
#include "payload/frame_extraction.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue.h"

namespace {
const char* const DECODE_FAILURE_LINE = "Error, couldn't decode attached data.";

// Writes "message ([Error code] system text)" to standard error.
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
    // The system's buffer is not released: the process ends next.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, code, text);
}

[[noreturn]] void fail_with(const char* line) {
    report_earlier_unpack_failure();
    puts(line);
    exit(2);
}
}  // namespace

void report_earlier_unpack_failure() {
    while (settle_file_work() == WORK_DIRECTORY_DUE) make_due_directories();
    if (first_failed_entry() == INT32_MAX) return;
    const UnpackFailure& failure = first_unpack_failure();
    switch (failure.kind) {
    case FAILED_OPEN:
        fprintf(stderr, "Error, failed to open '%ls' for writing.\n", failure.path);
        break;
    case FAILED_WRITE:
        report_os_error("Error, couldn't unpack file to target path.", static_cast<long>(failure.code));
        break;
    case FAILED_WRITTEN_CHECKSUM:
        puts(DECODE_FAILURE_LINE);  // the bytes decoded for the entry are not the ones stored
        break;
    }
    exit(2);
}

void finish_file_work() { report_earlier_unpack_failure(); }

void report_frame_failure(const FrameFailure& failure) {
    // The file workers are idle (no entry was handed to them): the record is this thread's.
    switch (failure.kind) {
    case FRAMES_DONE:
        return;
    case FRAMES_FAILED_DECODE:
        fail_payload_decode();
    case FRAMES_FAILED_MEMORY:
        fail_allocation();
    case FRAMES_FAILED_PATH:
        report_earlier_unpack_failure();
        abort();
    case FRAMES_FAILED_OPEN:
        record_unpack_failure(failure.entry_number, FAILED_OPEN, failure.path, 0);
        break;
    case FRAMES_FAILED_WRITE:
        record_unpack_failure(failure.entry_number, FAILED_WRITE, failure.path, failure.code);
        break;
    case FRAMES_FAILED_CHECKSUM:
        record_unpack_failure(failure.entry_number, FAILED_WRITTEN_CHECKSUM, failure.path, 0);
        break;
    }
    finish_file_work();
    abort();  // the failure recorded is reported
}

void fail_allocation() { fail_with("Error, couldn't allocate memory."); }
void fail_missing_payload_header() { fail_with("Error, couldn't find attached data header."); }
void fail_signal_handler() { fail_with("Error, failed to register signal handler."); }
void fail_payload_decode() { fail_with(DECODE_FAILURE_LINE); }

void fail_unpack() {
    report_earlier_unpack_failure();
    abort();  // WORK_FAILED comes only with a recorded failure
}

void fail_child_launch(unsigned long code) {
    report_earlier_unpack_failure();
    report_os_error("Error, couldn't launch child", static_cast<long>(code));
    exit(2);
}

void fatal_spec_expansion(const wchar_t* pattern) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", pattern);
    abort();
}
