// The {RANDOM} token: 8 bytes from a xorshift32 generator, written as 11 base64url characters.
#pragma once
#include <stdint.h>

const int RANDOM_TOKEN_BYTES = 8;
const int RANDOM_TOKEN_UNITS = 12;  // 11 characters and the terminator

// Fills `bytes` from a generator seeded with the performance counter, an address and the
// process id.
void random_token_bytes(unsigned char bytes[RANDOM_TOKEN_BYTES]);
// The seed that random_token_bytes uses for this call.
uint32_t random_token_seed();
// The generator itself: eight xorshift32 (13, 17, 5) steps from `seed` (0 counts as 1),
// the low byte of each state giving one byte.
void random_token_bytes_from_seed(uint32_t seed, unsigned char bytes[RANDOM_TOKEN_BYTES]);
// Writes the 11 characters and the terminator into `token`.
void encode_random_token(const unsigned char bytes[RANDOM_TOKEN_BYTES], wchar_t token[RANDOM_TOKEN_UNITS]);
