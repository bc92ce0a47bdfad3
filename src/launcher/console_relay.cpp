#include "launcher/console_relay.h"

#include "launcher/progress_display.h"

namespace {
HANDLE child_process_handle = nullptr;
// Held shared by relays from reading the slot to their last call on the handle; held
// exclusively by the main thread only to write the slot.
SRWLOCK child_process_lock = SRWLOCK_INIT;
volatile LONG session_end_seen = 0;
}  // namespace

bool session_ending() { return session_end_seen != 0; }

void publish_child_process(HANDLE process) {
    AcquireSRWLockExclusive(&child_process_lock);
    child_process_handle = process;
    ReleaseSRWLockExclusive(&child_process_lock);
}

void clear_child_process() {
    AcquireSRWLockExclusive(&child_process_lock);
    child_process_handle = nullptr;
    ReleaseSRWLockExclusive(&child_process_lock);
}

BOOL WINAPI relay_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            InterlockedExchange(&session_end_seen, 1);
            break;
        default:
            return FALSE;
    }
    end_progress();  // the console line is erased before the child's own reaction shows
    AcquireSRWLockShared(&child_process_lock);
    HANDLE process = child_process_handle;
    if (process != nullptr && WaitForSingleObject(process, RELAY_GRACE_MS) != WAIT_OBJECT_0) {
        TerminateProcess(process, 0);
    }
    ReleaseSRWLockShared(&child_process_lock);
    return FALSE;
}
