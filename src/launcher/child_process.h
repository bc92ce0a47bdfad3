// Starts the first unpacked file as the child, with the launcher's arguments, environment,
// standard handles and current directory, in a job that ends it with the launcher.
#pragma once

void start_child(wchar_t** runtime_argv);
// Waits for the started child's end and returns its exit code.
unsigned long wait_for_child();
// Both: starts the child and returns its exit code.
unsigned long launch_child(wchar_t** runtime_argv);
