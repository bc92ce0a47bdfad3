// The hold on a tree in use: its root folder open without delete sharing, so that no remover
// can open it for deletion. Inheritable: the application keeps the tree held while it runs.
#pragma once
#include <stdint.h>

#include "cache/file_identity.h"

// Opens `root` if it exists (once; later calls keep the first hold). True while it is held.
bool hold_tree_root(const wchar_t* root);
bool tree_root_held();
// The held root's file ID and final path (valid while held).
const FileIdentity& held_root();
const wchar_t* held_root_path();
void release_tree_hold();

// The final path of the folder or file open as `handle` into `path` (capacity PATH_CAPACITY).
bool final_path_of(void* handle, wchar_t* path);
// True when two paths name the same place as the file system compares them (letter case ignored).
bool same_final_path(const wchar_t* a, const wchar_t* b);
