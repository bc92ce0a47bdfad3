#include "payload/unpack_failure.h"

#include <stdio.h>
#include <stdlib.h>

#include "launcher/error_reports.h"
#include "paths/text_buffers.h"
#include "payload/payload_reader.h"

namespace {
int failed_entry = INT32_MAX;
UnpackFailureKind failed_kind;
unsigned long failed_code;
wchar_t failed_path[4096];
}  // namespace

void record_unpack_failure(int entry_number, UnpackFailureKind kind, const wchar_t* path, unsigned long code) {
    if (entry_number >= failed_entry) return;
    failed_entry = entry_number;
    failed_kind = kind;
    failed_code = code;
    copy_wide(failed_path, 4096, path);
}

int first_failed_entry() { return failed_entry; }

void report_unpack_failure() {
    switch (failed_kind) {
    case FAILED_OPEN:
        fprintf(stderr, "Error, failed to open '%ls' for writing.\n", failed_path);
        break;
    case FAILED_WRITE:
        report_os_error("Error, couldn't unpack file to target path.", static_cast<long>(failed_code));
        break;
    case FAILED_WRITTEN_CHECKSUM:
        fail_payload_decode();  // the bytes decoded for the entry are not the ones stored
    }
    exit(2);
}
