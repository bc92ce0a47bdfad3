// A failure a person can see: with --progress, when the GUI launcher's error line reaches no one
// (neither standard output nor standard error is a usable handle), the line is also shown in a
// message box with the product name and an OK button, until it is closed or
// FAILURE_WINDOW_TIMEOUT_MS pass. Above the line, a sentence says what the person can do about
// it. With no display or no interactive desktop it shows nothing and returns at once.
#pragma once

const unsigned FAILURE_WINDOW_TIMEOUT_MS = 60000;

// What went wrong, as a person can act on it (each has its sentence in failure_window.cpp).
enum FailureKind {
    FAILURE_OTHER,
    FAILURE_DAMAGED,    // the launcher's own data: download it again
    FAILURE_DISK_FULL,  // the drive of the unpack folder
    FAILURE_IN_USE,     // `path`, held by another program
    FAILURE_NO_START,   // the program at `path` did not start, for the system's `reason`
};

void show_failure_window(const char* line, FailureKind kind, const wchar_t* path, const char* reason);
