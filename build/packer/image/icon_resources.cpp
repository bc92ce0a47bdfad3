#include "icon_resources.hpp"

#include "icon_file.hpp"
#include "pe_format.hpp"
#include "pe_image.hpp"

namespace zepril::packer {

std::vector<ResourceItem> icon_resources(const Bytes& ico, std::uint16_t language) {
    std::vector<ResourceItem> items;
    // The group: the .ico header, then each directory entry with its 4-byte file offset replaced
    // by the 2-byte ID of its RT_ICON.
    ResourceItem group{pe::rt_group_icon, pe::group_icon_id, language, {}};
    group.data.assign(ico.begin(), ico.begin() + icon_header_bytes);
    std::uint16_t id = pe::first_icon_id;
    for (const IconPicture& picture : icon_pictures(ico, "icon")) {
        group.data.insert(group.data.end(), ico.begin() + picture.entry,
                          ico.begin() + picture.entry + icon_entry_description_bytes);
        append_u16(group.data, id);
        const auto start = ico.begin() + picture.offset;
        items.push_back({pe::rt_icon, id, language, Bytes(start, start + picture.bytes)});
        ++id;
    }
    items.push_back(std::move(group));
    return items;
}

}  // namespace zepril::packer
