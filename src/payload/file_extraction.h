// Writes every entry of the payload under the target directory, leaving alone the files that
// already carry the entry's checksum.
#pragma once
#include <stdint.h>

#include "paths/text_buffers.h"
#include "payload/directories.h"

extern wchar_t target_directory[PATH_CAPACITY];
extern wchar_t child_executable_path[PATH_CAPACITY];

// Makes the directories of the job due to write next (after WORK_DIRECTORY_DUE, payload/
// work_queue.h), in stream order; before the first file of the pass is written, once its
// folders exist, the first write is reported (payload/unpack_events.h).
DirectoryStep make_due_directories();

enum ExtractOutcome {
    EXTRACT_DONE,
    EXTRACT_ENTRY_FAILED,   // an entry failed (payload/unpack_failure.h): settle the file work, report it
    EXTRACT_DAMAGED,        // a name without its end
    EXTRACT_PATH_TOO_LONG,  // an entry's path does not fit
    EXTRACT_NO_HOME,        // the directory step found no home directory
};

// Reads entries through the open reader up to the end marker and hands each one that may need
// writing to the file workers (started before, finished after: payload/work_queue.h), taking
// the directory steps the queue asks for. Damaged data met by the reader goes to its reporter;
// every other failure comes back, with the file work still to be settled.
ExtractOutcome extract_payload_files();

// An entry whose file was already checked in this run (under the update lock).
struct KnownEntry {
    const wchar_t* name;
    uint64_t size;
    uint32_t checksum;
    bool up_to_date;  // reported by its check (payload/unpack_events.h)
    bool in_use;      // its check could not open it: it is checked again
};
// Results for the leading entries in payload order; an entry that matches its record by name,
// size and checksum is not checked again.
void set_known_entries(const KnownEntry* entries, int count);
// The index's record of entry `entry_number`; null when there is none.
const KnownEntry* known_entry(int entry_number);
