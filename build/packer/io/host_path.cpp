/*
 * Converts paths between the host's form and UTF-8 or UTF-16, and examines or lists files without
 * following links, with one set of functions for Windows and another for POSIX. On Windows,
 * examine and list_directory share find_first and item_from, so an item is classified the same way
 * whichever of them found it, and paths go through long_path_form before they reach the system.
 * Failures are returned in an item's error or in ec; only the Windows path_from_utf8 throws a
 * PackError of its own. For examine and followed_type a missing file is an answer, not an error.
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

// The conversion to UTF-8 is run only for its verdict on the surrogates; out is filled even when
// the result is false.
bool name_utf16(const fs::path& name, std::u16string& out) {
    const std::wstring& native = name.native();
    out.assign(native.begin(), native.end());
    std::string unused;
    return utf16_to_utf8(out, unused);
}

namespace {

// Symbolic links and junctions are name surrogates; other reparse points (cloud placeholders,
// deduplicated files) are ordinary files and directories to whoever reads them.
HostItem item_from(const WIN32_FIND_DATAW& found) {
    HostItem item;
    item.name = fs::path(found.cFileName);
    const DWORD attributes = found.dwFileAttributes;
    // This test comes before the directory test because a junction carries the directory attribute
    // too, and would otherwise be listed as a plain directory. dwReserved0 holds a reparse tag
    // only when the reparse attribute is set, so that is checked first.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (found.dwReserved0 & 0x20000000)) {
        item.type = fs::file_type::symlink;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        item.type = fs::file_type::directory;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        item.type = fs::file_type::character;
    } else {
        item.type = fs::file_type::regular;
        // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The cast
        // must come before the shift, which would otherwise be done in 32 bits.
        item.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
    return item;
}

HANDLE find_first(const fs::path& pattern, WIN32_FIND_DATAW& found) {
    // The basic level leaves out the short 8.3 name, which item_from does not read.
    return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

}  // namespace

HostItem examine(const fs::path& path) {
    // FindFirstFileExW takes these as wildcards; no file on Windows has them in its name.
    if (path.filename().native().find_first_of(L"*?<>\"") != std::wstring::npos) {
        HostItem item;
        item.name = path.filename();
        item.type = fs::file_type::not_found;
        return item;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = find_first(long_path_form(path), found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        HostItem item;
        item.name = path.filename();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            item.type = fs::file_type::not_found;
        } else {
            // The type stays none, which together with error tells a failed look from a missing
            // file.
            item.error.assign(static_cast<int>(error), std::system_category());
        }
        return item;
    }
    // With wildcards ruled out above, the first match is the item itself, so the search can be
    // closed at once.
    FindClose(search);
    return item_from(found);
}

fs::file_type followed_type(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const DWORD attributes = GetFileAttributesW(long_path_form(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return fs::file_type::not_found;
        ec.assign(static_cast<int>(error), std::system_category());
        return fs::file_type::none;
    }
    // A link to a directory carries the directory attribute itself; the listing goes through it.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory : fs::file_type::regular;
}

std::vector<HostItem> list_directory(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    std::vector<HostItem> items;
    WIN32_FIND_DATAW found;
    const HANDLE search = find_first(long_path_form(dir) / L"*", found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // No match at all means an empty listing, as in the root of an empty drive, which has no
        // "." entry. A missing directory gives ERROR_PATH_NOT_FOUND instead and is reported.
        if (error != ERROR_FILE_NOT_FOUND) ec.assign(static_cast<int>(error), std::system_category());
        return items;
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") items.push_back(item_from(found));
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may overwrite the last error. The loop also ends on a real
    // failure; then ec is set and the items found so far are still returned.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) ec.assign(static_cast<int>(error), std::system_category());
    return items;
}

fs::path long_path_form(const fs::path& path) {
    const std::wstring& given = path.native();
    // A path that already has the prefix is left alone, so applying this function twice does no
    // harm.
    if (given.rfind(L"\\\\?\\", 0) == 0) return path;
    // The path is made absolute first because the system takes a prefixed path literally, without
    // resolving ".." or turning "/" into a backslash. This first call returns the size needed,
    // terminating zero included.
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    // On success the length excludes the terminating zero, so it is below needed. A larger value
    // means the result no longer fits, for instance after a change of the current directory
    // between the two calls.
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    // Network paths need their own prefix: \\server\share becomes \\?\UNC\server\share, while C:\a
    // becomes \\?\C:\a.
    if (full.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));  // \\server\share
    return fs::path(L"\\\\?\\" + full);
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

HostItem examine(const fs::path& path) {
    HostItem item;
    item.name = path.filename();
    std::error_code ec;
    item.type = fs::symlink_status(path, ec).type();
    // Tested before ec, because the library may set ec for a missing file as well.
    if (item.type == fs::file_type::not_found) return item;
    if (ec) {
        item.type = fs::file_type::none;
        item.error = ec;
    } else if (item.type == fs::file_type::regular) {
        item.size = fs::file_size(path, item.error);
        // A size that could not be read is not usable, so the item counts as not examined.
        if (item.error) item.type = fs::file_type::none;
    }
    return item;
}

fs::file_type followed_type(const fs::path& path, std::error_code& ec) {
    const fs::file_type type = fs::status(path, ec).type();
    // Only a missing target is cleared; other failures stay in ec for the caller.
    if (type == fs::file_type::not_found) ec.clear();
    return type;
}

std::vector<HostItem> list_directory(const fs::path& dir, std::error_code& ec) {
    std::vector<HostItem> items;
    fs::directory_iterator it(dir, ec), end;
    // A failed increment sets ec and ends the loop, leaving the items read so far in the result.
    for (; !ec && it != end; it.increment(ec)) {
        // The entry's type comes with the listing (d_type) where the file system gives it.
        HostItem item;
        item.name = it->path().filename();
        item.type = it->symlink_status(item.error).type();
        if (!item.error && item.type == fs::file_type::regular) item.size = it->file_size(item.error);
        // Trouble with one entry stays in that entry's error and does not stop the listing or
        // touch ec.
        if (item.error) item.type = fs::file_type::none;
        items.push_back(std::move(item));
    }
    return items;
}

fs::path long_path_form(const fs::path& path) {
    return path;
}

#endif

}  // namespace zepril::packer
