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
[[noreturn]] void fail_child_launch(unsigned long code);
// An elevated launcher's tree that others can change could not be renamed out of the way.
[[noreturn]] void fail_set_aside(unsigned long code);

// For an abort that the main thread meets during the unpack: settles the file work and reports
// an entry's failure if there is one; returns when there is none (the caller aborts).
void report_earlier_unpack_failure();
// At the file work's normal end, once every entry is finished: the first failure of an entry,
// if there is one, settles the file work and ends the process here.
void report_unpack_failure();
// Ends the decoders, file workers and close threads (the first failure is reported before).
void end_file_work();

// Writes the expansion-failure line with the unexpanded template and aborts.
[[noreturn]] void fatal_spec_expansion(const wchar_t* pattern);
