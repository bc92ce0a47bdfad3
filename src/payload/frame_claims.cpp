#include "payload/frame_claims.h"

#include <windows.h>
#include <stdlib.h>

#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/decoded_bytes.h"
#include "payload/file_extraction.h"
#include "payload/frame_table.h"
#include "payload/payload_frames.h"

namespace {
volatile LONG* claims = nullptr;

bool wholly_inside_an_entry(int frame) {
    const PayloadFrame& at = payload_frames[frame];
    return at.entry_offset != FRAME_AT_HEADER && at.lead == at.decoded;
}

// The last entry with bytes in `frame`.
int last_entry_of(int frame) {
    if (frame + 1 == payload_frame_count) return INT32_MAX;
    const PayloadFrame& next = payload_frames[frame + 1];
    return static_cast<int>(next.ordinal) - (next.entry_offset == FRAME_AT_HEADER);
}

// The first entry whose header lies in `frame`.
int first_header_of(int frame) {
    const PayloadFrame& at = payload_frames[frame];
    return static_cast<int>(at.ordinal) + (at.entry_offset != FRAME_AT_HEADER);
}

// With the index: whether an entry that `frame` holds bytes of (its headers' only, or its lead's
// too) is not known to be up to date.
bool holds_stale_entry(int frame, bool with_lead) {
    const int last = last_entry_of(frame);
    for (int entry = with_lead ? static_cast<int>(payload_frames[frame].ordinal) : first_header_of(frame);
         entry <= last; ++entry) {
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

// With the index, a frame whose headers are all of entries up to date is not decoded (their
// checks reported their files).
bool frame_needed(int frame) {
    if (known_entry(0) == nullptr || holds_stale_entry(frame, false)) return true;
    const int last = last_entry_of(frame);
    wchar_t path[PATH_CAPACITY];
    for (int entry = first_header_of(frame); entry <= last && known_entry(entry) != nullptr; ++entry) {
        if (!compose_entry_path(path, known_entry(entry)->name)) return true;  // decoded, to report it in order
        if (entry == 0) copy_wide(child_executable_path, PATH_CAPACITY, path);
    }
    trace("frame %d of %d not decoded: its entries %d to %d are up to date", frame + 1, payload_frame_count,
          first_header_of(frame), traced_last_entry(frame));
    return false;
}

// Claims `frame`; true when it is this caller's and needs decoding.
bool take(int frame) {
    if (InterlockedCompareExchange(&claims[frame], 1, 0) != 0) return false;
    if (!frame_needed(frame)) return false;
    trace("frame %d of %d: decoding its entries %d to %d", frame + 1, payload_frame_count, first_header_of(frame),
          traced_last_entry(frame));
    return true;
}
}  // namespace

bool open_frame_claims() {
    claims = static_cast<volatile LONG*>(calloc(static_cast<size_t>(payload_frame_count), sizeof(LONG)));
    return claims != nullptr;
}

int claim_next_frame() {
    for (int frame = 0; frame < payload_frame_count; ++frame) {
        if (claims[frame] != 0 || wholly_inside_an_entry(frame)) continue;
        if (take(frame)) return frame;
    }
    return -1;
}

bool claim_frame(int frame) { return !wholly_inside_an_entry(frame) && take(frame); }

void count_frames_to_decode() {
    if (known_entry(0) == nullptr) return;  // without the index every frame is decoded
    int64_t total = 0;
    for (int frame = 0; frame < payload_frame_count; ++frame) {
        if (holds_stale_entry(frame, true)) total += static_cast<int64_t>(payload_frames[frame].decoded);
    }
    unpack_decode_total = total;
}
