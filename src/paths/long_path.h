// Paths past MAX_PATH: the system takes them in the \\?\ form, which it passes on unparsed.
#pragma once

// `path` (full and normalized, as GetFullPathNameW gives it) in the \\?\ form into `out`
// (capacity PATH_CAPACITY): C:\x as \\?\C:\x, \\server\share\x as \\?\UNC\server\share\x; a
// path in that form already, or one of any other form, as it is. False when it does not fit.
bool extended_path(const wchar_t* path, wchar_t* out);
