// The console launcher's progress line on standard error (a console: start_progress checked),
// for example "Unpacking Holvanterra Bot 2.5.36:  55 % (130 of 236 MB)", fitted to the console's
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
const wchar_t ELLIPSIS = L'\u2026';

wchar_t line[LINE_CAPACITY];

int console_width(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return 80;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// The line being composed: "\r", then what fits.
struct LineText {
    int length;  // after the "\r"
    int room;    // characters the console takes
};

void add_text(LineText& text, const wchar_t* part, int count) {
    for (int i = 0; i < count && 1 + text.length < LINE_CAPACITY; ++i) line[1 + text.length++] = part[i];
}

// `part`, or when it is longer than `room` its start and "…" in `room` characters (a pair of
// surrogates is never split).
void add_shortened(LineText& text, const wchar_t* part, int room) {
    const int length = static_cast<int>(wcslen(part));
    if (length <= room) {
        add_text(text, part, length);
        return;
    }
    int kept = room - 1;
    if (kept > 0 && IS_HIGH_SURROGATE(part[kept - 1])) --kept;
    add_text(text, part, kept);
    add_text(text, &ELLIPSIS, 1);
}

// "Unpacking <product> <version>" and `figure` in `room` characters, or false: the product name
// shortened first (down to "…"), then the version (down to one character and "…").
bool compose_title(LineText& text, const wchar_t* figure, int figure_length) {
    const int word = static_cast<int>(wcslen(UNPACKING_WORD)), version = static_cast<int>(wcslen(VERSION_TEXT));
    const int fixed = word + 2 + figure_length;  // and the blanks after the word and the product name
    const int product_room = text.room - fixed - version;
    const int version_room = text.room - fixed - 1;
    if (product_room < 1 && version_room < 2) return false;
    add_text(text, UNPACKING_WORD, word);
    add_text(text, L" ", 1);
    if (product_room >= 1) {
        add_shortened(text, PRODUCT_NAME, product_room);
        add_text(text, L" ", 1);
        add_text(text, VERSION_TEXT, version);
    } else {
        add_text(text, &ELLIPSIS, 1);
        add_text(text, L" ", 1);
        add_shortened(text, VERSION_TEXT, version_room);
    }
    add_text(text, figure, figure_length);
    return true;
}

// "\r" and the line for a console `width` wide, at most `width` - 1 characters so that it never
// wraps; returns the characters after "\r". The figure stays: when the title does not fit, it
// is shortened, then the megabytes go, then the title; the percentage shows down to 12 columns.
int compose_line(int width) {
    uint64_t done, total;
    progress_bytes(&done, &total);
    const int thousandths = progress_thousandths();
    wchar_t megabytes[64], percentage[16];
    int megabytes_length = 0;
    int percentage_length = 0;
    if (thousandths < 0) {
        megabytes_length =
            _snwprintf(megabytes, 64, L": %llu MB", static_cast<unsigned long long>(done / BYTES_PER_MB));
    } else {
        megabytes_length = _snwprintf(megabytes, 64, L": %3d %% (%llu of %llu MB)", thousandths / 10,
                                      static_cast<unsigned long long>(done / BYTES_PER_MB),
                                      static_cast<unsigned long long>(total / BYTES_PER_MB));
        percentage_length = _snwprintf(percentage, 16, L": %3d %%", thousandths / 10);
    }
    line[0] = L'\r';
    LineText text = {0, width - 1 > 0 ? width - 1 : 0};
    if (compose_title(text, megabytes, megabytes_length)) return text.length;
    const wchar_t* figure = percentage_length > 0 ? percentage : megabytes;
    const int figure_length = percentage_length > 0 ? percentage_length : megabytes_length;
    if (compose_title(text, figure, figure_length)) return text.length;
    // "Unpacking" itself shortened, then the figure alone (cut if it must be).
    if (text.room - figure_length >= 2) {
        add_shortened(text, UNPACKING_WORD, text.room - figure_length);
        add_text(text, figure, figure_length);
        return text.length;
    }
    add_text(text, figure + 1, figure_length - 1 < text.room ? figure_length - 1 : text.room);
    return text.length;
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
