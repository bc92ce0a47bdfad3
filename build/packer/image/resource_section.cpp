#include "resource_section.hpp"

#include <algorithm>
#include <tuple>

#include "pe_image.hpp"

namespace zepril::packer {

namespace {
constexpr std::uint32_t subdirectory_bit = 0x80000000u;

void append_directory(Bytes& out, std::uint16_t id_entries) {
    append_u32(out, 0);  // Characteristics
    append_u32(out, 0);  // TimeDateStamp: none, so the output depends on the inputs only
    append_u16(out, 0);  // MajorVersion
    append_u16(out, 0);  // MinorVersion
    append_u16(out, 0);  // NumberOfNamedEntries
    append_u16(out, id_entries);
}
}  // namespace

ResourceSection build_resource_section(std::vector<ResourceItem> items) {
    std::sort(items.begin(), items.end(), [](const ResourceItem& a, const ResourceItem& b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    // Groups: the distinct types, and the distinct (type, ID) pairs.
    std::vector<std::uint16_t> types;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> names;
    for (const ResourceItem& item : items) {
        if (types.empty() || types.back() != item.type) types.push_back(item.type);
        if (names.empty() || names.back() != std::make_pair(item.type, item.id)) names.emplace_back(item.type, item.id);
    }
    auto count_of = [](auto first, auto last, auto key) {
        return static_cast<std::uint16_t>(std::count_if(first, last, key));
    };
    // Sizes of each level: directory header 16 bytes, entries 8 bytes, data entries 16 bytes.
    const std::size_t root_size = 16 + 8 * types.size();
    const std::size_t type_level = root_size;
    const std::size_t type_level_size = 16 * types.size() + 8 * names.size();
    const std::size_t name_level = type_level + type_level_size;
    const std::size_t name_level_size = 16 * names.size() + 8 * items.size();
    const std::size_t data_entries = name_level + name_level_size;
    const std::size_t data_start = data_entries + 16 * items.size();

    ResourceSection section;
    Bytes& out = section.bytes;
    // Root: one entry a type, each pointing at its directory of IDs.
    append_directory(out, static_cast<std::uint16_t>(types.size()));
    std::size_t next_directory = type_level;
    for (std::uint16_t type : types) {
        append_u32(out, type);
        append_u32(out, subdirectory_bit | static_cast<std::uint32_t>(next_directory));
        const std::uint16_t ids = count_of(names.begin(), names.end(), [&](const auto& n) { return n.first == type; });
        next_directory += 16 + 8 * ids;
    }
    // One directory a type: an entry an ID, pointing at its directory of languages.
    next_directory = name_level;
    for (std::uint16_t type : types) {
        const std::uint16_t ids = count_of(names.begin(), names.end(), [&](const auto& n) { return n.first == type; });
        append_directory(out, ids);
        for (const auto& name : names) {
            if (name.first != type) continue;
            append_u32(out, name.second);
            append_u32(out, subdirectory_bit | static_cast<std::uint32_t>(next_directory));
            const std::uint16_t languages = count_of(items.begin(), items.end(), [&](const ResourceItem& i) {
                return i.type == name.first && i.id == name.second;
            });
            next_directory += 16 + 8 * languages;
        }
    }
    // One directory an ID: an entry a language, pointing at its data entry.
    std::size_t item_index = 0;
    for (const auto& name : names) {
        const std::uint16_t languages = count_of(items.begin(), items.end(), [&](const ResourceItem& i) {
            return i.type == name.first && i.id == name.second;
        });
        append_directory(out, languages);
        for (std::uint16_t k = 0; k < languages; ++k, ++item_index) {
            append_u32(out, items[item_index].language);
            append_u32(out, static_cast<std::uint32_t>(data_entries + 16 * item_index));
        }
    }
    // Data entries, then the data, each piece 8-byte aligned.
    std::size_t data_offset = data_start;
    for (const ResourceItem& item : items) {
        section.rva_fields.push_back(out.size());
        append_u32(out, static_cast<std::uint32_t>(data_offset));
        append_u32(out, static_cast<std::uint32_t>(item.data.size()));
        append_u32(out, 0);  // CodePage
        append_u32(out, 0);  // Reserved
        data_offset = align_up(data_offset + item.data.size(), 8);
    }
    for (const ResourceItem& item : items) {
        out.insert(out.end(), item.data.begin(), item.data.end());
        pad_to(out, 8);
    }
    return section;
}

void place_resource_section(ResourceSection& section, std::uint32_t section_rva) {
    for (std::size_t field : section.rva_fields) {
        put_u32(section.bytes, field, get_u32(section.bytes, field) + section_rva);
    }
}

}  // namespace zepril::packer
