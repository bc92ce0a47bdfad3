/*
 * Turns a TreeRecord into the bytes of a record file and back. Writing gathers the fields in a
 * growing buffer, adds a CRC-32 and moves a finished file over the old record. Reading loads the
 * whole file, checks its size, magic and CRC, then takes the fields in the order the writer puts
 * them, so the two must change together. Writer and Reader each keep a failure flag that stays
 * set, so a run of calls needs checking only at a few points. The strings and files read share one
 * block, which the caller frees.
 */
#include "cache/tree_record.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "paths/text_buffers.h"
#include "payload/file_checksum.h"
#include "payload/payload_data.h"

namespace {
const unsigned char TREE_MAGIC[8] = {'Z', 'P', 'T', 'R', 'E', 'E', '0', '3'};
const unsigned char OLDER_TREE_MAGIC[8] = {'Z', 'P', 'T', 'R', 'E', 'E', '0', '2'};
// Applied by writer and reader alike, so a record is not written at a size that reading refuses;
// it also keeps the casts of lengths to DWORD exact.
const uint32_t RECORD_SIZE_LIMIT = 64u << 20;
// The reader takes texts of at most PATH_CAPACITY - 1 units, which leaves room for the terminator
// in a buffer of PATH_CAPACITY.
const uint32_t TEXT_UNITS_LIMIT = PATH_CAPACITY;
const int REPLACE_ATTEMPTS = 50;
const DWORD REPLACE_PAUSE_MS = 10;

struct Writer {
    unsigned char* bytes;
    size_t length;
    size_t capacity;
    bool failed;
};

// Once a growth has failed, every later put does nothing, so the buffer never has a gap in its
// middle. Capacity starts at 65536 and doubles until the data fits: 70000 bytes put into an empty
// buffer give 131072.
void put(Writer& out, const void* data, size_t length) {
    if (out.failed) return;
    if (out.length + length > out.capacity) {
        size_t capacity = out.capacity == 0 ? 65536 : out.capacity;
        while (capacity < out.length + length) capacity *= 2;
        auto* grown = static_cast<unsigned char*>(realloc(out.bytes, capacity));
        // The old block is still allocated after a failed realloc and stays in out.bytes, where
        // write_tree_record frees it.
        if (grown == nullptr) {
            out.failed = true;
            return;
        }
        out.bytes = grown;
        out.capacity = capacity;
    }
    memcpy(out.bytes + out.length, data, length);
    out.length += length;
}

// Shifts give the low byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02
// 01.
void put_u32(Writer& out, uint32_t value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    put(out, bytes, 4);
}

void put_u64(Writer& out, uint64_t value) {
    put_u32(out, static_cast<uint32_t>(value));
    put_u32(out, static_cast<uint32_t>(value >> 32));
}

// The count is in UTF-16 units and the terminator is not written: "ab" becomes 02 00 00 00 61 00
// 62 00.
void put_text(Writer& out, const wchar_t* text) {
    size_t units = wcslen(text);
    put_u32(out, static_cast<uint32_t>(units));
    for (size_t i = 0; i < units; ++i) {
        unsigned char bytes[2] = {static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i] >> 8)};
        put(out, bytes, 2);
    }
}

// `at` never passes `length`; the subtractions in the bounds checks rely on it, since they are
// unsigned and would wrap.
struct Reader {
    const unsigned char* bytes;
    size_t length;
    size_t at;
    bool failed;
};

