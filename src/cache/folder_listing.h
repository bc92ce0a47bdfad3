// One folder's entries with their IDs, sizes and times, from one listing of the open folder
// (no open per file): what the tree records are made from and checked against.
#pragma once
#include <windows.h>
#include <stddef.h>

#include "cache/file_identity.h"

struct ListedEntry {
    const wchar_t* name;  // not terminated
    size_t units;
    FileFacts facts;      // the identity's volume is left 0: a listing does not give it
};

// Calls `visit` for every entry of `folder` (opened with FILE_LIST_DIRECTORY) but "." and "..",
// until it returns false. False when the listing failed or `visit` stopped it. One listing at a
// time in the process (its buffer is shared).
bool list_open_folder(HANDLE folder, bool (*visit)(const ListedEntry& entry, void* context), void* context);
