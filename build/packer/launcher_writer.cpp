/*
 * Builds a finished launcher from a launcher image, and takes one apart again. write_launcher()
 * checks the image, lays out the kept sections and behind them data, resources and relocations,
 * and only then copies bytes and patches headers and record. Addresses must be known before the
 * contents that hold them are built, so the order of the place() calls matters. The record's CRC
 * follows its fields, and the PE checksum follows everything. read_launcher() goes from the record
 * back to the data and compares the CRCs of record, index and strings.
 */
#include "launcher_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "error.hpp"
#include "icon_resources.hpp"
#include "manifest_text.hpp"
#include "payload/launcher_record.h"
#include "pe_checksum.hpp"
#include "pe_image.hpp"
#include "resource_section.hpp"
#include "version_block.hpp"

namespace zepril::packer {

// The whole image, attached data included, must stay below 2 GiB: RVAs, SizeOfImage and the
// raw pointers of the section table are 32-bit, and Windows does not load image files of 2 GiB
// or more. 16 MiB of that are left for the launcher's own sections, the resources (icons can
// be large) and alignment.
const std::uint64_t max_attached_bytes = (std::uint64_t{2048} - 16) * 1024 * 1024;

namespace {
const std::string image_subject = "launcher image";
constexpr std::uint32_t read_only_data = scn_initialized_data | scn_mem_read;
// The language that the resource compiler gave the resources of launchers until now
// (LANG_ENGLISH, SUBLANG_ENGLISH_US); the version block's own translation stays neutral.
constexpr std::uint16_t resource_language = 0x0409;
// The numbers Windows defines for these two resource types.
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t rt_manifest = 24;

// Field offsets inside the launcher record.
constexpr std::size_t record_release_version = offsetof(LauncherRecord, release_version);
constexpr std::size_t record_attached_rva = offsetof(LauncherRecord, attached_rva);
constexpr std::size_t record_index_rva = offsetof(LauncherRecord, index_rva);
constexpr std::size_t record_attached_length = offsetof(LauncherRecord, attached_length);
constexpr std::size_t record_index_length = offsetof(LauncherRecord, index_length);
constexpr std::size_t record_directory_spec = offsetof(LauncherRecord, directory_spec);
constexpr std::size_t record_product_name = offsetof(LauncherRecord, product_name);
constexpr std::size_t record_version_text = offsetof(LauncherRecord, version_text);
constexpr std::size_t record_options = offsetof(LauncherRecord, options);

// The magic of the record of releases before the record carried CRCs.
const unsigned char older_record_magic[8] = {'Z', 'P', 'R', 'E', 'C', 'O', 'R', 'D'};

// File offset of the launcher record, checked for its magic.
std::size_t record_offset(const Bytes& file, const PeLayout& layout, const std::string& subject) {
    const PeSection* section = find_section(layout, LAUNCHER_RECORD_SECTION);
    if (section == nullptr) throw PackError(subject, "has no launcher record (section " LAUNCHER_RECORD_SECTION ")");
    // Both sizes must cover the record: raw_size so that its bytes are in the file for the reads
    // here and in the callers, virtual_size so that they are mapped at run time.
    if (section->raw_size < LAUNCHER_RECORD_SIZE || section->virtual_size < LAUNCHER_RECORD_SIZE) {
        throw PackError(subject, "the launcher record is not one this packer knows");
    }
    const unsigned char* magic = file.data() + section->raw_pointer;
    // Compared first, so that an older launcher is told apart from a damaged one.
    if (std::memcmp(magic, older_record_magic, sizeof older_record_magic) == 0) {
        throw PackError(subject, "is of an older release, whose launcher record this packer does not read");
    }
    if (std::memcmp(magic, LAUNCHER_RECORD_MAGIC, sizeof LAUNCHER_RECORD_MAGIC) != 0) {
        throw PackError(subject, "the launcher record is not one this packer knows (damaged or of another tool)");
    }
    return section->raw_pointer;
}

std::string release_version_at(const Bytes& file, std::size_t record) {
    const char* text = reinterpret_cast<const char*>(file.data() + record + record_release_version);
    // strnlen keeps the read inside the field, so a text that fills it needs no 0 at its end.
    return std::string(text, strnlen(text, LAUNCHER_RELEASE_VERSION_BYTES));
}

// Appends a string with its 0 unit and returns its record entry for a section at `rva`.
LauncherRecordString append_string(Bytes& section, std::uint32_t rva, const std::u16string& text) {
    // `units` leaves out the 0. With `rva` 0x5000 and 6 bytes already in the section, "ab" gets
    // address 0x5006 and 2 units, and the section grows by another 6 bytes.
    LauncherRecordString entry{static_cast<std::uint32_t>(rva + section.size()), static_cast<std::uint32_t>(text.size())};
    for (char16_t unit : text) append_u16(section, unit);
    append_u16(section, 0);
    return entry;
}

// The address comes first and the units four bytes later; string_at in read_launcher() reads the
// same two places.
void put_string_entry(Bytes& file, std::size_t at, const LauncherRecordString& entry) {
    put_u32(file, at, entry.rva);
    put_u32(file, at + 4, entry.units);
}

std::uint32_t crc32_of(const Bytes& bytes) {
    // crc32_z takes the length as size_t, where crc32 takes only an unsigned int. The inner call
    // with a null buffer yields the starting value.
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

// What the record says, as the launcher reads it at run time.
struct RecordFields {
    std::uint32_t attached_rva;
    std::uint32_t index_rva;
    // Held by reference, so both must outlive this struct. The record takes their sizes, but a CRC
    // of the index only.
    const Bytes& attached;
    const Bytes& index;
    Bytes strings;  // the three strings back to back, each with its 0 unit
    LauncherRecordString directory_spec;
    LauncherRecordString product_name;
    LauncherRecordString version_text;
    std::uint32_t options;  // LAUNCHER_OPTION_ bits
};

// Fills the record of the image at `record`; its own CRC last, over every byte before it.
void fill_record(Bytes& out, std::size_t record, const RecordFields& fields) {
    put_u32(out, record + record_attached_rva, fields.attached_rva);
    put_u64(out, record + record_attached_length, fields.attached.size());
    put_u32(out, record + record_index_rva, fields.index_rva);
    put_u64(out, record + record_index_length, fields.index.size());
    put_string_entry(out, record + record_directory_spec, fields.directory_spec);
    put_string_entry(out, record + record_product_name, fields.product_name);
    put_string_entry(out, record + record_version_text, fields.version_text);
    put_u32(out, record + offsetof(LauncherRecord, strings_crc), crc32_of(fields.strings));
    put_u32(out, record + offsetof(LauncherRecord, index_crc), crc32_of(fields.index));
    put_u32(out, record + record_options, fields.options);
    // Copied back from `out` after the puts above: a field among these bytes that is changed later
    // makes read_launcher() report the record as damaged.
    const Bytes own(out.begin() + record, out.begin() + record + LAUNCHER_RECORD_CRC_BYTES);
    put_u32(out, record + offsetof(LauncherRecord, record_crc), crc32_of(own));
}

std::vector<ResourceItem> resources(const LauncherSettings& settings) {
    std::vector<ResourceItem> items;
    // An empty icon adds no items; the version block and the manifest are added in either case.
    if (!settings.icon.empty()) items = icon_resources(settings.icon, resource_language);
    items.push_back({rt_version, 1, resource_language, version_block(settings)});
    const std::string manifest = manifest_text(settings.execution_level);
    // Resource number 1 is where Windows looks for the manifest of an executable.
    items.push_back({rt_manifest, 1, resource_language, Bytes(manifest.begin(), manifest.end())});
    return items;
}

// Decided by name alone. write_launcher() uses it both to count the kept sections and to find the
// old ones that are replaced.
bool moved_at_the_end(const PeSection& section) { return section.name == ".rsrc" || section.name == ".reloc"; }
}  // namespace

void check_attached_size(std::uint64_t bytes) {
    // `bytes` is the attached data and the index together. The limit is 2032 MiB, or 2130706432
    // bytes, and is itself still accepted.
    if (bytes > max_attached_bytes) {
        throw PackError("attached data", std::to_string(bytes) + " bytes (with the index) is more than the largest " +
                                             "the writer accepts, " + std::to_string(max_attached_bytes) + " bytes");
    }
}

Bytes write_launcher(const Bytes& image, const Bytes& attached, const Bytes& index, const LauncherSettings& settings) {
    const PeLayout layout = read_pe_layout(image, image_subject);
    const std::size_t record = record_offset(image, layout, image_subject);
    const std::string release = release_version_at(image, record);
    // Equality is required, so an image of a newer release is refused just like one of an older
    // release.
    if (release != ZEPRIL_RELEASE_VERSION) {
        throw PackError(image_subject, "is of release " + release + ", this packer is of release " ZEPRIL_RELEASE_VERSION);
    }
    // The attached length marks the state of a launcher: 0 in an image, and never 0 in a finished
    // one, since empty attached data is refused below. read_launcher() relies on the same mark.
    if (get_u64(image, record + record_attached_length) != 0) {
        throw PackError(image_subject, "is a finished launcher already, not a launcher image");
    }
    // This is the size half of the certificate directory entry. A signature would not survive the
    // changes made to the bytes it covers.
    if (get_u32(image, layout.directory_field(directory_certificates) + 4) != 0) {
        throw PackError(image_subject, "is signed; sign the finished launcher instead");
    }
    // What lies behind the sections (a COFF symbol table, an overlay) would be cut off.
    if (get_u32(image, layout.coff + 8) != 0) throw PackError(image_subject, "has a symbol table; link it stripped");
    std::uint64_t raw_end = layout.size_of_headers;
    for (const PeSection& section : layout.sections) raw_end = std::max<std::uint64_t>(raw_end, section.raw_pointer + section.raw_size);
    if (raw_end < image.size()) throw PackError(image_subject, "has data behind its last section");
    if (attached.empty()) throw PackError("attached data", "is empty");
    check_attached_size(attached.size() + index.size());

    // Sections that code refers to keep their places; the resources and the relocations, which
    // only the loader reads through the data directories, move behind the new sections.
    std::size_t kept = layout.sections.size();
    while (kept > 0 && moved_at_the_end(layout.sections[kept - 1])) --kept;
    const PeSection* old_resources = nullptr;
    const PeSection* old_relocations = nullptr;
    // With .text, .data, .rsrc, .reloc the count above ends at kept = 2 and both old sections are
    // found here. With .text, .rsrc, .tls it stays at 3, and the .rsrc at index 1 is refused,
    // because it would remain in place beside the new one.
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const PeSection& section = layout.sections[i];
        if (!moved_at_the_end(section)) continue;
        if (i < kept) throw PackError(image_subject, section.name + " is not among the last sections");
        (section.name == ".rsrc" ? old_resources : old_relocations) = &section;
    }
    // sections.back() below needs at least one entry.
    if (kept == 0) throw PackError(image_subject, "has no sections to keep");

