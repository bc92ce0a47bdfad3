#include "payload/crc32_folding.h"

#include <cpuid.h>
#include <immintrin.h>

// Folding constants of the bit-reflected CRC-32 polynomial 0x104C11DB7: x^(k) mod P for the
// distances folded over (4 x 128 bits, 128 bits, 64 bits), the polynomial and its Barrett
// quotient, as derived in Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ".
namespace {
alignas(16) const uint64_t FOLD_BY_FOUR[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t FOLD_BY_ONE[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const uint64_t FOLD_TO_64[2] = {0x0163cd6124, 0};
alignas(16) const uint64_t BARRETT[2] = {0x01db710641, 0x01f7011641};

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i value, __m128i constants, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}
}  // namespace

bool crc32_folding_available() {
    static int available = -1;
    if (available < 0) {
        unsigned eax, ebx, ecx, edx;
        available = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
    }
    return available != 0;
}

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold(uint32_t state, const unsigned char* bytes,
                                                              size_t length) {
    const __m128i* in = reinterpret_cast<const __m128i*>(bytes);
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(in), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = _mm_loadu_si128(in + 1);
    __m128i x3 = _mm_loadu_si128(in + 2);
    __m128i x4 = _mm_loadu_si128(in + 3);
    in += 4;
    length -= 64;

    // Four lanes of 128 bits, each folded 512 bits forward per step.
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(FOLD_BY_FOUR));
    for (; length >= 64; length -= 64, in += 4) {
        x1 = fold(x1, k, _mm_loadu_si128(in));
        x2 = fold(x2, k, _mm_loadu_si128(in + 1));
        x3 = fold(x3, k, _mm_loadu_si128(in + 2));
        x4 = fold(x4, k, _mm_loadu_si128(in + 3));
    }

    // The lanes into one, then the remaining 16-byte blocks.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(FOLD_BY_ONE));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; length >= 16; length -= 16, ++in) x1 = fold(x1, k, _mm_loadu_si128(in));

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(FOLD_TO_64));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2r);

    k = _mm_load_si128(reinterpret_cast<const __m128i*>(BARRETT));
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
