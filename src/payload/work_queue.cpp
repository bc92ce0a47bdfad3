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

// Each wake is a system call under Wine even when no one sleeps: only those who sleep for the
// event are woken.
void wake_job_worker(FileJob& job) {
    if (job.worker < 0) {
        wake_idle_worker();
    } else if (job.worker_waiting) {
        WakeConditionVariable(&work.worker_wakeups[job.worker]);
    }
}

void wake_idle_worker() {
    if (work.idle_waiting > 0) WakeConditionVariable(&work.idle_wakeup);
}

void wake_every_worker() {
    WakeAllConditionVariable(&work.idle_wakeup);
    for (CONDITION_VARIABLE& wakeup : work.worker_wakeups) WakeAllConditionVariable(&wakeup);
}

void wake_same_path_waiters() {
    if (work.same_path_waiting == 0) return;
    for (CONDITION_VARIABLE& wakeup : work.worker_wakeups) WakeAllConditionVariable(&wakeup);
}

static_assert(FILE_WORKER_COUNT + 1 <= CHECK_BUFFER_COUNT, "a check buffer for every worker and the main thread");

// The lock is taken only here, in file_worker.cpp and in close_stage.cpp, and held only while the
// shared state is read or changed: it is let go around every file call, wait for a thread,
// CRC-32, payload read and directory step, and every call of this file returns with it released.
// SRW locks are not recursive, so nothing called under it may come back to the queue.
namespace {
HANDLE workers[FILE_WORKER_COUNT];
int worker_count = 0;
bool file_work_active = false;

void unlock() { ReleaseSRWLockExclusive(&work.lock); }
void lock() { AcquireSRWLockExclusive(&work.lock); }
void sleep_until_told(WorkLane& lane) { SleepConditionVariableSRW(&lane.wakeup, &work.lock, INFINITE, 0); }

// An entry at or before `entry_number` has failed: the lane stops there.
bool failed_by(int entry_number) { return first_failed_entry() <= entry_number; }

bool all_done_before(WorkLane& lane, long long sequence) {
    // A slot that holds a later job has been reused, so its earlier job was done.
    while (lane.oldest_unfinished < lane.jobs_posted &&
           (job_at(lane, lane.oldest_unfinished).sequence != lane.oldest_unfinished ||
            job_at(lane, lane.oldest_unfinished).done)) {
        ++lane.oldest_unfinished;
    }
    return lane.oldest_unfinished >= sequence;
}

// Passes the decided jobs in stream order; a job that needs writing stops the cursor as the due
// job, whose directories the caller makes, and a job after the first failure is cancelled
// instead. Under the lock; true when the cursor moved or a directory step came due.
bool advance_directories(WorkLane& lane) {
    bool progressed = false;
    while (lane.due_job == nullptr && lane.directory_cursor < lane.jobs_posted) {
        FileJob& job = job_at(lane, lane.directory_cursor);
        if (job.decision == UNDECIDED) break;
        if (job.decision == NEEDS_WRITE) {
            // The first directory step may fail (an unexpandable {HOME}); everything before it
            // must be finished first, so that an earlier failure is reported instead.
            if (!lane.directories_touched && !all_done_before(lane, lane.directory_cursor)) break;
            if (job.entry_number <= first_failed_entry()) {
                lane.directories_touched = true;
                lane.due_job = &job;
                return true;
            }
            job.go = GO_CANCELLED;
            wake_job_worker(job);
        }
        ++lane.directory_cursor;
        progressed = true;
    }
    return progressed;
}

// At the start of every call after WORK_DIRECTORY_DUE: the due job's directories are made, so
// it may be written. Under the lock.
void give_due_go(WorkLane& lane) {
    if (lane.due_job == nullptr) return;
    lane.due_job->go = GO_WRITE;
    wake_job_worker(*lane.due_job);
    lane.due_job = nullptr;
    ++lane.directory_cursor;
}

WorkReply reply_unlocked(WorkReply reply) {
    unlock();
    return reply;
}

// Waits for the workers to change something, passing any job whose directory step has come
// due; true when a directory step is due (the caller replies WORK_DIRECTORY_DUE).
bool wait_for_workers(WorkLane& lane) {
    if (advance_directories(lane)) return lane.due_job != nullptr;
    sleep_until_told(lane);
    return false;
}

// Contiguous free bytes at the ring's tail (wrapping it to the start when the end is used up).
size_t free_at_tail(WorkLane& lane) {
    if (lane.chunks_retired == lane.chunks_posted) {
        lane.ring_tail = 0;
        return CONTENT_RING_SIZE;
    }
    if (lane.chunks_posted - lane.chunks_retired >= CHUNK_SLOTS) return 0;
    const size_t head = chunk_at(lane, lane.chunks_retired).offset;
    if (lane.ring_tail == CONTENT_RING_SIZE) lane.ring_tail = 0;
    if (lane.ring_tail > head) return CONTENT_RING_SIZE - lane.ring_tail;
    if (lane.ring_tail < head) return head - lane.ring_tail;
    return 0;  // the tail has come round to the head: full
}

WorkReply end_contents(WorkLane& lane, WorkReply reply) {
    lane.current_job->contents_complete = true;
    wake_job_worker(*lane.current_job);
    lane.current_job = nullptr;
    return reply_unlocked(reply);
}

// Space for the current job's next piece, or the reason there is none. Under the lock.
WorkReply next_ring_space(WorkLane& lane, uint64_t remaining, RingSpace* space) {
    for (;;) {
        if (remaining == 0) return end_contents(lane, WORK_DONE);
        if (failed_by(lane.current_job->entry_number)) return reply_unlocked(WORK_FAILED);
        if (lane.current_job->decision == UP_TO_DATE) return end_contents(lane, WORK_UP_TO_DATE);  // dropped
        const size_t free = free_at_tail(lane);
        if (free == 0) {
            if (wait_for_workers(lane)) return reply_unlocked(WORK_DIRECTORY_DUE);
            continue;
        }
        const size_t piece = remaining < CONTENT_PIECE_SIZE ? static_cast<size_t>(remaining) : CONTENT_PIECE_SIZE;
        space->bytes = lane.content_ring + lane.ring_tail;
        space->length = piece < free ? piece : free;
        return reply_unlocked(WORK_RING_SPACE);
    }
}

void free_lanes() {
    for (int i = 0; i < work.lane_count; ++i) {
        free(work.lanes[i]->content_ring);
        free(work.lanes[i]);
        work.lanes[i] = nullptr;
    }
    work.lane_count = 0;
}
}  // namespace

