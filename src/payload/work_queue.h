// File work beside decoding. The main thread reads the entries in stream order and hands each
// one to a small pool of file workers, which check, write, close and verify it; contents go
// over in pieces through a bounded ring, so decoding waits only while the ring is full.
// Directories are made by the main thread, in stream order, with the sequential calls. Every
// failure is reported by the main thread, the first in stream order, once every earlier entry
// is finished.
#pragma once
#include <stdint.h>

struct FileJob;

// Starts the workers and allocates the ring (its pages are used only by an extraction); a
// failure ends the process as the reader's allocation failure does.
void start_file_work();

// Runs `task` on `workers` of the workers (at most all of them) and once on the calling thread,
// each with its own thread number (which picks a check buffer); returns when all have returned.
void run_on_file_workers(void (*task)(int thread), int workers);

// Hands an entry to the workers; `needs_write` skips the check (known from the index).
FileJob* post_file_job(int entry_number, const wchar_t* path, uint64_t size, uint32_t checksum, bool needs_write);
// Decodes the posted entry's contents into the ring, or drops them once the entry is known to
// be up to date.
void hand_over_contents(FileJob* job);

// Waits until every entry is finished, ends the workers and frees the ring. The first failure
// of an entry ends the process here with its report. Does nothing once the work has ended.
void finish_file_work();

// For a failure that the main thread meets itself (a damaged stream, an overlong path): lets
// every entry already handed over finish and, when one of them failed, reports that failure
// instead, since it came first. Returns when there is nothing earlier to report.
void settle_file_work_before_exit();
