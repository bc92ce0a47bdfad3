// The child's command line, built from empty with one bound for every append.
#pragma once
#include <stddef.h>

const size_t CHILD_COMMAND_LINE_CAPACITY = 32769;  // 32768 characters and the terminator

extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

void clear_child_command_line();
// Appends `count` units; a line that would pass 32768 characters aborts.
void append_command_text(const wchar_t* text, size_t count);
// Appends one argument so that the system's splitting rules give it back unchanged: quoted
// when it holds a blank, tab, line feed, vertical tab or double quote; an empty one as "".
void append_quoted_argument(const wchar_t* argument);
