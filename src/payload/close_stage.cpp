#include "payload/close_stage.h"

#include "payload/thread_stack.h"

namespace {
// Sixteen closes in flight: where closing is the slowest part of a start, N files with a close
// of d add about N x d / 16 + d (1152 files at 10 ms: 0.72 s, 94 % of the delay hidden). Each
// thread costs about 0.1 MiB once its unused stack is given back.
const int CLOSE_THREAD_COUNT = 16;

struct PendingClose {
    long long job;  // the job's sequence
    HANDLE file;
};

// Workers hand files over, close threads take them; all of it under the work lock.
struct CloseStageState {
    CONDITION_VARIABLE wakeup;        // woken by workers: a file to close; by the end
    PendingClose pending[JOB_SLOTS];  // at most one for each job in flight, so it never overflows
    long long posted;                 // written by workers
    long long taken;                  // written by close threads (or the worker that closes itself)
    HANDLE threads[CLOSE_THREAD_COUNT];  // written by whoever made each (null: it could not be made)
    int threads_asked;                // CreateThread calls begun
    int threads_made;                 // CreateThread calls returned
    bool no_more_threads;             // a CreateThread failed: the chain stops there
    bool quit;                        // written by the end: every job is done
};
CloseStageState closes;  // zero-initialized: CONDITION_VARIABLE_INIT is all zeros

void unlock() { ReleaseSRWLockExclusive(&work.lock); }
void lock() { AcquireSRWLockExclusive(&work.lock); }

void mark_closed(long long sequence) {
    job_at(sequence).done = true;
    WakeAllConditionVariable(&work.main_wakeup);
    WakeAllConditionVariable(&work.worker_wakeup);  // a later job on the same file may go on
}

// Closes the pending files on the calling thread: when not even the first close thread could
// be made.
void close_pending_here() {
    while (closes.taken < closes.posted) {
        PendingClose next = closes.pending[closes.taken++ % JOB_SLOTS];
        unlock();
        CloseHandle(next.file);
        lock();
        mark_closed(next.job);
    }
}

DWORD WINAPI close_thread(void*);

// Makes the next close thread unless all are made, one could not be or the stage ends. Under
// the lock, let go around the call.
void make_next_close_thread() {
    if (closes.quit || closes.no_more_threads || closes.threads_asked == CLOSE_THREAD_COUNT) return;
    int n = closes.threads_asked++;
    unlock();
    HANDLE thread = CreateThread(nullptr, 0, close_thread, nullptr, 0, nullptr);
    lock();
    closes.threads[n] = thread;
    ++closes.threads_made;
    if (thread == nullptr) closes.no_more_threads = true;
    WakeAllConditionVariable(&work.main_wakeup);  // the end may be waiting for it
}

// Gives back the stack that Wine filled for it before it makes the next thread, so that no two
// filled stacks are there at once; then closes files as they come. A close's result is not
// examined.
DWORD WINAPI close_thread(void*) {
    release_unused_stack();
    lock();
    make_next_close_thread();
    for (;;) {
        while (closes.taken == closes.posted && !closes.quit) {
            SleepConditionVariableSRW(&closes.wakeup, &work.lock, INFINITE, 0);
        }
        if (closes.taken == closes.posted) break;
        PendingClose next = closes.pending[closes.taken++ % JOB_SLOTS];
        unlock();
        CloseHandle(next.file);
        lock();
        mark_closed(next.job);
    }
    unlock();
    return 0;
}
}  // namespace

void close_when_possible(FileJob& job, HANDLE file) {
    closes.pending[closes.posted++ % JOB_SLOTS] = {job.sequence, file};
    WakeConditionVariable(&closes.wakeup);
    if (closes.threads_asked == 0) make_next_close_thread();
    if (closes.threads_made > 0 && closes.threads[0] == nullptr) close_pending_here();
}

void end_close_stage() {
    lock();
    closes.quit = true;
    WakeAllConditionVariable(&closes.wakeup);
    while (closes.threads_made < closes.threads_asked) {
        SleepConditionVariableSRW(&work.main_wakeup, &work.lock, INFINITE, 0);
    }
    int made = closes.threads_made;
    unlock();
    for (int i = 0; i < made; ++i) {
        if (closes.threads[i] == nullptr) continue;
        WaitForSingleObject(closes.threads[i], INFINITE);
        CloseHandle(closes.threads[i]);
        closes.threads[i] = nullptr;
    }
    closes.posted = closes.taken = 0;
    closes.threads_asked = closes.threads_made = 0;
    closes.no_more_threads = false;
    closes.quit = false;
}
