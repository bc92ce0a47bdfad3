#include "payload/work_queue.h"

#include <stdlib.h>

#include "paths/text_buffers.h"
#include "payload/close_stage.h"
#include "payload/file_checksum.h"
#include "payload/file_worker.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue_state.h"

// Zero-initialized: SRWLOCK_INIT and CONDITION_VARIABLE_INIT are all zeros.
WorkQueueState work;

static_assert(FILE_WORKER_COUNT + 1 <= CHECK_BUFFER_COUNT, "a check buffer for every worker and the main thread");

// The lock is taken only here and in file_worker.cpp, and held only while the shared state is
// read or changed: it is let go around every file call, wait for a thread, CRC-32, payload read
// and directory step, and every call of this file returns with it released. SRW locks are not recursive, so
// nothing called under it may come back to the queue.
namespace {
HANDLE workers[FILE_WORKER_COUNT];
int worker_count = 0;
bool file_work_active = false;
FileJob* current_job = nullptr;   // the job whose contents the main thread is handing over
long long directory_cursor = 0;   // the first job whose directory step is still to come
FileJob* due_job = nullptr;       // the job at the cursor whose directories the caller is making
long long oldest_unfinished = 0;  // every job before it is done
bool directories_touched = false;
size_t ring_tail = 0;  // where the next piece goes

void unlock() { ReleaseSRWLockExclusive(&work.lock); }
void lock() { AcquireSRWLockExclusive(&work.lock); }
void tell_workers() { WakeAllConditionVariable(&work.worker_wakeup); }
void sleep_until_told() { SleepConditionVariableSRW(&work.main_wakeup, &work.lock, INFINITE, 0); }

bool all_done_before(long long sequence) {
    // A slot that holds a later job has been reused, so its earlier job was done.
    while (oldest_unfinished < work.jobs_posted &&
           (job_at(oldest_unfinished).sequence != oldest_unfinished || job_at(oldest_unfinished).done)) {
        ++oldest_unfinished;
    }
    return oldest_unfinished >= sequence;
}

// Passes the decided jobs in stream order; a job that needs writing stops the cursor as the due
// job, whose directories the caller makes, and a job after the first failure is cancelled
// instead. Under the lock; true when the cursor moved or a directory step came due.
bool advance_directories() {
    bool progressed = false;
    while (due_job == nullptr && directory_cursor < work.jobs_posted) {
        FileJob& job = job_at(directory_cursor);
        if (job.decision == UNDECIDED) break;
        if (job.decision == NEEDS_WRITE) {
            // The first directory step may abort (an unexpandable {HOME}); everything before it
            // must be finished first, so that an earlier failure is reported instead.
            if (!directories_touched && !all_done_before(directory_cursor)) break;
            if (job.entry_number <= first_failed_entry()) {
                directories_touched = true;
                due_job = &job;
                return true;
            }
            job.go = GO_CANCELLED;
            tell_workers();
        }
        ++directory_cursor;
        progressed = true;
    }
    return progressed;
}

// At the start of every call after WORK_DIRECTORY_DUE: the due job's directories are made, so
// it may be written. Under the lock.
void give_due_go() {
    if (due_job == nullptr) return;
    due_job->go = GO_WRITE;
    due_job = nullptr;
    tell_workers();
    ++directory_cursor;
}

WorkReply reply_unlocked(WorkReply reply) {
    unlock();
    return reply;
}

// Waits for the workers to change something, passing any job whose directory step has come
// due; true when a directory step is due (the caller replies WORK_DIRECTORY_DUE).
bool wait_for_workers() {
    if (advance_directories()) return due_job != nullptr;
    sleep_until_told();
    return false;
}

// Contiguous free bytes at the ring's tail (wrapping it to the start when the end is used up).
size_t free_at_tail() {
    if (work.chunks_retired == work.chunks_posted) {
        ring_tail = 0;
        return CONTENT_RING_SIZE;
    }
    if (work.chunks_posted - work.chunks_retired >= CHUNK_SLOTS) return 0;
    size_t head = chunk_at(work.chunks_retired).offset;
    if (ring_tail == CONTENT_RING_SIZE) ring_tail = 0;
    if (ring_tail > head) return CONTENT_RING_SIZE - ring_tail;
    if (ring_tail < head) return head - ring_tail;
    return 0;  // the tail has come round to the head: full
}

WorkReply end_contents(WorkReply reply) {
    current_job->contents_complete = true;
    current_job = nullptr;
    tell_workers();
    return reply_unlocked(reply);
}

// Space for the current job's next piece, or the reason there is none. Under the lock.
WorkReply next_ring_space(uint64_t remaining, RingSpace* space) {
    for (;;) {
        if (remaining == 0) return end_contents(WORK_DONE);
        if (first_failed_entry() != INT32_MAX) return reply_unlocked(WORK_FAILED);
        if (current_job->decision == UP_TO_DATE) return end_contents(WORK_UP_TO_DATE);  // dropped, not copied
        size_t free = free_at_tail();
        if (free == 0) {
            if (wait_for_workers()) return reply_unlocked(WORK_DIRECTORY_DUE);
            continue;
        }
        size_t piece = remaining < CONTENT_PIECE_SIZE ? static_cast<size_t>(remaining) : CONTENT_PIECE_SIZE;
        space->bytes = work.content_ring + ring_tail;
        space->length = piece < free ? piece : free;
        return reply_unlocked(WORK_RING_SPACE);
    }
}
}  // namespace

