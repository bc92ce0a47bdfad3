// What the unpack tells the rest of the launcher without knowing who listens: the first file a
// pass writes, and the bytes it has written. The run sequence says what happens then.
#pragma once
#include <windows.h>

// Bytes written in this run (the progress display reads it).
extern volatile LONG64 unpack_written_bytes;
inline void count_written_bytes(DWORD bytes) { InterlockedExchangeAdd64(&unpack_written_bytes, bytes); }

// Once, before the first file of a pass is written, on the thread that makes its folders
// (defined in launcher/unpack_listeners.cpp).
void unpack_first_write();
