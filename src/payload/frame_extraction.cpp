#include "payload/frame_extraction.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>
#include <zlib.h>
#include <zstd.h>

#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/directories.h"
#include "payload/entry_header.h"
#include "payload/file_checksum.h"
#include "payload/file_extraction.h"
#include "payload/frame_closes.h"
#include "payload/frame_table.h"
#include "payload/patient_open.h"
#include "payload/payload_frames.h"
#include "payload/unpack_events.h"
#include "payload/thread_stack.h"

namespace {
const size_t FRAME_PIECE_SIZE = 1u << 20;
// Each thread holds a decoder with its frame's window (8 MiB at level 19), a piece and a check
// buffer, about 9.6 MiB: eight stay under 80 MiB and decode about four and a half times as fast
// as one under Wine.
const int MOST_DECODING_THREADS = 8;
const uint64_t NO_FAILURE = UINT64_MAX;
const size_t HEADER_CAPACITY = ENTRY_NAME_CAPACITY * ENTRY_NAME_UNIT_BYTES + ENTRY_FIELDS_BYTES;

// The entry whose header lies in a frame and whose contents run on past that frame's end.
// Written under the lock by the header's thread (decided and what follows it) and by each
// part's thread (parts_left, write_failed).
struct SpanningEntry {
    bool decided;
    bool needs_write;
    bool write_failed;
    HANDLE file;  // null when nothing is written (up to date, or its open failed)
    wchar_t* path;
    uint64_t size;
    uint32_t checksum;
    int entry_number;
    int parts_left;  // frames holding bytes of it whose part has not ended
    uint32_t head_crc;
    uint64_t head_bytes;  // of its part in the header's frame
};

struct FrameShare {
    SpanningEntry spanning;  // of the entry whose header lies in this frame, if it runs on
    uint32_t lead_crc;       // of this frame's lead (the end of an entry begun before it)
};

enum ParseState { READING_HEADER, READING_CONTENTS, PAST_END_MARKER };

// One decoding thread's state: its decoder and buffers, and where it is in its frame.
struct FrameDecoder {
    unsigned char header[HEADER_CAPACITY];  // the header being read; first, for its alignment
    wchar_t path[PATH_CAPACITY];            // of the current entry's file
    ZSTD_DCtx* decoder;
    unsigned char* piece;
    unsigned char* check;
    int frame_number;
    uint64_t position;  // in the stream, of the next byte
    uint64_t frame_end;
    ParseState state;
    size_t header_fill;
    size_t name_bytes;  // of `header` with its 0 unit, once that is in
    int next_entry;     // the ordinal of the next header
    // The current entry's contents.
    int entry_number;
    uint64_t size;
    uint32_t checksum;
    uint64_t offset;     // in its contents, of the next byte
    uint64_t part_left;  // its bytes left in this frame
    uint64_t part_bytes;
    bool writes;
    HANDLE file;
    bool write_failed;
    uint32_t crc;
    SpanningEntry* spanning;  // of the entry that runs on (head) or began before (lead)
    bool in_lead;
    bool lead_decided;
    uint64_t lead_unwritten;  // lead bytes decoded before their entry was decided
    SpanningEntry* lead_entry;  // kept for writing those bytes at the frame's end
    uint32_t lead_crc;
};

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE decided_wakeup = CONDITION_VARIABLE_INIT;  // a spanning entry decided, or a failure
FrameShare* shares = nullptr;
volatile LONG next_frame = -1;
uint64_t failure_position = NO_FAILURE;  // of the first failure in the stream; under the lock
FrameFailure failure = {FRAMES_DONE, 0, 0, nullptr};
wchar_t failure_path[PATH_CAPACITY];
bool pass_writes_told = false;

void take_lock() { AcquireSRWLockExclusive(&lock); }
void drop_lock() { ReleaseSRWLockExclusive(&lock); }

// Keeps the failure that comes first in the stream.
void fail_at(uint64_t position, FrameFailureKind kind, int entry_number, const wchar_t* path, unsigned long code) {
    take_lock();
    if (position < failure_position) {
        failure_position = position;
        failure.kind = kind;
        failure.entry_number = entry_number;
        failure.code = code;
        failure.path = nullptr;
        if (path != nullptr) {
            copy_wide(failure_path, PATH_CAPACITY, path);
            failure.path = failure_path;
        }
    }
    WakeAllConditionVariable(&decided_wakeup);
    drop_lock();
}

bool damaged(const FrameDecoder& d) {
    fail_at(d.position, FRAMES_FAILED_DECODE, d.next_entry, nullptr, 0);
    return false;
}

// True when a failure at or before `position` is known: work after it is not needed.
bool stopped_at(uint64_t position) {
    take_lock();
    bool stopped = failure_position <= position;
    drop_lock();
    return stopped;
}

// The pass is done with the entry's file, open as `file`.
void report_finished(int entry_number, const wchar_t* path, HANDLE file, uint64_t size, uint32_t checksum,
                     bool written) {
    const FinishedFile finished = {entry_number, path, file, size, checksum, written};
    unpack_file_finished(finished);
}

bool build_path(wchar_t* path, const wchar_t* name) {
    if (wcslen(target_directory) + 1 + wcslen(name) + 1 > PATH_CAPACITY) return false;
    copy_wide(path, PATH_CAPACITY, target_directory);
    append_wide(path, PATH_CAPACITY, L"\\");
    append_wide(path, PATH_CAPACITY, name);
    return true;
}

// The frame that holds the header of the entry frame `frame` starts in.
int header_frame_of(int frame) {
    const uint32_t ordinal = payload_frames[frame].ordinal;
    int at = frame - 1;
    while (payload_frames[at].ordinal == ordinal && payload_frames[at].entry_offset != FRAME_AT_HEADER) --at;
    return at;
}

// The frames after `header_frame` that start inside its spanning entry `ordinal`.
int continuation_frames(int header_frame, uint32_t ordinal) {
    int count = 0;
    for (int at = header_frame + 1; at < payload_frame_count; ++at, ++count) {
        if (payload_frames[at].ordinal != ordinal || payload_frames[at].entry_offset == FRAME_AT_HEADER) break;
    }
    return count;
}

void finish_spanning(SpanningEntry& entry, int header_frame, uint64_t position) {
    uint32_t crc = entry.head_crc;
    uint64_t total = entry.head_bytes;
    const int parts = continuation_frames(header_frame, static_cast<uint32_t>(entry.entry_number));
    for (int at = header_frame + 1; at <= header_frame + parts; ++at) {
        // A lead is at most a frame, under 2^31 bytes (the packer's frames are at most 1 GiB).
        const z_off_t lead = static_cast<z_off_t>(payload_frames[at].lead);
        crc = static_cast<uint32_t>(crc32_combine(crc, shares[at].lead_crc, lead));
        total += payload_frames[at].lead;
    }
    if (total != entry.size) {
        fail_at(position, FRAMES_FAILED_DECODE, entry.entry_number, nullptr, 0);
    } else if (entry.file != nullptr && !entry.write_failed) {
        if (stored_checksum(crc) != entry.checksum) {
            fail_at(position, FRAMES_FAILED_CHECKSUM, entry.entry_number, entry.path, 0);
        } else {
            report_finished(entry.entry_number, entry.path, entry.file, entry.size, entry.checksum, true);
        }
    }
    if (entry.file != nullptr) close_written_file(entry.file);
}

// A part of a spanning entry has ended in this frame; the last one finishes the entry.
void end_spanning_part(FrameDecoder& d, bool head) {
    SpanningEntry& entry = *d.spanning;
    take_lock();
    if (head) {
        entry.head_crc = d.crc;
        entry.head_bytes = d.part_bytes;
    } else {
        shares[d.frame_number].lead_crc = d.crc;
    }
    bool last = --entry.parts_left == 0;
    drop_lock();
    if (last) finish_spanning(entry, head ? d.frame_number : header_frame_of(d.frame_number), d.position);
}

// An entry that begins and ends in this frame.
void end_local_entry(FrameDecoder& d) {
    if (d.file == nullptr) return;
    if (!d.write_failed && stored_checksum(d.crc) != d.checksum) {
        fail_at(d.position, FRAMES_FAILED_CHECKSUM, d.entry_number, d.path, 0);
    } else if (!d.write_failed) {
        report_finished(d.entry_number, d.path, d.file, d.size, d.checksum, true);  // before its close
    }
    close_written_file(d.file);
    d.file = nullptr;
}

void open_for_writing(FrameDecoder& d, uint64_t header_start) {
    take_lock();
    if (create_parent_directories(d.path) == DIRECTORIES_NO_HOME) {
        drop_lock();
        fail_at(header_start, FRAMES_FAILED_NO_HOME, d.entry_number, nullptr, 0);
        d.file = nullptr;
        return;
    }
    if (!pass_writes_told) unpack_first_write();  // once its folders exist, before its first file is written
    pass_writes_told = true;
    drop_lock();
    // Read-attributes access too, for the facts of the written file.
    HANDLE file = open_patiently(d.path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE, CREATE_ALWAYS, 0);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const FrameFailureKind kind = error == ERROR_SHARING_VIOLATION ? FRAMES_FAILED_IN_USE : FRAMES_FAILED_OPEN;
        fail_at(header_start, kind, d.entry_number, d.path, error);
        file = nullptr;
    }
    d.file = file;
}

