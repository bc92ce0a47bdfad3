// A child for the cache tests: reports its process id and path, optionally starts a copy of
// itself that outlives it, then waits.
//   ZT_SLEEP_MS       milliseconds to wait before ending (default 0)
//   ZT_GRANDCHILD_MS  when set: first starts a copy of itself (inheriting no handles) that
//                     waits that long, and reports its process id
//   ZT_WAIT_GONE      a path: waits until it no longer exists (120 s at most), before the sleep
// Output lines: "child=<pid>", "self=<path>", "grandchild=<pid>", "gone=yes|no", and last
// "ended=<100 ns units since 1601>" as it ends.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

namespace {
DWORD number_from(const wchar_t* name) {
    wchar_t value[32];
    DWORD length = GetEnvironmentVariableW(name, value, 32);
    return length > 0 && length < 32 ? static_cast<DWORD>(wcstoul(value, nullptr, 10)) : 0;
}

// The copy lives outside its parent's job (which lets it break away) and holds no handle of it.
DWORD start_grandchild(DWORD sleep_ms) {
    wchar_t self[4096], command[4200], sleep_text[32];
    GetModuleFileNameW(nullptr, self, 4096);
    swprintf(command, 4200, L"\"%ls\"", self);
    swprintf(sleep_text, 32, L"%lu", static_cast<unsigned long>(sleep_ms));
    SetEnvironmentVariableW(L"ZT_SLEEP_MS", sleep_text);
    SetEnvironmentVariableW(L"ZT_GRANDCHILD_MS", nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}
}  // namespace

int wmain() {
    DWORD sleep_ms = number_from(L"ZT_SLEEP_MS");
    DWORD grandchild_ms = number_from(L"ZT_GRANDCHILD_MS");
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    printf("child=%lu\nself=%ls\n", static_cast<unsigned long>(GetCurrentProcessId()), self);
    if (grandchild_ms != 0) printf("grandchild=%lu\n", static_cast<unsigned long>(start_grandchild(grandchild_ms)));
    wchar_t awaited[4096];
    DWORD awaited_length = GetEnvironmentVariableW(L"ZT_WAIT_GONE", awaited, 4096);
    if (awaited_length > 0 && awaited_length < 4096) {
        fflush(stdout);
        int waited = 0;
        while (GetFileAttributesW(awaited) != INVALID_FILE_ATTRIBUTES && waited < 120000) {
            Sleep(10);
            waited += 10;
        }
        printf("gone=%s\n", GetFileAttributesW(awaited) == INVALID_FILE_ATTRIBUTES ? "yes" : "no");
    }
    fflush(stdout);
    Sleep(sleep_ms);
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    printf("ended=%llu\n", (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    fflush(stdout);
    return 0;
}
