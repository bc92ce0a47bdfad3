// Closes written files on threads of their own. A real-time scanner examines a written file when
// its handle is closed, so a close can take milliseconds; the file workers hand each finished
// file over here and go on, so that writing and decoding never wait for a close. A job stays
// not done until its close has returned: failure order, slot reuse and the wait of a later
// job on the same file all see a file as finished only once it is closed.
#pragma once
#include <windows.h>

#include "payload/work_queue_state.h"

// Under the work lock, by the job's worker once every piece is written and counted: hands the
// job's open file over; its close marks the job done. The first call makes the first close
// thread and close threads make the others (the main thread never makes one), so a start that
// writes nothing makes none. Returns with the lock held.
void close_when_possible(FileJob& job, HANDLE file);

// Once every job is done (so every close has returned), with the work lock released: ends the
// close threads, after any that is still being made. Does nothing when none was made.
void end_close_stage();
