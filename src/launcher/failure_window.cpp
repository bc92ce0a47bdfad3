#include "launcher/failure_window.h"

#include <windows.h>

#include <wchar.h>

#include "launcher/progress_display.h"
#include "launcher/window_calls.h"
#include "paths/build_constants.h"
#include "paths/text_buffers.h"
#include "payload/file_extraction.h"
#include "payload/launcher_record.h"
#include "payload/update_lock.h"

namespace {
// The sentence above the line, by kind: "%ls" is the subject (the launcher's own path, the unpack
// folder, the file, the program, or the product name), then the system's reason where there is one.
const struct {
    FailureKind kind;
    const wchar_t* sentence;
} FAILURE_SENTENCES[] = {
    {FAILURE_DAMAGED, L"The file %ls is damaged. Download it again, then start the new copy."},
    {FAILURE_DISK_FULL, L"The drive is full: the folder %ls could not be written. Free some space on that drive, "
                        L"then start the program again."},
    {FAILURE_IN_USE, L"The file %ls is in use by another program, so it could not be replaced. Close that program, "
                     L"then start this one again."},
    {FAILURE_NO_START, L"The program %ls could not be started: %ls"},
    {FAILURE_OTHER, L"%ls could not be started. The details below may help its publisher."},
};

wchar_t failure_text[16384];
wchar_t own_path[PATH_CAPACITY];
wchar_t wide_reason[1024];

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

// What the sentence names; a kind whose subject is missing becomes FAILURE_OTHER.
const wchar_t* failure_subject(FailureKind& kind, const wchar_t* path) {
    if (kind == FAILURE_DAMAGED) {
        const DWORD length = GetModuleFileNameW(nullptr, own_path, PATH_CAPACITY);
        if (length > 0 && length < PATH_CAPACITY) return own_path;
    } else if (kind == FAILURE_DISK_FULL) {
        return target_directory;
    } else if (kind != FAILURE_OTHER && path != nullptr && path[0] != L'\0') {
        return path;
    }
    kind = FAILURE_OTHER;
    return PRODUCT_NAME;
}

const wchar_t* failure_sentence(FailureKind kind) {
    for (const auto& known : FAILURE_SENTENCES) {
        if (known.kind == kind) return known.sentence;
    }
    return L"%ls";
}

// The system's reason, its "%1" (left in by the line's message) filled with the file's name.
void take_reason(const char* reason, const wchar_t* path) {
    wchar_t text[1024];
    wide_reason[0] = L'\0';
    if (reason == nullptr || MultiByteToWideChar(CP_ACP, 0, reason, -1, text, 1024) == 0) return;
    const wchar_t* name = path != nullptr ? path : L"";
    for (const wchar_t* at = name; *at != L'\0'; ++at) {
        if (*at == L'\\') name = at + 1;
    }
    const wchar_t* insert = wcsstr(text, L"%1");
    if (insert == nullptr) {
        copy_wide(wide_reason, 1024, text);
        return;
    }
    const size_t before = static_cast<size_t>(insert - text);
    _snwprintf(wide_reason, 1023, L"%.*ls%ls%ls", static_cast<int>(before), text, name, insert + 2);
    wide_reason[1023] = L'\0';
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

void show_failure_window(const char* line, FailureKind kind, const wchar_t* path, const char* reason) {
    if ((LAUNCHER_OPTIONS & LAUNCHER_OPTION_PROGRESS) == 0 || console_launcher()) return;
    if (usable(GetStdHandle(STD_OUTPUT_HANDLE)) || usable(GetStdHandle(STD_ERROR_HANDLE))) return;
    if (!load_window_calls() || !interactive_desktop()) return;
    const wchar_t* subject = failure_subject(kind, path);
    take_reason(reason, path);
    const int capacity = sizeof failure_text / sizeof *failure_text;
    int length = _snwprintf(failure_text, capacity - 3, failure_sentence(kind), subject, wide_reason);
    if (length < 0 || length > capacity - 3) length = capacity - 3;
    lstrcpyW(failure_text + length, L"\n\n");
    if (MultiByteToWideChar(CP_ACP, 0, line, -1, failure_text + length + 2, capacity - length - 2) == 0) return;
    // The failure is final (the file work has settled): another launcher need not wait for a person.
    release_update_lock();
    ui.SetTimer(nullptr, 0, FAILURE_WINDOW_TIMEOUT_MS, end_failure_window);
    ui.MessageBoxW(nullptr, failure_text, PRODUCT_NAME, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
