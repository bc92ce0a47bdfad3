#include "payload/work_queue.h"

#include <stdio.h>
#include <stdlib.h>

#include "cache/cache_upkeep.h"
#include "paths/text_buffers.h"
#include "payload/directories.h"
#include "payload/file_checksum.h"
#include "payload/file_worker.h"
#include "payload/payload_reader.h"
#include "payload/thread_stack.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue_state.h"

SRWLOCK work_lock = SRWLOCK_INIT;
CONDITION_VARIABLE main_wakeup = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE worker_wakeup = CONDITION_VARIABLE_INIT;
FileJob jobs[JOB_SLOTS];
long long jobs_posted = 0;
long long jobs_taken = 0;
ContentChunk chunks[CHUNK_SLOTS];
long long chunks_posted = 0;
long long chunks_retired = 0;
unsigned char* content_ring = nullptr;
bool workers_quit = false;
void (*worker_task)(int thread) = nullptr;
long long task_round = 0;
int task_unfinished = 0;
int task_workers = 0;
int workers_ready = 0;

static_assert(FILE_WORKER_COUNT + 1 <= CHECK_BUFFER_COUNT, "a check buffer for every worker and the main thread");

namespace {
HANDLE workers[FILE_WORKER_COUNT];
int worker_count = 0;
bool file_work_active = false;
FileJob* current_job = nullptr;   // the job whose contents the main thread is handing over
long long directory_cursor = 0;   // the first job whose directory step is still to come
long long oldest_unfinished = 0;  // every job before it is done
bool directories_touched = false;
size_t ring_tail = 0;  // where the next piece goes

void unlock() { ReleaseSRWLockExclusive(&work_lock); }
void lock() { AcquireSRWLockExclusive(&work_lock); }
void tell_workers() { WakeAllConditionVariable(&worker_wakeup); }

[[noreturn]] void fail_allocation() {
    puts("Error, couldn't allocate memory.");
    exit(2);
}

bool all_done_before(long long sequence) {
    // A slot that holds a later job has been reused, so its earlier job was done.
    while (oldest_unfinished < jobs_posted &&
           (job_at(oldest_unfinished).sequence != oldest_unfinished || job_at(oldest_unfinished).done)) {
        ++oldest_unfinished;
    }
    return oldest_unfinished >= sequence;
}

// The directory step of every decided job, in stream order, with the sequential calls. A job
// after the first failure is cancelled instead. Under the lock (released around the calls);
// true when a job was passed.
bool advance_directories() {
    bool progressed = false;
    while (directory_cursor < jobs_posted) {
        FileJob& job = job_at(directory_cursor);
        if (job.decision == UNDECIDED) break;
        if (job.decision == NEEDS_WRITE) {
            // The first directory call may abort (an unexpandable {HOME}); everything before it
            // must be finished first, so that an earlier failure is reported instead.
            if (!directories_touched && !all_done_before(directory_cursor)) break;
            if (job.entry_number > first_failed_entry()) {
                job.go = GO_CANCELLED;
            } else {
                bool first_write = !directories_touched;
                directories_touched = true;
                unlock();
                create_parent_directories(job.path);
                if (first_write) tree_pass_writes();
                lock();
                job.go = GO_WRITE;
            }
            tell_workers();
        }
        ++directory_cursor;
        progressed = true;
    }
    return progressed;
}

// Waits for the workers to change something, taking any directory step that has come due.
void wait_for_workers() {
    if (!advance_directories()) SleepConditionVariableSRW(&main_wakeup, &work_lock, INFINITE, 0);
}

// Ends the work: the job being handed over is cut, every job is finished, the workers end and
// the ring is freed. Under the lock.
void settle() {
    if (current_job != nullptr && !current_job->contents_complete) {
        current_job->contents_cut = true;
        current_job->contents_complete = true;
        tell_workers();
    }
    current_job = nullptr;
    while (!all_done_before(jobs_posted)) wait_for_workers();
    workers_quit = true;
    tell_workers();
    unlock();
    if (worker_count > 0) WaitForMultipleObjects(worker_count, workers, TRUE, INFINITE);
    for (int i = 0; i < worker_count; ++i) CloseHandle(workers[i]);
    worker_count = 0;
    free(content_ring);
    content_ring = nullptr;
    file_work_active = false;
    lock();
}

[[noreturn]] void stop_for_failure() {
    unlock();
    settle_file_work_before_exit();
    report_unpack_failure();
}

// Contiguous free bytes at the ring's tail (wrapping it to the start when the end is used up).
size_t free_at_tail() {
    if (chunks_retired == chunks_posted) {
        ring_tail = 0;
        return CONTENT_RING_SIZE;
    }
    if (chunks_posted - chunks_retired >= CHUNK_SLOTS) return 0;
    size_t head = chunk_at(chunks_retired).offset;
    if (ring_tail == CONTENT_RING_SIZE) ring_tail = 0;
    if (ring_tail > head) return CONTENT_RING_SIZE - ring_tail;
    if (ring_tail < head) return head - ring_tail;
    return 0;  // the tail has come round to the head: full
}
}  // namespace

