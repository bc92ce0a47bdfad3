// The folders of an old version's recorded tree and which of them an update moves whole: one
// rename for all the files below it, instead of one a file.
#pragma once

#include "cache/tree_record.h"
#include "payload/file_extraction.h"

struct OldFolder {
    const wchar_t* name;  // the first file's name below it, of which `length` units name the folder
    int length;
    int first, end;       // the record's files below it: in the record's order they lie together
    int parent;           // its index among the folders, -1 in the root
    bool as_named;        // every recorded and new name below it spells it alike
    bool in_new;          // the new version has files below it
    bool nothing_else;    // its listing held its recorded files and folders, nothing more
    int taken;            // files below it that move with it
    bool whole;           // moved as one
};

struct OldFolders {
    OldFolder* folders;  // parents before the folders below them
    int count;
    int* entry_of;       // per recorded file: the entry it becomes (same name, size and checksum), or -1
    bool* exactly;       // per recorded file: its entry's name has the same letter case
    bool* rewritten;     // per recorded file: an entry of exactly its name, another content, is written over it
    int* whole_of;       // per recorded file: the folder moved whole that holds it, or -1
};

// Plans the moves from `record`'s tree: which recorded file becomes which entry still to write,
// and which folders move whole. A folder moves whole when the new version has it, with the same
// letter case, and every folder below it too; its listing (in `folder_entries`, per recorded
// file as tree_matches_record gives them) held nothing beyond the record; `exists` says `target`
// has no folder of that name yet; and a file of it moves. False when out of memory.
bool plan_old_folders(const TreeRecord& record, const KnownEntry* entries, int entry_count, const int* folder_entries,
                      bool (*exists)(const wchar_t* name, int length), OldFolders* plan);
void free_old_folders(OldFolders* plan);