void end_part(FrameDecoder& d);

// The header is whole: decides whether the entry needs writing, opens its file, and for an
// entry that runs on past this frame, tells the frames after it.
bool begin_entry(FrameDecoder& d) {
    const uint64_t header_start = d.position - d.header_fill;
    const EntryFields fields = decode_entry_fields(d.header + d.name_bytes);
    wchar_t* name = reinterpret_cast<wchar_t*>(d.header);  // UTF-16LE, ended by its 0 unit
    d.entry_number = d.next_entry++;
    d.header_fill = 0;
    d.name_bytes = 0;
    if (stopped_at(header_start)) return false;
    if (!build_path(d.path, name)) {
        fail_at(header_start, FRAMES_FAILED_PATH, d.entry_number, nullptr, 0);
        return false;
    }
    if (d.entry_number == 0) copy_wide(child_executable_path, PATH_CAPACITY, d.path);
    d.size = fields.size;
    d.checksum = fields.checksum;
    d.offset = 0;
    d.crc = 0;
    d.write_failed = false;
    d.file = nullptr;
    d.spanning = nullptr;
    d.state = READING_CONTENTS;
    const bool runs_on = d.size > d.frame_end - d.position;
    d.part_left = runs_on ? d.frame_end - d.position : d.size;
    d.part_bytes = d.part_left;

    const KnownEntry* known = known_entry(d.entry_number);
    int result = -1;
    if (known != nullptr && known->size == d.size && known->checksum == d.checksum && wcscmp(known->name, name) == 0 &&
        !known->in_use) {
        result = known->up_to_date ? 1 : 0;  // an up-to-date one was reported by its check
    }
    d.writes = result == 0 || (result == -1 && folder_made_by_this_run(d.path));
    if (result == -1 && !d.writes) {
        HANDLE checked = nullptr;
        const FileCheck check = check_file(d.path, d.size, d.checksum, d.check, &checked);
        if (check == FILE_IN_USE) {
            fail_at(header_start, FRAMES_FAILED_IN_USE, d.entry_number, d.path, 0);
            return false;
        }
        d.writes = check == FILE_DIFFERS;
        if (check == FILE_UP_TO_DATE) {
            report_finished(d.entry_number, d.path, checked, d.size, d.checksum, false);
            CloseHandle(checked);
        }
    }
    if (d.writes) open_for_writing(d, header_start);
    if (runs_on) {
        SpanningEntry& entry = shares[d.frame_number].spanning;
        wchar_t* path = _wcsdup(d.path);
        if (path == nullptr) {
            fail_at(header_start, FRAMES_FAILED_MEMORY, d.entry_number, nullptr, 0);
            return false;
        }
        take_lock();
        entry.needs_write = d.writes;
        entry.write_failed = false;
        entry.file = d.file;
        entry.path = path;
        entry.size = d.size;
        entry.checksum = d.checksum;
        entry.entry_number = d.entry_number;
        entry.parts_left = 1 + continuation_frames(d.frame_number, static_cast<uint32_t>(d.entry_number));
        entry.decided = true;
        WakeAllConditionVariable(&decided_wakeup);
        drop_lock();
        d.spanning = &entry;
    }
    if (d.part_left == 0) end_part(d);  // an empty entry, or one cut right after its header
    return true;
}

