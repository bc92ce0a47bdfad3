// Expansion of path templates with {NAME} placeholders, such as the directory spec.
#pragma once
#include <stddef.h>

// Expands `pattern` into `output` (capacity in units, terminator included), starting from an
// empty output. False when a literal does not fit, a placeholder is unknown or a system query
// fails; the output then holds what came before. A placeholder value that does not fit, a
// non-digit ZEPRIL_ONEFILE_PARENT or a character that does not widen ends the process.
bool expand_path_template(wchar_t* output, const wchar_t* pattern, size_t capacity);