    std::vector<PeSection> sections(layout.sections.begin(), layout.sections.begin() + kept);
    // With an alignment of 0x1000, a last kept section at 0x5000 with 0x1234 bytes ends at 0x6234,
    // so the next address is 0x7000.
    std::uint64_t next_rva = align_up(std::uint64_t{sections.back().virtual_address} + sections.back().virtual_size,
                                      layout.section_alignment);
    std::uint64_t next_raw = layout.size_of_headers;
    // The furthest end counts, not that of the last section: one without bytes in the file, such
    // as .bss, may have a raw pointer of 0.
    for (const PeSection& section : sections) next_raw = std::max<std::uint64_t>(next_raw, section.raw_pointer + section.raw_size);
    next_raw = align_up(next_raw, layout.file_alignment);
    // Marks how much of the image is copied as it stands; next_raw itself moves on with each
    // place().
    const std::size_t kept_raw_end = next_raw;

    // The sections after the kept ones and the pieces of their bytes (owned here or the caller's).
    std::vector<std::vector<const Bytes*>> contents;
    // Adds a section at the next free address and file offset and returns its address. Only
    // pointers to the pieces are stored, so these must stay alive and unchanged until they are
    // copied into `out`. With alignments of 0x1000 and 0x200, 0x1234 bytes get a raw_size of
    // 0x1400, and next_rva moves from 0x7000 to 0x9000.
    auto place = [&](const char* name, std::vector<const Bytes*> pieces, std::uint32_t characteristics) {
        std::uint64_t size = 0;
        for (const Bytes* piece : pieces) size += piece->size();
        PeSection section;
        section.name = name;
        section.virtual_size = static_cast<std::uint32_t>(size);
        section.virtual_address = static_cast<std::uint32_t>(next_rva);
        section.raw_size = static_cast<std::uint32_t>(align_up(size, layout.file_alignment));
        section.raw_pointer = static_cast<std::uint32_t>(next_raw);
        section.characteristics = characteristics;
        // Counts at least one byte, so that the section after an empty one still gets an address
        // of its own.
        next_rva = align_up(next_rva + std::max<std::uint64_t>(size, 1), layout.section_alignment);
        next_raw += section.raw_size;
        sections.push_back(section);
        contents.push_back(std::move(pieces));
        return section.virtual_address;
    };

