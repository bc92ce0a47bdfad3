// Optional warm start from an index of the entries attached beside the payload: when every
// indexed file is already up to date, the child starts without the stream being decoded.
#pragma once

// Checks every indexed entry's file (under the update lock). True when all are up to date;
// child_executable_path is then set. Otherwise the results are handed to the extraction, which
// reuses them. Always false in a launcher without an index.
bool indexed_warm_start();
// The same check of the files under `root`, a tree that is only read (nothing is handed on, no
// tree record is noted). True when all are up to date; child_executable_path is then set.
bool shared_tree_up_to_date(const wchar_t* root);

// After indexed_warm_start returned false: the index's entries with their results (null when
// the index was not used), which a step before the extraction may still mark up to date.
struct KnownEntry;
KnownEntry* indexed_results(int* count);
