#pragma once
// Reading a whole input file (image, icon, attached data, a launcher to list) into memory.
#include <filesystem>
#include <string_view>
#include <vector>

namespace zepril::packer {

// The bytes of the regular file at `path`; throws PackError "<what> '<path>': ..." otherwise.
std::vector<unsigned char> read_whole_file(const std::filesystem::path& path, std::string_view what);

}  // namespace zepril::packer
