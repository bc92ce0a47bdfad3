// CRC-32 (zlib's polynomial and conventions) by folding with carry-less multiplication
// (PCLMULQDQ), several times faster than zlib's table-driven crc32 on a processor that has it.
#pragma once
#include <stddef.h>
#include <stdint.h>

// True when the processor has PCLMULQDQ and SSE4.1 (asked once).
bool crc32_folding_available();

// Continues the raw CRC state `state` (not inverted) over `length` bytes, a multiple of 16 and
// at least 64; only where crc32_folding_available().
uint32_t crc32_fold(uint32_t state, const unsigned char* bytes, size_t length);