bool take_header_byte(FrameDecoder& d, unsigned char byte) {
    d.header[d.header_fill++] = byte;
    ++d.position;
    if (d.name_bytes == 0) {
        if (d.header_fill % ENTRY_NAME_UNIT_BYTES != 0) return true;
        if (read_le(d.header + d.header_fill - ENTRY_NAME_UNIT_BYTES, ENTRY_NAME_UNIT_BYTES) != 0) {
            return d.header_fill / ENTRY_NAME_UNIT_BYTES <= static_cast<size_t>(ENTRY_NAME_MAX_UNITS) || damaged(d);
        }
        d.name_bytes = d.header_fill;
        if (d.name_bytes == ENTRY_NAME_UNIT_BYTES) {  // the end marker
            d.state = PAST_END_MARKER;
            d.header_fill = 0;
            return true;
        }
    }
    if (d.header_fill < d.name_bytes + ENTRY_FIELDS_BYTES) return true;
    return begin_entry(d);
}

// Whether the entry of this frame's lead is decided yet (its header lies in an earlier frame).
bool decide_lead(FrameDecoder& d) {
    if (d.lead_decided) return true;
    take_lock();
    if (d.spanning->decided) {
        d.lead_decided = true;
        d.writes = d.spanning->needs_write;
        d.file = d.spanning->file;
        d.write_failed = d.spanning->write_failed;
        copy_wide(d.path, PATH_CAPACITY, d.spanning->path);
    }
    drop_lock();
    return d.lead_decided;
}

