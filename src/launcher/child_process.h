// Starts the first unpacked file as the child, with the launcher's arguments, environment,
// standard handles and current directory, and returns its exit code.
#pragma once

unsigned long launch_child(wchar_t** runtime_argv);
