#include "launcher_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "error.hpp"
#include "icon_resources.hpp"
#include "launcher_plan.hpp"
#include "manifest_text.hpp"
#include "payload/frame_table.h"
#include "payload/launcher_record.h"
#include "payload/payload_format.h"
#include "payload_digest.hpp"
#include "pe_checksum.hpp"
#include "pe_format.hpp"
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
constexpr std::uint32_t read_only_data = pe::scn_initialized_data | pe::scn_mem_read;

// Field offsets inside the launcher record.
constexpr std::size_t record_release_version = offsetof(LauncherRecord, release_version);
constexpr std::size_t record_attached_rva = offsetof(LauncherRecord, attached_rva);
constexpr std::size_t record_index_rva = offsetof(LauncherRecord, index_rva);
constexpr std::size_t record_attached_length = offsetof(LauncherRecord, attached_length);
constexpr std::size_t record_index_length = offsetof(LauncherRecord, index_length);
constexpr std::size_t record_directory_spec = offsetof(LauncherRecord, directory_spec);
constexpr std::size_t record_product_name = offsetof(LauncherRecord, product_name);
constexpr std::size_t record_version_text = offsetof(LauncherRecord, version_text);
constexpr std::size_t record_fallback_directory_spec = offsetof(LauncherRecord, fallback_directory_spec);
constexpr std::size_t record_shared_directory_spec = offsetof(LauncherRecord, shared_directory_spec);
constexpr std::size_t record_options = offsetof(LauncherRecord, options);

// The magics of older releases' records: before the record carried CRCs, then its earlier layouts.
const char* const older_record_magics[] = {"ZPRECORD", "ZPREC001", "ZPREC002", "ZPREC003"};

// File offset of the launcher record, checked for its magic.
std::size_t record_offset(const Bytes& file, const PeLayout& layout, const std::string& subject) {
    const PeSection* section = find_section(layout, LAUNCHER_RECORD_SECTION);
    if (section == nullptr) throw PackError(subject, "has no launcher record (section " LAUNCHER_RECORD_SECTION ")");
    if (section->raw_size < LAUNCHER_RECORD_SIZE || section->virtual_size < LAUNCHER_RECORD_SIZE) {
        throw PackError(subject, "the launcher record is not one this packer knows");
    }
    const unsigned char* magic = file.data() + section->raw_pointer;
    for (const char* older : older_record_magics) {
        if (std::memcmp(magic, older, sizeof LAUNCHER_RECORD_MAGIC) == 0) {
            throw PackError(subject, "is of an older release, whose launcher record this packer does not read");
        }
    }
    if (std::memcmp(magic, LAUNCHER_RECORD_MAGIC, sizeof LAUNCHER_RECORD_MAGIC) != 0) {
        throw PackError(subject, "the launcher record is not one this packer knows (damaged or of another tool)");
    }
    return section->raw_pointer;
}

// The text need not end in a 0 byte when it fills its field; strnlen stops at the field's size.
std::string release_version_at(const Bytes& file, std::size_t record) {
    const char* text = reinterpret_cast<const char*>(file.data() + record + record_release_version);
    return std::string(text, strnlen(text, LAUNCHER_RELEASE_VERSION_BYTES));
}

// The build constants back to back, each with its 0 unit; the record's entries hold their
// offsets in `bytes` until the strings are placed.
struct LauncherStrings {
    Bytes bytes;
    LauncherRecordString directory_spec;
    LauncherRecordString product_name;
    LauncherRecordString version_text;
    LauncherRecordString fallback_directory_spec;
    LauncherRecordString shared_directory_spec;
};

// The entry is made before anything is appended, so the current size is the offset of the new
// string. Units count UTF-16 code units without the terminator: "ab" put into an empty buffer
// gives offset 0 and 2 units and takes 6 bytes, so the next string starts at 6. An empty string
// still takes its terminator.
LauncherRecordString append_string(Bytes& strings, const std::u16string& text) {
    const LauncherRecordString entry{static_cast<std::uint32_t>(strings.size()),
                                     static_cast<std::uint32_t>(text.size())};
    for (char16_t unit : text) append_u16(strings, unit);
    append_u16(strings, 0);
    return entry;
}

LauncherStrings launcher_strings(const LauncherSettings& settings) {
    LauncherStrings strings;
    strings.directory_spec = append_string(strings.bytes, settings.directory_spec);
    strings.product_name = append_string(strings.bytes, settings.product_name);
    strings.version_text = append_string(strings.bytes, settings.version_text);
    strings.fallback_directory_spec = append_string(strings.bytes, settings.fallback_directory_spec);
    strings.shared_directory_spec = append_string(strings.bytes, settings.shared_directory_spec);
    return strings;
}