    // One section: the attached data, then the index (its names are read in place as UTF-16, so
    // it starts 8-byte aligned) and the build constants. One section rather than one each keeps
    // the launcher within a page of the size the link step gave it.
    const std::uint32_t attached_rva = static_cast<std::uint32_t>(next_rva);
    // `tail` begins with the padding behind the attached data: 13 bytes are followed by 3 zeros,
    // and the index starts at offset 16. The padding is in neither of the recorded lengths.
    Bytes tail(align_up(attached.size(), 8) - attached.size(), 0);
    const std::uint32_t index_rva = static_cast<std::uint32_t>(attached_rva + attached.size() + tail.size());
    tail.insert(tail.end(), index.begin(), index.end());
    while ((attached.size() + tail.size()) % 8 != 0) tail.push_back(0);
    // Continuing with an index of 20 bytes: it ends at 36, four zeros follow, and the strings
    // start at 40.
    const std::uint32_t strings_rva = static_cast<std::uint32_t>(attached_rva + attached.size() + tail.size());
    // An empty index is recorded with address 0 and length 0; read_launcher() then does not use
    // the address.
    RecordFields fields{attached_rva, index.empty() ? 0 : index_rva, attached, index, {}, {}, {}, {}, 0};
    fields.options = (settings.remove_old_versions ? LAUNCHER_OPTION_REMOVE_OLD_VERSIONS : 0) |
                     (settings.remove_run_folder ? LAUNCHER_OPTION_REMOVE_RUN_FOLDER : 0);
    // The order of these three calls is the order of the bytes under the strings' CRC, and
    // read_launcher() must gather them in the same order.
    fields.directory_spec = append_string(fields.strings, strings_rva, settings.directory_spec);
    fields.product_name = append_string(fields.strings, strings_rva, settings.product_name);
    fields.version_text = append_string(fields.strings, strings_rva, settings.version_text);
    // Copied rather than moved, as fill_record() still needs the strings for their CRC. `tail` has
    // to be complete before place() takes its size.
    tail.insert(tail.end(), fields.strings.begin(), fields.strings.end());
    place(".zpdata", {&attached, &tail}, read_only_data);

