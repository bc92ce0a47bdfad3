#include "pe_image.hpp"

#include <cstring>

#include "error.hpp"

namespace zepril::packer {

std::uint16_t get_u16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
std::uint32_t get_u32(const Bytes& bytes, std::size_t offset) {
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
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

PeLayout read_pe_layout(const Bytes& image, const std::string& subject) {
    auto fail = [&](const char* problem) { throw PackError(subject, problem); };
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') fail("not a Windows executable (no MZ header)");
    PeLayout layout;
    const std::uint32_t pe = get_u32(image, 0x3c);
    if (pe > image.size() - 24 || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) fail("not a PE image");
    layout.coff = pe + 4;
    if (get_u16(image, layout.coff) != 0x8664) fail("not an x86-64 image");
    const std::uint16_t count = get_u16(image, layout.coff + 2);
    const std::uint16_t optional_size = get_u16(image, layout.coff + 16);
    layout.optional = layout.coff + 20;
    layout.section_table = layout.optional + optional_size;
    if (optional_size < 112 + 8 * 16 || layout.section_table + section_header_size * count > image.size()) {
        fail("truncated PE headers");
    }
    if (get_u16(image, layout.optional) != 0x20b) fail("not a PE32+ image");
    if (get_u32(image, layout.optional + 108) < 16) fail("fewer than 16 data directories");
    layout.section_alignment = get_u32(image, layout.optional + 32);
    layout.file_alignment = get_u32(image, layout.optional + 36);
    layout.size_of_headers = get_u32(image, layout.optional + 60);
    if (layout.section_alignment == 0 || layout.file_alignment == 0 ||
        (layout.file_alignment & (layout.file_alignment - 1)) != 0 || layout.section_alignment % layout.file_alignment != 0) {
        fail("unusual section or file alignment");
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t at = layout.section_table + section_header_size * i;
        PeSection section;
        const char* name = reinterpret_cast<const char*>(image.data() + at);
        section.name.assign(name, strnlen(name, 8));
        section.virtual_size = get_u32(image, at + 8);
        section.virtual_address = get_u32(image, at + 12);
        section.raw_size = get_u32(image, at + 16);
        section.raw_pointer = get_u32(image, at + 20);
        section.characteristics = get_u32(image, at + 36);
        if (static_cast<std::uint64_t>(section.raw_pointer) + section.raw_size > image.size()) {
            fail("a section lies beyond the end of the file");
        }
        layout.sections.push_back(section);
    }
    return layout;
}

std::size_t file_offset_of(const PeLayout& layout, std::uint32_t rva, std::uint64_t length, const std::string& subject) {
    for (const PeSection& section : layout.sections) {
        const std::uint64_t start = section.virtual_address;
        const std::uint64_t end = start + std::min(section.virtual_size, section.raw_size);
        if (rva >= start && rva + length <= end) {
            return section.raw_pointer + (rva - section.virtual_address);
        }
    }
    throw PackError(subject, "data outside the sections of the file");
}

const PeSection* find_section(const PeLayout& layout, const std::string& name) {
    for (const PeSection& section : layout.sections) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

void write_section_header(Bytes& image, std::size_t offset, const PeSection& section) {
    std::memset(image.data() + offset, 0, section_header_size);
    std::memcpy(image.data() + offset, section.name.data(), std::min<std::size_t>(section.name.size(), 8));
    put_u32(image, offset + 8, section.virtual_size);
    put_u32(image, offset + 12, section.virtual_address);
    put_u32(image, offset + 16, section.raw_size);
    put_u32(image, offset + 20, section.raw_pointer);
    put_u32(image, offset + 36, section.characteristics);
}

}  // namespace zepril::packer
