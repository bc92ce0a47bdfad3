/*
 * Reads and writes the parts of a PE32+ file that the image writer works with. Little-endian
 * helpers sit at the bottom, read_pe_layout turns the raw headers into a PeLayout, and the lookups
 * and write_section_header work on its sections. The number helpers do no bounds checks, so
 * read_pe_layout compares sizes before it reads, and code that uses its result relies on those
 * comparisons having passed.
 */
#include "pe_image.hpp"

#include <cstring>

#include "error.hpp"

namespace zepril::packer {

// The caller must make sure that both bytes exist. The low byte comes first: 0x34 0x12 reads as
// 0x1234.
std::uint16_t get_u16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
std::uint32_t get_u32(const Bytes& bytes, std::size_t offset) {
    // The upper half is made unsigned before the shift; as a promoted int, a value with its top
    // bit set would be shifted into the sign.
    return get_u16(bytes, offset) | static_cast<std::uint32_t>(get_u16(bytes, offset + 2)) << 16;
}
std::uint64_t get_u64(const Bytes& bytes, std::size_t offset) {
    return get_u32(bytes, offset) | static_cast<std::uint64_t>(get_u32(bytes, offset + 4)) << 32;
}
void put_u16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<unsigned char>(value);
    bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}
void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    put_u16(bytes, offset, static_cast<std::uint16_t>(value));
    put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
void put_u64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
    put_u32(bytes, offset, static_cast<std::uint32_t>(value));
    put_u32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}
void append_u16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}
void append_u32(Bytes& bytes, std::uint32_t value) {
    append_u16(bytes, static_cast<std::uint16_t>(value));
    append_u16(bytes, static_cast<std::uint16_t>(value >> 16));
}
void pad_to(Bytes& bytes, std::size_t alignment) {
    bytes.resize(align_up(bytes.size(), alignment), 0);
}
// Rounds up to a multiple of the alignment, which need not be a power of two but must not be 0.
// 0x1234 aligned to 0x200 gives 0x1400, while 0x400 stays as it is.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

PeLayout read_pe_layout(const Bytes& image, const std::string& subject) {
    // It throws, so the code after a failed check can rely on what was checked.
    auto fail = [&](const char* problem) { throw PackError(subject, problem); };
    if (image.size() < pe::dos_header_bytes || image[0] != 'M' || image[1] != 'Z') {
        fail("not a Windows executable (no MZ header)");
    }
    PeLayout layout;
    const std::uint32_t pe = get_u32(image, pe::dos_pe_offset);
    // The size is at least 64 here, so the subtraction cannot wrap. What it leaves is the last
    // offset with room for the signature and the COFF header, which are read next.
    if (pe > image.size() - (pe::signature_bytes + pe::coff_header_bytes) ||
        std::memcmp(image.data() + pe, "PE\0\0", pe::signature_bytes) != 0) {
        fail("not a PE image");
    }
    layout.coff = pe + pe::signature_bytes;
    if (get_u16(image, layout.coff + pe::coff_machine) != pe::machine_amd64) fail("not an x86-64 image");
    const std::uint16_t count = get_u16(image, layout.number_of_sections_field());
    const std::uint16_t optional_size = get_u16(image, layout.coff + pe::coff_size_of_optional_header);
    layout.optional = layout.coff + pe::coff_header_bytes;
    // The table follows the optional header at its stated size, not at a fixed offset.
    layout.section_table = layout.optional + optional_size;
    // At least 112 + 8 * 16 = 240 bytes are required, which covers the optional header fields read
    // below. The header index `count` is one past the last, so its offset is the end of the table.
    if (optional_size < pe::optional_data_directories + pe::data_directory_bytes * pe::data_directory_count ||
        layout.section_header(count) > image.size()) {
        fail("truncated PE headers");
    }
    if (get_u16(image, layout.optional + pe::optional_magic) != pe::optional_magic_pe32_plus) fail("not a PE32+ image");
    if (get_u32(image, layout.optional + pe::optional_number_of_rva_and_sizes) < pe::data_directory_count) {
        fail("fewer than 16 data directories");
    }
    layout.section_alignment = get_u32(image, layout.optional + pe::optional_section_alignment);
    layout.file_alignment = get_u32(image, layout.optional + pe::optional_file_alignment);
    layout.size_of_headers = get_u32(image, layout.optional + pe::optional_size_of_headers);
    // A power of two shares no bit with the number below it: 0x200 & 0x1ff is 0, but 0x300 & 0x2ff
    // is 0x200 and is refused.
    if (layout.section_alignment == 0 || layout.file_alignment == 0 ||
        (layout.file_alignment & (layout.file_alignment - 1)) != 0 ||
        layout.section_alignment % layout.file_alignment != 0) {
        fail("unusual section or file alignment");
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t at = layout.section_header(i);
        PeSection section;
        const char* name = reinterpret_cast<const char*>(image.data() + at + pe::section_name);
        // A name of exactly 8 bytes has no terminator in the header.
        section.name.assign(name, strnlen(name, pe::section_name_bytes));
        section.virtual_size = get_u32(image, at + pe::section_virtual_size);
        section.virtual_address = get_u32(image, at + pe::section_virtual_address);
        section.raw_size = get_u32(image, at + pe::section_size_of_raw_data);
        section.raw_pointer = get_u32(image, at + pe::section_pointer_to_raw_data);
        section.characteristics = get_u32(image, at + pe::section_characteristics);
        // Added in 64 bits, since 0xfffffff0 + 0x20 would wrap to 0x10 in 32 and pass.
        if (static_cast<std::uint64_t>(section.raw_pointer) + section.raw_size > image.size()) {
            fail("a section lies beyond the end of the file");
        }
        layout.sections.push_back(section);
    }
    return layout;
}

// Only bytes that are both in memory and in the file count. For a section at RVA 0x3000 with
// virtual size 0x250, raw size 0x400 and raw pointer 0x800, RVA 0x3010 with length 0x40 gives
// 0x810; RVA 0x3240 with length 0x20 ends past 0x3250 and throws.
std::size_t file_offset_of(const PeLayout& layout, std::uint32_t rva, std::uint64_t length,
                           const std::string& subject) {
    for (const PeSection& section : layout.sections) {
        const std::uint64_t start = section.virtual_address;
        const std::uint64_t end = start + std::min(section.virtual_size, section.raw_size);
        if (rva >= start && rva + length <= end) {
            return section.raw_pointer + (rva - section.virtual_address);
        }
    }
    throw PackError(subject, "data outside the sections of the file");
}

// Returns the first match, or null. The pointer refers into `layout`, so it lasts only while that
// section list exists unchanged.
const PeSection* find_section(const PeLayout& layout, const std::string& name) {
    for (const PeSection& section : layout.sections) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

void write_section_header(Bytes& image, std::size_t offset, const PeSection& section) {
    // Clears the header fields that PeSection does not carry, and pads a short name with zeros.
    // The caller must have room for all 40 bytes.
    std::memset(image.data() + offset, 0, pe::section_header_bytes);
    std::memcpy(image.data() + offset + pe::section_name, section.name.data(),
                std::min<std::size_t>(section.name.size(), pe::section_name_bytes));
    put_u32(image, offset + pe::section_virtual_size, section.virtual_size);
    put_u32(image, offset + pe::section_virtual_address, section.virtual_address);
    put_u32(image, offset + pe::section_size_of_raw_data, section.raw_size);
    put_u32(image, offset + pe::section_pointer_to_raw_data, section.raw_pointer);
    put_u32(image, offset + pe::section_characteristics, section.characteristics);
}

}  // namespace zepril::packer
