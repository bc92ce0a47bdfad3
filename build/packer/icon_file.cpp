/*
 * Reads an icon file whole and checks its structure before handing the bytes on. The check goes
 * from the fixed header to the directory and then to each image, and each step relies on the one
 * before having shown that its bytes exist.
 */
#include "icon_file.hpp"

#include <cstdint>
#include <string>

#include "error.hpp"
#include "whole_file.hpp"

namespace zepril::packer {
namespace {

std::uint32_t read_le(const std::vector<unsigned char>& bytes, std::size_t pos, int width) {
    std::uint32_t value = 0;
    // Starts at the highest byte, so 02 01 gives 0x0102.
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[pos + static_cast<std::size_t>(i)];
    return value;
}

}  // namespace

void check_icon(const std::vector<unsigned char>& icon, const std::string& name) {
    const std::string subject = "icon '" + name + "'";
    constexpr std::size_t header = 6, entry = 16;
    // The size test comes first: it guarantees 22 bytes, which the header reads after it need.
    if (icon.size() < header + entry || read_le(icon, 0, 2) != 0 || read_le(icon, 2, 2) != 1 ||
        read_le(icon, 4, 2) == 0) {
        throw PackError(subject, "is not a .ico file");
    }
    const std::size_t count = read_le(icon, 4, 2);
    const std::size_t directory_end = header + entry * count;
    if (icon.size() < directory_end) throw PackError(subject, "is not a .ico file (its directory is cut short)");
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t bytes = read_le(icon, header + entry * i + 8, 4);
        const std::uint64_t offset = read_le(icon, header + entry * i + 12, 4);
        // The sum is 64-bit, so two large 32-bit values cannot wrap round and pass. With three
        // images the directory ends at 6 + 48 = 54, and an offset below that is refused.
        if (bytes == 0 || offset < directory_end || offset + bytes > icon.size()) {
            throw PackError(subject, "is not a .ico file (image " + std::to_string(i + 1) + " lies outside the file)");
        }
    }
}

std::vector<unsigned char> read_icon_file(const std::filesystem::path& path) {
    std::vector<unsigned char> icon = read_whole_file(path, "icon");
    check_icon(icon, display_text(path.native()));
    return icon;
}

}  // namespace zepril::packer
