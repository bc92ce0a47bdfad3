// The check of a tree against its complete record by folder listings alone: one listing a
// folder, no file opened.
#pragma once

#include "cache/tree_record.h"

// The first recorded file found otherwise (null when none is named) and the fact that differs.
struct TreeDifference {
    const wchar_t* name;
    const char* fact;
};

// True when every file of `record` is in the tree at `root` (the record's root, held) with its
// recorded size, last-write and change times and file ID; otherwise `difference` says why not.
// Files the tree holds beyond the record do not count. With `folder_entries` (one per recorded
// file), each file's is the number of entries its folder's listing held.
bool tree_matches_record(const TreeRecord& record, const wchar_t* root, TreeDifference* difference,
                         int* folder_entries = nullptr);