    // Resource data is found through RVAs stored in the section, so its address is taken before
    // its bytes are built. No other place() may come between this line and the one for .rsrc.
    const std::uint32_t resources_rva = static_cast<std::uint32_t>(next_rva);
    const Bytes resource_bytes = build_resource_section(resources(settings), resources_rva);
    const std::uint32_t resources_size = static_cast<std::uint32_t>(resource_bytes.size());
    place(".rsrc", {&resource_bytes}, old_resources ? old_resources->characteristics : read_only_data);

    std::uint32_t relocations_rva = 0;
    Bytes blocks;
    if (old_relocations != nullptr) {
        // The blocks name addresses in the kept sections, which do not move, so they are copied
        // unchanged. The smaller size is taken because raw_size can include padding and
        // virtual_size can exceed what the file holds.
        blocks.assign(image.begin() + old_relocations->raw_pointer,
                      image.begin() + old_relocations->raw_pointer + std::min(old_relocations->virtual_size, old_relocations->raw_size));
        relocations_rva = place(".reloc", {&blocks}, old_relocations->characteristics);
    }
    // Both sums are 64-bit, so this also catches values that were cut to 32 bits in place(), and
    // it does so before any output is allocated.
    if (next_rva >= 0x80000000u || next_raw >= 0x80000000u) {
        throw PackError("launcher", "would be 2 GiB or more, larger than Windows loads");
    }

