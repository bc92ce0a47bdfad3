#pragma once
// Strict conversions between UTF-8 (the packer's text) and UTF-16 (stored names, Windows' text).
#include <string>
#include <string_view>

namespace zepril::packer {

// Decodes one code point at `pos` and advances past it. Refuses overlong forms, surrogates,
// values above U+10FFFF and truncated sequences; `pos` is then left unchanged.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& cp);

// Converts UTF-8 to UTF-16 (surrogate pairs above U+FFFF); false when `text` is not valid UTF-8.
bool utf8_to_utf16(std::string_view text, std::u16string& out);

// Converts UTF-16 to UTF-8; false when `text` holds a surrogate that is not part of a pair.
bool utf16_to_utf8(std::u16string_view text, std::string& out);

// Converts UTF-16 to UTF-8 for display; a unit that is not part of a valid pair becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace zepril::packer
