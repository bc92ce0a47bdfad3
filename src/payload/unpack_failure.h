// The first failure of the unpack in stream order, whichever thread met it. Only the main
// thread reports it and ends the process.
#pragma once
#include <stdint.h>

enum UnpackFailureKind { FAILED_OPEN, FAILED_WRITE, FAILED_WRITTEN_CHECKSUM };

// Keeps the failure when no failure of an earlier entry is known. Call under the work lock.
void record_unpack_failure(int entry_number, UnpackFailureKind kind, const wchar_t* path, unsigned long code);
// The entry of the first failure so far; INT32_MAX when there is none. Under the work lock.
int first_failed_entry();
// Writes the recorded failure's one line, as the sequential run did, and exits with status 2.
[[noreturn]] void report_unpack_failure();
