/*
 * Copies and appends text in buffers the caller owns; appending finds the end with wcslen, so the
 * destination must already be terminated.
 */
#include "paths/text_buffers.h"

#include <stdlib.h>
#include <wchar.h>

void copy_wide(wchar_t* destination, size_t capacity, const wchar_t* text) {
    if (text == nullptr) abort();
    size_t length = wcslen(text);
    // The 1 is the terminator: with capacity 4096, a text of 4095 units fits and one of 4096
    // aborts.
    if (length + 1 > capacity) abort();
    wmemcpy(destination, text, length + 1);
}

void append_wide(wchar_t* destination, size_t capacity, const wchar_t* text) {
    if (text == nullptr) abort();
    size_t used = wcslen(destination);
    size_t length = wcslen(text);
    if (used + length + 1 > capacity) abort();
    wmemcpy(destination + used, text, length + 1);
}

void append_narrow(wchar_t* destination, size_t capacity, const char* text) {
    if (text == nullptr) abort();
    size_t used = wcslen(destination);
    for (const char* byte = text; *byte != '\0'; ++byte) {
        char one[2] = {*byte, '\0'};
        wchar_t wide[2] = {0, 0};
        if (mbstowcs(wide, one, 2) != 1) abort();
        // Needs room for this unit and the terminator written after it.
        if (used + 2 > capacity) abort();
        destination[used++] = wide[0];
        destination[used] = L'\0';
    }
}
