#pragma once
// What Windows accepts as a file or folder name, one path component at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "payload/payload_format.h"

namespace zepril::packer {

// Longest stored name, in UTF-16 code units, without its terminator.
constexpr std::size_t max_name_units = ENTRY_NAME_MAX_UNITS;

// Why `component` cannot be a name on Windows, or nothing when it can.
std::optional<std::string> component_problem(std::u16string_view component);

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (and COM/LPT with a superscript 1-3, which Windows
// treats alike), in any letter case, also followed by blanks and/or an extension.
bool is_reserved_device_name(std::u16string_view component);

}  // namespace zepril::packer