bool start_file_work() {
    if (file_work_active) return true;  // started already (for a shared tree's check)
    work.workers_quit = false;
    // One at a time: each worker gives back the stack that Wine filled for it before the next
    // one is made, so that the filled stacks of all of them are never there at once.
    for (int i = 0; i < FILE_WORKER_COUNT; ++i) {
        HANDLE worker = CreateThread(nullptr, 0, file_worker, reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0,
                                     nullptr);
        if (worker == nullptr) continue;
        workers[worker_count++] = worker;
        lock();
        while (work.workers_ready < worker_count) SleepConditionVariableSRW(&work.main_wakeup, &work.lock, INFINITE, 0);
        unlock();
    }
    if (worker_count == 0) return false;
    file_work_active = true;
    return true;
}

bool open_work_lanes(int count) {
    lock();
    free_lanes();  // of an earlier pass (a shared tree's check, then this tree's)
    unlock();
    if (count > MOST_LANES) count = MOST_LANES;
    WorkLane* made[MOST_LANES] = {};
    for (int i = 0; i < count; ++i) {
        made[i] = static_cast<WorkLane*>(calloc(1, sizeof(WorkLane)));
        if (made[i] == nullptr) return false;  // the process ends
        made[i]->content_ring = static_cast<unsigned char*>(malloc(CONTENT_RING_SIZE));
        if (made[i]->content_ring == nullptr) return false;
        for (FileJob& job : made[i]->jobs) {
            job.lane = made[i];
            job.sequence = -1;
        }
    }
    lock();
    for (int i = 0; i < count; ++i) work.lanes[i] = made[i];
    work.lane_count = count;
    unlock();
    return true;
}

WorkLane& work_lane(int number) { return *work.lanes[number]; }

void run_on_file_workers(void (*task)(int thread), int workers) {
    lock();
    work.worker_task = task;
    work.task_workers = workers;
    work.task_unfinished = worker_count;
    ++work.task_round;
    wake_every_worker();
    unlock();
    task(FILE_WORKER_COUNT);
    lock();
    while (work.task_unfinished > 0) SleepConditionVariableSRW(&work.main_wakeup, &work.lock, INFINITE, 0);
    unlock();
}