uint32_t get_u32(Reader& in) {
    if (in.failed || in.length - in.at < 4) {
        in.failed = true;
        return 0;
    }
    const unsigned char* b = in.bytes + in.at;
    in.at += 4;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint64_t get_u64(Reader& in) {
    // The low half is read in a statement of its own: within one expression the order of the two
    // calls would not be fixed.
    uint64_t low = get_u32(in);
    return low | static_cast<uint64_t>(get_u32(in)) << 32;
}

// Copies a counted text into `text` (the next units of the string space), terminated.
const wchar_t* get_text(Reader& in, wchar_t*& space) {
    uint32_t units = get_u32(in);
    // Dividing the bytes left, rather than doubling the count, keeps a huge count from overflowing
    // where size_t has 32 bits.
    if (in.failed || units >= TEXT_UNITS_LIMIT || (in.length - in.at) / 2 < units) {
        in.failed = true;
        return L"";
    }
    wchar_t* text = space;
    for (uint32_t i = 0; i < units; ++i) {
        text[i] = static_cast<wchar_t>(in.bytes[in.at] | in.bytes[in.at + 1] << 8);
        in.at += 2;
    }
    text[units] = L'\0';
    space += units + 1;
    return text;
}

// A relative name as the packer accepts it: components between single backslashes, none of
// them empty, "." or "..", no drive, colon, forward slash or control character.
bool acceptable_name(const wchar_t* name) {
    if (name[0] == L'\0' || name[0] == L'\\') return false;
    const wchar_t* component = name;
    for (const wchar_t* unit = name;; ++unit) {
        if (*unit == L'\\' || *unit == L'\0') {
            // A component is judged when its end is met, so "a\\b" fails on the empty one between
            // the backslashes and "a\" on the empty one before the terminator, while "..a" passes
            // with its length of 3.
            size_t length = static_cast<size_t>(unit - component);
            if (length == 0) return false;
            if (component[0] == L'.' && (length == 1 || (length == 2 && component[1] == L'.'))) return false;
            if (*unit == L'\0') return true;
            component = unit + 1;
        } else if (*unit == L':' || *unit == L'/' || *unit < 0x20) {
            return false;
        }
    }
}

// Replaces `path` by `fresh`. A launcher reading the old record at that moment makes the system
// refuse it (Wine does, though readers share deletion), so a refusal is tried again a while.
bool put_in_place(const wchar_t* fresh, const wchar_t* path) {
    // Up to 51 tries with 50 pauses of 10 ms between them, so at least about half a second; an
    // error other than these two ends it at once.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(fresh, path, MOVEFILE_REPLACE_EXISTING)) return true;
        DWORD error = GetLastError();
        bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!refused || attempt == REPLACE_ATTEMPTS) return false;
        Sleep(REPLACE_PAUSE_MS);
    }
}
}  // namespace

bool record_of_this_payload(const TreeRecord& record) {
    // The flag comes first because an older record has no digest: its field holds only the zeros
    // that reading puts there.
    return record.names_payload && memcmp(record.payload_digest, PAYLOAD_DIGEST, PAYLOAD_DIGEST_BYTES) == 0;
}

bool write_tree_record(const wchar_t* path, const TreeRecord& record) {
    Writer out = {};
    put(out, TREE_MAGIC, sizeof TREE_MAGIC);
    put_u32(out, record.flags);
    put_u64(out, record.root.volume);
    put_u64(out, record.root.id);
    put_u64(out, record.root.id_high);
    put(out, record.payload_digest, PAYLOAD_DIGEST_BYTES);
    put_u32(out, static_cast<uint32_t>(record.file_count));
    put_text(out, record.product_name);
    put_text(out, record.directory_spec);
    put_text(out, record.version_text);
    put_text(out, record.target);
    put_text(out, record.root_path);
    for (int i = 0; i < record.file_count; ++i) {
        const TreeFile& file = record.files[i];
        put_text(out, file.name);
        put_u64(out, file.size);
        put_u64(out, file.last_write);
        put_u64(out, file.change_time);
        put_u64(out, file.identity.id);
        put_u64(out, file.identity.id_high);
        put_u32(out, file.checksum);
        put_u32(out, file.flags);
    }
    // The CRC is worked out before put_u32 appends it, so it covers everything from the magic to
    // the last file's flags and not itself.
    if (!out.failed) put_u32(out, crc32_of_bytes(0, out.bytes, out.length));
    // Written beside it under a name of this process, then put in its place in one step: a
    // reader sees the old record or the new one, never a part of one.
    wchar_t fresh[PATH_CAPACITY];
    unsigned long process = GetCurrentProcessId();
    int named = _snwprintf(fresh, PATH_CAPACITY, L"%ls.%lu.new", path, process);
    bool written = false;
    // _snwprintf gives a negative result when the name does not fit, and exactly PATH_CAPACITY
    // when there is no room for the terminator; both are refused.
    if (!out.failed && out.length <= RECORD_SIZE_LIMIT && named > 0 && named < static_cast<int>(PATH_CAPACITY)) {
        HANDLE file = CreateFileW(fresh, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            written = WriteFile(file, out.bytes, static_cast<DWORD>(out.length), &done, nullptr) && done == out.length;
            // Closed before the move, because the file was opened without any sharing and the
            // rename would be refused while it is open.
            CloseHandle(file);
            written = written && put_in_place(fresh, path);
            if (!written) DeleteFileW(fresh);
        }
    }
    free(out.bytes);
    return written;
}