void start_file_work() {
    content_ring = static_cast<unsigned char*>(malloc(CONTENT_RING_SIZE));
    if (content_ring == nullptr) fail_allocation();
    // One at a time: each worker gives back the stack that Wine filled for it before the next
    // one is made, so that the filled stacks of all of them are never there at once.
    for (int i = 0; i < FILE_WORKER_COUNT; ++i) {
        HANDLE worker = CreateThread(nullptr, 0, file_worker, reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0,
                                     nullptr);
        if (worker == nullptr) continue;
        workers[worker_count++] = worker;
        lock();
        while (workers_ready < worker_count) SleepConditionVariableSRW(&main_wakeup, &work_lock, INFINITE, 0);
        unlock();
    }
    if (worker_count == 0) fail_allocation();
    file_work_active = true;
}

void run_on_file_workers(void (*task)(int thread), int workers) {
    lock();
    worker_task = task;
    task_workers = workers;
    task_unfinished = worker_count;
    ++task_round;
    tell_workers();
    unlock();
    task(FILE_WORKER_COUNT);
    lock();
    while (task_unfinished > 0) SleepConditionVariableSRW(&main_wakeup, &work_lock, INFINITE, 0);
    unlock();
}

FileJob* post_file_job(int entry_number, const wchar_t* path, uint64_t size, uint32_t checksum, bool needs_write) {
    lock();
    if (first_failed_entry() != INT32_MAX) stop_for_failure();
    long long sequence = jobs_posted;
    // A slot is free once its last job is done and past its directory step.
    while (sequence >= JOB_SLOTS && !(job_at(sequence).done && directory_cursor > sequence - JOB_SLOTS)) {
        wait_for_workers();
        if (first_failed_entry() != INT32_MAX) stop_for_failure();
    }
    FileJob& job = job_at(sequence);
    job.sequence = sequence;
    job.entry_number = entry_number;
    copy_wide(job.path, JOB_PATH_CAPACITY, path);
    job.size = size;
    job.checksum = checksum;
    job.decision = needs_write ? NEEDS_WRITE : UNDECIDED;
    job.go = GO_WAIT;
    job.first_chunk = chunks_posted;
    job.chunk_count = 0;
    job.contents_complete = false;
    job.contents_cut = false;
    job.done = false;
    job.file = nullptr;
    job.handed_bytes = 0;
    job.write_failed = false;
    job.chunks_released = 0;
    ++jobs_posted;
    current_job = &job;
    advance_directories();
    tell_workers();
    unlock();
    return &job;
}

void hand_over_contents(FileJob* job) {
    uint64_t remaining = job->size;
    lock();
    while (remaining > 0) {
        if (first_failed_entry() != INT32_MAX) stop_for_failure();
        if (job->decision == UP_TO_DATE) break;  // the rest is dropped here, not copied
        size_t space = free_at_tail();
        if (space == 0) {
            wait_for_workers();
            continue;
        }
        size_t piece = remaining < CONTENT_PIECE_SIZE ? static_cast<size_t>(remaining) : CONTENT_PIECE_SIZE;
        if (piece > space) piece = space;
        size_t offset = ring_tail;
        unlock();
        piece = payload_read_some(content_ring + offset, piece);  // handed over as it comes
        lock();
        ContentChunk& chunk = chunk_at(chunks_posted++);
        chunk.offset = offset;
        chunk.length = piece;
        chunk.job = job->sequence;
        chunk.file_offset = job->handed_bytes;
        chunk.state = CHUNK_POSTED;
        chunk.counted = false;
        chunk.released = false;
        job->handed_bytes += piece;
        ring_tail = offset + piece;
        ++job->chunk_count;
        remaining -= piece;
        tell_workers();
        advance_directories();
    }
    job->contents_complete = true;
    current_job = nullptr;
    tell_workers();
    unlock();
    payload_skip_exact(remaining);
}

void finish_file_work() {
    if (!file_work_active) return;
    lock();
    settle();
    unlock();
    if (first_failed_entry() != INT32_MAX) report_unpack_failure();
}

// The same steps: whoever ends the work, an earlier entry's failure is reported first.
void settle_file_work_before_exit() { finish_file_work(); }
