/*
 * Picks the launcher image by trying a short list of places in order and returning the first that
 * is a regular file. The running program's own path supplies a directory, which is joined with the
 * file name of ZEPRIL_LAUNCHER_IMAGE; that macro's full path comes after it. If the own path
 * cannot be read, the macro's path is the sole candidate.
 */
#include "program_files.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "error.hpp"

#ifndef ZEPRIL_LAUNCHER_IMAGE
#error "ZEPRIL_LAUNCHER_IMAGE must name the build's launcher image"
#endif

namespace zepril::packer {
namespace {

std::filesystem::path own_executable() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means the path was cut short, so it counts as unknown,
    // like a failure.
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
#else
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
#endif
}

}  // namespace

std::vector<std::filesystem::path> default_image_candidates() {
    const std::filesystem::path fixed = ZEPRIL_LAUNCHER_IMAGE;
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path program = own_executable();
    if (!program.empty()) candidates.push_back(program.parent_path() / fixed.filename());
    candidates.push_back(fixed);
    return candidates;
}

std::filesystem::path default_image_path() {
    std::string tried;
    for (const std::filesystem::path& candidate : default_image_candidates()) {
        // With an error_code, a candidate that cannot be examined is passed over instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        tried += (tried.empty() ? "" : ", ") + ("'" + display_text(candidate.native()) + "'");
    }
    throw PackError("launcher image", "not found at " + tried + "; give --image");
}

}  // namespace zepril::packer