// Turns the offset into an RVA while writing: with the strings at 0x5000, an entry at offset 6 is
// stored as 0x5006. The entry itself is left unchanged.
void put_string_entry(Bytes& file, std::size_t at, const LauncherRecordString& entry, std::uint32_t strings_rva) {
    put_u32(file, at + offsetof(LauncherRecordString, rva), strings_rva + entry.rva);
    put_u32(file, at + offsetof(LauncherRecordString, units), entry.units);
}

// The inner call with a null buffer returns zlib's starting value. Empty input gives 0, which is
// what the record holds as the CRC of an absent index.
std::uint32_t crc32_of(const Bytes& bytes) {
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

std::vector<ResourceItem> resources_of(const LauncherSettings& settings) {
    std::vector<ResourceItem> items;
    // Without an icon the launcher gets no icon resources at all; the version block and the
    // manifest are added in either case.
    if (!settings.icon.empty()) items = icon_resources(settings.icon, pe::resource_language);
    items.push_back({pe::rt_version, pe::version_id, pe::resource_language, version_block(settings)});
    const std::string manifest = manifest_text(settings.execution_level);
    items.push_back(
        {pe::rt_manifest, pe::manifest_id, pe::resource_language, Bytes(manifest.begin(), manifest.end())});
    return items;
}

// Decided by name alone. check_image uses it both to find where the kept sections end and to
// detect a movable section in the wrong place.
bool moved_at_the_end(const PeSection& section) { return section.name == ".rsrc" || section.name == ".reloc"; }

// A launcher image this writer can write from, with what the plan needs of it.
struct CheckedImage {
    ImagePlanInput plan_input;
    std::size_t record = 0;  // file offset of the launcher record
};

// Check: the image is an unwritten launcher image of this release that nothing would be lost
// from, and the attached data fits.
CheckedImage check_image(const Bytes& image, const Bytes& attached, const Bytes& index) {
    CheckedImage checked;
    ImagePlanInput& input = checked.plan_input;
    input.layout = read_pe_layout(image, image_subject);
    const PeLayout& layout = input.layout;
    checked.record = record_offset(image, layout, image_subject);
    const std::string release = release_version_at(image, checked.record);
    // The release must match exactly; a newer image is refused just like an older one.
    if (release != ZEPRIL_RELEASE_VERSION) {
        throw PackError(image_subject,
                        "is of release " + release + ", this packer is of release " ZEPRIL_RELEASE_VERSION);
    }
    // A length of 0 is the mark of an unwritten image. It works because empty attached data is
    // refused below, so a written launcher has a length other than 0.
    if (get_u64(image, checked.record + record_attached_length) != 0) {
        throw PackError(image_subject, "is a finished launcher already, not a launcher image");
    }
    // Reads the size half of the certificate directory entry; a size other than 0 means a
    // signature is present.
    if (get_u32(image, layout.directory_field(pe::directory_certificates) + pe::data_directory_size) != 0) {
        throw PackError(image_subject, "is signed; sign the finished launcher instead");
    }
    // What lies behind the sections (a COFF symbol table, an overlay) would be cut off.
    if (get_u32(image, layout.symbol_table_field()) != 0) {
        throw PackError(image_subject, "has a symbol table; link it stripped");
    }
    // Starting from the headers' size covers sections without raw data, whose raw end may be 0.
    // The largest end counts, as the table need not be in file order.
    std::uint64_t raw_end = layout.size_of_headers;
    for (const PeSection& section : layout.sections) {
        raw_end = std::max<std::uint64_t>(raw_end, std::uint64_t{section.raw_pointer} + section.raw_size);
    }
    if (raw_end < image.size()) throw PackError(image_subject, "has data behind its last section");
    if (attached.empty()) throw PackError("attached data", "is empty");
    // Attached data and index share one limit because both go into .zpdata.
    check_attached_size(attached.size() + index.size());

    // Sections that code refers to keep their places; the resources and the relocations, which
    // only the loader reads through the data directories, move behind the new sections.
    input.kept = layout.sections.size();
    while (input.kept > 0 && moved_at_the_end(layout.sections[input.kept - 1])) --input.kept;
    // Used for the new .rsrc when the image has none; otherwise the loop below takes over the
    // flags of the existing section.
    input.resources_characteristics = read_only_data;
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const PeSection& section = layout.sections[i];
        if (!moved_at_the_end(section)) continue;
        // The count above walks back from the end and stops at the first section that must stay.
        // With .text, .rsrc, .data, .reloc it stops at .data, so kept is 3 and .rsrc at index 1 is
        // refused: moving it would leave a hole among sections whose places are fixed.
        if (i < input.kept) throw PackError(image_subject, section.name + " is not among the last sections");
        if (section.name == ".rsrc") {
            input.resources_characteristics = section.characteristics;
        } else {
            input.relocations = section;
        }
    }
    if (input.kept == 0) throw PackError(image_subject, "has no sections to keep");
    // The directory's RVA is read separately from the section, since the plan moves both and gives
    // the directory its own new RVA.
    input.relocations_directory_rva = get_u32(image, layout.directory_field(pe::directory_relocations));
    input.size_of_initialized_data = get_u32(image, layout.size_of_initialized_data_field());
    return checked;
}

