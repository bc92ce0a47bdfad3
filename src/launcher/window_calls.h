// The user32, gdi32 and comctl32 functions of the progress and failure windows, resolved at run
// time by the thread that shows one: the launcher imports none of these libraries, and a run
// that shows nothing loads and calls none of them.
#pragma once
#include <windows.h>

#define ZEPRIL_USER32_CALLS(X)                                                                                     \
    X(RegisterClassExW) X(CreateWindowExW) X(DestroyWindow) X(DefWindowProcW) X(ShowWindow) X(UpdateWindow)       \
    X(SetWindowPos) X(SendMessageW) X(PostMessageW) X(PeekMessageW) X(TranslateMessage) X(DispatchMessageW)       \
    X(MsgWaitForMultipleObjects) X(LoadImageW) X(DestroyIcon) X(EnumWindows) X(EnumThreadWindows)                 \
    X(GetWindowThreadProcessId) X(IsWindowVisible) X(GetClassNameW) X(WaitForInputIdle) X(MonitorFromPoint)       \
    X(GetMonitorInfoW) X(MessageBoxW) X(SetTimer) X(KillTimer) X(GetProcessWindowStation)                        \
    X(GetUserObjectInformationW)
#define ZEPRIL_GDI32_CALLS(X) X(CreateFontW) X(DeleteObject)

struct WindowCalls {
#define ZEPRIL_WINDOW_CALL_FIELD(name) decltype(&::name) name;
    ZEPRIL_USER32_CALLS(ZEPRIL_WINDOW_CALL_FIELD)
    // Windows 10's, null where the system has none.
    HANDLE(WINAPI* SetThreadDpiAwarenessContext)(HANDLE context);
    UINT(WINAPI* GetDpiForWindow)(HWND window);
    ZEPRIL_GDI32_CALLS(ZEPRIL_WINDOW_CALL_FIELD)
#undef ZEPRIL_WINDOW_CALL_FIELD
};

extern WindowCalls ui;

// Loads user32 and gdi32 and fills `ui`; false when a library or a required function is missing.
bool load_window_calls();
