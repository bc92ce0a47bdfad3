#include "payload/file_extraction.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/directories.h"
#include "payload/entry_header.h"
#include "payload/frame_claims.h"
#include "payload/frame_table.h"
#include "payload/payload_entry.h"
#include "payload/payload_frames.h"
#include "payload/payload_reader.h"
#include "payload/thread_stack.h"
#include "payload/unpack_events.h"
#include "payload/work_queue.h"
#include "payload/work_queue_state.h"

wchar_t target_directory[PATH_CAPACITY];
wchar_t child_executable_path[PATH_CAPACITY];
// Loaded by load_payload_frames (payload/payload_frames.cpp); none without a frame table.
PayloadFrame* payload_frames = nullptr;
int payload_frame_count = 0;

bool compose_entry_path(wchar_t* path, const wchar_t* name) {
    if (wcslen(target_directory) + 1 + wcslen(name) + 1 > PATH_CAPACITY) return false;
    copy_wide(path, PATH_CAPACITY, target_directory);
    append_wide(path, PATH_CAPACITY, L"\\");
    append_wide(path, PATH_CAPACITY, name);
    return true;
}

namespace {
// One decoder: its reader, its lane of the work queue and where it is in the stream.
struct Decoder {
    PayloadReader reader;
    WorkLane* lane;
    int frame;            // the frame being decoded (0 without a table)
    bool owns_frame;      // claimed by this decoder: it reads the headers after the current entry
    uint64_t frame_left;  // decoded bytes of the frame not taken yet
    int entry_number;     // of the current entry, or of the next header between entries
    PayloadEntry entry;
    wchar_t entry_path[PATH_CAPACITY];
};

// What a step of a decoder leads to.
enum Step {
    STEP_ON,     // the stream goes on
    STEP_LEAVE,  // this decoder's part of its frame has ended: it takes up the next frame
    STEP_STOP,   // a failure at or before its entry is recorded
};

const KnownEntry* known_entries = nullptr;
int known_entry_count = 0;
SRWLOCK directory_lock = SRWLOCK_INIT;
bool first_write_told = false;  // under directory_lock
const unsigned char* whole_stream = nullptr;  // without a frame table
size_t whole_stream_length = 0;
// The decoders' threads, ended and freed once the child has started (end_decoders).
Decoder* decoders[MOST_LANES] = {};
int decoder_total = 0;
HANDLE decoder_threads[MOST_LANES];
int threads_started = 0;
// Decoders whose lanes are not finished yet: the pass is done when none is left.
SRWLOCK running_lock = SRWLOCK_INIT;
CONDITION_VARIABLE none_running = CONDITION_VARIABLE_INIT;
int decoders_running = 0;

Step damaged(Decoder& d) {
    record_entry_failure(d.entry_number, FAILED_DAMAGED);
    return STEP_STOP;
}

bool has_table() { return payload_frame_count > 0; }

void start_frame(Decoder& d, int frame) {
    const PayloadFrame& at = payload_frames[frame];
    payload_reader_start(d.reader, at.data, static_cast<size_t>(at.compressed));
    d.frame = frame;
    d.frame_left = at.decoded;
}

// Takes header bytes, which never cross a frame's end.
bool read_header_bytes(Decoder& d, void* destination, size_t count) {
    if (count > d.frame_left || !payload_read_exact(d.reader, destination, count)) return false;
    d.frame_left -= count;
    return true;
}

enum NameRead { NAME_READ, NAME_END_MARKER, NAME_DAMAGED };

// Reads the name one unit at a time. A name that reaches the buffer's end without its
// terminator is damaged data.
NameRead read_entry_name(Decoder& d) {
    for (int i = 0; i < ENTRY_NAME_CAPACITY; ++i) {
        unsigned char unit_bytes[ENTRY_NAME_UNIT_BYTES];
        if (!read_header_bytes(d, unit_bytes, sizeof unit_bytes)) return NAME_DAMAGED;
        const uint16_t unit = static_cast<uint16_t>(read_le(unit_bytes, ENTRY_NAME_UNIT_BYTES));
        d.entry.name[i] = static_cast<wchar_t>(unit);
        if (unit == 0) return i > 0 ? NAME_READ : NAME_END_MARKER;
    }
    return NAME_DAMAGED;
}

bool read_entry_fields(Decoder& d) {
    unsigned char bytes[ENTRY_FIELDS_BYTES];
    if (!read_header_bytes(d, bytes, sizeof bytes)) return false;
    const EntryFields fields = decode_entry_fields(bytes);
    d.entry.size = fields.size;
    d.entry.checksum = fields.checksum;
    return true;
}

// The result of the index check for this entry, when its record matches: 1 up to date,
// 0 not; -1 when there is none and the worker checks the file.
int known_result(const Decoder& d) {
    if (d.entry_number >= known_entry_count) return -1;
    const KnownEntry& known = known_entries[d.entry_number];
    if (known.size != d.entry.size || known.checksum != d.entry.checksum || wcscmp(known.name, d.entry.name) != 0 ||
        known.in_use) {
        return -1;
    }
    return known.up_to_date ? 1 : 0;
}

// Makes the directories of the lane's due job; before the first file of the pass is written,
// once its folders exist, the first write is reported. One decoder at a time.
void make_due_directories(Decoder& d) {
    AcquireSRWLockExclusive(&directory_lock);
    if (create_parent_directories(due_directory_path(*d.lane)) == DIRECTORIES_NO_HOME) {
        fail_due_job(*d.lane, FAILED_NO_HOME);
    } else if (!first_write_told) {
        unpack_first_write();  // before the first file of the pass is written
        first_write_told = true;
    }
    ReleaseSRWLockExclusive(&directory_lock);
}

// The entry's contents run on past the frame's end (`offset` bytes of them taken): its frame
// ends there, and the next starts at that offset. The decoder goes on into it, and owns it when
// it is first to claim it.
bool cross_into_next_frame(Decoder& d, uint64_t offset) {
    if (!has_table() || !payload_reader_finish_frame(d.reader)) return false;
    const int next = d.frame + 1;
    if (next >= payload_frame_count || payload_frames[next].entry_offset != offset ||
        payload_frames[next].ordinal != static_cast<uint32_t>(d.entry_number)) {
        return false;
    }
    d.owns_frame = claim_frame(next);
    start_frame(d, next);
    return true;
}

// Drops `count` bytes of the current entry's contents, `offset` of them taken. Those that run
// on past the frame's end are not this decoder's to decode: it ends its frame there and leaves.
Step skip_contents(Decoder& d, uint64_t count) {
    if (count <= d.frame_left) {
        if (!payload_skip_exact(d.reader, count)) return damaged(d);
        d.frame_left -= count;
        return STEP_ON;
    }
    if (!has_table() || !payload_skip_exact(d.reader, d.frame_left)) return damaged(d);
    d.frame_left = 0;
    if (!payload_reader_finish_frame(d.reader)) return damaged(d);
    return STEP_LEAVE;
}

// Hands the entry to the workers: STEP_ON when the stream goes on.
Step post_entry(Decoder& d, bool needs_write) {
    WorkReply reply;
    while ((reply = post_file_job(*d.lane, d.entry_number, d.entry_path, d.entry.size, d.entry.checksum,
                                  needs_write)) == WORK_DIRECTORY_DUE) {
        make_due_directories(d);
    }
    return reply == WORK_FAILED ? STEP_STOP : STEP_ON;
}

// Decodes the entry's contents straight into the ring space that the queue grants, piece by
// piece and frame by frame, or drops them once the entry is known to be up to date.
Step hand_over_contents(Decoder& d) {
    uint64_t remaining = d.entry.size;
    uint64_t offset = 0;
    RingSpace space;
    WorkReply reply = request_ring_space(*d.lane, remaining, &space);
    for (;;) {
        if (reply == WORK_DIRECTORY_DUE) {
            make_due_directories(d);
            reply = request_ring_space(*d.lane, remaining, &space);
        } else if (reply == WORK_RING_SPACE) {
            if (d.frame_left == 0 && !cross_into_next_frame(d, offset)) return damaged(d);
            const size_t want = space.length < d.frame_left ? space.length : static_cast<size_t>(d.frame_left);
            const size_t piece = payload_read_some(d.reader, space.bytes, want);
            if (piece == 0) return damaged(d);
            d.frame_left -= piece;
            remaining -= piece;
            offset += piece;
            reply = commit_ring_space(*d.lane, piece, remaining, &space);
        } else {
            break;
        }
    }
    if (reply == WORK_FAILED) return STEP_STOP;
    return remaining == 0 ? STEP_ON : skip_contents(d, remaining);  // the rest of an entry up to date
}

// At a frame's end between entries: the frame is verified, and the decoder goes on into the
// next one when it is first to claim it.
Step end_frame_at_header(Decoder& d) {
    if (!payload_reader_finish_frame(d.reader)) return damaged(d);
    const int next = d.frame + 1;
    if (next >= payload_frame_count) return damaged(d);  // the end marker is missing
    const PayloadFrame& at = payload_frames[next];
    if (at.entry_offset != FRAME_AT_HEADER || at.ordinal != static_cast<uint32_t>(d.entry_number)) return damaged(d);
    if (!d.owns_frame || !claim_frame(next)) return STEP_LEAVE;
    start_frame(d, next);
    return STEP_ON;
}

// The entries from the decoder's position to the end of its part of the stream.
Step extract_entries(Decoder& d) {
    for (;;) {
        if (d.frame_left == 0) {
            const Step step = end_frame_at_header(d);
            if (step != STEP_ON) return step;
        }
        if (!d.owns_frame) return STEP_LEAVE;  // the frame's own decoder reads its headers
        if (entry_failed_by(d.entry_number)) return STEP_STOP;
        const NameRead name = read_entry_name(d);
        if (name == NAME_DAMAGED) return damaged(d);
        if (name == NAME_END_MARKER) {
            const bool last = !has_table() || (d.frame + 1 == payload_frame_count && d.frame_left == 0);
            if (!last || !payload_reader_finish_frame(d.reader)) return damaged(d);
            return STEP_LEAVE;
        }
        if (!compose_entry_path(d.entry_path, d.entry.name)) {
            record_entry_failure(d.entry_number, FAILED_PATH_TOO_LONG);
            return STEP_STOP;
        }
        if (d.entry_number == 0) copy_wide(child_executable_path, PATH_CAPACITY, d.entry_path);
        if (!read_entry_fields(d)) return damaged(d);
        const int known = known_result(d);
        Step step = STEP_ON;
        if (known == 1) {
            step = skip_contents(d, d.entry.size);
        } else {
            step = post_entry(d, known == 0);
            if (step == STEP_ON) step = hand_over_contents(d);
        }
        if (step == STEP_STOP) return step;
        ++d.entry_number;
        if (step != STEP_ON) return step;
    }
}

// Takes up frame after frame until none is left or a failure stops it, then lets its lane's
// entries finish.
void run_decoder(Decoder& d) {
    if (!has_table()) {
        payload_reader_start(d.reader, whole_stream, whole_stream_length);
        d.frame_left = UINT64_MAX;
        d.owns_frame = true;
        extract_entries(d);
    } else {
        for (int frame; (frame = claim_next_frame()) >= 0;) {
            const PayloadFrame& at = payload_frames[frame];
            start_frame(d, frame);
            d.owns_frame = true;
            d.entry_number = static_cast<int>(at.ordinal);
            if (at.entry_offset != FRAME_AT_HEADER) {
                // The lead belongs to the decoder of its entry's header, which counts it.
                d.reader.counted = false;
                const bool skipped = payload_skip_exact(d.reader, at.lead);
                d.reader.counted = true;
                if (!skipped) {
                    damaged(d);
                    break;
                }
                d.frame_left -= at.lead;
                ++d.entry_number;
            }
            if (entry_failed_by(d.entry_number) || extract_entries(d) == STEP_STOP) break;
        }
    }
    while (finish_lane(*d.lane) == WORK_DIRECTORY_DUE) make_due_directories(d);
    AcquireSRWLockExclusive(&running_lock);
    if (--decoders_running == 0) WakeAllConditionVariable(&none_running);
    ReleaseSRWLockExclusive(&running_lock);
}

DWORD WINAPI decoder_thread(void* decoder) {
    release_unused_stack();
    run_decoder(*static_cast<Decoder*>(decoder));
    return 0;
}

// The decoders a start uses: the frames, the logical processors of the process and a cap that
// bounds the memory, whichever is least (at least 1).
int decoder_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    int processors = 1;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        processors = __builtin_popcountll(process_mask);
    }
    int count = processors < MOST_LANES ? processors : MOST_LANES;
    if (count > payload_frame_count) count = payload_frame_count;
    return count < 1 ? 1 : count;
}
}  // namespace

