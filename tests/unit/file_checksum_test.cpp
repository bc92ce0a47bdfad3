// The CRC-32 of the up-to-date check and of the written bytes: the same values as zlib's crc32
// whatever the length, the alignment and the way the bytes are split (the folding path takes
// whole 16-byte blocks of 64 bytes or more; zlib the rest).
#include <gtest/gtest.h>

#include <stdint.h>
#include <zlib.h>

#include <vector>

#include "payload/file_checksum.h"

namespace {
std::vector<unsigned char> random_bytes(size_t count) {
    std::vector<unsigned char> bytes(count);
    uint32_t state = 12345;
    for (unsigned char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

uint32_t zlib_crc(uint32_t crc, const unsigned char* bytes, size_t length) {
    return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(length)));
}

TEST(FileChecksum, MatchesZlibForEveryLengthAlignmentAndStart) {
    const std::vector<unsigned char> bytes = random_bytes(4096 + 64);
    const size_t lengths[] = {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 255, 1000, 4096};
    const uint32_t starts[] = {0, 1, 0xffffffffu, 0x12345678u};
    for (size_t length : lengths) {
        for (size_t offset = 0; offset < 17; ++offset) {
            for (uint32_t start : starts) {
                ASSERT_EQ(crc32_of_bytes(start, bytes.data() + offset, length),
                          zlib_crc(start, bytes.data() + offset, length))
                    << "length " << length << ", offset " << offset << ", start " << start;
            }
        }
    }
}

TEST(FileChecksum, PiecesContinueToTheWholeValue) {
    const std::vector<unsigned char> bytes = random_bytes(3u << 20);
    const uint32_t whole = zlib_crc(0, bytes.data(), bytes.size());
    EXPECT_EQ(crc32_of_bytes(0, bytes.data(), bytes.size()), whole);
    const size_t pieces[] = {1, 64, 100, 65536, 1u << 20};
    for (size_t piece : pieces) {
        uint32_t crc = 0;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t length = bytes.size() - at < piece ? bytes.size() - at : piece;
            crc = crc32_of_bytes(crc, bytes.data() + at, length);
        }
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
}
}  // namespace
