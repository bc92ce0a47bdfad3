// Keeping the cache bounded, for a launcher built with --remove-old-versions or
// --remove-run-folder, and the warm start by identity of --identity-warm-start (without any of
// them, every call does nothing): the record and hold of this run's tree, the removal of trees
// recorded by earlier runs, and the check of the tree against its record. Removal never delays the
// child's start, never prints and never changes the exit code: a tree that cannot be removed
// stays.
#pragma once
#include <stdint.h>

// Once the target directory is fixed: which folder is this run's tree (the first folder of the
// directory spec that holds a per-run placeholder, else the target directory).
void prepare_cache_upkeep();
// Right after the update lock: the hold of a tree that exists already.
void hold_existing_tree();
// For a launcher packed requireAdministrator, right after the hold: folders are made from now on
// with the descriptor of a tree only administrators can change, and an existing tree that fails
// that check is set aside (renamed next to itself), so that the pass unpacks it anew.
void secure_existing_tree();
// Under the update lock, once the tree is held: true when the tree's whole record is this
// payload's and every file it lists is as recorded by its folder's listing. The child's path is
// then set; nothing needs to be read or decoded.
bool identity_warm_start();
// With --reuse-old-versions, after the index's check found files to write and before the pass:
// the unchanged files of the newest old version's tree that can be had are moved into this tree
// and marked up to date in the index's results (cache/tree_reuse.h). Returns how many.
int reuse_old_tree();
// Before the first file of a pass that writes, once its folders exist (on the thread that
// makes them): the hold, and the record marked incomplete.
void tree_pass_writes();
// A file of this pass's tree that the pass is done with (written, or found up to date), open as
// `file`, with its entry's stored checksum: its facts are taken from that handle now; the record
// lists it as they are. Any thread.
void tree_file_finished(const wchar_t* path, void* file, uint32_t checksum);
// After the pass, under the update lock: the record, complete, when the pass wrote (and whole,
// for the warm start by identity, after any pass).
void tree_pass_ended();
// Once the child has started: removal of earlier runs' trees, beside the child.
void start_cache_upkeep();
// Once the child has ended: the hold is let go, removal gets a time limit, and this run's own
// per-run tree goes unless the run ends on a console close, log-off or shutdown event.
void finish_cache_upkeep();
