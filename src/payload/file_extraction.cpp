#include "payload/file_extraction.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/error_reports.h"
#include "paths/text_buffers.h"
#include "payload/directories.h"
#include "payload/file_checksum.h"
#include "payload/payload_entry.h"
#include "payload/payload_reader.h"

wchar_t target_directory[4096];
wchar_t child_executable_path[4096];

namespace {
const size_t PATH_CAPACITY = 4096;
const size_t WRITE_CHUNK_SIZE = 32768;

PayloadEntry entry;
wchar_t entry_path[PATH_CAPACITY];
unsigned char write_chunk[WRITE_CHUNK_SIZE];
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

bool entry_up_to_date() {
    if (entry_number < known_entry_count) {
        const KnownEntry& known = known_entries[entry_number];
        if (known.size == entry.size && known.checksum == entry.checksum && wcscmp(known.name, entry.name) == 0) {
            return known.up_to_date;
        }
    }
    // An empty file cannot be mapped, so an empty entry is up to date when an empty regular
    // file stands at its path and the stored checksum is that of no bytes (0, stored as 1).
    if (entry.size == 0) return entry.checksum == 1 && existing_file_is_empty(entry_path);
    return existing_file_checksum(entry_path) == entry.checksum;
}

HANDLE open_for_writing() {
    create_parent_directories(entry_path);
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "Error, failed to open '%ls' for writing.\n", entry_path);
        exit(2);
    }
    return file;
}

// Moves the contents through the write chunk; with no file (skip mode) they are read and
// dropped so the stream stays in step. Written bytes are checked against the stored checksum.
void move_contents(HANDLE file) {
    uint32_t crc = 0;
    for (uint64_t remaining = entry.size; remaining > 0;) {
        size_t piece = remaining < WRITE_CHUNK_SIZE ? static_cast<size_t>(remaining) : WRITE_CHUNK_SIZE;
        payload_read_exact(write_chunk, piece);
        if (file != nullptr) {
            DWORD written;
            if (!WriteFile(file, write_chunk, static_cast<DWORD>(piece), &written, nullptr)) {
                report_os_error("Error, couldn't unpack file to target path.", GetLastError());
                exit(2);
            }
            crc = crc32_of_bytes(crc, write_chunk, piece);
        }
        remaining -= piece;
    }
    if (file == nullptr) return;
    CloseHandle(file);
    if ((crc == 0 ? 1 : crc) != entry.checksum) fail_payload_decode();
}
}  // namespace

void extract_payload_files() {
    while (read_entry_name()) {
        copy_wide(entry_path, PATH_CAPACITY, target_directory);
        append_wide(entry_path, PATH_CAPACITY, L"\\");
        append_wide(entry_path, PATH_CAPACITY, entry.name);
        if (child_executable_path[0] == L'\0') copy_wide(child_executable_path, PATH_CAPACITY, entry_path);
        entry.size = read_u64();
        entry.checksum = read_u32();
        move_contents(entry_up_to_date() ? nullptr : open_for_writing());
        ++entry_number;
    }
}

void set_known_entries(const KnownEntry* entries, int count) {
    known_entries = entries;
    known_entry_count = count;
}