WorkReply post_file_job(WorkLane& lane, int entry_number, const wchar_t* path, uint64_t size, uint32_t checksum,
                        bool needs_write) {
    lock();
    give_due_go(lane);
    if (failed_by(entry_number)) return reply_unlocked(WORK_FAILED);
    const long long sequence = lane.jobs_posted;
    // A slot is free once its last job is done and past its directory step.
    while (sequence >= JOB_SLOTS &&
           !(job_at(lane, sequence).done && lane.directory_cursor > sequence - JOB_SLOTS)) {
        if (wait_for_workers(lane)) return reply_unlocked(WORK_DIRECTORY_DUE);
        if (failed_by(entry_number)) return reply_unlocked(WORK_FAILED);
    }
    FileJob& job = job_at(lane, sequence);
    job.sequence = sequence;
    job.entry_number = entry_number;
    copy_wide(job.path, PATH_CAPACITY, path);
    job.size = size;
    job.checksum = checksum;
    job.decision = needs_write ? NEEDS_WRITE : UNDECIDED;
    job.go = GO_WAIT;
    job.first_chunk = lane.chunks_posted;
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
    job.worker = -1;
    job.worker_waiting = false;
    ++lane.jobs_posted;
    lane.current_job = &job;
    wake_idle_worker();
    return reply_unlocked(WORK_DONE);
}

WorkReply request_ring_space(WorkLane& lane, uint64_t remaining, RingSpace* space) {
    lock();
    give_due_go(lane);
    if (advance_directories(lane) && lane.due_job != nullptr) return reply_unlocked(WORK_DIRECTORY_DUE);
    return next_ring_space(lane, remaining, space);
}

WorkReply commit_ring_space(WorkLane& lane, size_t length, uint64_t remaining, RingSpace* space) {
    lock();
    FileJob& job = *lane.current_job;
    ContentChunk& chunk = chunk_at(lane, lane.chunks_posted++);
    chunk.offset = lane.ring_tail;
    chunk.length = length;
    chunk.job = job.sequence;
    chunk.file_offset = job.handed_bytes;
    chunk.state = CHUNK_POSTED;
    chunk.counted = false;
    chunk.released = false;
    job.handed_bytes += length;
    lane.ring_tail += length;
    ++job.chunk_count;
    // A piece is another worker's to write while the job's worker is busy and not writing itself.
    if (job.worker >= 0 && !job.worker_waiting && job.file != nullptr && !job.writing_in_order) {
        wake_idle_worker();
    } else {
        wake_job_worker(job);
    }
    if (advance_directories(lane) && lane.due_job != nullptr) return reply_unlocked(WORK_DIRECTORY_DUE);
    return next_ring_space(lane, remaining, space);
}

const wchar_t* due_directory_path(WorkLane& lane) { return lane.due_job->path; }

void tell_every_lane() {
    for (int i = 0; i < work.lane_count; ++i) WakeAllConditionVariable(&work.lanes[i]->wakeup);
}

void record_entry_failure(int entry_number, UnpackFailureKind kind) {
    lock();
    record_unpack_failure(entry_number, kind, L"", 0);
    tell_every_lane();
    unlock();
}

bool entry_failed_by(int entry_number) {
    lock();
    const bool failed = failed_by(entry_number);
    unlock();
    return failed;
}

void fail_due_job(WorkLane& lane, UnpackFailureKind kind) {
    lock();
    record_unpack_failure(lane.due_job->entry_number, kind, L"", 0);
    tell_every_lane();
    lane.due_job->go = GO_CANCELLED;
    wake_job_worker(*lane.due_job);
    lane.due_job = nullptr;
    ++lane.directory_cursor;
    unlock();
}

WorkReply finish_lane(WorkLane& lane) {
    lock();
    give_due_go(lane);
    if (lane.current_job != nullptr && !lane.current_job->contents_complete) {
        lane.current_job->contents_cut = true;
        lane.current_job->contents_complete = true;
        wake_job_worker(*lane.current_job);
    }
    lane.current_job = nullptr;
    while (!all_done_before(lane, lane.jobs_posted)) {
        if (wait_for_workers(lane)) return reply_unlocked(WORK_DIRECTORY_DUE);
    }
    return reply_unlocked(WORK_DONE);
}

void settle_file_work() {
    if (!file_work_active) return;
    lock();
    work.workers_quit = true;
    wake_every_worker();
    unlock();
    if (worker_count > 0) WaitForMultipleObjects(worker_count, workers, TRUE, INFINITE);
    for (int i = 0; i < worker_count; ++i) CloseHandle(workers[i]);
    worker_count = 0;
    end_close_stage();
    free_lanes();
    file_work_active = false;
}
