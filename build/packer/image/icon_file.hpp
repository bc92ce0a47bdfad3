#pragma once
// The .ico file format: its header (reserved 0, type 1, the number of pictures), then one
// 16-byte directory entry a picture whose last 8 bytes are the picture's size and file offset.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zepril::packer {

constexpr std::size_t icon_reserved = 0;  // u16 fields of the header
constexpr std::size_t icon_type = 2;
constexpr std::size_t icon_count = 4;
constexpr std::size_t icon_header_bytes = 6;
constexpr std::size_t icon_entry_bytes = 16;
// The bytes of a directory entry that describe the picture (width to bit count and size), and
// where in the entry its size and file offset are.
constexpr std::size_t icon_entry_description_bytes = 12;
constexpr std::size_t icon_entry_size = 8;
constexpr std::size_t icon_entry_offset = 12;

struct IconPicture {
    std::size_t entry = 0;     // file offset of its directory entry
    std::uint32_t offset = 0;  // of its bytes
    std::uint32_t bytes = 0;
};

// The pictures of an icon directory with at least one picture, each lying inside the file
// behind the directory. Throws PackError naming `subject` otherwise.
std::vector<IconPicture> icon_pictures(const std::vector<unsigned char>& icon, const std::string& subject);

// The whole file, after checking it with icon_pictures. Throws PackError naming the file.
std::vector<unsigned char> read_icon_file(const std::filesystem::path& path);

// The project's own icon (build/resources/app.ico), compiled into the program: the default.
const std::vector<unsigned char>& default_icon();

}  // namespace zepril::packer
