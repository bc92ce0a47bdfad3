// CRC-32 of files already on disk, as the skip test of the extraction compares them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// zlib's crc32 over any length, continued from `crc`.
uint32_t crc32_of_bytes(uint32_t crc, const unsigned char* bytes, size_t length);
// 0 when no usable file is at `path` (missing, unreadable, empty or not mappable); otherwise
// the CRC-32 of the whole file, with 0 reported as 1. Reports nothing.
uint32_t existing_file_checksum(const wchar_t* path);
// Whether `path` is an existing, empty regular file.
bool existing_file_is_empty(const wchar_t* path);
