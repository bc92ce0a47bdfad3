/*
 * Checks that the path is a regular file and reads it to its end into one vector, without relying
 * on a size; failures become a PackError that names the file.
 */
#include "whole_file.hpp"

#include <fstream>
#include <string>

#include "error.hpp"

namespace zepril::packer {

std::vector<unsigned char> read_whole_file(const std::filesystem::path& path, std::string_view what) {
    const std::string subject = std::string(what) + " '" + display_text(path.native()) + "'";
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before ec, which may also be set for a missing file.
    if (status.type() == std::filesystem::file_type::not_found) throw PackError(subject, "does not exist");
    if (ec) throw PackError(subject, "cannot be read (" + ec.message() + ")");
    if (status.type() != std::filesystem::file_type::regular) throw PackError(subject, "is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw PackError(subject, "cannot be read");
    // Read in large blocks: a character iterator costs more than the rest of writing a launcher.
    std::vector<unsigned char> bytes;
    constexpr std::size_t block = 1u << 20;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + block);
        in.read(reinterpret_cast<char*>(bytes.data() + used), static_cast<std::streamsize>(block));
        // Shrinks to what arrived. A file of 1.5 MiB gives one full block, then half a block with
        // the stream's end and fail bits set, which ends the loop.
        bytes.resize(used + static_cast<std::size_t>(in.gcount()));
        if (in.bad()) throw PackError(subject, "cannot be read");
        if (!in) return bytes;
    }
}

}  // namespace zepril::packer
