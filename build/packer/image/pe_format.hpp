#pragma once
// The PE32+ format as the image writer uses it: header field offsets, section flags, subsystems,
// data directories and the resource types and IDs of a launcher.
#include <cstddef>
#include <cstdint>

namespace zepril::packer::pe {

// The DOS header: "MZ", and at 0x3c the file offset of "PE\0\0", which the COFF header follows.
constexpr std::size_t dos_header_bytes = 0x40;
constexpr std::size_t dos_pe_offset = 0x3c;
constexpr std::size_t signature_bytes = 4;

// The COFF file header (20 bytes), offsets from its start.
constexpr std::size_t coff_machine = 0;
constexpr std::size_t coff_number_of_sections = 2;
constexpr std::size_t coff_time_date_stamp = 4;
constexpr std::size_t coff_pointer_to_symbol_table = 8;
constexpr std::size_t coff_size_of_optional_header = 16;
constexpr std::size_t coff_characteristics = 18;
constexpr std::size_t coff_header_bytes = 20;
constexpr std::uint16_t machine_i386 = 0x014c;
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t machine_arm64 = 0xaa64;
constexpr std::uint16_t file_executable_image = 0x0002;  // characteristics flags
constexpr std::uint16_t file_dll = 0x2000;

// The PE32+ optional header, offsets from its start (the magic and the subsystem are at the same
// places in a PE32 one).
constexpr std::size_t optional_magic = 0;
constexpr std::size_t optional_size_of_initialized_data = 8;
constexpr std::size_t optional_section_alignment = 32;
constexpr std::size_t optional_file_alignment = 36;
constexpr std::size_t optional_size_of_image = 56;
constexpr std::size_t optional_size_of_headers = 60;
constexpr std::size_t optional_checksum = 64;
constexpr std::size_t optional_subsystem = 68;
constexpr std::size_t optional_number_of_rva_and_sizes = 108;
constexpr std::size_t optional_data_directories = 112;
constexpr std::uint16_t optional_magic_pe32 = 0x10b;
constexpr std::uint16_t optional_magic_pe32_plus = 0x20b;
constexpr std::uint16_t subsystem_windows_gui = 2;
constexpr std::uint16_t subsystem_windows_console = 3;

// Data directories: 8 bytes each, the RVA (a file offset for the certificates) then the size.
constexpr std::size_t data_directory_bytes = 8;
constexpr std::size_t data_directory_size = 4;
constexpr int data_directory_count = 16;
constexpr int directory_resources = 2;
constexpr int directory_certificates = 4;
constexpr int directory_relocations = 5;

// A section header (40 bytes), offsets from its start.
constexpr std::size_t section_name = 0;
constexpr std::size_t section_name_bytes = 8;
constexpr std::size_t section_virtual_size = 8;
constexpr std::size_t section_virtual_address = 12;
constexpr std::size_t section_size_of_raw_data = 16;
constexpr std::size_t section_pointer_to_raw_data = 20;
constexpr std::size_t section_characteristics = 36;
constexpr std::size_t section_header_bytes = 40;
constexpr std::uint32_t scn_initialized_data = 0x00000040;
constexpr std::uint32_t scn_mem_read = 0x40000000;

// Resource types and the IDs a launcher's resources have, in the language of all of them
// (LANG_ENGLISH, SUBLANG_ENGLISH_US; the version block's own translation stays neutral).
constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_group_icon = 14;
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t rt_manifest = 24;
constexpr std::uint16_t first_icon_id = 1;  // the pictures of the icon have IDs 1, 2, ...
constexpr std::uint16_t group_icon_id = 1;
constexpr std::uint16_t version_id = 1;
constexpr std::uint16_t manifest_id = 1;  // CREATEPROCESS_MANIFEST_RESOURCE_ID
constexpr std::uint16_t resource_language = 0x0409;

}  // namespace zepril::packer::pe
