#include "payload/indexed_warm_start.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "paths/long_path.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/entry_header.h"
#include "payload/file_checksum.h"
#include "payload/file_extraction.h"
#include "payload/payload_data.h"
#include "payload/unpack_events.h"
#include "payload/work_queue.h"

// The index (payload_index): the entry headers without contents, in payload order, then a 0 unit.

namespace {
KnownEntry* indexed_entries = nullptr;
int indexed_count = 0;
volatile LONG next_entry = -1;
const wchar_t* checked_root = target_directory;  // the tree the entries are checked in
bool index_parsed = false;
bool index_usable = false;

// Parses the index in place (names are 2-byte aligned and terminated in the image). The index is
// used only when its CRC-32 is the record's and its end marker ends it exactly.
bool parse_index() {
    if (crc32_of_bytes(0, payload_index, static_cast<size_t>(PAYLOAD_INDEX_LENGTH_VALUE)) != PAYLOAD_INDEX_CRC_VALUE) {
        return false;
    }
    uint64_t offset = 0;
    int capacity = 0;
    for (;;) {
        EntryHeaderView header;
        const uint64_t available = PAYLOAD_INDEX_LENGTH_VALUE - offset;
        EntryHeaderParse parse = parse_entry_header(payload_index + offset, available, &header);
        if (parse == ENTRY_HEADER_DAMAGED) return false;
        offset += header.bytes;
        if (parse == ENTRY_HEADER_END_MARKER) return offset == PAYLOAD_INDEX_LENGTH_VALUE;
        if (indexed_count == capacity) {
            capacity = capacity == 0 ? 256 : 2 * capacity;
            KnownEntry* grown = static_cast<KnownEntry*>(realloc(indexed_entries, capacity * sizeof(KnownEntry)));
            if (grown == nullptr) return false;
            indexed_entries = grown;
        }
        KnownEntry& entry = indexed_entries[indexed_count++];
        entry.name = reinterpret_cast<const wchar_t*>(header.name);
        entry.size = header.fields.size;
        entry.checksum = header.fields.checksum;
        entry.up_to_date = false;
        entry.in_use = false;
    }
}

void path_of(const KnownEntry& entry, wchar_t* path) {
    copy_wide(path, PATH_CAPACITY, checked_root);
    append_wide(path, PATH_CAPACITY, L"\\");
    append_wide(path, PATH_CAPACITY, entry.name);
}

// Runs on every file worker and on the calling thread; `thread` picks the check buffer.
void check_entries(int thread) {
    unsigned char* buffer = check_buffer(thread);
    wchar_t path[PATH_CAPACITY];
    for (;;) {
        LONG i = InterlockedIncrement(&next_entry);
        if (i >= indexed_count) return;
        KnownEntry& entry = indexed_entries[i];
        path_of(entry, path);
        HANDLE checked = nullptr;
        const FileCheck check = check_file(path, entry.size, entry.checksum, buffer, &checked);
        entry.up_to_date = check == FILE_UP_TO_DATE;
        entry.in_use = check == FILE_IN_USE;
        if (entry.up_to_date) {
            const FinishedFile finished = {static_cast<int>(i), path, checked, entry.size, entry.checksum, false};
            unpack_file_finished(finished);
            CloseHandle(checked);
        } else {
            trace("checked %ls from the index: differs", path);
        }
    }
}
// The index parsed once; false when there is none or it is damaged (then never used).
bool index_ready() {
    if (PAYLOAD_INDEX_LENGTH_VALUE == 0) return false;
    if (!index_parsed) {
        index_parsed = true;
        index_usable = parse_index() && indexed_count != 0;
        if (!index_usable) {
            trace("index damaged: not used");
            indexed_count = 0;  // a damaged index is not used at all: the ordinary pass checks everything
        }
    }
    return index_usable;
}

// Checks every indexed file under `root`; the first that is not up to date, or null.
const KnownEntry* check_indexed_files(const wchar_t* root) {
    checked_root = root;
    next_entry = -1;
    // On two of the file workers, which are started already, and this thread: more threads
    // checking at once measured slower under Wine, whose server answers one call at a time.
    run_on_file_workers(check_entries, 2);
    for (int i = 0; i < indexed_count; ++i) {
        if (!indexed_entries[i].up_to_date) return &indexed_entries[i];
    }
    return nullptr;
}
}  // namespace

KnownEntry* indexed_results(int* count) {
    *count = indexed_count;
    return indexed_count == 0 ? nullptr : indexed_entries;
}

bool shared_tree_up_to_date(const wchar_t* root) {
    if (!index_ready()) return false;
    const KnownEntry* differs = check_indexed_files(root);
    if (differs != nullptr) {
        trace("shared tree %ls not used: %ls is not up to date", root, differs->name);
        checked_root = target_directory;
        return false;
    }
    path_of(indexed_entries[0], child_executable_path);
    trace("shared tree %ls: %d files up to date", root, indexed_count);
    return true;
}

bool indexed_warm_start() {
    if (!index_ready()) return false;
    // No tree yet: nothing to check (under Wine each missing name costs a scan of its folder).
    wchar_t target[PATH_CAPACITY];
    const DWORD attributes = extended_path(target_directory, target) ? GetFileAttributesW(target) : 0;
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        trace("warm start from the index not taken: no tree yet");
        for (int i = 0; i < indexed_count; ++i) {
            indexed_entries[i].up_to_date = false;  // a shared tree's check may have set it
            indexed_entries[i].in_use = false;
        }
        set_known_entries(indexed_entries, indexed_count);
        return false;
    }
    const KnownEntry* differs = check_indexed_files(target_directory);
    if (differs != nullptr) {
        trace("warm start from the index not taken: %ls is not up to date", differs->name);
        set_known_entries(indexed_entries, indexed_count);
        return false;
    }
    path_of(indexed_entries[0], child_executable_path);
    trace("warm start from the index: %d files up to date", indexed_count);
    return true;
}
