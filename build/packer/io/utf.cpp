/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. Decoding UTF-8 rests on
 * next_code_point(); both UTF-16 overloads share one encoder and differ in whether a lone
 * surrogate fails or is replaced. Output strings are cleared first, so after a false return they
 * hold what was converted before the faulty place.
 */
#include "utf.hpp"

namespace zepril::packer {

// `pos` must be below text.size(), as the lead byte is read without a check.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(pos);
    std::size_t length;
    char32_t value, minimum;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, value = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        // The lead byte gives the length, the first bits and the smallest value that needs this
        // length. E2 82 AC starts with 2, becomes (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2c =
        // 0x20ac.
        length = 3, value = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xbf) or a byte from 0xf8 up cannot start a sequence.
        return false;
    }
    if (text.size() - pos < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(pos + i);
        if ((next & 0xc0) != 0x80) return false;
        value = (value << 6) | (next & 0x3f);
    }
    // C0 80 decodes to 0, below the minimum of 0x80, and is refused here as overlong.
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
    cp = value;
    pos += length;
    return true;
}

bool utf8_to_utf16(std::string_view text, std::u16string& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        if (!next_code_point(text, pos, cp)) return false;
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // 0x1f600 leaves 0xf600: the upper bits 0x3d give 0xd83d, the lower ten 0x200 give
            // 0xde00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        }
    }
    return true;
}

namespace {

// The one UTF-16 to UTF-8 encoder: a surrogate that is not part of a pair fails the conversion,
// or with `replace` becomes U+FFFD.
bool encode_utf8(std::u16string_view text, std::string& out, bool replace) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            // ++i consumes the second half of the pair as well.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (text[++i] - 0xdc00);
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            if (!replace) return false;
            cp = 0xfffd;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return true;
}

}  // namespace

bool utf16_to_utf8(std::u16string_view text, std::string& out) {
    return encode_utf8(text, out, false);
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // With `replace` set the encoder cannot fail, so its result is not looked at.
    encode_utf8(text, out, true);
    return out;
}

}  // namespace zepril::packer
