// The files of this run's tree as the launcher wrote them or found them up to date: what its
// tree record lists. Collected only when the launcher keeps a record; the file workers note
// the names as they finish them, and the folder listings give their size, time and file ID
// once the pass has ended (one listing a folder instead of a query a file).
#pragma once
#include <stdint.h>

#include "cache/file_identity.h"

struct TreeFile {
    wchar_t* name;  // relative to the tree's root, backslash-separated
    uint64_t size;
    uint64_t last_write;  // 100 ns units since 1601
    FileIdentity identity;
    bool identified;      // size, time and identity are known
    int order;            // when it was noted
};

// Starts collecting files below `root` (a prefix of every path noted, without its backslash).
void collect_tree_files(const wchar_t* root);
// A file the launcher has written or found up to date. Safe on any thread.
void note_tree_file(const wchar_t* path);

// The files noted, each name once, sorted by name (letter case ignored), as their folders'
// listings show them (those no listing shows are left out); `volume` is the root's. The list
// stays valid until the next note.
const TreeFile* tree_files(uint64_t volume, int* count);
