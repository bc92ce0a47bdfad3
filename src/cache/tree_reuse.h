// The unchanged files of an old version's recorded tree taken into this run's tree
// (--reuse-old-versions): moved there, not decoded and written anew.
#pragma once
#include <stdint.h>

#include "cache/tree_record.h"
#include "payload/file_extraction.h"

struct ReuseRequest {
    const TreeRecord* record;  // the old tree's: complete, whole, with its files' checksums
    const wchar_t* record_path;
    const wchar_t* const* allowed_places;  // final paths the old root must lie below
    int allowed_count;
    const wchar_t* target;        // where the entries' files go (this run's tree, held)
    const wchar_t* final_target;  // its final path
    uint64_t volume;        // of this run's tree
    KnownEntry* entries;    // the index's, in payload order; those up to date need nothing
    int entry_count;
};

enum ReuseOutcome {
    REUSE_NOT_HELD,     // its update lock or its root could not be had without waiting
    REUSE_LEFT_ALONE,   // held, but not as recorded, in use, elsewhere, or nothing to take
    REUSE_TAKEN,        // its record marked not whole, files moved
};

// Takes the old tree's update lock and opens its root for deletion (a tree in use fails one of
// them). The tree is left alone unless its root lies in an allowed place on this tree's volume,
// it lists exactly as recorded, and every program of it opens for deletion without sharing
// (none runs); its files stay open from that check to their moves. Then its record is marked not
// whole, and every entry still to write whose name (letter case ignored), size and checksum are an
// old file's is moved into `target` through the handle it was checked on (never replacing a
// file), found at its new place, noted for this tree's record and marked up to date. Returns the
// number of files moved in `moved`.
ReuseOutcome reuse_recorded_tree(const ReuseRequest& request, int* moved);
