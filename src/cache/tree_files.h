// The files of this run's tree as the launcher wrote them or found them up to date: what its
// tree record lists. Collected only when the launcher keeps a record: each file with its size,
// times and file ID as the pass saw them on its own handle when it was done with it. The folder
// listings at the end of the pass only confirm them (one listing a folder): a file that is not
// as the pass saw it is left out.
#pragma once
#include <stdint.h>

#include "cache/file_identity.h"

// A file left read-only when its tree was removed: it is no longer matched by its change time,
// which making it read-only, or writable again, changes.
const uint32_t TREE_FILE_LEFT_READ_ONLY = 1;
// A file found not to be a program (no "MZ" at its start) by a removal that stopped before it
// was done: a later removal does not open it again to find out.
const uint32_t TREE_FILE_NOT_PROGRAM = 2;
// The payload's first entry: the program the child runs.
const uint32_t TREE_FILE_MAIN = 4;
const uint32_t TREE_FILE_FLAGS = TREE_FILE_LEFT_READ_ONLY | TREE_FILE_NOT_PROGRAM | TREE_FILE_MAIN;

struct TreeFile {
    wchar_t* name;  // relative to the tree's root, backslash-separated
    uint64_t size;
    uint64_t last_write;   // 100 ns units since 1601
    uint64_t change_time;
    FileIdentity identity;
    uint32_t checksum;     // its entry's stored checksum (the CRC-32 of its contents, 1 for 0)
    uint32_t flags;        // TREE_FILE_ bits
    bool identified;       // confirmed by its folder's listing (or read from a record)
    int order;             // when it was noted
};

// The file named `name` among `files` (sorted by name, letter case ignored, as tree_files gives
// them and records hold them); null when there is none.
const TreeFile* find_tree_file(const TreeFile* files, int count, const wchar_t* name);

// True when the file's facts are those of `file` as recorded (its change time unless the file
// is or was left read-only).
bool matches_tree_file(const FileFacts& facts, const TreeFile& file);

// Starts collecting files below `root` (a prefix of every path noted, without its backslash).
void collect_tree_files(const wchar_t* root);
// A file the launcher has written or found up to date, with its `facts` as the pass saw them
// (null when they could not be had: it is left out) and its entry's stored checksum. Safe on
// any thread.
void note_tree_file(const wchar_t* path, const FileFacts* facts, uint32_t checksum);

// Gives the noted file at `path` the TREE_FILE_ `flag` (after tree_files).
void flag_tree_file(const wchar_t* path, uint32_t flag);
// True when every file noted is in the last tree_files list: none was left out.
bool tree_files_whole();

// The files noted, each name once (the last noted), sorted by name (letter case ignored), with
// the facts noted; those that their folders' listings do not show as noted are left out. The
// list stays valid until the next note.
const TreeFile* tree_files(int* count);
