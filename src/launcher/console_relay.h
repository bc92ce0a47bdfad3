// Console control events while the child runs: the child gets 5000 ms to end, then it is
// terminated; the event always goes on to the next handler.
#pragma once
#include <windows.h>

const DWORD RELAY_GRACE_MS = 5000;

BOOL WINAPI relay_console_event(DWORD event);

// The child's process handle, shared with the relay threads. The main thread publishes it,
// and clears it before closing it; a relay that has read it is done with it before the clear
// returns, and a relay never waits on the main thread's own wait.
void publish_child_process(HANDLE process);
void clear_child_process();

// True once a console close, log-off or shutdown event has come: the session is ending.
bool session_ending();
