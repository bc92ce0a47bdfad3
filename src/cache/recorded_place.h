// What the removal and the reuse of a recorded tree check on a handle before they touch what it
// names: that it is the recorded root, where a file lies, whether it is a program.
#pragma once
#include <windows.h>

#include "cache/tree_record.h"

// `root`\`relative` into `path` (capacity PATH_CAPACITY); `root` alone for an empty `relative`.
bool join_path(wchar_t* path, const wchar_t* root, const wchar_t* relative);

// Whether the object open as `handle` is exactly `root`\`relative` (not reached through a link,
// not moved), or whether that cannot be told.
enum Place { AT_ITS_PLACE, ELSEWHERE, PLACE_UNKNOWN };
Place place_of(HANDLE handle, const wchar_t* root, const wchar_t* relative);

// True when the folder open as `root` is the very one `record` names: a folder and no link, with
// the recorded file ID and final path (given in `root_path`, capacity PATH_CAPACITY).
bool is_recorded_root(HANDLE root, const TreeRecord& record, wchar_t* root_path);

bool named_as_program(const wchar_t* name);  // .exe or .dll
bool starts_with_mz(HANDLE file);            // reads its first two bytes
// Deletion through the handle, when it is closed; FALSE takes the mark back.
bool mark_for_deletion(HANDLE handle, BOOL mark);
