/*
 * Validates an icon's directory and returns where each picture and its directory entry lie, so
 * that callers can copy the bytes without working out offsets again. Reading a file runs the same
 * validation and then returns the raw bytes.
 */
#include "icon_file.hpp"

#include <string>

#include "error.hpp"
#include "pe_image.hpp"
#include "whole_file.hpp"

namespace zepril::packer {

std::vector<IconPicture> icon_pictures(const std::vector<unsigned char>& icon, const std::string& subject) {
    // Testing the size first makes the field reads after it stay within the header.
    if (icon.size() < icon_header_bytes + icon_entry_bytes || get_u16(icon, icon_reserved) != 0 ||
        get_u16(icon, icon_type) != 1 || get_u16(icon, icon_count) == 0) {
        throw PackError(subject, "is not a .ico file");
    }
    const std::size_t count = get_u16(icon, icon_count);
    const std::size_t directory_end = icon_header_bytes + icon_entry_bytes * count;
    if (icon.size() < directory_end) throw PackError(subject, "is not a .ico file (its directory is cut short)");
    std::vector<IconPicture> pictures;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = icon_header_bytes + icon_entry_bytes * i;
        const IconPicture picture{entry, get_u32(icon, entry + icon_entry_offset),
                                  get_u32(icon, entry + icon_entry_size)};
        // Widened to 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits. With two
        // pictures the directory ends at 38, the lowest offset accepted.
        if (picture.bytes == 0 || picture.offset < directory_end ||
            std::uint64_t{picture.offset} + picture.bytes > icon.size()) {
            throw PackError(subject, "is not a .ico file (image " + std::to_string(i + 1) + " lies outside the file)");
        }
        pictures.push_back(picture);
    }
    return pictures;
}

std::vector<unsigned char> read_icon_file(const std::filesystem::path& path) {
    std::vector<unsigned char> icon = read_whole_file(path, "icon");
    // Called for its exception; the returned list is not needed.
    icon_pictures(icon, "icon '" + display_text(path.native()) + "'");
    return icon;
}

}  // namespace zepril::packer
