// Watches one start of a --progress launcher on a display (bench/progress_timing.sh): polls every
// millisecond for the first file the pass writes, the launcher's progress window and its bar,
// and the child's first visible window, and prints when each came, in ms after the start:
//   first_write=... window=... bar_1pct=... child_window=... exit=...
// (-1: never seen).
//   progress_watch.exe LAUNCHER FIRST_WRITTEN_FILE
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>

namespace {
struct Search {
    DWORD process_id;
    const wchar_t* class_name;  // null: any visible window
    HWND found;
};

BOOL CALLBACK look_at(HWND window, LPARAM parameter) {
    Search* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    if (search->class_name != nullptr ? (owner != search->process_id || lstrcmpW(name, search->class_name) != 0)
                                      : (owner == search->process_id || lstrcmpW(name, L"ZtWindowChild") != 0)) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND find_window(DWORD process_id, const wchar_t* class_name) {
    Search search = {process_id, class_name, nullptr};
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

double ms_since(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: progress_watch.exe LAUNCHER FIRST_WRITTEN_FILE\n");
        return 2;
    }
    // Keeps Wine's desktop process up, as a desktop always is on Windows.
    HWND keeper = CreateWindowExW(0, L"STATIC", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    wchar_t line[4096];
    _snwprintf(line, 4096, L"\"%ls\"", argv[1]);
    line[4095] = L'\0';
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(argv[1], line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "cannot start the launcher: %lu\n", GetLastError());
        return 2;
    }
    double first_write = -1, window = -1, bar_moved = -1, child_window = -1;
    while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT && ms_since(start, frequency) < 120000) {
        if (first_write < 0 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) {
            first_write = ms_since(start, frequency);
        }
        if (HWND ours = find_window(process.dwProcessId, L"ZeprilOnefileProgress")) {
            if (window < 0) window = ms_since(start, frequency);
            HWND bar = FindWindowExW(ours, nullptr, L"msctls_progress32", nullptr);
            DWORD_PTR position = 0;
            if (bar_moved < 0 && bar != nullptr &&
                SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 200, &position) != 0 && position >= 10) {
                bar_moved = ms_since(start, frequency);
            }
        }
        if (child_window < 0 && find_window(process.dwProcessId, nullptr) != nullptr) {
            child_window = ms_since(start, frequency);
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("first_write=%.1f window=%.1f bar_1pct=%.1f child_window=%.1f exit=%lu\n", first_write, window, bar_moved,
           child_window, code);
    DestroyWindow(keeper);
    return 0;
}