void write_at(FrameDecoder& d, const unsigned char* bytes, size_t count, uint64_t offset) {
    if (d.file == nullptr || d.write_failed) return;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // A file of this frame alone is written in order by this thread, at its current position:
    // with an offset Wine makes one more request of its server after each write.
    const bool in_order = d.spanning == nullptr && !d.in_lead;
    DWORD written;
    if (WriteFile(d.file, bytes, static_cast<DWORD>(count), &written, in_order ? nullptr : &at)) {
        count_written_bytes(written);
        return;
    }
    const DWORD error = GetLastError();
    d.write_failed = true;
    if (d.spanning != nullptr) {
        take_lock();
        d.spanning->write_failed = true;
        drop_lock();
    }
    fail_at(d.position, FRAMES_FAILED_WRITE, d.entry_number, d.path, error);
}

void take_contents(FrameDecoder& d, const unsigned char* bytes, size_t count) {
    if (d.in_lead && !decide_lead(d)) {
        d.lead_unwritten += count;
        d.crc = crc32_of_bytes(d.crc, bytes, count);
        return;
    }
    if (!d.writes || d.file == nullptr || d.write_failed) return;
    write_at(d, bytes, count, d.offset);
    if (!d.write_failed) d.crc = crc32_of_bytes(d.crc, bytes, count);
}

