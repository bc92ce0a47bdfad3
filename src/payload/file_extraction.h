// Writes every entry of the payload under the target directory, leaving alone the files that
// already carry the entry's checksum: one engine for a payload of one frame or of several. Its
// decoders (one for each frame at once, as the processors allow) each take the next frame, read
// the entries whose headers lie in it and hand them through a lane of their own to the one pool
// of file workers (payload/work_queue.h). An entry that runs on past its frame's end is decoded
// on by the same decoder into the frames that follow until it ends, so that every file is
// handed over in order by one lane; the decoder of such a following frame decodes that lead and
// drops it. With the index, a frame that starts no entry to write is not decoded.
#pragma once
#include <stdint.h>

#include "paths/text_buffers.h"

extern wchar_t target_directory[PATH_CAPACITY];
extern wchar_t child_executable_path[PATH_CAPACITY];

// The path of entry `name` under target_directory into `path` (PATH_CAPACITY units); false
// when it does not fit.
bool compose_entry_path(wchar_t* path, const wchar_t* name);

// Decodes the payload's entry stream, `length` bytes at `stream` (after the magic), or its frames
// when their table is loaded (payload/payload_frames.h), and writes what is not up to date on the
// file workers (started before, settled after: payload/work_queue.h); child_executable_path is
// set from the first entry. Returns once every decoder has ended, the first failure recorded
// (payload/unpack_failure.h); false when there is no memory to start.
bool extract_payload_files(const unsigned char* stream, uint64_t length);
// Ends the decoders' threads and frees them with their windows (after the child has started:
// their lanes are finished when extract_payload_files returns). Does nothing when there are none.
void end_decoders();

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
