/*
 * Works out the layout of a launcher from the sizes of its parts, without touching file bytes. The
 * first `kept` sections of the image stay where they are, and new ones for data, resources and, if
 * present, relocations are placed behind them. Two running positions, one in memory and one in the
 * file, advance with each placement, so the order of the place() calls decides the addresses.
 * Limits and header room are checked once everything is placed.
 */
#include "launcher_plan.hpp"

#include <algorithm>
#include <string>

#include "error.hpp"
#include "payload/launcher_record.h"

namespace zepril::packer {

namespace {
const std::string image_subject = "launcher image";
constexpr std::uint32_t read_only_data = pe::scn_initialized_data | pe::scn_mem_read;
// The index's names are read in place as UTF-16 and the strings likewise: both start aligned.
constexpr std::uint64_t piece_alignment = LAUNCHER_RECORD_ALIGNMENT;
}  // namespace

// image.kept must be at least 1 and no more than the number of sections, since the last kept
// section is used as the starting point.
LauncherPlan plan_launcher(const ImagePlanInput& image, const LauncherPieceSizes& sizes) {
    const PeLayout& layout = image.layout;
    LauncherPlan plan;
    plan.kept = image.kept;
    plan.sections.assign(layout.sections.begin(), layout.sections.begin() + static_cast<std::ptrdiff_t>(image.kept));
    const PeSection& last_kept = plan.sections.back();
    std::uint64_t next_rva =
        align_up(std::uint64_t{last_kept.virtual_address} + last_kept.virtual_size, layout.section_alignment);
    // Takes the furthest end over the kept sections, as their data need not lie in the file in
    // table order; the headers count as the minimum.
    std::uint64_t next_raw = layout.size_of_headers;
    for (const PeSection& section : plan.sections) {
        next_raw = std::max<std::uint64_t>(next_raw, std::uint64_t{section.raw_pointer} + section.raw_size);
    }
    next_raw = align_up(next_raw, layout.file_alignment);
    plan.kept_raw_end = next_raw;

    // Each new section follows the last, at the next section and file alignment.
    auto place = [&](const char* name, std::uint64_t size, std::uint32_t characteristics) {
        PeSection section;
        section.name = name;
        section.virtual_size = static_cast<std::uint32_t>(size);
        section.virtual_address = static_cast<std::uint32_t>(next_rva);
        // With a file alignment of 0x200, 0x1234 bytes take 0x1400 in the file, while virtual_size
        // keeps the exact size.
        section.raw_size = static_cast<std::uint32_t>(align_up(size, layout.file_alignment));
        section.raw_pointer = static_cast<std::uint32_t>(next_raw);
        section.characteristics = characteristics;
        // An empty section still advances by one alignment step, so no two new sections share an
        // address.
        next_rva = align_up(next_rva + std::max<std::uint64_t>(size, 1), layout.section_alignment);
        next_raw += section.raw_size;
        plan.sections.push_back(section);
        return section.virtual_address;
    };

    // One section for the attached data, the index and the strings: one rather than one each
    // adds no file-alignment padding between them.
    const std::uint64_t index_offset = align_up(sizes.attached, piece_alignment);
    // If the alignment were 8, 13 attached bytes and a 20-byte index would put the index at 16 and
    // the strings at 40.
    const std::uint64_t strings_offset = align_up(index_offset + sizes.index, piece_alignment);
    plan.attached_rva = place(".zpdata", strings_offset + sizes.strings, read_only_data);
    // An address of 0 stands for no index; otherwise it would point at the strings.
    plan.index_rva = sizes.index == 0 ? 0 : static_cast<std::uint32_t>(plan.attached_rva + index_offset);
    plan.strings_rva = static_cast<std::uint32_t>(plan.attached_rva + strings_offset);
    plan.resources_rva = place(".rsrc", sizes.resources, image.resources_characteristics);
    if (image.relocations) {
        const PeSection& old = *image.relocations;
        // The smaller size leaves out both file padding and any part that has no bytes in the
        // file.
        plan.relocations_rva = place(".reloc", std::min(old.virtual_size, old.raw_size), old.characteristics);
        // Keeps the directory's distance from the start of its section: 0x9010 in a section at
        // 0x9000 becomes 0xC010 when the section moves to 0xC000.
        plan.relocations_directory_rva = image.relocations_directory_rva - old.virtual_address + plan.relocations_rva;
    }
    // This also covers the 32-bit casts above: next_rva grows by the full 64-bit size, so a size
    // too large for a cast is refused before the plan is returned.
    if (next_rva >= 0x80000000u || next_raw >= 0x80000000u) {
        throw PackError("launcher", "would be 2 GiB or more, larger than Windows loads");
    }

    const std::size_t headers_end = layout.section_header(plan.sections.size());
    std::uint64_t first_raw = next_raw;
    for (const PeSection& section : plan.sections) {
        // Sections without file data are passed over, because their raw pointer says nothing about
        // where data starts.
        if (section.raw_size != 0) first_raw = std::min<std::uint64_t>(first_raw, section.raw_pointer);
    }
    // The longer section table must fit in the declared header size and end before the first
    // section data, or it would overwrite it.
    if (headers_end > layout.size_of_headers || headers_end > first_raw) {
        throw PackError(image_subject,
                        "has no room in its headers for " + std::to_string(plan.sections.size()) + " sections");
    }

    plan.file_size = next_raw;
    plan.size_of_image = static_cast<std::uint32_t>(next_rva);
    // GNU ld counts the file-aligned size of every section with contents, code included; the
    // value changes by what was removed and added.
    std::uint64_t initialized = image.size_of_initialized_data;
    // Starting from 0x3000, removing 0x800 and adding 0x1200 gives 0x3A00. Resources and
    // relocations placed again are counted at their new size.
    for (std::size_t i = image.kept; i < layout.sections.size(); ++i) initialized -= layout.sections[i].raw_size;
    for (std::size_t i = image.kept; i < plan.sections.size(); ++i) initialized += plan.sections[i].raw_size;
    plan.size_of_initialized_data = static_cast<std::uint32_t>(initialized);
    return plan;
}

}  // namespace zepril::packer
