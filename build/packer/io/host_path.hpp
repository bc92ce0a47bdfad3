#pragma once
// Paths and names as the host holds them (bytes on POSIX, UTF-16 on Windows), to and from the
// UTF-8 text the rest of the packer works in. Every conversion between the two goes through
// here: std::filesystem::path's own conversion of narrow text uses the ANSI code page on Windows.
// Examining and listing the application tree go through here too, for what Windows does otherwise.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zepril::packer {

// A path from UTF-8 text (a command-line argument, a component of --main). On POSIX the bytes
// are taken as they are; on Windows text that is not UTF-8 is refused (PackError).
std::filesystem::path path_from_utf8(std::string_view text);

// One name component as a stored name; false when its host form is not valid UTF-8 (POSIX) or
// not valid UTF-16 (Windows: a surrogate that is not part of a pair).
bool name_utf16(const std::filesystem::path& name, std::u16string& out);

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

// One file or directory as the host lists it, a link not followed.
struct HostItem {
    std::filesystem::path name;  // the last component as its directory holds it (on Windows the
                                 // letters' case on disk and the long name, whatever was asked)
    std::filesystem::file_type type = std::filesystem::file_type::none;  // symlink: a link (on
                                 // Windows a name-surrogate reparse point: symbolic link, junction)
    std::uint64_t size = 0;      // of a regular file
    std::error_code error;       // set when the item could not be examined (type none)
};

// The item at `path`; type not_found without an error when there is none.
HostItem examine(const std::filesystem::path& path);

// The type of what `path` names, links followed; not_found without an error when there is none.
// (On Windows this asks the system itself: the C runtime's stat refuses a directory written with
// a separator at its end.)
std::filesystem::file_type followed_type(const std::filesystem::path& path, std::error_code& ec);

// The items of directory `dir`, "." and ".." left out, in no particular order; `ec` is set when
// the directory cannot be read.
std::vector<HostItem> list_directory(const std::filesystem::path& dir, std::error_code& ec);

// `path` in a form the host's file calls take at any length. On Windows: absolute, with the
// \\?\ prefix (without it, calls fail from 260 characters on; the C runtime's directory
// listing has that limit always, so the tree is listed with FindFirstFileExW). On POSIX: `path`.
std::filesystem::path long_path_form(const std::filesystem::path& path);

}  // namespace zepril::packer