// This frame's part of the current entry has ended.
void end_part(FrameDecoder& d) {
    const bool at_frame_end = d.position == d.frame_end;
    if (d.in_lead) {
        d.in_lead = false;
        d.lead_crc = d.crc;
        if (d.spanning != nullptr && d.lead_unwritten == 0) end_spanning_part(d, false);
    } else if (d.spanning != nullptr) {
        end_spanning_part(d, true);
    } else {
        end_local_entry(d);
    }
    // At the frame's end the entry may run on into the next frame (checked there).
    const bool runs_on = at_frame_end && d.frame_number + 1 < payload_frame_count &&
                         payload_frames[d.frame_number + 1].entry_offset != FRAME_AT_HEADER;
    if (!runs_on) d.state = READING_HEADER;
}

bool take_bytes(FrameDecoder& d, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        if (d.state == PAST_END_MARKER) return damaged(d);
        if (d.state == READING_HEADER) {
            if (!take_header_byte(d, *bytes)) return false;
            ++bytes;
            --count;
            continue;
        }
        if (d.part_left == 0) return damaged(d);
        const size_t take = count < d.part_left ? count : static_cast<size_t>(d.part_left);
        take_contents(d, bytes, take);
        bytes += take;
        count -= take;
        d.position += take;
        d.offset += take;
        d.part_left -= take;
        if (d.part_left == 0) end_part(d);
    }
    return true;
}

// Where frame `frame` starts: at a header, or inside an entry begun before it (its lead).
void start_frame(FrameDecoder& d, int frame) {
    const PayloadFrame& at = payload_frames[frame];
    d.frame_number = frame;
    d.position = at.stream_offset;
    d.frame_end = at.stream_offset + at.decoded;
    d.header_fill = 0;
    d.name_bytes = 0;
    d.file = nullptr;
    d.spanning = nullptr;
    d.in_lead = false;
    d.lead_unwritten = 0;
    if (at.entry_offset == FRAME_AT_HEADER) {
        d.state = READING_HEADER;
        d.next_entry = static_cast<int>(at.ordinal);
        return;
    }
    d.state = READING_CONTENTS;
    d.entry_number = static_cast<int>(at.ordinal);
    d.next_entry = d.entry_number + 1;
    d.offset = at.entry_offset;
    d.part_left = at.lead;
    d.part_bytes = at.lead;
    d.crc = 0;
    d.in_lead = true;
    d.lead_decided = false;
    const KnownEntry* known = known_entry(d.entry_number);
    if (known != nullptr && known->up_to_date) {
        d.lead_decided = true;  // nothing to write; its header's thread need not be waited for
        d.writes = false;
    } else {
        d.spanning = &shares[header_frame_of(frame)].spanning;
    }
    d.lead_entry = d.spanning;
}

// The state at the frame's end is where the next frame starts, as the table says.
bool ends_where_next_starts(const FrameDecoder& d) {
    if (d.frame_number + 1 == payload_frame_count) return d.state == PAST_END_MARKER;
    const PayloadFrame& next = payload_frames[d.frame_number + 1];
    if (next.entry_offset == FRAME_AT_HEADER) {
        return d.state == READING_HEADER && d.header_fill == 0 && d.next_entry == static_cast<int>(next.ordinal);
    }
    return d.state == READING_CONTENTS && d.entry_number == static_cast<int>(next.ordinal) &&
           d.offset == next.entry_offset;
}

// Decodes the frame's first `count` bytes again and writes them: the lead decoded before its
// entry was decided. Waits for the decision first.
bool write_lead_again(FrameDecoder& d, uint64_t count) {
    const PayloadFrame& frame = payload_frames[d.frame_number];
    SpanningEntry& entry = *d.lead_entry;
    take_lock();
    while (!entry.decided && failure_position > d.position) {
        SleepConditionVariableSRW(&decided_wakeup, &lock, INFINITE, 0);
    }
    const bool go = entry.decided;
    drop_lock();
    if (!go) return false;
    d.spanning = d.lead_entry;
    d.entry_number = static_cast<int>(frame.ordinal);
    d.position = frame.stream_offset;
    d.in_lead = true;
    d.lead_decided = false;
    decide_lead(d);
    if (d.writes && d.file != nullptr && !d.write_failed) {
        ZSTD_DCtx_reset(d.decoder, ZSTD_reset_session_only);
        ZSTD_inBuffer in = {frame.data, static_cast<size_t>(frame.compressed), 0};
        for (uint64_t done = 0; done < count && !d.write_failed;) {
            ZSTD_outBuffer out = {d.piece, FRAME_PIECE_SIZE, 0};
            const size_t result = ZSTD_decompressStream(d.decoder, &out, &in);
            if (ZSTD_isError(result) || out.pos == 0) return damaged(d);
            const uint64_t take = count - done < out.pos ? count - done : out.pos;
            write_at(d, d.piece, static_cast<size_t>(take), frame.entry_offset + done);
            done += take;
        }
    }
    d.in_lead = false;
    d.crc = d.lead_crc;
    d.position = d.frame_end;
    end_spanning_part(d, false);
    return true;
}

