// File work beside decoding. Each decoding thread reads its entries in stream order and hands
// each one, through its own lane, to one small pool of file workers, which check, write and
// verify it and hand its file to the close stage (close_stage.h), whose close finishes it;
// contents go over in pieces through the lane's bounded ring, decoded straight into it, so a
// decoder waits only while its ring is full (and so decodes no faster than the checks and writes
// take its pieces). The queue only keeps the work in order: the lane's decoder makes the
// directories of its entries (in its stream order, when a call replies WORK_DIRECTORY_DUE); the
// first failure in stream order is recorded (unpack_failure.h) and reported once all is settled.
// The lane calls below are made by the lane's decoder and return with the work lock released.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/unpack_failure.h"

struct WorkLane;

enum WorkReply {
    WORK_DONE,           // the call's work is done
    WORK_DIRECTORY_DUE,  // make the directories above due_directory_path(), then make the call again
    WORK_FAILED,         // an entry at or before this one has failed (unpack_failure.h): stop
    WORK_RING_SPACE,     // ring space for the current entry's next piece is granted
    WORK_UP_TO_DATE,     // the current entry is up to date: its contents end, the rest is dropped
};

// Ring bytes granted to the current entry; the piece read into them is committed next.
struct RingSpace {
    unsigned char* bytes;
    size_t length;
};

// Starts the workers; false when none could be made.
bool start_file_work();
// Makes `count` lanes (at most MOST_LANES), before any decoder runs; false when there is no memory.
bool open_work_lanes(int count);
WorkLane& work_lane(int number);

// Runs `task` on `workers` of the workers (at most all of them) and once on the calling thread,
// each with its own thread number (which picks a check buffer); returns when all have returned.
void run_on_file_workers(void (*task)(int thread), int workers);

// Hands an entry to the workers (WORK_DONE: it is the lane's current entry); `needs_write` skips
// the check (known from the index).
WorkReply post_file_job(WorkLane& lane, int entry_number, const wchar_t* path, uint64_t size, uint32_t checksum,
                        bool needs_write);
// Asks for ring space for at most `remaining` bytes of the current entry's contents. With
// `remaining` 0 the entry's contents end (WORK_DONE).
WorkReply request_ring_space(WorkLane& lane, uint64_t remaining, RingSpace* space);
// Hands over the `length` bytes just put into the granted space and asks for the next space,
// in one hold of the lock.
WorkReply commit_ring_space(WorkLane& lane, size_t length, uint64_t remaining, RingSpace* space);

// The path of the job whose directories are due (after WORK_DIRECTORY_DUE, until the next call).
const wchar_t* due_directory_path(WorkLane& lane);
// Its directories could not be made at all: the failure `kind` is recorded for it, and it is
// cancelled instead of written.
void fail_due_job(WorkLane& lane, UnpackFailureKind kind);

// For a decoder: records a failure of the entry, or whether one at or before it is known.
void record_entry_failure(int entry_number, UnpackFailureKind kind);
bool entry_failed_by(int entry_number);

// The decoder is done with its lane: lets every entry handed over finish (the current one is
// cut); WORK_DONE once all are done.
WorkReply finish_lane(WorkLane& lane);

// Once every lane is finished: ends the workers and the close stage and frees the lanes. Does
// nothing once the work has ended.
void settle_file_work();
