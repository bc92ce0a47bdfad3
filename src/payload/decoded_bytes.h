// How far the decoding of a pass has come (payload/unpack_events.h includes it). Free of Windows
// headers: the payload reader, which counts, is built for the host's tests too.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Bytes of the entry stream decoded in this run, and the bytes the pass decodes in all where
// that is less than the whole stream (a repair from the index that decodes only some frames;
// 0 otherwise). The progress display reads both.
extern volatile int64_t unpack_decoded_bytes;
extern volatile int64_t unpack_decode_total;
inline void count_decoded_bytes(size_t bytes) {
    __atomic_fetch_add(&unpack_decoded_bytes, static_cast<int64_t>(bytes), __ATOMIC_RELAXED);
}
