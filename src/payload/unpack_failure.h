// The first failure of the unpack in stream order (by entry), whichever thread met it; the main thread's
// reporter (launcher/error_reports.h) writes its line once the file work is settled.
#pragma once
#include <stdint.h>

#include "paths/text_buffers.h"

enum UnpackFailureKind {
    FAILED_OPEN,
    FAILED_IN_USE,  // another program held the file without sharing throughout the wait
    FAILED_WRITE,
    FAILED_WRITTEN_CHECKSUM,
    FAILED_DAMAGED,        // damaged data, or frames that are not what the table says
    FAILED_PATH_TOO_LONG,  // the entry's path does not fit
    FAILED_NO_HOME,        // the directory step found no home directory
};

struct UnpackFailure {
    int entry_number;  // valid once first_failed_entry() is not INT32_MAX
    UnpackFailureKind kind;
    unsigned long code;  // the system's error code of a failed open or write
    wchar_t path[PATH_CAPACITY];
};

// Keeps the failure when no failure of an earlier entry is known. Call under the work lock.
void record_unpack_failure(int entry_number, UnpackFailureKind kind, const wchar_t* path, unsigned long code);
// The entry of the first failure so far; INT32_MAX when there is none. Under the work lock.
int first_failed_entry();
// The first failure; read once the file work is settled.
const UnpackFailure& first_unpack_failure();
