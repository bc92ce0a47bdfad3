// File work beside decoding. The main thread reads the entries in stream order and hands each
// one to a small pool of file workers, which check, write, close and verify it; contents go
// over in pieces through a bounded ring, decoded straight into it, so decoding waits only while
// the ring is full. The queue only keeps the work in order: the main thread's caller reads the
// stream, makes the directories (in stream order, when a call replies WORK_DIRECTORY_DUE) and
// reports the first failure in stream order, once every earlier entry is finished.
// Every call below is made by the main thread and returns with the work lock released.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum WorkReply {
    WORK_DONE,           // the call's work is done
    WORK_DIRECTORY_DUE,  // make the directories above due_directory_path(), then make the call again
    WORK_FAILED,         // an entry has failed (unpack_failure.h): settle and report
    WORK_RING_SPACE,     // ring space for the current entry's next piece is granted
    WORK_UP_TO_DATE,     // the current entry is up to date: its contents end, the rest is dropped
};

// Ring bytes granted to the current entry; the piece read into them is committed next.
struct RingSpace {
    unsigned char* bytes;
    size_t length;
};

// Starts the workers and allocates the ring; false when there is no memory for them.
bool start_file_work();

// Runs `task` on `workers` of the workers (at most all of them) and once on the calling thread,
// each with its own thread number (which picks a check buffer); returns when all have returned.
void run_on_file_workers(void (*task)(int thread), int workers);

// Hands an entry to the workers (WORK_DONE: it is the current entry); `needs_write` skips the
// check (known from the index).
WorkReply post_file_job(int entry_number, const wchar_t* path, uint64_t size, uint32_t checksum, bool needs_write);
// Asks for ring space for at most `remaining` bytes of the current entry's contents. With
// `remaining` 0 the entry's contents end (WORK_DONE).
WorkReply request_ring_space(uint64_t remaining, RingSpace* space);
// Hands over the `length` bytes just put into the granted space and asks for the next space,
// in one hold of the lock.
WorkReply commit_ring_space(size_t length, uint64_t remaining, RingSpace* space);

// The path of the job whose directories are due (after WORK_DIRECTORY_DUE, until the next call).
const wchar_t* due_directory_path();

// Lets every entry handed over finish (the current one is cut), then ends the workers and frees
// the ring (WORK_DONE). Does nothing once the work has ended.
WorkReply settle_file_work();
