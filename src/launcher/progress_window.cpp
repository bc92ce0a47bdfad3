// The GUI launcher's progress window: a borderless popup with a 1-pixel border, centred on the
// monitor the launcher opens on, with the launcher's icon, the title and a progress bar. It never
// takes focus (no activation, not topmost), is laid out for its own DPI, and is made (hidden,
// during the delay), shown, pumped and destroyed on this thread alone.
#include <windows.h>
#include <commctrl.h>

#include "launcher/progress_display.h"
#include "launcher/window_calls.h"

namespace {
const wchar_t* const PROGRESS_WINDOW_CLASS = L"ZeprilOnefileProgress";
const int ICON_RESOURCE_ID = 1;  // the icon group the packer writes
const DWORD TICK_MS = 100;             // the bar's updates
const DWORD TICK_AFTER_CHILD_MS = 25;  // looking for the child's window
// The window is made this long before the delay passes (loading comctl32 and making it took 35 to
// 80 ms under Wine, up to 300 ms in a new prefix), so that a start that ends sooner calls nothing.
const DWORD PREPARE_AHEAD_MS = 250;
// Layout in pixels at 96 DPI: client area, icon, title and bar.
const int WIDTH = 380, HEIGHT = 76, MARGIN = 16, ICON_SIZE = 32, GAP = 14, TITLE_HEIGHT = 20, BAR_HEIGHT = 14;
const int FONT_POINTS = 9;
const HANDLE PER_MONITOR_AWARE_V2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
const HANDLE PER_MONITOR_AWARE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3));

HWND frame = nullptr;
HWND bar = nullptr;
HFONT font = nullptr;
HICON icon = nullptr;

// Whether the window shows, decided at the delay: while it is made when the delay passes then
// (between its steps), else once it is made and the rest of the delay has passed.
enum Decision { UNDECIDED, SHOW, NO_SHOW };
Decision decision = UNDECIDED;

// False once the window will not show.
bool decide_when_due(bool wait) {
    if (decision == UNDECIDED && (wait || progress_delay_passed())) decision = progress_due() ? SHOW : NO_SHOW;
    return decision != NO_SHOW;
}

LRESULT CALLBACK frame_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return ui.DefWindowProcW(window, message, wparam, lparam);
}

// The work area of the monitor the launcher opens on: the one its starter named (the shell
// passes a monitor in hStdOutput when it gives no standard handles), else the primary one.
RECT work_area() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    HMONITOR named = reinterpret_cast<HMONITOR>(startup.hStdOutput);
    if ((startup.dwFlags & STARTF_USESTDHANDLES) != 0 || named == nullptr || !ui.GetMonitorInfoW(named, &info)) {
        POINT origin = {0, 0};
        ui.GetMonitorInfoW(ui.MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info);
    }
    return info.rcWork;
}

int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

