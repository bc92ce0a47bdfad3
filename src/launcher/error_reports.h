// The launcher's error reporters: the only writers of the "Error, " lines that end the process
// with status 2, called on the main thread. Each first settles the file work (the entries
// handed over finish, the rest are cancelled) and, when an entry failed, reports that failure
// instead, since it came first in stream order.
#pragma once

#include "payload/file_extraction.h"

[[noreturn]] void fail_allocation();
[[noreturn]] void fail_missing_payload_header();
[[noreturn]] void fail_signal_handler();
[[noreturn]] void fail_payload_decode();
// The failure that the work queue replied WORK_FAILED for.
[[noreturn]] void fail_unpack();
[[noreturn]] void fail_child_launch(unsigned long code);
// An elevated launcher's tree that others can change could not be renamed out of the way.
[[noreturn]] void fail_set_aside(unsigned long code);

// The outcome of a payload of several frames (payload/frame_extraction.h): returns on success,
// otherwise reports the failure, after any the file work holds, and ends the process.
struct FrameFailure;
void report_frame_failure(const FrameFailure& failure);

// The outcome of the extraction of one frame (payload/file_extraction.h): returns when it is
// done, otherwise reports the failure, after any the file work holds, and ends the process.
void report_extract_outcome(ExtractOutcome outcome);

// For an abort that the main thread meets during the unpack: settles the file work and reports
// an entry's failure if there is one; returns when there is none (the caller aborts).
void report_earlier_unpack_failure();
// Settles the file work at its normal end; the first failure of an entry ends the process here.
void finish_file_work();

// Writes the expansion-failure line with the unexpanded template and aborts.
[[noreturn]] void fatal_spec_expansion(const wchar_t* pattern);
