// What the removal checks a file or folder by, read on a handle: its volume and file ID, size,
// last-write time and attributes.
#pragma once
#include <windows.h>
#include <stdint.h>

struct FileIdentity {
    uint64_t volume;
    uint64_t id;  // the file ID on that volume, as the folder listing gives it
};

inline bool same_identity(const FileIdentity& a, const FileIdentity& b) { return a.volume == b.volume && a.id == b.id; }

struct FileFacts {
    FileIdentity identity;
    uint64_t size;
    uint64_t last_write;  // 100 ns units since 1601
    DWORD attributes;
};

bool facts_of(HANDLE handle, FileFacts* facts);
