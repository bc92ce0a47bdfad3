// A failure a person can see: with --progress, when the GUI launcher's error line reaches no one
// (neither standard output nor standard error is a usable handle), the line is also shown in a
// message box with the product name and an OK button, until it is closed or
// FAILURE_WINDOW_TIMEOUT_MS pass. With no display or no interactive desktop it shows nothing
// and returns at once.
#pragma once

const unsigned FAILURE_WINDOW_TIMEOUT_MS = 60000;

void show_failure_window(const char* line);
