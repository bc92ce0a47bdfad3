// Removal of one recorded tree. Deletion never follows a link: the tree is walked by directory
// listing without entering a reparse point, and each file is deleted through a handle on which
// it has been checked against its entry.
#pragma once
#include <stdint.h>

#include "cache/tree_record.h"

// True when `path` lies below `folder` (both final paths; letter case ignored).
bool path_inside(const wchar_t* path, const wchar_t* folder);

struct RemovalRequest {
    const TreeRecord* record;
    const wchar_t* record_path;
    const TreeFile* entries;   // sorted by name, letter case ignored (as tree_files gives them)
    int entry_count;
    bool identities_known;     // false: the entries are another tree's, checked by name and size
    const wchar_t* const* allowed_places;  // final paths the root must lie below
    int allowed_count;
    const volatile uint64_t* deadline;  // the GetTickCount64 value at which removal stops
};

// Takes the tree's update lock without waiting and opens its root for deletion (a tree in
// use fails one of them and is left alone), removes its .exe and .dll files, then its other
// files, then the folders that became empty, deepest first, then the record and the lock file.
// A file added or changed stays, with its folders. True when the record was removed.
bool remove_recorded_tree(const RemovalRequest& request);