bool read_tree_record(const wchar_t* path, TreeRecord& record, void** storage) {
    *storage = nullptr;
    // Shared for deletion: a writer may put a new record in its place, a remover delete it.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    unsigned char* bytes = nullptr;
    // The 12 bytes are the magic and the CRC: with fewer, the comparison of the magic or `got -
    // 4u` below would run out of the buffer.
    bool read = GetFileSizeEx(file, &size) && size.QuadPart >= 12 && size.QuadPart <= RECORD_SIZE_LIMIT &&
                (bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(size.QuadPart)))) != nullptr;
    DWORD got = 0;
    read = read && ReadFile(file, bytes, static_cast<DWORD>(size.QuadPart), &got, nullptr) && got == size.QuadPart;
    CloseHandle(file);
    if (!read) {
        free(bytes);
        return false;
    }
    // A second reader set on the last four bytes: for a file of 100 bytes it starts at 96.
    Reader crc_field = {bytes, got, got - 4u, false};
    const bool current = memcmp(bytes, TREE_MAGIC, sizeof TREE_MAGIC) == 0;
    const bool older = memcmp(bytes, OLDER_TREE_MAGIC, sizeof OLDER_TREE_MAGIC) == 0;
    if (!(current || older) || crc32_of_bytes(0, bytes, got - 4u) != get_u32(crc_field)) {
        free(bytes);
        return false;
    }
    // Ends before the CRC, so that no field can be read out of it, and starts after the magic.
    Reader in = {bytes, got - 4u, sizeof TREE_MAGIC, false};
    record.flags = get_u32(in);
    record.root.volume = get_u64(in);
    record.root.id = get_u64(in);
    record.root.id_high = get_u64(in);
    memset(record.payload_digest, 0, PAYLOAD_DIGEST_BYTES);
    record.names_payload = current;
    if (current) {
        if (in.length - in.at < PAYLOAD_DIGEST_BYTES) in.failed = true;
        if (!in.failed) memcpy(record.payload_digest, in.bytes + in.at, PAYLOAD_DIGEST_BYTES);
        in.at += in.failed ? 0 : PAYLOAD_DIGEST_BYTES;
    } else {
        get_u64(in);  // the payload's length and tail CRC, which tell other builds of it apart too seldom
        get_u32(in);
    }
    uint32_t count = get_u32(in);
    // Every file takes at least 50 bytes of record (length, one unit, size, times, ID, flags).
    if (in.failed || count > (in.length - in.at) / 50) {
        free(bytes);
        return false;
    }
    // One block: the files, then every text (never more units than the record has bytes).
    size_t files_bytes = count * sizeof(TreeFile);
    // The extra 6 + count units hold the terminators, one for each of the five strings and each
    // file name.
    auto* block = static_cast<unsigned char*>(malloc(files_bytes + sizeof(wchar_t) * (got + 6 + count)));
    if (block == nullptr) {
        free(bytes);
        return false;
    }
    auto* files = reinterpret_cast<TreeFile*>(block);
    wchar_t* space = reinterpret_cast<wchar_t*>(block + files_bytes);
    record.product_name = get_text(in, space);
    record.directory_spec = get_text(in, space);
    record.version_text = get_text(in, space);
    record.target = get_text(in, space);
    record.root_path = get_text(in, space);
    bool names_ok = true;
    for (uint32_t i = 0; i < count && !in.failed; ++i) {
        TreeFile& entry = files[i];
        entry.name = const_cast<wchar_t*>(get_text(in, space));
        entry.size = get_u64(in);
        entry.last_write = get_u64(in);
        entry.change_time = get_u64(in);
        // The volume is stored once, for the root; every file is taken to be on it.
        entry.identity.volume = record.root.volume;
        entry.identity.id = get_u64(in);
        entry.identity.id_high = get_u64(in);
        entry.checksum = current ? get_u32(in) : 0;
        // Flag bits this code does not know are dropped.
        entry.flags = get_u32(in) & TREE_FILE_FLAGS;
        entry.identified = true;
        entry.order = static_cast<int>(i);
        // One refused name refuses the whole record, not just its entry.
        names_ok = names_ok && acceptable_name(entry.name);
    }
    free(bytes);
    // Bytes left over are refused too, as when the count is lower than the number of files that
    // follow. By now `record` is partly filled and its strings may point into the block freed
    // here, so a caller must not use it after false.
    if (in.failed || in.at != in.length || !names_ok) {
        free(block);
        return false;
    }
    record.files = files;
    record.file_count = static_cast<int>(count);
    *storage = block;
    return true;
}