    // The table grows when sections are added, by 40 bytes for .zpdata alone. It must end before
    // the headers do and before the first section's bytes, or it would overwrite them.
    const std::size_t headers_end = layout.section_table + section_header_size * sections.size();
    std::uint64_t first_raw = next_raw;
    for (const PeSection& section : sections) {
        // Sections without bytes in the file are left out, as their raw pointer of 0 would make
        // the check below fail.
        if (section.raw_size != 0) first_raw = std::min<std::uint64_t>(first_raw, section.raw_pointer);
    }
    if (headers_end > layout.size_of_headers || headers_end > first_raw) {
        throw PackError(image_subject, "has no room in its headers for " + std::to_string(sections.size()) + " sections");
    }

    // The image can end before kept_raw_end, which was rounded up. resize() fills that gap and the
    // padding of the new sections with zeros.
    Bytes out(image.begin(), image.begin() + std::min(kept_raw_end, image.size()));
    out.resize(next_raw, 0);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // place() appends to both vectors, so contents[i] belongs to sections[kept + i].
        auto at = out.begin() + sections[kept + i].raw_pointer;
        for (const Bytes* piece : contents[i]) at = std::copy(piece->begin(), piece->end(), at);
    }

    // Headers: the section table, then every field that depends on it.
    std::fill(out.begin() + layout.section_table, out.begin() + layout.section_table + section_header_size * layout.sections.size(), 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        write_section_header(out, layout.section_table + section_header_size * i, sections[i]);
    }
    put_u16(out, layout.number_of_sections_field(), static_cast<std::uint16_t>(sections.size()));
    // No clock is read: without a given timestamp the field is 0, so the build time does not make
    // two outputs differ.
    put_u32(out, layout.time_date_stamp_field(), settings.timestamp.value_or(0));
    // next_rva is already rounded up to the section alignment, as SizeOfImage has to be.
    put_u32(out, layout.size_of_image_field(), static_cast<std::uint32_t>(next_rva));
    // GNU ld counts the file-aligned size of every section with contents, code included; the
    // value changes by what was removed and added.
    std::uint64_t initialized = get_u32(image, layout.size_of_initialized_data_field());
    // From 0x8000, removing 0x600 and 0x200 and adding 0x1400, 0x800 and 0x200 gives 0x9600.
    for (std::size_t i = kept; i < layout.sections.size(); ++i) initialized -= layout.sections[i].raw_size;
    for (std::size_t i = kept; i < sections.size(); ++i) initialized += sections[i].raw_size;
    put_u32(out, layout.size_of_initialized_data_field(), static_cast<std::uint32_t>(initialized));
    put_u16(out, layout.subsystem_field(), settings.console ? 3 : 2);  // CONSOLE or WINDOWS_GUI
    put_u32(out, layout.directory_field(directory_resources), resources_rva);
    put_u32(out, layout.directory_field(directory_resources) + 4, resources_size);
    if (old_relocations != nullptr) {
        // The table keeps its distance from the start of its section: an entry at 0x9010 in a
        // section at 0x9000 becomes 0x2b010 when the section moves to 0x2b000. The size in the
        // directory stays, as the blocks are the same.
        const std::uint32_t old_rva = get_u32(image, layout.directory_field(directory_relocations));
        put_u32(out, layout.directory_field(directory_relocations), old_rva - old_relocations->virtual_address + relocations_rva);
    }

