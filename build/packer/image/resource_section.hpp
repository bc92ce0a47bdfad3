#pragma once
// The `.rsrc` section: a three-level resource tree (type, ID, language) and its data.
#include <cstdint>
#include <vector>

namespace zepril::packer {

struct ResourceItem {
    std::uint16_t type = 0;
    std::uint16_t id = 0;
    std::uint16_t language = 0;
    std::vector<unsigned char> data;
};

// The section's bytes for a section placed at `section_rva` (data entries hold RVAs).
// Items are ordered by type, ID and language, as the tree's ID entries must be; no names.
std::vector<unsigned char> build_resource_section(std::vector<ResourceItem> items, std::uint32_t section_rva);

}  // namespace zepril::packer
