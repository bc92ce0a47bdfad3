#pragma once
// The version text rule: one to four decimal numbers up to 65535, separated by dots. The only
// place that decides what a version text may be.
#include <array>
#include <cstdint>
#include <string_view>

namespace zepril::packer {

// The numbers of `text` for the version block, missing ones 0 ("1.010.09" gives 1, 10, 9, 0).
// Throws PackError naming the text when it does not follow the rule.
std::array<std::uint16_t, 4> version_numbers(std::string_view text);

}  // namespace zepril::packer