    // `record` is an offset found in the image; it holds for `out` too, because the kept sections
    // stay where they were.
    fill_record(out, record, fields);

    // Must remain the last change, since a byte altered afterwards would no longer match the
    // checksum.
    put_u32(out, layout.checksum_field(), pe_checksum(out, layout.checksum_field()));
    return out;
}

// `name` serves only the messages. The release is returned but not compared, so a launcher of
// another release is read too, provided its record has the current magic.
LauncherContents read_launcher(const Bytes& executable, const std::string& name) {
    const std::string subject = name.empty() ? "launcher" : "launcher '" + name + "'";
    const std::string record_subject = "launcher record" + (name.empty() ? "" : " of '" + name + "'");
    const PeLayout layout = read_pe_layout(executable, subject);
    const std::size_t record = record_offset(executable, layout, subject);
    LauncherContents contents;
    contents.release_version = release_version_at(executable, record);
    const std::uint64_t attached_length = get_u64(executable, record + record_attached_length);
    // Tested before the CRC, so that a launcher image gets this message whatever its CRC field
    // holds.
    if (attached_length == 0) throw PackError(subject, "carries no attached data (it is a launcher image)");
    const Bytes own(executable.begin() + record, executable.begin() + record + LAUNCHER_RECORD_CRC_BYTES);
    if (crc32_of(own) != get_u32(executable, record + offsetof(LauncherRecord, record_crc))) {
        throw PackError(record_subject, "is damaged (its CRC-32 does not match)");
    }
    // Address and length both come from the file, so they go through file_offset_of() before the
    // range is copied.
    auto bytes_at = [&](std::uint32_t rva, std::uint64_t length) {
        const std::size_t at = file_offset_of(layout, rva, length, record_subject);
        return Bytes(executable.begin() + at, executable.begin() + at + length);
    };
    contents.attached = bytes_at(get_u32(executable, record + record_attached_rva), attached_length);
    const std::uint64_t index_length = get_u64(executable, record + record_index_length);
    // Without an index contents.index stays empty, and the CRC of no bytes is 0, the same value
    // that fill_record() stored for it.
    if (index_length != 0) contents.index = bytes_at(get_u32(executable, record + record_index_rva), index_length);
    if (crc32_of(contents.index) != get_u32(executable, record + offsetof(LauncherRecord, index_crc))) {
        throw PackError("index" + (name.empty() ? "" : " of '" + name + "'"), "is damaged (its CRC-32 does not match)");
    }
    Bytes strings;
    auto string_at = [&](std::size_t field) {
        const std::uint32_t units = get_u32(executable, record + field + 4);
        // Takes in the terminating 0. The sum is made in 64 bits so that it cannot wrap:
        // 0xffffffff units ask for 0x200000000 bytes, not for none.
        const Bytes bytes = bytes_at(get_u32(executable, record + field), 2 * (std::uint64_t{units} + 1));
        std::u16string text;
        for (std::uint32_t i = 0; i <= units; ++i) text.push_back(static_cast<char16_t>(get_u16(bytes, 2 * i)));
        if (text.back() != 0) throw PackError(record_subject, "a build constant is not terminated");
        // The CRC was taken with the 0 units included, so the bytes are gathered whole, while the
        // returned text loses its 0 below.
        strings.insert(strings.end(), bytes.begin(), bytes.end());
        text.pop_back();
        return text;
    };
    contents.directory_spec = string_at(record_directory_spec);
    contents.product_name = string_at(record_product_name);
    contents.version_text = string_at(record_version_text);
    if (crc32_of(strings) != get_u32(executable, record + offsetof(LauncherRecord, strings_crc))) {
        throw PackError(record_subject, "is damaged (the CRC-32 of its strings does not match)");
    }
    contents.options = get_u32(executable, record + record_options);
    return contents;
}

}  // namespace zepril::packer
