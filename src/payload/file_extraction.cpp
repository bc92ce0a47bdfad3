#include "payload/file_extraction.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/tree_files.h"
#include "paths/text_buffers.h"
#include "payload/payload_entry.h"
#include "payload/payload_reader.h"
#include "payload/work_queue.h"

wchar_t target_directory[4096];
wchar_t child_executable_path[4096];

namespace {
const size_t PATH_CAPACITY = 4096;

PayloadEntry entry;
wchar_t entry_path[PATH_CAPACITY];
const KnownEntry* known_entries = nullptr;
int known_entry_count = 0;
int entry_number = 0;

// Reads the name one unit at a time; false at the end marker. A name that reaches the
// buffer's end without its terminator is damaged data.
bool read_entry_name() {
    for (int i = 0; i < ENTRY_NAME_CAPACITY; ++i) {
        uint16_t unit;
        payload_read_exact(&unit, sizeof unit);
        entry.name[i] = static_cast<wchar_t>(unit);
        if (unit == 0) return i > 0;
    }
    fail_payload_decode();
}

uint64_t read_u64() {
    unsigned char bytes[8];
    payload_read_exact(bytes, sizeof bytes);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

uint32_t read_u32() {
    unsigned char bytes[4];
    payload_read_exact(bytes, sizeof bytes);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// An overlong path aborts, as the bounded copy would; the entries before it finish first,
// and a failure among them is reported instead.
void build_entry_path() {
    if (wcslen(target_directory) + 1 + wcslen(entry.name) + 1 > PATH_CAPACITY) {
        settle_file_work_before_exit();
        abort();
    }
    copy_wide(entry_path, PATH_CAPACITY, target_directory);
    append_wide(entry_path, PATH_CAPACITY, L"\\");
    append_wide(entry_path, PATH_CAPACITY, entry.name);
}

// The result of the index check for this entry, when its record matches: 1 up to date,
// 0 not; -1 when there is none and the worker checks the file.
int known_result() {
    if (entry_number >= known_entry_count) return -1;
    const KnownEntry& known = known_entries[entry_number];
    if (known.size != entry.size || known.checksum != entry.checksum || wcscmp(known.name, entry.name) != 0) return -1;
    return known.up_to_date ? 1 : 0;
}
}  // namespace

void extract_payload_files() {
    while (read_entry_name()) {
        build_entry_path();
        if (child_executable_path[0] == L'\0') copy_wide(child_executable_path, PATH_CAPACITY, entry_path);
        entry.size = read_u64();
        entry.checksum = read_u32();
        int known = known_result();
        if (known == 1) {
            note_tree_file(entry_path);
            payload_skip_exact(entry.size);
        } else {
            hand_over_contents(post_file_job(entry_number, entry_path, entry.size, entry.checksum, known == 0));
        }
        ++entry_number;
    }
}

void set_known_entries(const KnownEntry* entries, int count) {
    known_entries = entries;
    known_entry_count = count;
}
