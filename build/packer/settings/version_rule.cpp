/*
 * Parses a version text strictly from left to right, one number per round, and throws at the first
 * character that breaks the rule.
 */
#include "version_rule.hpp"

#include "error.hpp"

namespace zepril::packer {

std::array<std::uint16_t, 4> version_numbers(std::string_view text) {
    const auto refuse = [&](const char* why) {
        return PackError("version text '" + display_text(text) + "'", std::string("does not fit a version block (") + why + ")");
    };
    std::array<std::uint16_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t pos = 0;
    for (;;) {
        // Reached with four numbers only after another dot, so "1.2.3.4.5" is refused here.
        if (count == numbers.size()) throw refuse("one to four numbers separated by dots");
        std::uint32_t value = 0;
        const std::size_t start = pos;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            // Tested after each digit, so value never exceeds 655359 and cannot overflow, however
            // long the text.
            if (value > 65535) throw refuse("numbers up to 65535");
        }
        // No digit was read: this catches an empty text, "1..2" and "1.".
        if (pos == start) throw refuse("one to four numbers separated by dots");
        numbers[count++] = static_cast<std::uint16_t>(value);
        if (pos == text.size()) return numbers;
        if (text[pos] != '.') throw refuse("one to four numbers separated by dots");
        ++pos;
    }
}

}  // namespace zepril::packer
