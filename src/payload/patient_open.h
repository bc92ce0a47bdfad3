// Opens that wait out another program's brief hold on a file: a real-time scanner or a backup
// tool may have a file open without sharing for a moment.
#pragma once
#include <windows.h>

// How long a refused open is tried again, in all.
const DWORD IN_USE_WAIT_MS = 2000;

// CreateFileW, tried again while it fails with a sharing violation, for about IN_USE_WAIT_MS
// in all. INVALID_HANDLE_VALUE with the last try's error (ERROR_SHARING_VIOLATION when another
// program held the file throughout).
HANDLE open_patiently(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
