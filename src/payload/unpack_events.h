// What the unpack tells the rest of the launcher without knowing who listens: the first file a
// pass writes, the files and bytes it has written, and how far its decoding has come. The run
// sequence says what happens then.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "payload/decoded_bytes.h"

// Files this run wrote and found up to date (unpack_file_done counts them).
extern volatile LONG unpack_files_written;
extern volatile LONG unpack_files_up_to_date;
// Bytes written in this run.
extern volatile LONG64 unpack_written_bytes;
inline void count_written_bytes(DWORD bytes) { InterlockedExchangeAdd64(&unpack_written_bytes, bytes); }

// Once, before the first file of a pass is written, on the thread that makes its folders
// (defined in launcher/unpack_listeners.cpp).
void unpack_first_write();
// Each file a pass is done with: found up to date, or written with its bytes checked.
void unpack_file_done(const wchar_t* path, bool written, uint64_t size);
