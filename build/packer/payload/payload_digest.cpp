#include "payload_digest.hpp"

// Header-only, so that the Windows packer needs no xxhash library of its own.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

namespace zepril::packer {

static_assert(sizeof(XXH128_canonical_t) == PAYLOAD_DIGEST_BYTES, "the digest is XXH3-128");

PayloadDigest payload_digest(const std::vector<unsigned char>& attached) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(attached.data(), attached.size()));
    PayloadDigest digest;
    std::memcpy(digest.data(), canonical.digest, digest.size());
    return digest;
}

std::string digest_text(const PayloadDigest& digest) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

}  // namespace zepril::packer