bool make_window() {
    if (ui.SetThreadDpiAwarenessContext != nullptr &&
        ui.SetThreadDpiAwarenessContext(PER_MONITOR_AWARE_V2) == nullptr) {
        ui.SetThreadDpiAwarenessContext(PER_MONITOR_AWARE);
    }
    HMODULE comctl32 = LoadLibraryW(L"comctl32.dll");
    auto init_common_controls = reinterpret_cast<decltype(&InitCommonControlsEx)>(
        reinterpret_cast<void*>(GetProcAddress(comctl32, "InitCommonControlsEx")));
    if (init_common_controls == nullptr || !decide_when_due(false)) return false;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    init_common_controls(&controls);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = frame_procedure;
    window_class.hInstance = instance;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = PROGRESS_WINDOW_CLASS;
    ui.RegisterClassExW(&window_class);
    if (!decide_when_due(false)) return false;

    wchar_t title[512];
    progress_title(title, 512);
    // Made on its monitor first, so that its DPI is that monitor's; sized and placed after.
    const RECT area = work_area();
    const int center_x = (area.left + area.right) / 2, center_y = (area.top + area.bottom) / 2;
    frame = ui.CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, PROGRESS_WINDOW_CLASS, title,
                               WS_POPUP | WS_BORDER, center_x, center_y, 1, 1, nullptr, nullptr, instance, nullptr);
    if (frame == nullptr) return false;
    const UINT dpi = ui.GetDpiForWindow != nullptr ? ui.GetDpiForWindow(frame) : USER_DEFAULT_SCREEN_DPI;
    const int width = scaled(WIDTH, dpi) + 2, height = scaled(HEIGHT, dpi) + 2;  // and the border
    ui.SetWindowPos(frame, nullptr, center_x - width / 2, center_y - height / 2, width, height,
                    SWP_NOZORDER | SWP_NOACTIVATE);

    const int margin = scaled(MARGIN, dpi), icon_size = scaled(ICON_SIZE, dpi);
    const int text_x = margin + icon_size + scaled(GAP, dpi), text_width = scaled(WIDTH, dpi) - text_x - margin;
    const int title_y = margin, bar_y = title_y + scaled(TITLE_HEIGHT, dpi) + scaled(GAP, dpi) / 2;
    HWND picture = ui.CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, margin,
                                      (scaled(HEIGHT, dpi) - icon_size) / 2, icon_size, icon_size, frame, nullptr,
                                      instance, nullptr);
    icon = static_cast<HICON>(ui.LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE_ID), IMAGE_ICON, icon_size,
                                            icon_size, LR_DEFAULTCOLOR));
    if (picture != nullptr && icon != nullptr) ui.SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    HWND label = ui.CreateWindowExW(0, L"STATIC", title, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX |
                                        SS_ENDELLIPSIS, text_x, title_y, text_width, scaled(TITLE_HEIGHT, dpi),
                                    frame, nullptr, instance, nullptr);
    font = ui.CreateFontW(-MulDiv(FONT_POINTS, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    if (label != nullptr && font != nullptr) ui.SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    const bool known = progress_thousandths() >= 0;
    bar = ui.CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | (known ? 0 : PBS_MARQUEE), text_x,
                             bar_y, text_width, scaled(BAR_HEIGHT, dpi), frame, nullptr, instance, nullptr);
    if (bar != nullptr) {
        ui.SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
        if (!known) ui.SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
    }
    return true;
}

struct ChildWindowSearch {
    DWORD process_id;
    bool found;
};

BOOL CALLBACK look_at_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<ChildWindowSearch*>(parameter);
    DWORD owner = 0;
    ui.GetWindowThreadProcessId(window, &owner);
    if (owner != search->process_id || !ui.IsWindowVisible(window)) return TRUE;
    search->found = true;
    return FALSE;
}

// The earliest of: the child's first visible top-level window, its input idle, its end, the cap.
bool child_ready() {
    DWORD process_id = 0;
    ULONGLONG since = 0;
    HANDLE process = progress_child(&process_id, &since);
    if (process == nullptr) return false;
    if (since >= PROGRESS_CHILD_CAP_MS || WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return true;
    if (ui.WaitForInputIdle(process, 0) != WAIT_TIMEOUT) return true;
    ChildWindowSearch search = {process_id, false};
    ui.EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void pump_messages() {
    MSG message;
    while (ui.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ui.TranslateMessage(&message);
        ui.DispatchMessageW(&message);
    }
}
}  // namespace

DWORD WINAPI progress_window_thread(void*) {
    // Made hidden shortly before the delay passes, so that at the delay it only has to be shown.
    if (!progress_wait_until_before_delay(PREPARE_AHEAD_MS)) return 0;
    if (decide_when_due(false) && load_window_calls() && decide_when_due(false) && make_window() &&
        decide_when_due(true)) {
        const int thousandths = progress_thousandths();
        if (bar != nullptr) ui.SendMessageW(bar, PBM_SETPOS, thousandths, 0);
        ui.ShowWindow(frame, SW_SHOWNOACTIVATE);
        ui.UpdateWindow(frame);
        HANDLE end = progress_end_event();
        int shown = thousandths;
        for (;;) {
            pump_messages();
            if (child_ready()) break;
            DWORD tick = progress_child(nullptr, nullptr) != nullptr ? TICK_AFTER_CHILD_MS : TICK_MS;
            if (ui.MsgWaitForMultipleObjects(1, &end, FALSE, tick, QS_ALLINPUT) == WAIT_OBJECT_0) break;
            const int now = progress_thousandths();
            if (bar != nullptr && now != shown) ui.SendMessageW(bar, PBM_SETPOS, now, 0);
            shown = now;
        }
    } else if (frame != nullptr) {
        // Never shown: one look at the queue ends the start-up cursor that making it prolonged
        // (the child's start has a cursor of its own).
        MSG message;
        ui.PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    }
    if (frame != nullptr) ui.DestroyWindow(frame);
    if (font != nullptr) ui.DeleteObject(font);
    if (icon != nullptr) ui.DestroyIcon(icon);
    return 0;
}
