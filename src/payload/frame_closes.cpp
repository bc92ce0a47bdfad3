#include "payload/frame_closes.h"

#include "paths/trace.h"
#include "payload/thread_stack.h"

namespace {
const int CLOSER_COUNT = 16;
const int QUEUE_SLOTS = 256;
const double SLOW_CLOSE_MS = 1.0;
const double CLOSE_AVERAGE_WEIGHT = 1.0 / 8;  // of the newest close in the running average

// All of it under the lock.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE wakeup = CONDITION_VARIABLE_INIT;  // a file to close, or the end
CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;    // a slot freed, or a thread made
HANDLE queue[QUEUE_SLOTS];
long long posted = 0;
long long taken = 0;
HANDLE closers[CLOSER_COUNT];
int closers_made = 0;
bool making = false;  // a CreateThread call has not returned yet
bool no_more = false;  // a CreateThread failed: no more are made
bool quit = false;
double close_ms = 0;

void take_lock() { AcquireSRWLockExclusive(&lock); }
void drop_lock() { ReleaseSRWLockExclusive(&lock); }

DWORD WINAPI closer(void*);

// Called with `making` set and the lock released.
void make_closer() {
    HANDLE thread = CreateThread(nullptr, 0, closer, nullptr, 0, nullptr);
    take_lock();
    if (thread != nullptr) {
        closers[closers_made++] = thread;
    } else {
        no_more = true;
    }
    making = false;
    WakeAllConditionVariable(&room);
    drop_lock();
}

DWORD WINAPI closer(void*) {
    release_unused_stack();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    take_lock();
    for (;;) {
        while (taken == posted && !quit) SleepConditionVariableSRW(&wakeup, &lock, INFINITE, 0);
        if (taken == posted) break;
        HANDLE file = queue[taken++ % QUEUE_SLOTS];
        WakeAllConditionVariable(&room);
        drop_lock();
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        CloseHandle(file);
        QueryPerformanceCounter(&after);
        take_lock();
        const double ms = 1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart;
        close_ms += (ms - close_ms) * CLOSE_AVERAGE_WEIGHT;
        // Slow on average and this one slow too: one slow close among quick ones makes no thread.
        const bool slow = close_ms >= SLOW_CLOSE_MS && ms >= SLOW_CLOSE_MS;
        if (posted - taken >= 2 && slow && closers_made < CLOSER_COUNT && !making && !no_more && !quit) {
            making = true;
            drop_lock();
            make_closer();
            take_lock();
        }
    }
    drop_lock();
    return 0;
}
}  // namespace

void close_written_file(HANDLE file) {
    take_lock();
    while (posted - taken == QUEUE_SLOTS) SleepConditionVariableSRW(&room, &lock, INFINITE, 0);
    queue[posted++ % QUEUE_SLOTS] = file;
    WakeAllConditionVariable(&wakeup);
    const bool first = closers_made == 0 && !making && !no_more;
    if (first) making = true;
    drop_lock();
    if (first) make_closer();
    take_lock();
    // Without any close thread the files are closed here.
    while (closers_made == 0 && no_more && taken < posted) {
        HANDLE next = queue[taken++ % QUEUE_SLOTS];
        drop_lock();
        CloseHandle(next);
        take_lock();
    }
    drop_lock();
}

void finish_written_closes() {
    take_lock();
    quit = true;
    WakeAllConditionVariable(&wakeup);
    while (making) SleepConditionVariableSRW(&room, &lock, INFINITE, 0);
    const int count = closers_made;
    drop_lock();
    trace("closes ended: %d close threads, %.2f ms a close on average at the end", count, close_ms);
    if (count > 0) WaitForMultipleObjects(static_cast<DWORD>(count), closers, TRUE, INFINITE);
    for (int i = 0; i < count; ++i) CloseHandle(closers[i]);
}
