#pragma once
// The parts of a PE32+ image that the image writer reads and changes: where its header fields
// are (their offsets in pe_format.hpp), the section table, and little-endian access to bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "pe_format.hpp"

namespace zepril::packer {

using Bytes = std::vector<unsigned char>;

std::uint16_t get_u16(const Bytes& bytes, std::size_t offset);
std::uint32_t get_u32(const Bytes& bytes, std::size_t offset);
std::uint64_t get_u64(const Bytes& bytes, std::size_t offset);
void put_u16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void put_u64(Bytes& bytes, std::size_t offset, std::uint64_t value);
void append_u16(Bytes& bytes, std::uint16_t value);
void append_u32(Bytes& bytes, std::uint32_t value);
// Zero bytes up to the next multiple of `alignment`.
void pad_to(Bytes& bytes, std::size_t alignment);
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment);

struct PeSection {
    std::string name;  // up to 8 bytes
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_pointer = 0;
    std::uint32_t characteristics = 0;
};

// Offsets of the fields the writer touches, and the values it needs, of a checked PE32+ image.
struct PeLayout {
    std::size_t coff = 0;      // "PE\0\0" + 4
    std::size_t optional = 0;  // optional header
    std::size_t section_table = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t file_alignment = 0;
    std::uint32_t size_of_headers = 0;
    std::vector<PeSection> sections;

    std::size_t number_of_sections_field() const { return coff + pe::coff_number_of_sections; }
    std::size_t time_date_stamp_field() const { return coff + pe::coff_time_date_stamp; }
    std::size_t symbol_table_field() const { return coff + pe::coff_pointer_to_symbol_table; }
    std::size_t size_of_initialized_data_field() const { return optional + pe::optional_size_of_initialized_data; }
    std::size_t size_of_image_field() const { return optional + pe::optional_size_of_image; }
    std::size_t checksum_field() const { return optional + pe::optional_checksum; }
    std::size_t subsystem_field() const { return optional + pe::optional_subsystem; }
    // A data directory's RVA; its size follows at + pe::data_directory_size.
    std::size_t directory_field(int index) const {
        return optional + pe::optional_data_directories + pe::data_directory_bytes * static_cast<std::size_t>(index);
    }
    std::size_t section_header(std::size_t index) const { return section_table + pe::section_header_bytes * index; }
};

// Reads and checks the headers of a 64-bit PE image; throws PackError naming `subject`.
PeLayout read_pe_layout(const Bytes& image, const std::string& subject);

// The section that holds `rva` and the file offset of `length` bytes there; throws PackError
// when they are not wholly inside one section's raw data.
std::size_t file_offset_of(const PeLayout& layout, std::uint32_t rva, std::uint64_t length, const std::string& subject);

const PeSection* find_section(const PeLayout& layout, const std::string& name);

void write_section_header(Bytes& image, std::size_t offset, const PeSection& section);

}  // namespace zepril::packer
