#include "payload/file_worker.h"

#include <stdint.h>

#include "payload/close_stage.h"
#include "payload/directories.h"
#include "payload/file_checksum.h"
#include "payload/patient_open.h"
#include "payload/payload_format.h"
#include "payload/thread_stack.h"
#include "payload/unpack_events.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue_state.h"

namespace {
// The helpers below are called with the work lock held; they let go of it only around calls
// to the system and the CRC-32.
void unlock() { ReleaseSRWLockExclusive(&work.lock); }
void lock() { AcquireSRWLockExclusive(&work.lock); }
// Sleeps until an event of the job (its worker's wakeup).
void wait_on(FileJob& job) {
    job.worker_waiting = true;
    SleepConditionVariableSRW(&work.worker_wakeups[job.worker], &work.lock, INFINITE, 0);
    job.worker_waiting = false;
}
void tell_lane(WorkLane& lane) { WakeAllConditionVariable(&lane.wakeup); }
// A failure: every lane may have to stop.
void tell_every_lane() {
    for (int i = 0; i < work.lane_count; ++i) tell_lane(*work.lanes[i]);
}

bool same_path(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;  // the file system ignores case
}

// A job of an earlier entry on the same file, in any lane, that is not finished yet. A slot
// that holds another sequence than its lane's posted ones is free.
bool earlier_job_on_same_path(const FileJob& job) {
    for (int i = 0; i < work.lane_count; ++i) {
        WorkLane& lane = *work.lanes[i];
        const long long first = lane.jobs_posted > JOB_SLOTS ? lane.jobs_posted - JOB_SLOTS : 0;
        for (long long sequence = first; sequence < lane.jobs_posted; ++sequence) {
            const FileJob& other = job_at(lane, sequence);
            if (other.sequence == sequence && other.entry_number < job.entry_number && !other.done &&
                same_path(other.path, job.path)) {
                return true;
            }
        }
    }
    return false;
}

void retire_released_chunks(WorkLane& lane) {
    while (lane.chunks_retired < lane.chunks_posted && chunk_at(lane, lane.chunks_retired).released) {
        ++lane.chunks_retired;
    }
}

// Of the lanes' next untaken jobs, one whose contents are all handed over (its worker waits for
// no decoder), else the earliest in the stream; null when there is none.
FileJob* job_to_take() {
    FileJob* chosen = nullptr;
    for (int i = 0; i < work.lane_count; ++i) {
        WorkLane& lane = *work.lanes[i];
        if (lane.jobs_taken == lane.jobs_posted) continue;
        FileJob& job = job_at(lane, lane.jobs_taken);
        if (chosen == nullptr || job.contents_complete > chosen->contents_complete ||
            (job.contents_complete == chosen->contents_complete && job.entry_number < chosen->entry_number)) {
            chosen = &job;
        }
    }
    return chosen;
}

// Waits for the main thread's go and opens the file for writing; null when the job is
// cancelled or the open failed (recorded).
HANDLE open_when_told(FileJob& job) {
    while (job.go == GO_WAIT) wait_on(job);
    if (job.go != GO_WRITE) return nullptr;
    unlock();
    // Read-attributes access too, for the facts of the written file.
    HANDLE file = open_patiently(job.path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE, CREATE_ALWAYS, 0);
    const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    lock();
    if (file != INVALID_HANDLE_VALUE) return file;
    record_unpack_failure(job.entry_number, error == ERROR_SHARING_VIOLATION ? FAILED_IN_USE : FAILED_OPEN, job.path,
                          error);
    tell_every_lane();
    return nullptr;
}

// Frees a piece's ring bytes once it is both written (or dropped) and counted in the CRC-32.
void release_if_finished(WorkLane& lane, ContentChunk& chunk) {
    if (chunk.released || chunk.state != CHUNK_WRITTEN || !chunk.counted) return;
    chunk.released = true;
    FileJob& job = job_at(lane, chunk.job);
    ++job.chunks_released;
    retire_released_chunks(lane);
    tell_lane(lane);
    wake_job_worker(job);  // it may be waiting for its pieces
}

// Writes a piece at its file offset (the job's file is open until all its pieces are released):
// by the job's worker at the file's position while no other worker has written a piece of it
// (with an offset, Wine makes one more request of its server after each write), else at the
// offset. The first failed write of the entry is recorded; no piece of the entry is written after it.
void write_piece(FileJob& job, ContentChunk& chunk, bool by_jobs_worker) {
    chunk.state = CHUNK_WRITING;
    if (!by_jobs_worker) job.helped = true;
    const bool in_order = by_jobs_worker && !job.helped && chunk.file_offset == job.written_in_order;
    job.writing_in_order = in_order;
    HANDLE file = job.file;
    const unsigned char* bytes = job.lane->content_ring + chunk.offset;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(chunk.file_offset);
    at.OffsetHigh = static_cast<DWORD>(chunk.file_offset >> 32);
    unlock();
    DWORD written;
    bool ok = WriteFile(file, bytes, static_cast<DWORD>(chunk.length), &written, in_order ? nullptr : &at);
    DWORD error = ok ? 0 : GetLastError();
    if (ok) count_written_bytes(written);  // all the progress display reads
    lock();
    if (in_order) {
        job.writing_in_order = false;
        job.written_in_order += ok ? written : 0;
        if (job.chunk_count - job.chunks_released > 1) wake_idle_worker();  // its other pieces may be helped with now
    }
    if (!ok) {
        record_unpack_failure(job.entry_number, FAILED_WRITE, job.path, error);
        job.write_failed = true;
        tell_every_lane();
    }
    chunk.state = CHUNK_WRITTEN;
    release_if_finished(*job.lane, chunk);
}

// A piece that an idle worker may write: of a job whose file is open and has not failed, and
// whose worker is not writing at the file's position.
ContentChunk* piece_to_help_with(FileJob** of) {
    for (int i = 0; i < work.lane_count; ++i) {
        WorkLane& lane = *work.lanes[i];
        for (long long sequence = lane.chunks_retired; sequence < lane.chunks_posted; ++sequence) {
            ContentChunk& chunk = chunk_at(lane, sequence);
            if (chunk.state != CHUNK_POSTED) continue;
            FileJob& job = job_at(lane, chunk.job);
            if (job.file != nullptr && !job.write_failed && !job.writing_in_order) {
                *of = &job;
                return &chunk;
            }
        }
    }
    return nullptr;
}

// Takes every piece of the job in order as the main thread hands it over: writes it unless an
// idle worker has taken it (or drops it when there is no file or a write failed) and counts it
// in the CRC-32, which it returns. Returns once every piece is released.
uint32_t move_pieces(FileJob& job) {
    WorkLane& lane = *job.lane;
    uint32_t crc = 0;
    for (long long next = job.first_chunk;;) {
        while (next == job.first_chunk + job.chunk_count && !job.contents_complete) wait_on(job);
        if (next == job.first_chunk + job.chunk_count) break;
        ContentChunk& chunk = chunk_at(lane, next++);
        if (chunk.state == CHUNK_POSTED) {
            if (job.file != nullptr && !job.write_failed) {
                write_piece(job, chunk, true);
            } else {
                chunk.state = CHUNK_WRITTEN;
            }
        }
        if (job.file != nullptr) {
            const unsigned char* bytes = lane.content_ring + chunk.offset;  // kept until released
            unlock();
            crc = crc32_of_bytes(crc, bytes, chunk.length);
            lock();
        }
        chunk.counted = true;
        release_if_finished(lane, chunk);
    }
    while (job.chunks_released < job.chunk_count) wait_on(job);  // pieces other workers write
    return crc;
}

// Tells who listens that the pass is done with the job's file, open as `file`. Lets go of the
// lock around the call.
void report_finished(const FileJob& job, HANDLE file, bool written) {
    const FinishedFile finished = {job.entry_number, job.path, file, job.size, job.checksum, written};
    unlock();
    unpack_file_finished(finished);
    lock();
}

// Checks the job's file; one found up to date is reported and closed here.
JobDecision check_job(FileJob& job, unsigned char* buffer) {
    if (folder_made_by_this_run(job.path)) return NEEDS_WRITE;
    unlock();
    HANDLE checked = nullptr;
    const FileCheck check = check_file(job.path, job.size, job.checksum, buffer, &checked);
    lock();
    if (check == FILE_DIFFERS) return NEEDS_WRITE;
    if (check == FILE_IN_USE) {
        record_unpack_failure(job.entry_number, FAILED_IN_USE, job.path, 0);
        tell_every_lane();
        return UP_TO_DATE;  // nothing is written: the failure ends the pass
    }
    report_finished(job, checked, false);
    unlock();
    CloseHandle(checked);
    lock();
    return UP_TO_DATE;
}

void work_on(FileJob& job, unsigned char* buffer) {
    // The later of two entries for one file waits until the earlier one is finished.
    while (earlier_job_on_same_path(job)) {
        ++work.same_path_waiting;
        SleepConditionVariableSRW(&work.worker_wakeups[job.worker], &work.lock, INFINITE, 0);
        --work.same_path_waiting;
    }
    if (job.decision == UNDECIDED) {
        job.decision = check_job(job, buffer);
        tell_lane(*job.lane);
    }
    HANDLE file = job.decision == NEEDS_WRITE ? open_when_told(job) : nullptr;
    job.file = file;
    uint32_t crc = move_pieces(job);
    if (file != nullptr) {
        job.file = nullptr;
        if (!job.write_failed && !job.contents_cut) {
            if (stored_checksum(crc) != job.checksum) {
                record_unpack_failure(job.entry_number, FAILED_WRITTEN_CHECKSUM, job.path, 0);
                tell_every_lane();
            } else {
                report_finished(job, file, true);  // after its last write, before its close
            }
        }
        close_when_possible(job, file);  // done once the file is closed
        return;
    }
    job.done = true;
    tell_lane(*job.lane);
    wake_same_path_waiters();
}
}  // namespace