bool start_file_work() {
    if (file_work_active) return true;  // started already (for a shared tree's check)
    work.content_ring = static_cast<unsigned char*>(malloc(CONTENT_RING_SIZE));
    if (work.content_ring == nullptr) return false;
    // One at a time: each worker gives back the stack that Wine filled for it before the next
    // one is made, so that the filled stacks of all of them are never there at once.
    for (int i = 0; i < FILE_WORKER_COUNT; ++i) {
        HANDLE worker = CreateThread(nullptr, 0, file_worker, reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0,
                                     nullptr);
        if (worker == nullptr) continue;
        workers[worker_count++] = worker;
        lock();
        while (work.workers_ready < worker_count) sleep_until_told();
        unlock();
    }
    if (worker_count == 0) return false;
    file_work_active = true;
    return true;
}

void run_on_file_workers(void (*task)(int thread), int workers) {
    lock();
    work.worker_task = task;
    work.task_workers = workers;
    work.task_unfinished = worker_count;
    ++work.task_round;
    tell_workers();
    unlock();
    task(FILE_WORKER_COUNT);
    lock();
    while (work.task_unfinished > 0) sleep_until_told();
    unlock();
}

WorkReply post_file_job(int entry_number, const wchar_t* path, uint64_t size, uint32_t checksum, bool needs_write) {
    lock();
    give_due_go();
    if (first_failed_entry() != INT32_MAX) return reply_unlocked(WORK_FAILED);
    long long sequence = work.jobs_posted;
    // A slot is free once its last job is done and past its directory step.
    while (sequence >= JOB_SLOTS && !(job_at(sequence).done && directory_cursor > sequence - JOB_SLOTS)) {
        if (wait_for_workers()) return reply_unlocked(WORK_DIRECTORY_DUE);
        if (first_failed_entry() != INT32_MAX) return reply_unlocked(WORK_FAILED);
    }
    FileJob& job = job_at(sequence);
    job.sequence = sequence;
    job.entry_number = entry_number;
    copy_wide(job.path, PATH_CAPACITY, path);
    job.size = size;
    job.checksum = checksum;
    job.decision = needs_write ? NEEDS_WRITE : UNDECIDED;
    job.go = GO_WAIT;
    job.first_chunk = work.chunks_posted;
    job.chunk_count = 0;
    job.contents_complete = false;
    job.contents_cut = false;
    job.done = false;
    job.file = nullptr;
    job.handed_bytes = 0;
    job.write_failed = false;
    job.written_in_order = 0;
    job.helped = false;
    job.writing_in_order = false;
    job.chunks_released = 0;
    ++work.jobs_posted;
    current_job = &job;
    tell_workers();
    return reply_unlocked(WORK_DONE);
}

WorkReply request_ring_space(uint64_t remaining, RingSpace* space) {
    lock();
    give_due_go();
    if (advance_directories() && due_job != nullptr) return reply_unlocked(WORK_DIRECTORY_DUE);
    return next_ring_space(remaining, space);
}

WorkReply commit_ring_space(size_t length, uint64_t remaining, RingSpace* space) {
    lock();
    FileJob& job = *current_job;
    ContentChunk& chunk = chunk_at(work.chunks_posted++);
    chunk.offset = ring_tail;
    chunk.length = length;
    chunk.job = job.sequence;
    chunk.file_offset = job.handed_bytes;
    chunk.state = CHUNK_POSTED;
    chunk.counted = false;
    chunk.released = false;
    job.handed_bytes += length;
    ring_tail += length;
    ++job.chunk_count;
    tell_workers();
    if (advance_directories() && due_job != nullptr) return reply_unlocked(WORK_DIRECTORY_DUE);
    return next_ring_space(remaining, space);
}

const wchar_t* due_directory_path() { return due_job->path; }

WorkReply settle_file_work() {
    if (!file_work_active) return WORK_DONE;
    lock();
    give_due_go();
    if (current_job != nullptr && !current_job->contents_complete) {
        current_job->contents_cut = true;
        current_job->contents_complete = true;
        tell_workers();
    }
    current_job = nullptr;
    while (!all_done_before(work.jobs_posted)) {
        if (wait_for_workers()) return reply_unlocked(WORK_DIRECTORY_DUE);
    }
    work.workers_quit = true;
    tell_workers();
    unlock();
    if (worker_count > 0) WaitForMultipleObjects(worker_count, workers, TRUE, INFINITE);
    for (int i = 0; i < worker_count; ++i) CloseHandle(workers[i]);
    worker_count = 0;
    end_close_stage();
    free(work.content_ring);
    work.content_ring = nullptr;
    file_work_active = false;
    return WORK_DONE;
}
