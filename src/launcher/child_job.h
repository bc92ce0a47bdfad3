// The job object the child runs in: it ends the child with the launcher, however the launcher
// ends, while the child's own children are left outside it.
#pragma once
#include <windows.h>

// Makes the job (not inheritable); null when the system refuses it, and the child then runs
// without one.
HANDLE make_child_job();
