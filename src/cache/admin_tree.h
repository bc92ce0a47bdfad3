// A tree only administrators can change, for a launcher that runs elevated: the descriptor its
// folders are made with, the check of an existing tree (its root and every folder in it) before
// anything in it is trusted, and setting aside a tree that fails the check.
#pragma once
#include <windows.h>

// Owner the Administrators group; full control to Administrators and SYSTEM, read and execute to
// everyone else, inherited by folders and files; nothing inherited from the folder above. Built
// on first use, on one thread; null when it cannot be built.
SECURITY_ATTRIBUTES* admin_only_attributes();

// True when the owner is Administrators, SYSTEM or TrustedInstaller and no entry grants any other
// account write, append, add-file, add-subfolder, delete-child, delete, write-permissions or
// take-ownership (a missing or null list of entries grants everything).
bool admin_only_descriptor(PSECURITY_DESCRIPTOR descriptor);

enum TreeTrust { TREE_MISSING, TREE_TRUSTED, TREE_UNTRUSTED };
// The root and every folder below it, each opened without following a link (a folder that is a
// link is untrusted). With `every_folder`, the walk goes on past a failing folder (to measure its cost);
// `folders` counts the folders read.
TreeTrust check_admin_only_tree(const wchar_t* root, bool every_folder = false, int* folders = nullptr);

// An elevated launcher's own folder under the cache base (its records, its locks), whose parent
// others can change: made with the descriptor when missing, set aside and made anew when it fails
// the check, then held open without delete sharing until the launcher ends, so that it cannot be
// swapped for another. False when no such folder can be had.
bool hold_admin_folder(const wchar_t* folder);

// Renames `root` next to itself to `aside` (<root>.untrusted-<time>, PATH_CAPACITY units); nothing
// in it is deleted. False with the system's error code when it stays where it is.
bool set_aside_tree(const wchar_t* root, wchar_t* aside, DWORD* error);
