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

// The section's bytes, and where its data entries hold RVAs: they are 0-based until the section
// is placed, so that its size is known before its place.
struct ResourceSection {
    std::vector<unsigned char> bytes;
    std::vector<std::size_t> rva_fields;
};

// Items are ordered by type, ID and language, as the tree's ID entries must be; no names.
ResourceSection build_resource_section(std::vector<ResourceItem> items);

// Adds the section's RVA to the RVAs of its data entries.
void place_resource_section(ResourceSection& section, std::uint32_t section_rva);

}  // namespace zepril::packer
