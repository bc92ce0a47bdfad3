/*
 * Converts paths between the host's form and UTF-8 or UTF-16 and asks the host about a path
 * without following links. Each function has a Windows and a POSIX version with the same
 * signature. The Windows ones copy units one for one between wchar_t and char16_t, both 16 bits
 * wide there, while the POSIX ones mostly pass bytes through.
 */
#include "host_path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include "error.hpp"
#include "utf.hpp"

namespace fs = std::filesystem;

namespace zepril::packer {

#ifdef _WIN32

fs::path path_from_utf8(std::string_view text) {
    std::u16string wide;
    if (!utf8_to_utf16(text, wide)) throw PackError(display_text(text), "path is not valid UTF-8");
    return fs::path(std::wstring(wide.begin(), wide.end()));
}

std::string path_utf8(const fs::path& path) {
    const std::wstring& native = path.native();
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

bool name_utf16(const fs::path& name, std::u16string& out) {
    const std::wstring& native = name.native();
    out.assign(native.begin(), native.end());
    std::string unused;
    // The converted text is thrown away; the conversion is run for its result, which tells whether
    // the surrogates pair up. `out` is filled even when this is false.
    return utf16_to_utf8(out, unused);
}

fs::file_type link_type(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return fs::file_type::not_found;
        ec.assign(static_cast<int>(error), std::system_category());
        return fs::file_type::none;
    }
    // Must be tested before the directory bit, because a junction carries both and would otherwise
    // be taken for a plain directory.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fs::file_type::symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fs::file_type::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return fs::file_type::character;
    return fs::file_type::regular;
}

fs::path name_on_disk(const fs::path& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    // If the lookup fails, the name falls back to the spelling in the argument.
    if (search == INVALID_HANDLE_VALUE) return path.filename();
    FindClose(search);
    return fs::path(found.cFileName);
}

#else

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::string(text));
}

std::string path_utf8(const fs::path& path) {
    return path.native();
}

bool name_utf16(const fs::path& name, std::u16string& out) {
    return utf8_to_utf16(name.native(), out);
}

fs::file_type link_type(const fs::path& path, std::error_code& ec) {
    const fs::file_type type = fs::symlink_status(path, ec).type();
    // A missing path may leave an error in `ec`; clearing it lets callers treat `ec` as a real
    // failure, as in the Windows version.
    if (type == fs::file_type::not_found) ec.clear();
    return type;
}

fs::path name_on_disk(const fs::path& path) {
    return path.filename();
}

#endif

}  // namespace zepril::packer
