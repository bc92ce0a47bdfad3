// What the unpack tells the rest of the launcher without knowing who listens: the first file a
// pass writes, and how far its decoding has come. The run sequence says what happens then.
// Free of Windows headers: the payload reader, which counts, is built for the host's tests too.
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

// Once, before the first file of a pass is written, on the thread that makes its folders
// (defined in launcher/unpack_listeners.cpp).
void unpack_first_write();
