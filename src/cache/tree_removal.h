// Removal of one recorded tree. Deletion never follows a link and never leaves its places: the
// tree is walked by directory listing without entering a reparse point, the root must have the
// recorded final path and file ID, and each file is deleted through a handle on which it has
// been checked against its entry: its identity, and its final path the root's and its name.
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
    const volatile uint64_t* deadline;  // the GetTickCount64 value at which removal stops, between files
    const volatile uint64_t* retry_deadline;  // after which a root in use is not tried again
};

// Takes the tree's update lock without waiting and opens its root for deletion (a tree in use
// fails one of them and is left alone). Then opens every program file of the tree (.exe, .dll,
// or any file that starts with "MZ") for deletion without sharing: if one is refused (running
// or loaded), the whole tree stays. Otherwise it removes the programs, then the other files,
// then the folders that became empty, deepest first. A file added or changed stays, with its
// folders. What is left of the tree's own (a file that may not be deleted, or not reached
// before the deadline) stays in the record, rewritten, for a later run; the record and the
// lock file go when nothing of the tree's own is left. True when the record was removed.
bool remove_recorded_tree(const RemovalRequest& request);