bool decode_frame(FrameDecoder& d, int frame_number) {
    const PayloadFrame& frame = payload_frames[frame_number];
    start_frame(d, frame_number);
    ZSTD_DCtx_reset(d.decoder, ZSTD_reset_session_only);
    ZSTD_inBuffer in = {frame.data, static_cast<size_t>(frame.compressed), 0};
    uint64_t produced = 0;
    bool ok = true;
    for (;;) {
        if (stopped_at(d.position)) {
            ok = false;
            break;
        }
        ZSTD_outBuffer out = {d.piece, FRAME_PIECE_SIZE, 0};
        const size_t result = ZSTD_decompressStream(d.decoder, &out, &in);
        if (ZSTD_isError(result) || out.pos > frame.decoded - produced) {
            ok = damaged(d);
            break;
        }
        produced += out.pos;
        count_decoded_bytes(out.pos);  // all the progress display reads
        if (!take_bytes(d, d.piece, out.pos)) {
            ok = false;
            break;
        }
        if (result == 0) break;  // the frame has ended, its checksum verified
        if (in.pos == in.size && out.pos < out.size) {
            ok = damaged(d);
            break;
        }
    }
    if (ok && (produced != frame.decoded || in.pos != in.size || !ends_where_next_starts(d))) ok = damaged(d);
    if (!ok) {
        if (d.file != nullptr && d.spanning == nullptr) CloseHandle(d.file);  // a local entry's
        return false;
    }
    if (d.lead_unwritten > 0) return write_lead_again(d, d.lead_unwritten);
    return true;
}

// The last entry with bytes in `frame`.
int last_entry_of(int frame) {
    if (frame + 1 == payload_frame_count) return INT32_MAX;
    const PayloadFrame& next = payload_frames[frame + 1];
    return static_cast<int>(next.ordinal) - (next.entry_offset == FRAME_AT_HEADER);
}

// With the index: whether a frame holds bytes of an entry that is not known to be up to date.
bool frame_holds_stale_entry(int frame) {
    const int last = last_entry_of(frame);
    for (int entry = static_cast<int>(payload_frames[frame].ordinal); entry <= last; ++entry) {
        const KnownEntry* known = known_entry(entry);
        if (known == nullptr && last == INT32_MAX) break;  // the end marker
        if (known == nullptr || !known->up_to_date) return true;
    }
    return false;
}

// last_entry_of as the trace shows it: the index's last entry for the last frame (-1 without one).
int traced_last_entry(int frame) {
    int last = last_entry_of(frame);
    if (last != INT32_MAX) return last;
    for (last = -1; known_entry(last + 1) != nullptr;) ++last;
    return last;
}

// With the index: a frame whose entries are all up to date is not decoded (their checks reported
// their files).
bool frame_needed(int frame) {
    const PayloadFrame& at = payload_frames[frame];
    if (known_entry(0) == nullptr || frame_holds_stale_entry(frame)) return true;
    const int last = last_entry_of(frame);
    wchar_t path[PATH_CAPACITY];
    int first = static_cast<int>(at.ordinal) + (at.entry_offset != FRAME_AT_HEADER);
    for (int entry = first; entry <= last && known_entry(entry) != nullptr; ++entry) {
        if (!build_path(path, known_entry(entry)->name)) return true;  // decoded, to report it in order
        if (entry == 0) copy_wide(child_executable_path, PATH_CAPACITY, path);
    }
    trace("frame %d of %d not decoded: its entries %u to %d are up to date", frame + 1, payload_frame_count,
          at.ordinal, traced_last_entry(frame));
    return false;
}

