#pragma once
// An .ico file as resources: one RT_ICON a picture and the RT_GROUP_ICON that lists them.
#include <cstdint>
#include <vector>

#include "resource_section.hpp"

namespace zepril::packer {

// Pictures get IDs from pe::first_icon_id, the group pe::group_icon_id (pe_format.hpp). Throws
// PackError as icon_pictures does (the command line checks icons before, this is the last guard).
std::vector<ResourceItem> icon_resources(const std::vector<unsigned char>& ico, std::uint16_t language);

}  // namespace zepril::packer