// Emit: the image's headers and kept sections, then the new sections' bytes at their places.
Bytes emit_launcher(const Bytes& image, const LauncherPlan& plan, const Bytes& attached, const Bytes& index,
                    const LauncherStrings& strings, const ResourceSection& resources,
                    const std::optional<PeSection>& old_relocations) {
    // The planned end may lie beyond the image, because read_pe_layout does not compare the
    // headers' size with the file's; without the limit the copy would read past the end.
    const std::uint64_t kept = std::min<std::uint64_t>(plan.kept_raw_end, image.size());
    Bytes out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(kept));
    // The zero fill also supplies the padding between the pieces, so only their real bytes need
    // copying below.
    out.resize(plan.file_size, 0);
    auto copy_to = [&](std::uint64_t at, const unsigned char* data, std::size_t size) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // 0 bytes.
        if (size != 0) std::memcpy(out.data() + at, data, size);
    };
    const PeSection& zpdata = plan.zpdata();
    // Converts an RVA inside .zpdata to a file offset: with the section at RVA 0x3000 and raw
    // pointer 0x400, RVA 0x3010 becomes 0x410. An RVA below the section would wrap around.
    auto zpdata_at = [&](std::uint32_t rva) {
        return std::uint64_t{zpdata.raw_pointer} + (rva - zpdata.virtual_address);
    };
    copy_to(zpdata_at(plan.attached_rva), attached.data(), attached.size());
    // Without an index its RVA is 0, which zpdata_at cannot convert, so the conversion is skipped
    // along with the copy.
    if (!index.empty()) copy_to(zpdata_at(plan.index_rva), index.data(), index.size());
    copy_to(zpdata_at(plan.strings_rva), strings.bytes.data(), strings.bytes.size());
    copy_to(plan.resources().raw_pointer, resources.bytes.data(), resources.bytes.size());
    if (old_relocations) {
        // Raw size may include file padding, and virtual size may exceed what the file holds; the
        // smaller one is the part that is both used and present.
        const std::size_t blocks = std::min(old_relocations->virtual_size, old_relocations->raw_size);
        // When the image has relocations, the planned table ends with .reloc, so back() is the
        // moved section.
        copy_to(plan.sections.back().raw_pointer, image.data() + old_relocations->raw_pointer, blocks);
    }
    return out;
}

