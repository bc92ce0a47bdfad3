// The progress display of a launcher built with --progress: on a pass that writes, a thread of
// its own shows the unpack's progress once the delay has passed (a window for the GUI launcher,
// a line on the console for the console launcher) and ends it by itself. It only reads the
// decoded-bytes counter that the decoding adds to; it never steers the unpack, and nothing
// waits for it longer than PROGRESS_END_WAIT_MS. Without the option every call does nothing.
#pragma once
#include <windows.h>

#include <stdint.h>

const DWORD PROGRESS_END_WAIT_MS = 1000;  // the longest wait for the display to end
const DWORD PROGRESS_CHILD_CAP_MS = 5000;  // the window is gone this long after the child started

// The launcher's own image is of the console subsystem (--console).
bool console_launcher();

// At the first file of a pass that writes (main thread): makes the display's thread, unless the
// launcher was started hidden or minimised (GUI) or standard error is no console (console).
void start_progress();
// Right before the child is created: the console line goes (erased before the child can write).
void progress_child_starting();
// Right after the child was created: a window not shown yet never shows, and a shown one goes
// now when the child is a console program; otherwise it ends when the child is ready.
void progress_child_started(HANDLE process, DWORD process_id);
// Ends the display and waits for its thread (bounded): before an error line, on a console event
// and before the launcher ends. Any thread may call it, more than once.
void end_progress();

// The text both displays start with: "Unpacking <product name> <version text>".
const wchar_t* const UNPACKING_WORD = L"Unpacking";
int progress_title(wchar_t* text, int capacity);

// For the display threads. progress_due waits out what is left of the delay (counted from the
// first write): true when the display shows, that is the unpack still runs, has decoded less than
// 80 % of what the pass decodes and no end was asked for. progress_ending waits up to `ms` for an
// end; true once one was asked for. progress_bytes: the bytes decoded and those the pass decodes
// in all (0 when not known); progress_thousandths: the one of the other, -1 when not known.
void progress_bytes(uint64_t* done, uint64_t* total);
bool progress_due();
// The delay has passed, or an end was asked for: progress_due would not wait.
bool progress_delay_passed();
// Waits until `ahead_ms` before the delay passes; false when an end was asked for first.
bool progress_wait_until_before_delay(DWORD ahead_ms);
bool progress_ending(DWORD ms);
HANDLE progress_end_event();
int progress_thousandths();
// The started child's handle (null before) and id, and how long ago it started (either may be null).
HANDLE progress_child(DWORD* process_id, ULONGLONG* since_ms);

DWORD WINAPI progress_window_thread(void*);
DWORD WINAPI progress_line_thread(void*);
