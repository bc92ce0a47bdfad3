#pragma once
// Where the program finds the launcher image when --image is not given.
#include <filesystem>
#include <vector>

namespace zepril::packer {

// The places looked at, in order: the image installed beside this program, then the fixed
// path of the build that made the program.
std::vector<std::filesystem::path> default_image_candidates();

// The first candidate that exists; throws PackError naming them all when none does.
std::filesystem::path default_image_path();

}  // namespace zepril::packer
