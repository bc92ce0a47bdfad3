#include "launcher/failure_window.h"

#include <windows.h>

#include "launcher/progress_display.h"
#include "launcher/window_calls.h"
#include "paths/build_constants.h"
#include "payload/launcher_record.h"
#include "payload/update_lock.h"

namespace {
wchar_t failure_text[16384];

// A handle a line written to it reaches: there, and of a known type.
bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The window station is interactive (a person's desktop, not a service's).
bool interactive_desktop() {
    HWINSTA station = ui.GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (station == nullptr || !ui.GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return false;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

BOOL CALLBACK close_message_box(HWND window, LPARAM) {
    wchar_t name[16];
    if (ui.GetClassNameW(window, name, 16) > 0 && lstrcmpW(name, L"#32770") == 0) {
        ui.PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

// The message box's own loop runs this thread timer: it closes the box.
void CALLBACK end_failure_window(HWND, UINT, UINT_PTR timer, DWORD) {
    ui.KillTimer(nullptr, timer);
    ui.EnumThreadWindows(GetCurrentThreadId(), close_message_box, 0);
}
}  // namespace

void show_failure_window(const char* line) {
    if ((LAUNCHER_OPTIONS & LAUNCHER_OPTION_PROGRESS) == 0 || console_launcher()) return;
    if (usable(GetStdHandle(STD_OUTPUT_HANDLE)) || usable(GetStdHandle(STD_ERROR_HANDLE))) return;
    if (!load_window_calls() || !interactive_desktop()) return;
    if (MultiByteToWideChar(CP_ACP, 0, line, -1, failure_text, sizeof failure_text / sizeof *failure_text) == 0) {
        return;
    }
    // The failure is final (the file work has settled): another launcher need not wait for a person.
    release_update_lock();
    ui.SetTimer(nullptr, 0, FAILURE_WINDOW_TIMEOUT_MS, end_failure_window);
    ui.MessageBoxW(nullptr, failure_text, PRODUCT_NAME, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
