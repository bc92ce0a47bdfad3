// The up-to-date check of an entry's file: the CRC-32 of the file's whole current contents and
// its 64-bit size against the entry's. Safe on any thread; reports nothing.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// zlib's crc32 over any length, continued from `crc`.
uint32_t crc32_of_bytes(uint32_t crc, const unsigned char* bytes, size_t length);

// Bytes of each checking thread's reading buffer; threads 0 to CHECK_BUFFER_COUNT - 1 each own
// one (the file workers and the main thread).
const size_t CHECK_BUFFER_SIZE = 262144;
const int CHECK_BUFFER_COUNT = 5;
unsigned char* check_buffer(int thread);

enum FileCheck {
    FILE_DIFFERS,     // missing, another size or other contents
    FILE_UP_TO_DATE,  // the handle it was read through is left open
    FILE_IN_USE,      // another program held it without sharing while the check waited
};

// FILE_UP_TO_DATE when the file at `path` holds exactly `size` bytes whose CRC-32 (0 counted
// as 1) is `checksum`; `*checked` is then the handle it was read through (with read access),
// which the caller closes. An empty entry is up to date when an empty regular file stands at
// its path and its stored checksum is that of no bytes (1). `buffer` is the caller's check
// buffer. A file held without sharing is waited for (payload/patient_open.h).
FileCheck check_file(const wchar_t* path, uint64_t size, uint32_t checksum, unsigned char* buffer, HANDLE* checked);
