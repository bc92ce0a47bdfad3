#pragma once
// An .ico file as resources: one RT_ICON a picture and the RT_GROUP_ICON that lists them.
#include <cstdint>
#include <vector>

#include "resource_section.hpp"

namespace zepril::packer {

// Pictures get IDs 1, 2, ...; the group gets ID 1. Throws PackError when the file's directory
// or a picture lies outside it (the command line checks icons before, this is the last guard).
std::vector<ResourceItem> icon_resources(const std::vector<unsigned char>& ico, std::uint16_t language);

}  // namespace zepril::packer
