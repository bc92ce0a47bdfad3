/*
 * Reads one regular file into memory as bytes and turns the failures it checks for into a
 * PackError whose subject is the caller's wording plus the quoted path. An empty file gives an
 * empty vector.
 */
#include "whole_file.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "error.hpp"

namespace zepril::packer {

std::vector<unsigned char> read_whole_file(const std::filesystem::path& path, std::string_view what) {
    const std::string subject = std::string(what) + " '" + display_text(path.native()) + "'";
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before ec, which status() may set for a missing path too.
    if (status.type() == std::filesystem::file_type::not_found) throw PackError(subject, "does not exist");
    if (ec) throw PackError(subject, "cannot be read (" + ec.message() + ")");
    if (status.type() != std::filesystem::file_type::regular) throw PackError(subject, "is not a file");
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) throw PackError(subject, "cannot be read");
    return bytes;
}

}  // namespace zepril::packer
