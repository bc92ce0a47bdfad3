#pragma once
// Paths and names as the host holds them (bytes on POSIX, UTF-16 on Windows), to and from the
// UTF-8 text the rest of the packer works in. Every conversion between the two goes through
// here: std::filesystem::path's own conversion of narrow text uses the ANSI code page on Windows.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zepril::packer {

// A path from UTF-8 text (a command-line argument, a component of --main). On POSIX the bytes
// are taken as they are; on Windows text that is not UTF-8 is refused (PackError).
std::filesystem::path path_from_utf8(std::string_view text);

// One name component as a stored name; false when its host form is not valid UTF-8 (POSIX) or
// not valid UTF-16 (Windows: a surrogate that is not part of a pair).
bool name_utf16(const std::filesystem::path& name, std::u16string& out);

// The type of `path` itself: a symbolic link is not followed, and on Windows every reparse
// point (junctions too) counts as one. A missing path is file_type::not_found without an error.
std::filesystem::file_type link_type(const std::filesystem::path& path, std::error_code& ec);

// The UTF-8 form of a path, for names and settings made from it (a surrogate that is not part
// of a pair becomes U+FFFD on Windows). Messages use display_text(path.native()).
std::string path_utf8(const std::filesystem::path& path);

// A path as the command line gives it: UTF-8 text, converted with path_from_utf8, where the
// constructor of std::filesystem::path would read narrow text in the ANSI code page on Windows.
// Otherwise it is the path it holds.
class ArgumentPath : public std::filesystem::path {
public:
    ArgumentPath() = default;
    ArgumentPath(const std::filesystem::path& path) : std::filesystem::path(path) {}
    ArgumentPath(const std::string& utf8) : std::filesystem::path(path_from_utf8(utf8)) {}
    ArgumentPath(const char* utf8) : std::filesystem::path(path_from_utf8(utf8)) {}
};

// The last component of the existing `path` as its directory holds it: on Windows the letters'
// case on disk and the long name, whatever the argument said; on POSIX the component itself.
std::filesystem::path name_on_disk(const std::filesystem::path& path);

}  // namespace zepril::packer
