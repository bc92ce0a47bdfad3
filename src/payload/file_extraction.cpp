#include "payload/file_extraction.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/text_buffers.h"
#include "payload/directories.h"
#include "payload/entry_header.h"
#include "payload/payload_entry.h"
#include "payload/payload_reader.h"
#include "payload/unpack_events.h"
#include "payload/work_queue.h"

wchar_t target_directory[PATH_CAPACITY];
wchar_t child_executable_path[PATH_CAPACITY];

namespace {
PayloadEntry entry;
wchar_t entry_path[PATH_CAPACITY];
const KnownEntry* known_entries = nullptr;
int known_entry_count = 0;
int entry_number = 0;

enum NameRead { NAME_READ, NAME_END_MARKER, NAME_DAMAGED };

// Reads the name one unit at a time. A name that reaches the buffer's end without its
// terminator is damaged data.
NameRead read_entry_name() {
    for (int i = 0; i < ENTRY_NAME_CAPACITY; ++i) {
        unsigned char unit_bytes[ENTRY_NAME_UNIT_BYTES];
        payload_read_exact(unit_bytes, sizeof unit_bytes);
        uint16_t unit = static_cast<uint16_t>(read_le(unit_bytes, ENTRY_NAME_UNIT_BYTES));
        entry.name[i] = static_cast<wchar_t>(unit);
        if (unit == 0) return i > 0 ? NAME_READ : NAME_END_MARKER;
    }
    return NAME_DAMAGED;
}

void read_entry_fields() {
    unsigned char bytes[ENTRY_FIELDS_BYTES];
    payload_read_exact(bytes, sizeof bytes);
    EntryFields fields = decode_entry_fields(bytes);
    entry.size = fields.size;
    entry.checksum = fields.checksum;
}

// False when the path does not fit.
bool build_entry_path() {
    if (wcslen(target_directory) + 1 + wcslen(entry.name) + 1 > PATH_CAPACITY) return false;
    copy_wide(entry_path, PATH_CAPACITY, target_directory);
    append_wide(entry_path, PATH_CAPACITY, L"\\");
    append_wide(entry_path, PATH_CAPACITY, entry.name);
    return true;
}

// The result of the index check for this entry, when its record matches: 1 up to date,
// 0 not; -1 when there is none and the worker checks the file.
int known_result() {
    if (entry_number >= known_entry_count) return -1;
    const KnownEntry& known = known_entries[entry_number];
    if (known.size != entry.size || known.checksum != entry.checksum || wcscmp(known.name, entry.name) != 0 ||
        known.in_use) {
        return -1;
    }
    return known.up_to_date ? 1 : 0;
}

// EXTRACT_DONE when the entry is handed over and the stream goes on.
ExtractOutcome post_entry(bool needs_write) {
    WorkReply reply;
    while ((reply = post_file_job(entry_number, entry_path, entry.size, entry.checksum, needs_write)) ==
           WORK_DIRECTORY_DUE) {
        if (make_due_directories() == DIRECTORIES_NO_HOME) return EXTRACT_NO_HOME;
    }
    return reply == WORK_FAILED ? EXTRACT_ENTRY_FAILED : EXTRACT_DONE;
}

// Decodes the entry's contents straight into the ring space that the queue grants, piece by
// piece, or drops them once the entry is known to be up to date. EXTRACT_DONE when the stream
// goes on.
ExtractOutcome hand_over_contents() {
    uint64_t remaining = entry.size;
    RingSpace space;
    WorkReply reply = request_ring_space(remaining, &space);
    for (;;) {
        if (reply == WORK_DIRECTORY_DUE) {
            if (make_due_directories() == DIRECTORIES_NO_HOME) return EXTRACT_NO_HOME;
            reply = request_ring_space(remaining, &space);
        } else if (reply == WORK_RING_SPACE) {
            size_t piece = payload_read_some(space.bytes, space.length);
            remaining -= piece;
            reply = commit_ring_space(piece, remaining, &space);
        } else {
            break;
        }
    }
    if (reply == WORK_FAILED) return EXTRACT_ENTRY_FAILED;
    payload_skip_exact(remaining);  // the rest of an entry that is up to date
    return EXTRACT_DONE;
}
}  // namespace

DirectoryStep make_due_directories() {
    static bool first = true;
    if (create_parent_directories(due_directory_path()) == DIRECTORIES_NO_HOME) return DIRECTORIES_NO_HOME;
    if (first) unpack_first_write();  // before the first file of the pass is written
    first = false;
    return DIRECTORIES_MADE;
}

ExtractOutcome extract_payload_files() {
    for (;;) {
        const NameRead name = read_entry_name();
        if (name == NAME_END_MARKER) return EXTRACT_DONE;
        if (name == NAME_DAMAGED) return EXTRACT_DAMAGED;
        if (!build_entry_path()) return EXTRACT_PATH_TOO_LONG;
        if (child_executable_path[0] == L'\0') copy_wide(child_executable_path, PATH_CAPACITY, entry_path);
        read_entry_fields();
        int known = known_result();
        if (known == 1) {
            payload_skip_exact(entry.size);
        } else {
            ExtractOutcome outcome = post_entry(known == 0);
            if (outcome == EXTRACT_DONE) outcome = hand_over_contents();
            if (outcome != EXTRACT_DONE) return outcome;
        }
        ++entry_number;
    }
}

const KnownEntry* known_entry(int number) { return number < known_entry_count ? &known_entries[number] : nullptr; }

void set_known_entries(const KnownEntry* entries, int count) {
    known_entries = entries;
    known_entry_count = count;
}