DWORD WINAPI file_worker(void* parameter) {
    const int thread = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
    unsigned char* buffer = check_buffer(thread);
    long long rounds_done = 0;
    release_unused_stack();
    lock();
    ++work.workers_ready;
    WakeAllConditionVariable(&work.main_wakeup);
    for (;;) {
        ContentChunk* help = nullptr;
        FileJob* helped = nullptr;
        FileJob* next = nullptr;
        while ((next = job_to_take()) == nullptr && rounds_done == work.task_round && !work.workers_quit &&
               (help = piece_to_help_with(&helped)) == nullptr) {
            ++work.idle_waiting;
            SleepConditionVariableSRW(&work.idle_wakeup, &work.lock, INFINITE, 0);
            --work.idle_waiting;
        }
        if (help != nullptr) {
            write_piece(*helped, *help, false);
            continue;
        }
        if (rounds_done != work.task_round) {
            rounds_done = work.task_round;
            unlock();
            if (thread < work.task_workers) work.worker_task(thread);
            lock();
            if (--work.task_unfinished == 0) WakeAllConditionVariable(&work.main_wakeup);
            continue;
        }
        if (next == nullptr) break;
        ++next->lane->jobs_taken;
        next->worker = thread;
        work_on(*next, buffer);
    }
    unlock();
    return 0;
}
