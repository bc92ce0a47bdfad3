#include "payload/file_worker.h"

#include <stdint.h>

#include "payload/file_checksum.h"
#include "payload/thread_stack.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue_state.h"

namespace {
// The helpers below are called with the work lock held; they let go of it only around calls
// to the system and the CRC-32.
void unlock() { ReleaseSRWLockExclusive(&work_lock); }
void lock() { AcquireSRWLockExclusive(&work_lock); }
void wait_for_main() { SleepConditionVariableSRW(&worker_wakeup, &work_lock, INFINITE, 0); }
void tell_main() { WakeAllConditionVariable(&main_wakeup); }

bool same_path(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;  // the file system ignores case
}

// An earlier job on the same file that is not finished yet. A slot that holds another
// sequence has been reused, so its earlier job is finished.
bool earlier_job_on_same_path(const FileJob& job) {
    long long first = job.sequence > JOB_SLOTS ? job.sequence - JOB_SLOTS + 1 : 0;
    for (long long sequence = first; sequence < job.sequence; ++sequence) {
        const FileJob& earlier = job_at(sequence);
        if (earlier.sequence == sequence && !earlier.done && same_path(earlier.path, job.path)) return true;
    }
    return false;
}

void retire_released_chunks() {
    while (chunks_retired < chunks_posted && chunk_at(chunks_retired).released) ++chunks_retired;
}

// Waits for the main thread's go and opens the file for writing; null when the job is
// cancelled or the open failed (recorded).
HANDLE open_when_told(FileJob& job) {
    while (job.go == GO_WAIT) wait_for_main();
    if (job.go != GO_WRITE) return nullptr;
    unlock();
    HANDLE file = CreateFileW(job.path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    lock();
    if (file != INVALID_HANDLE_VALUE) return file;
    record_unpack_failure(job.entry_number, FAILED_OPEN, job.path, 0);
    tell_main();
    return nullptr;
}

// Takes every piece of the job as the main thread hands it over: written when there is a file,
// dropped otherwise. Returns the CRC-32 of the bytes written; false in `whole` after a failed write.
uint32_t move_pieces(FileJob& job, HANDLE file, bool& whole) {
    uint32_t crc = 0;
    whole = true;
    for (long long next = job.first_chunk;;) {
        while (next == job.first_chunk + job.chunk_count && !job.contents_complete) wait_for_main();
        if (next == job.first_chunk + job.chunk_count) return crc;
        ContentChunk& chunk = chunk_at(next++);
        if (file != nullptr && whole) {
            const unsigned char* bytes = content_ring + chunk.offset;
            unlock();
            DWORD written;
            bool ok = WriteFile(file, bytes, static_cast<DWORD>(chunk.length), &written, nullptr);
            DWORD error = ok ? 0 : GetLastError();
            if (ok) crc = crc32_of_bytes(crc, bytes, chunk.length);
            lock();
            if (!ok) {
                record_unpack_failure(job.entry_number, FAILED_WRITE, job.path, error);
                whole = false;
            }
        }
        chunk.released = true;
        retire_released_chunks();
        tell_main();
    }
}

void work_on(FileJob& job, unsigned char* buffer) {
    // The later of two entries for one file waits until the earlier one is finished.
    while (earlier_job_on_same_path(job)) wait_for_main();
    if (job.decision == UNDECIDED) {
        unlock();
        bool up_to_date = file_is_up_to_date(job.path, job.size, job.checksum, buffer);
        lock();
        job.decision = up_to_date ? UP_TO_DATE : NEEDS_WRITE;
        tell_main();
    }
    HANDLE file = job.decision == NEEDS_WRITE ? open_when_told(job) : nullptr;
    bool whole;
    uint32_t crc = move_pieces(job, file, whole);
    if (file != nullptr) {
        unlock();
        CloseHandle(file);
        lock();
        if (whole && !job.contents_cut && (crc == 0 ? 1 : crc) != job.checksum) {
            record_unpack_failure(job.entry_number, FAILED_WRITTEN_CHECKSUM, job.path, 0);
        }
    }
    job.done = true;
    tell_main();
    WakeAllConditionVariable(&worker_wakeup);  // a later job on the same file may go on
}
}  // namespace

DWORD WINAPI file_worker(void* parameter) {
    const int thread = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
    unsigned char* buffer = check_buffer(thread);
    long long rounds_done = 0;
    release_unused_stack();
    lock();
    ++workers_ready;
    tell_main();
    for (;;) {
        while (jobs_taken == jobs_posted && rounds_done == task_round && !workers_quit) wait_for_main();
        if (rounds_done != task_round) {
            rounds_done = task_round;
            unlock();
            worker_task(thread);
            lock();
            if (--task_unfinished == 0) tell_main();
            continue;
        }
        if (jobs_taken == jobs_posted) break;
        work_on(job_at(jobs_taken++), buffer);
    }
    unlock();
    return 0;
}
