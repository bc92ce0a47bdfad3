// The trees a launcher may start from: a shared tree an administrator filled, the directory spec's
// own, and the fallback directory spec's when the directory spec's folder cannot be made.
// Whichever is used is the target directory for everything after: lock, tree, records, child.
#pragma once

// Before anything else, with a shared directory spec: true when it names a tree only
// administrators can change whose files are all up to date, checked from the index without
// anything opened for writing; the tree is then held and the child's path is in it. Otherwise
// the run's time and token values it took are dropped, so that the next target takes its own.
bool start_from_shared_tree();
// Fixes target_directory: the directory spec's, or with a fallback directory spec the
// fallback's when the directory spec's folder cannot be made for a reason of access or media
// (access denied, write protection, no medium or drive, a file where the folder goes).
void fix_target_directory();
// The directory spec the target comes from: the first one, or the fallback once it is taken. The
// records of a tree name it, and a per-run folder is found by it.
const wchar_t* target_directory_spec();
// True when `folder` did not exist before fix_target_directory made it (or a folder above it).
bool made_by_this_run(const wchar_t* folder);
