#pragma once
// Reading and checking an .ico file for the launcher's icon resources.
#include <filesystem>
#include <vector>

namespace zepril::packer {

// The whole file, after checking that it is an icon directory (reserved 0, type 1, at least one
// image) whose images all lie inside the file. Throws PackError naming the file.
std::vector<unsigned char> read_icon_file(const std::filesystem::path& path);

// Checks bytes already in memory the same way; `name` is used in messages.
void check_icon(const std::vector<unsigned char>& icon, const std::string& name);

// The project's own icon (build/resources/app.ico), compiled into the program: the default.
const std::vector<unsigned char>& default_icon();

}  // namespace zepril::packer
