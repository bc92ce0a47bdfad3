/*
 * Splits an icon file into one resource for each picture and a group resource that refers to them
 * by ID. The loop builds both together, so a picture's ID in the group and on its own resource
 * come from the same value. The bounds are checked again here before anything is copied.
 */
#include "icon_resources.hpp"

#include "error.hpp"
#include "pe_image.hpp"

namespace zepril::packer {

namespace {
constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_group_icon = 14;
}  // namespace

std::vector<ResourceItem> icon_resources(const Bytes& ico, std::uint16_t language) {
    auto fail = [] { throw PackError("icon", "not a .ico file, or a picture lies outside the file"); };
    if (ico.size() < 6 || get_u16(ico, 0) != 0 || get_u16(ico, 2) != 1) fail();
    const std::uint16_t count = get_u16(ico, 4);
    if (count == 0 || ico.size() < 6 + 16 * static_cast<std::size_t>(count)) fail();
    std::vector<ResourceItem> items;
    // The group: the .ico header, then each 16-byte directory entry with its 4-byte file offset
    // replaced by the 2-byte ID of its RT_ICON (14 bytes an entry).
    ResourceItem group{rt_group_icon, 1, language, {}};
    group.data.assign(ico.begin(), ico.begin() + 6);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        const std::uint32_t size = get_u32(ico, entry + 8);
        const std::uint32_t offset = get_u32(ico, entry + 12);
        // Subtracting after the offset test avoids a 32-bit sum that could wrap.
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) fail();
        // The largest count, 65535, gives 65535 as its last ID, which still fits.
        const std::uint16_t id = static_cast<std::uint16_t>(i + 1);
        group.data.insert(group.data.end(), ico.begin() + entry, ico.begin() + entry + 12);
        append_u16(group.data, id);
        items.push_back({rt_icon, id, language, Bytes(ico.begin() + offset, ico.begin() + offset + size)});
    }
    // The group goes last, once its list is complete; for two pictures it holds 6 + 2 * 14 = 34
    // bytes.
    items.push_back(std::move(group));
    return items;
}

}  // namespace zepril::packer
