// The files of this run's tree as the launcher wrote them or found them up to date: what its
// tree record lists. Collected only when the launcher keeps a record; the file workers note
// them as they finish them.
#pragma once
#include <windows.h>
#include <stdint.h>

struct TreeFile {
    wchar_t* name;  // relative to the tree's root, backslash-separated
    uint64_t size;
    FILETIME last_write;
    uint32_t volume;   // the file ID: volume serial number and file index
    uint64_t file_index;
    bool identified;   // size, time and ID are known
    int order;         // when it was noted
};

// Starts collecting files below `root` (a prefix of every path noted, without its backslash).
void collect_tree_files(const wchar_t* root);
// A file the launcher has written through `file` (still open): its last-write time is set to
// now and its identity read on that handle. Safe on any thread.
void note_written_file(const wchar_t* path, HANDLE file);
// A file found up to date; its identity is read when the record is written.
void note_found_file(const wchar_t* path);

// The files noted, each name once (the last note wins), all identified that can be; the list
// stays valid until the next note.
const TreeFile* tree_files(int* count);
