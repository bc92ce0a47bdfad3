// What a file or folder is known by: its volume and file ID, with the size, the last-write and
// change times and the attributes. Read on a handle, or from a folder's listing.
#pragma once
#include <windows.h>
#include <stdint.h>

struct FileIdentity {
    uint64_t volume;
    uint64_t id;       // the file ID on that volume: its low 64 bits
    uint64_t id_high;  // the high 64 bits of a 128-bit file ID (0 where the system gives 64)
};

inline bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.id == b.id && a.id_high == b.id_high;
}

struct FileFacts {
    FileIdentity identity;
    uint64_t size;
    uint64_t last_write;   // 100 ns units since 1601
    uint64_t change_time;  // of the contents or the metadata: a copy or a rename has a new one
    DWORD attributes;
};

bool facts_of(HANDLE handle, FileFacts* facts);
// The facts of a file known to lie on `volume` (its tree root's serial, as facts_of gives it), with
// its 64-bit file ID: without asking the system for the volume, which under Wine costs about half
// a millisecond a call (the whole pass's files would cost more than writing them).
bool facts_on_volume(HANDLE handle, uint64_t volume, FileFacts* facts);
