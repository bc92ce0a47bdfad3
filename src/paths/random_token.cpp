/*
 * Mixes the performance counter, a stack address and the process id into a 32-bit seed, stretches
 * it to eight bytes and spells them as text; equal seeds give equal tokens.
 */
#include "paths/random_token.h"

#include <windows.h>

namespace {
const wchar_t BASE64URL_ALPHABET[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

uint32_t random_token_seed() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t mixed = static_cast<uint64_t>(counter.QuadPart) ^ reinterpret_cast<uint64_t>(&counter);
    return static_cast<uint32_t>(GetCurrentProcessId()) ^ static_cast<uint32_t>(mixed) ^
           static_cast<uint32_t>(mixed >> 32);
}

void random_token_bytes_from_seed(uint32_t seed, unsigned char bytes[RANDOM_TOKEN_BYTES]) {
    // A zero state would stay zero through every shift and xor, making all eight bytes 0.
    uint32_t state = seed == 0 ? 1 : seed;
    for (int i = 0; i < RANDOM_TOKEN_BYTES; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<unsigned char>(state & 0xff);
    }
}

void random_token_bytes(unsigned char bytes[RANDOM_TOKEN_BYTES]) {
    random_token_bytes_from_seed(random_token_seed(), bytes);
}

void encode_random_token(const unsigned char bytes[RANDOM_TOKEN_BYTES], wchar_t token[RANDOM_TOKEN_UNITS]) {
    // 64 bits, most significant bit of byte 0 first, in 6-bit groups; the last group has
    // 4 bits and two zero bits.
    uint64_t bits = 0;
    for (int i = 0; i < RANDOM_TOKEN_BYTES; ++i) bits = (bits << 8) | bytes[i];
    // The shift runs from 58 down to 4, which leaves the low 4 bits for the last character: 1111
    // becomes 111100, index 60, '8'.
    for (int i = 0; i < 10; ++i) token[i] = BASE64URL_ALPHABET[(bits >> (58 - 6 * i)) & 63];
    token[10] = BASE64URL_ALPHABET[(bits & 15) << 2];
    token[11] = L'\0';
}
