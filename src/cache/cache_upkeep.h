// Keeping the cache bounded, for a launcher built with --remove-old-versions or
// --remove-run-folder (without either, every call does nothing): the record and hold of this
// run's tree, and the removal of trees recorded by earlier runs. Removal never delays the
// child's start, never prints and never changes the exit code: a tree that cannot be removed
// stays.
#pragma once

// Once the target directory is fixed: which folder is this run's tree (the first folder of the
// directory spec that holds a per-run placeholder, else the target directory).
void prepare_cache_upkeep();
// Right after the update lock: the hold of a tree that exists already.
void hold_existing_tree();
// Before the first file of a pass that writes, once its folders exist (on the thread that
// makes them): the hold, and the record marked incomplete.
void tree_pass_writes();
// After the pass, under the update lock: the record, complete, when the pass wrote.
void tree_pass_ended();
// Once the child has started: removal of earlier runs' trees, beside the child.
void start_cache_upkeep();
// Once the child has ended: the hold is let go, removal gets a time limit, and this run's own
// per-run tree goes unless the run ends on a console close, log-off or shutdown event.
void finish_cache_upkeep();