bool extract_payload_files(const unsigned char* stream, uint64_t length) {
    int count = 1;
    if (has_table()) {
        if (!open_frame_claims()) return false;
        count = decoder_count();
        count_frames_to_decode();
        if (count == 1) {
            trace("frame table checked: %d frames, decoded one after another on this thread", payload_frame_count);
        } else {
            trace("frame table checked: %d frames, decoded on up to %d threads", payload_frame_count, count);
        }
    } else {
        whole_stream = stream;
        whole_stream_length = static_cast<size_t>(length);
        trace("one frame, decoded on this thread");
    }
    if (!open_work_lanes(count)) return false;
    for (int i = 0; i < count; ++i) {
        decoders[i] = static_cast<Decoder*>(calloc(1, sizeof(Decoder)));
        decoder_total = i + 1;
        if (decoders[i] == nullptr || !payload_reader_open(decoders[i]->reader)) return false;
        decoders[i]->lane = &work_lane(i);
    }
    decoders_running = 1;
    for (int i = 1; i < count; ++i) {
        AcquireSRWLockExclusive(&running_lock);
        ++decoders_running;
        ReleaseSRWLockExclusive(&running_lock);
        HANDLE thread = CreateThread(nullptr, 0, decoder_thread, decoders[i], 0, nullptr);
        if (thread != nullptr) {
            decoder_threads[threads_started++] = thread;
        } else {
            AcquireSRWLockExclusive(&running_lock);
            --decoders_running;
            ReleaseSRWLockExclusive(&running_lock);
        }
    }
    run_decoder(*decoders[0]);
    AcquireSRWLockExclusive(&running_lock);
    while (decoders_running > 0) SleepConditionVariableSRW(&none_running, &running_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&running_lock);
    return true;
}

void end_decoders() {
    if (threads_started > 0) {
        WaitForMultipleObjects(static_cast<DWORD>(threads_started), decoder_threads, TRUE, INFINITE);
    }
    for (int i = 0; i < threads_started; ++i) CloseHandle(decoder_threads[i]);
    threads_started = 0;
    for (int i = 0; i < decoder_total; ++i) {
        if (decoders[i] != nullptr) payload_reader_close(decoders[i]->reader);
        free(decoders[i]);
        decoders[i] = nullptr;
    }
    decoder_total = 0;
}

const KnownEntry* known_entry(int number) { return number < known_entry_count ? &known_entries[number] : nullptr; }

void set_known_entries(const KnownEntry* entries, int count) {
    known_entries = entries;
    known_entry_count = count;
}