void run_decoder(FrameDecoder& d) {
    for (;;) {
        const LONG frame = InterlockedIncrement(&next_frame);
        if (frame >= payload_frame_count || stopped_at(payload_frames[frame].stream_offset)) return;
        if (!frame_needed(frame)) continue;
        trace("frame %ld of %d: decoding its entries %u to %d", frame + 1, payload_frame_count,
              payload_frames[frame].ordinal, traced_last_entry(static_cast<int>(frame)));
        if (!decode_frame(d, frame)) return;
    }
}

DWORD WINAPI decoding_thread(void* decoder) {
    release_unused_stack();
    run_decoder(*static_cast<FrameDecoder*>(decoder));
    return 0;
}

FrameDecoder* new_decoder() {
    FrameDecoder* d = static_cast<FrameDecoder*>(calloc(1, sizeof(FrameDecoder)));
    if (d == nullptr) return nullptr;
    d->decoder = ZSTD_createDCtx();
    d->piece = static_cast<unsigned char*>(malloc(FRAME_PIECE_SIZE));
    d->check = static_cast<unsigned char*>(malloc(CHECK_BUFFER_SIZE));
    if (d->decoder == nullptr || d->piece == nullptr || d->check == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(d->decoder, ZSTD_d_windowLogMax, PAYLOAD_MAX_WINDOW_LOG))) {
        return nullptr;
    }
    return d;
}

void free_decoder(FrameDecoder* d) {
    ZSTD_freeDCtx(d->decoder);
    free(d->piece);
    free(d->check);
    free(d);
}
}  // namespace

int frame_decoding_threads() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    int processors = 1;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        processors = __builtin_popcountll(process_mask);
    }
    int threads = processors < MOST_DECODING_THREADS ? processors : MOST_DECODING_THREADS;
    if (threads > payload_frame_count) threads = payload_frame_count;
    return threads < 1 ? 1 : threads;
}

FrameFailure extract_payload_frames(int threads) {
    FrameFailure no_memory = {FRAMES_FAILED_MEMORY, 0, 0, nullptr};
    shares = static_cast<FrameShare*>(calloc(static_cast<size_t>(payload_frame_count), sizeof(FrameShare)));
    if (shares == nullptr) return no_memory;
    FrameDecoder* decoders[MOST_DECODING_THREADS] = {};
    if (threads > MOST_DECODING_THREADS) threads = MOST_DECODING_THREADS;
    for (int i = 0; i < threads; ++i) {
        decoders[i] = new_decoder();
        if (decoders[i] == nullptr) return no_memory;  // the process ends
    }
    if (known_entry(0) != nullptr) {  // a repair from the index decodes only some frames
        int64_t total = 0;
        for (int frame = 0; frame < payload_frame_count; ++frame) {
            if (frame_holds_stale_entry(frame)) total += static_cast<int64_t>(payload_frames[frame].decoded);
        }
        unpack_decode_total = total;
    }
    HANDLE handles[MOST_DECODING_THREADS];
    int started = 0;
    for (int i = 1; i < threads; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, decoding_thread, decoders[i], 0, nullptr);
        if (thread != nullptr) handles[started++] = thread;
    }
    run_decoder(*decoders[0]);
    if (started > 0) WaitForMultipleObjects(static_cast<DWORD>(started), handles, TRUE, INFINITE);
    for (int i = 0; i < started; ++i) CloseHandle(handles[i]);
    finish_written_closes();  // every file closed before the child starts
    for (int i = 0; i < threads; ++i) free_decoder(decoders[i]);
    return failure;
}
