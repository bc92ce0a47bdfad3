// What the unpack tells the rest of the launcher without knowing who listens: the first file a
// pass writes, the files and bytes it has written, each file it is done with, and how far its
// decoding has come. The run sequence says what happens then.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "payload/decoded_bytes.h"

// Files this run wrote and found up to date (unpack_file_finished counts them).
extern volatile LONG unpack_files_written;
extern volatile LONG unpack_files_up_to_date;
// Bytes written in this run.
extern volatile LONG64 unpack_written_bytes;
inline void count_written_bytes(DWORD bytes) { InterlockedExchangeAdd64(&unpack_written_bytes, bytes); }

// Once, before the first file of a pass is written, once that file's folders exist, on the
// thread that made them; no file of the pass is written before it returns (defined in
// launcher/unpack_listeners.cpp).
void unpack_first_write();

// A file of the pass as it stands when the pass is done with it: written (after its last write
// and the check of its bytes, before its close) or found up to date (on the handle its check read
// through, before that is closed). `file` is open with at least read-attributes access and stays
// open until the call returns. On the thread that holds it; any thread.
struct FinishedFile {
    int entry_number;
    const wchar_t* path;
    HANDLE file;
    uint64_t size;
    uint32_t checksum;  // as stored (payload/payload_format.h)
    bool written;
};
void unpack_file_finished(const FinishedFile& file);
