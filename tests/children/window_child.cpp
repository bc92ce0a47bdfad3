// A GUI program for the progress window's tests: after ZT_WINDOW_AFTER_MS it shows a visible
// top-level window, writes "window=<GetTickCount64>" to standard output and keeps the window
// for ZT_WINDOW_MS (default 500). Without ZT_WINDOW_AFTER_MS it calls no user32 function and
// ends after ZT_SLEEP_MS.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

namespace {
DWORD variable_ms(const wchar_t* name, DWORD fallback) {
    wchar_t text[32];
    DWORD length = GetEnvironmentVariableW(name, text, 32);
    return length > 0 && length < 32 ? static_cast<DWORD>(wcstoul(text, nullptr, 10)) : fallback;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const DWORD after = variable_ms(L"ZT_WINDOW_AFTER_MS", MAXDWORD);
    if (after == MAXDWORD) {
        Sleep(variable_ms(L"ZT_SLEEP_MS", 0));
        return 0;
    }
    Sleep(after);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"ZtWindowChild";
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, L"ZtWindowChild", L"zt window child", WS_POPUP | WS_BORDER, 10, 10, 200, 100,
                                  nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    printf("window=%llu\n", static_cast<unsigned long long>(GetTickCount64()));
    fflush(stdout);
    const ULONGLONG end = GetTickCount64() + variable_ms(L"ZT_WINDOW_MS", 500);
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(5);
    }
    DestroyWindow(window);
    return 0;
}
