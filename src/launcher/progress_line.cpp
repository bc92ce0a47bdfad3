// The console launcher's progress line on standard error (a console: start_progress checked),
// for example "Unpacking Holvanterra Bot 2.5.36:  55 % (130 of 236 MB)", cut to the console's
// width less one so that it never wraps, rewritten in place and erased when it ends.
#include <windows.h>
#include <stdint.h>
#include <wchar.h>

#include "launcher/progress_display.h"
#include "paths/build_constants.h"

namespace {
const DWORD LINE_UPDATE_MS = 100;
const int LINE_CAPACITY = 1024;
const uint64_t BYTES_PER_MB = 1000000;

wchar_t line[LINE_CAPACITY];

int console_width(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return 80;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// "\r" and the line as it stands, cut to `width` - 1 characters; returns the characters after "\r".
int compose_line(int width) {
    line[0] = L'\r';
    int length = 1 + progress_title(line + 1, LINE_CAPACITY - 1);
    const uint64_t written = static_cast<uint64_t>(unpack_written_bytes) / BYTES_PER_MB;
    const int thousandths = progress_thousandths();
    int added = thousandths < 0
                    ? _snwprintf(line + length, LINE_CAPACITY - length, L": %llu MB",
                                 static_cast<unsigned long long>(written))
                    : _snwprintf(line + length, LINE_CAPACITY - length, L": %3d %% (%llu of %llu MB)",
                                 thousandths / 10, static_cast<unsigned long long>(written),
                                 static_cast<unsigned long long>(PROGRESS_TOTAL_BYTES / BYTES_PER_MB));
    if (added > 0 && added < LINE_CAPACITY - length) length += added;
    int shown = length - 1;
    if (shown > width - 1) shown = width - 1 > 0 ? width - 1 : 0;
    return shown;
}

void write_console(HANDLE console, const wchar_t* text, int length) {
    DWORD written;
    WriteConsoleW(console, text, static_cast<DWORD>(length), &written, nullptr);
}
}  // namespace

DWORD WINAPI progress_line_thread(void*) {
    if (!progress_due()) return 0;
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    int longest = 0;
    do {
        const int shown = compose_line(console_width(console));
        write_console(console, line, shown + 1);
        if (shown > longest) longest = shown;
    } while (!progress_ending(LINE_UPDATE_MS));
    // Erased: "\r", blanks over the longest line written, "\r".
    line[0] = L'\r';
    for (int i = 1; i <= longest; ++i) line[i] = L' ';
    line[longest + 1] = L'\r';
    write_console(console, line, longest + 2);
    return 0;
}
