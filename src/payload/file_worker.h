// The body of one file worker thread: takes the jobs of every lane, and for each checks the
// file, writes it when its lane's decoder says go, checks the written bytes and hands the file to
// the close stage.
#pragma once
#include <windows.h>

// `parameter` is the worker's number (0 .. FILE_WORKER_COUNT - 1), which picks its check buffer.
DWORD WINAPI file_worker(void* parameter);