// Patch: the section table and every header field that depends on it, the launcher record the
// launcher reads at run time, and last the checksum over all of it.
void patch_launcher(Bytes& out, const CheckedImage& checked, const LauncherPlan& plan, const Bytes& attached,
                    const Bytes& index, const LauncherStrings& strings, const LauncherSettings& settings) {
    const PeLayout& layout = checked.plan_input.layout;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(layout.section_header(0)),
              out.begin() + static_cast<std::ptrdiff_t>(layout.section_header(layout.sections.size())), 0);
    for (std::size_t i = 0; i < plan.sections.size(); ++i) {
        write_section_header(out, layout.section_header(i), plan.sections[i]);
    }
    put_u16(out, layout.number_of_sections_field(), static_cast<std::uint16_t>(plan.sections.size()));
    put_u32(out, layout.time_date_stamp_field(), settings.timestamp.value_or(0));
    put_u32(out, layout.size_of_image_field(), plan.size_of_image);
    put_u32(out, layout.size_of_initialized_data_field(), plan.size_of_initialized_data);
    put_u16(out, layout.subsystem_field(),
            settings.console ? pe::subsystem_windows_console : pe::subsystem_windows_gui);
    const std::size_t resources_directory = layout.directory_field(pe::directory_resources);
    put_u32(out, resources_directory, plan.resources_rva);
    put_u32(out, resources_directory + pe::data_directory_size, plan.resources().virtual_size);
    if (checked.plan_input.relocations) {
        put_u32(out, layout.directory_field(pe::directory_relocations), plan.relocations_directory_rva);
    }

    // The record; its own CRC last, over every byte before it.
    const std::size_t record = checked.record;
    put_u32(out, record + record_attached_rva, plan.attached_rva);
    put_u64(out, record + record_attached_length, attached.size());
    put_u32(out, record + record_index_rva, plan.index_rva);
    put_u64(out, record + record_index_length, index.size());
    put_string_entry(out, record + record_directory_spec, strings.directory_spec, plan.strings_rva);
    put_string_entry(out, record + record_product_name, strings.product_name, plan.strings_rva);
    put_string_entry(out, record + record_version_text, strings.version_text, plan.strings_rva);
    put_string_entry(out, record + record_fallback_directory_spec, strings.fallback_directory_spec, plan.strings_rva);
    put_string_entry(out, record + record_shared_directory_spec, strings.shared_directory_spec, plan.strings_rva);
    put_u32(out, record + offsetof(LauncherRecord, strings_crc), crc32_of(strings.bytes));
    put_u32(out, record + offsetof(LauncherRecord, index_crc), crc32_of(index));
    std::uint64_t table = 0;
    const std::uint64_t frames = attached.size() < PAYLOAD_FRAME_OVERHEAD ? 0 :
        find_frame_table(attached.data(), attached.size() - PAYLOAD_TRAILER_ZEROS - PAYLOAD_LENGTH_FIELD, &table);
    if (frames != 0) {
        const std::uint64_t length = frame_table_bytes(frames);
        put_u64(out, record + offsetof(LauncherRecord, frame_table_offset), table);
        put_u32(out, record + offsetof(LauncherRecord, frame_table_length), static_cast<std::uint32_t>(length));
        put_u32(out, record + offsetof(LauncherRecord, frame_table_crc),
                crc32_of(Bytes(attached.begin() + static_cast<std::ptrdiff_t>(table),
                               attached.begin() + static_cast<std::ptrdiff_t>(table + length))));
    }
    put_u32(out, record + record_options,
            (settings.remove_old_versions || settings.reuse_old_versions ? LAUNCHER_OPTION_REMOVE_OLD_VERSIONS : 0) |
                (settings.remove_run_folder ? LAUNCHER_OPTION_REMOVE_RUN_FOLDER : 0) |
                (settings.identity_warm_start ? LAUNCHER_OPTION_IDENTITY_WARM_START : 0) |
                (settings.progress ? LAUNCHER_OPTION_PROGRESS : 0) |
                (settings.execution_level == ExecutionLevel::require_administrator
                     ? LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR : 0) |
                (settings.reuse_old_versions ? LAUNCHER_OPTION_REUSE_OLD_VERSIONS : 0));
    if (settings.progress) {
        put_u64(out, record + offsetof(LauncherRecord, progress_total_bytes), settings.progress_total_bytes);
        put_u32(out, record + offsetof(LauncherRecord, progress_delay_ms), settings.progress_delay_ms);
    }
    const PayloadDigest digest = payload_digest(attached);
    std::memcpy(out.data() + record + offsetof(LauncherRecord, payload_digest), digest.data(), digest.size());
    const Bytes own(out.begin() + static_cast<std::ptrdiff_t>(record),
                    out.begin() + static_cast<std::ptrdiff_t>(record + LAUNCHER_RECORD_CRC_BYTES));
    put_u32(out, record + offsetof(LauncherRecord, record_crc), crc32_of(own));

    put_u32(out, layout.checksum_field(), pe_checksum(out, layout.checksum_field()));
}
}  // namespace

// The limit itself is still accepted: 2032 MiB, or 2130706432 bytes, passes and one byte more
// throws.
void check_attached_size(std::uint64_t bytes) {
    if (bytes > max_attached_bytes) {
        throw PackError("attached data", std::to_string(bytes) + " bytes (with the index) is more than the largest " +
                                             "the writer accepts, " + std::to_string(max_attached_bytes) + " bytes");
    }
}

// Check, plan, emit, patch.
Bytes write_launcher(const Bytes& image, const Bytes& attached, const Bytes& index, const LauncherSettings& settings) {
    const CheckedImage checked = check_image(image, attached, index);
    const LauncherStrings strings = launcher_strings(settings);
    // Built before planning because the plan needs the section's size, although its final RVA is
    // not yet known.
    ResourceSection resources = build_resource_section(resources_of(settings));
    const LauncherPlan plan = plan_launcher(checked.plan_input, {attached.size(), index.size(), strings.bytes.size(),
                                                                 resources.bytes.size()});
    // The resources can be placed only now that the plan has fixed their RVA, and must be before
    // emit_launcher copies their bytes.
    place_resource_section(resources, plan.resources_rva);
    Bytes out = emit_launcher(image, plan, attached, index, strings, resources, checked.plan_input.relocations);
    patch_launcher(out, checked, plan, attached, index, strings, settings);
    return out;
}

