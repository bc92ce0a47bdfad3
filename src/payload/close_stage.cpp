#include "payload/close_stage.h"

#include "paths/trace.h"
#include "payload/thread_stack.h"

namespace {
// Up to sixteen closes in flight: where closing is the slowest part of a start, N files with a
// close of d add about N x d / 16 + d (1152 files at 10 ms: 0.72 s, 94 % of the delay hidden).
// Each thread costs about 0.1 MiB once its unused stack is given back, and milliseconds to start
// (under Wine partly in its server, which every file call waits for), so one thread is made at
// first and another only while files wait to be closed and closes take SLOW_CLOSE_MS or more on
// average: where closes are quick, one or two threads keep up with them all (under Wine on a
// quiet machine a close takes about 0.3 ms, 1 in 40 over 1 ms).
const int CLOSE_THREAD_COUNT = 16;
const double SLOW_CLOSE_MS = 1.0;
const double CLOSE_AVERAGE_WEIGHT = 1.0 / 8;  // of the newest close in the running average

struct PendingClose {
    FileJob* job;
    HANDLE file;
};

// Workers hand files over, close threads take them; all of it under the work lock.
struct CloseStageState {
    CONDITION_VARIABLE wakeup;        // woken by workers: a file to close; by the end
    PendingClose pending[MOST_LANES * JOB_SLOTS];  // at most one for each job in flight: never overflows
    long long posted;                 // written by workers
    long long taken;                  // written by close threads (or the worker that closes itself)
    HANDLE threads[CLOSE_THREAD_COUNT];  // written by whoever made each (null: it could not be made)
    int threads_asked;                // CreateThread calls begun
    int threads_made;                 // CreateThread calls returned
    bool starting;                    // the newest thread has not given back its filled stack yet
    double close_ms;                  // running average of the closes' times
    bool no_more_threads;             // a CreateThread failed: no more are made
    bool quit;                        // written by the end: every job is done
};
CloseStageState closes;  // zero-initialized: CONDITION_VARIABLE_INIT is all zeros

void unlock() { ReleaseSRWLockExclusive(&work.lock); }
void lock() { AcquireSRWLockExclusive(&work.lock); }

void mark_closed(FileJob* job) {
    job->done = true;
    WakeAllConditionVariable(&job->lane->wakeup);
    wake_same_path_waiters();
}

// Closes the pending files on the calling thread: when not even the first close thread could
// be made.
void close_pending_here() {
    while (closes.taken < closes.posted) {
        PendingClose next = closes.pending[closes.taken++ % (MOST_LANES * JOB_SLOTS)];
        unlock();
        CloseHandle(next.file);
        lock();
        mark_closed(next.job);
    }
}

DWORD WINAPI close_thread(void*);

// Makes another close thread unless all are made, one could not be, one is still starting (so
// that no two stacks that Wine filled are there at once) or the stage ends. Under the lock, let
// go around the call.
void make_another_close_thread() {
    if (closes.quit || closes.no_more_threads || closes.starting || closes.threads_asked == CLOSE_THREAD_COUNT) {
        return;
    }
    int n = closes.threads_asked++;
    closes.starting = true;
    unlock();
    HANDLE thread = CreateThread(nullptr, 0, close_thread, nullptr, 0, nullptr);
    lock();
    closes.threads[n] = thread;
    ++closes.threads_made;
    if (thread == nullptr) {
        closes.no_more_threads = true;
        closes.starting = false;
    }
    WakeAllConditionVariable(&work.main_wakeup);  // the end may be waiting for it
}

double milliseconds_between(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Gives back the stack that Wine filled for it, then closes files as they come, and makes another
// thread while closes are slow and files wait. A close's result is not examined.
DWORD WINAPI close_thread(void*) {
    release_unused_stack();
    lock();
    closes.starting = false;
    for (;;) {
        while (closes.taken == closes.posted && !closes.quit) {
            SleepConditionVariableSRW(&closes.wakeup, &work.lock, INFINITE, 0);
        }
        if (closes.taken == closes.posted) break;
        PendingClose next = closes.pending[closes.taken++ % (MOST_LANES * JOB_SLOTS)];
        unlock();
        LARGE_INTEGER from, to;
        QueryPerformanceCounter(&from);
        CloseHandle(next.file);
        QueryPerformanceCounter(&to);
        lock();
        mark_closed(next.job);
        const double ms = milliseconds_between(from, to);
        closes.close_ms += (ms - closes.close_ms) * CLOSE_AVERAGE_WEIGHT;
        // Slow on average and this one slow too: one slow close among quick ones (a busy moment
        // of the machine) makes no thread.
        if (closes.taken < closes.posted && closes.close_ms >= SLOW_CLOSE_MS && ms >= SLOW_CLOSE_MS) {
            make_another_close_thread();
        }
    }
    unlock();
    return 0;
}
}  // namespace

void close_when_possible(FileJob& job, HANDLE file) {
    closes.pending[closes.posted++ % (MOST_LANES * JOB_SLOTS)] = {&job, file};
    WakeConditionVariable(&closes.wakeup);
    if (closes.threads_asked == 0) make_another_close_thread();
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
    trace("closes ended: %d close threads, %.2f ms a close on average at the end", made, closes.close_ms);
    for (int i = 0; i < made; ++i) {
        if (closes.threads[i] == nullptr) continue;
        WaitForSingleObject(closes.threads[i], INFINITE);
        CloseHandle(closes.threads[i]);
        closes.threads[i] = nullptr;
    }
    closes.posted = closes.taken = 0;
    closes.threads_asked = closes.threads_made = 0;
    closes.starting = false;
    closes.close_ms = 0;
    closes.no_more_threads = false;
    closes.quit = false;
}
