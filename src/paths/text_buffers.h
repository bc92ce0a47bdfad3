// Bounded operations on NUL-terminated UTF-16 buffers. None of them truncates: a text that
// does not fit its buffer ends the process with abort and no message.
#pragma once
#include <stddef.h>

// Units of every path buffer, terminator included (the child's command line has its own size).
const size_t PATH_CAPACITY = 4096;

// Replaces the content of `destination` by `text`.
void copy_wide(wchar_t* destination, size_t capacity, const wchar_t* text);
// Adds `text` after the content of `destination`; a missing text aborts too.
void append_wide(wchar_t* destination, size_t capacity, const wchar_t* text);
// Adds an ASCII text, widening each byte on its own; a byte that does not give exactly one
// UTF-16 unit aborts.
void append_narrow(wchar_t* destination, size_t capacity, const char* text);