LauncherContents read_launcher(const Bytes& executable, const std::string& name) {
    const std::string subject = name.empty() ? "launcher" : "launcher '" + name + "'";
    const std::string record_subject = "launcher record" + (name.empty() ? "" : " of '" + name + "'");
    const PeLayout layout = read_pe_layout(executable, subject);
    const std::size_t record = record_offset(executable, layout, subject);
    LauncherContents contents;
    contents.release_version = release_version_at(executable, record);
    const std::uint64_t attached_length = get_u64(executable, record + record_attached_length);
    if (attached_length == 0) throw PackError(subject, "carries no attached data (it is a launcher image)");
    const Bytes own(executable.begin() + record, executable.begin() + record + LAUNCHER_RECORD_CRC_BYTES);
    if (crc32_of(own) != get_u32(executable, record + offsetof(LauncherRecord, record_crc))) {
        throw PackError(record_subject, "is damaged (its CRC-32 does not match)");
    }
    auto bytes_at = [&](std::uint32_t rva, std::uint64_t length) {
        const std::size_t at = file_offset_of(layout, rva, length, record_subject);
        return Bytes(executable.begin() + at, executable.begin() + at + length);
    };
    contents.attached = bytes_at(get_u32(executable, record + record_attached_rva), attached_length);
    const std::uint64_t index_length = get_u64(executable, record + record_index_length);
    if (index_length != 0) contents.index = bytes_at(get_u32(executable, record + record_index_rva), index_length);
    if (crc32_of(contents.index) != get_u32(executable, record + offsetof(LauncherRecord, index_crc))) {
        throw PackError("index" + (name.empty() ? "" : " of '" + name + "'"), "is damaged (its CRC-32 does not match)");
    }
    const std::uint64_t table = get_u64(executable, record + offsetof(LauncherRecord, frame_table_offset));
    const std::uint32_t table_length = get_u32(executable, record + offsetof(LauncherRecord, frame_table_length));
    if (table_length != 0) {
        if (table > attached_length || table_length > attached_length - table) {
            throw PackError(record_subject, "places the frame table outside the attached data");
        }
        contents.frame_table.assign(contents.attached.begin() + static_cast<std::ptrdiff_t>(table),
                                    contents.attached.begin() + static_cast<std::ptrdiff_t>(table + table_length));
        contents.frame_table_offset = table;
    }
    if (crc32_of(contents.frame_table) != get_u32(executable, record + offsetof(LauncherRecord, frame_table_crc))) {
        throw PackError("frame table" + (name.empty() ? "" : " of '" + name + "'"),
                        "is damaged (its CRC-32 does not match)");
    }
    Bytes strings;
    auto string_at = [&](std::size_t field) {
        const std::uint32_t units = get_u32(executable, record + field + offsetof(LauncherRecordString, units));
        const Bytes bytes = bytes_at(get_u32(executable, record + field), 2 * (std::uint64_t{units} + 1));
        std::u16string text;
        for (std::uint32_t i = 0; i <= units; ++i) text.push_back(static_cast<char16_t>(get_u16(bytes, 2 * i)));
        if (text.back() != 0) throw PackError(record_subject, "a build constant is not terminated");
        strings.insert(strings.end(), bytes.begin(), bytes.end());
        text.pop_back();
        return text;
    };
    contents.directory_spec = string_at(record_directory_spec);
    contents.product_name = string_at(record_product_name);
    contents.version_text = string_at(record_version_text);
    contents.fallback_directory_spec = string_at(record_fallback_directory_spec);
    contents.shared_directory_spec = string_at(record_shared_directory_spec);
    std::memcpy(contents.payload_digest.data(), executable.data() + record + offsetof(LauncherRecord, payload_digest),
                contents.payload_digest.size());
    contents.options = get_u32(executable, record + record_options);
    contents.progress_total_bytes = get_u64(executable, record + offsetof(LauncherRecord, progress_total_bytes));
    contents.progress_delay_ms = get_u32(executable, record + offsetof(LauncherRecord, progress_delay_ms));
    if (crc32_of(strings) != get_u32(executable, record + offsetof(LauncherRecord, strings_crc))) {
        throw PackError(record_subject, "is damaged (the CRC-32 of its strings does not match)");
    }
    return contents;
}

}  // namespace zepril::packer
