// A child that outlives console events: it notes each event it receives on standard output
// and keeps running.
//   ZT_SLEEP_MS   milliseconds to run (default 60000)
//   ZT_EXIT_CODE  exit code after that time (default 0)
// Output lines: "pid=N" at start, "event=N" for each console event.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

namespace {
BOOL WINAPI note_event(DWORD event) {
    printf("event=%lu\n", event);
    fflush(stdout);
    return TRUE;
}

DWORD number_from_environment(const wchar_t* name, DWORD fallback) {
    wchar_t text[64];
    DWORD length = GetEnvironmentVariableW(name, text, 64);
    return length > 0 && length < 64 ? wcstoul(text, nullptr, 10) : fallback;
}
}  // namespace

int wmain() {
    SetConsoleCtrlHandler(nullptr, FALSE);  // take Ctrl+C even when started with it ignored
    SetConsoleCtrlHandler(note_event, TRUE);
    printf("pid=%lu\n", GetCurrentProcessId());
    fflush(stdout);
    Sleep(number_from_environment(L"ZT_SLEEP_MS", 60000));
    ExitProcess(number_from_environment(L"ZT_EXIT_CODE", 0));
}
