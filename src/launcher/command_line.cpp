/*
 * Builds the child's command line in one static buffer. Every append, plain or quoted, ends in
 * append_command_text, which checks the bound and renews the terminator.
 */
#include "launcher/command_line.h"

#include <stdlib.h>
#include <wchar.h>

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

namespace {
size_t command_line_length = 0;

void append_unit(wchar_t unit) { append_command_text(&unit, 1); }

void append_backslashes(size_t count) {
    for (size_t i = 0; i < count; ++i) append_unit(L'\\');
}
}  // namespace

void clear_child_command_line() {
    command_line_length = 0;
    child_command_line[0] = L'\0';
}

void append_command_text(const wchar_t* text, size_t count) {
    // Compares by subtraction: the length never exceeds the capacity less one, so this cannot
    // wrap, while a sum with a huge count could.
    if (count > CHILD_COMMAND_LINE_CAPACITY - 1 - command_line_length) abort();
    wmemcpy(child_command_line + command_line_length, text, count);
    command_line_length += count;
    child_command_line[command_line_length] = L'\0';
}

void append_quoted_argument(const wchar_t* argument) {
    if (argument[0] == L'\0') {
        // An empty argument would vanish between its blanks.
        append_command_text(L"\"\"", 2);
        return;
    }
    if (wcspbrk(argument, L" \t\n\v\"") == nullptr) {
        append_command_text(argument, wcslen(argument));
        return;
    }
    append_unit(L'"');
    size_t backslashes = 0;
    for (const wchar_t* unit = argument; *unit != L'\0'; ++unit) {
        if (*unit == L'\\') {
            ++backslashes;
        } else if (*unit == L'"') {
            // Backslashes before a double quote are doubled and one more escapes the quote: one
            // backslash becomes 2 * 1 + 1 = 3.
            append_backslashes(2 * backslashes + 1);
            append_unit(L'"');
            backslashes = 0;
        } else {
            append_backslashes(backslashes);
            append_unit(*unit);
            backslashes = 0;
        }
    }
    // Doubled because the closing quote follows: an odd run would escape it and swallow the next
    // argument.
    append_backslashes(2 * backslashes);
    append_unit(L'"');
}
