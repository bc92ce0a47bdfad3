#pragma once
// What a directory spec may hold: placeholders the launcher knows, written so that they mean
// what they say.
#include <string>
#include <string_view>

namespace zepril::packer {

// Throws PackError naming the directory template when it is empty, has a '{' that is never
// closed, a '{' inside a placeholder, a '}' that closes none, or a name that is not a
// placeholder (names are matched in any letter case), or a component that is a reserved device
// name whatever the placeholders expand to (see is_reserved_device_name).
// `what` names the setting in the message ("directory spec", "fallback directory spec", ...).
void check_directory_spec(std::string_view spec, std::string_view what = "directory spec");

// True when the directory template starts with neither an absolute path (a drive, "\\") nor
// a placeholder that expands to one: the launcher would unpack below its current directory.
bool is_relative_directory_spec(std::string_view spec);

// The placeholder names, space-separated, for messages and the usage text.
std::string placeholder_names();

}  // namespace zepril::packer
