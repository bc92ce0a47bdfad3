#pragma once
// The layout of a finished launcher, planned from the image's layout and the sizes of what is
// added, before any byte is written: the new section table, where each piece goes and the
// header values that follow from them. Pure: the same inputs give the same plan.
#include <cstdint>
#include <optional>
#include <vector>

#include "pe_image.hpp"

namespace zepril::packer {

// What the plan needs of a checked launcher image.
struct ImagePlanInput {
    PeLayout layout;
    std::size_t kept = 0;                             // the leading sections that keep their places
    std::uint32_t resources_characteristics = 0;      // of the image's .rsrc (or of read-only data)
    std::optional<PeSection> relocations;             // the image's .reloc, moved behind the new sections
    std::uint32_t relocations_directory_rva = 0;      // the image's relocation directory
    std::uint32_t size_of_initialized_data = 0;       // the image's header value
};

// The sizes of what the writer adds, in bytes.
struct LauncherPieceSizes {
    std::uint64_t attached = 0;
    std::uint64_t index = 0;  // 0: no index
    std::uint64_t strings = 0;  // the build constants back to back, each with its 0 unit
    std::uint64_t resources = 0;
};

struct LauncherPlan {
    std::vector<PeSection> sections;  // the whole new table: the kept ones, .zpdata, .rsrc, .reloc
    std::size_t kept = 0;
    std::uint64_t kept_raw_end = 0;  // the image's bytes copied as they are: headers and kept sections
    std::uint64_t file_size = 0;
    // .zpdata: the attached data, the index 8-byte aligned behind it, then the strings 8-byte aligned.
    std::uint32_t attached_rva = 0;
    std::uint32_t index_rva = 0;  // 0 without an index
    std::uint32_t strings_rva = 0;
    std::uint32_t resources_rva = 0;
    std::uint32_t relocations_rva = 0;  // of the moved section; 0 without one
    std::uint32_t relocations_directory_rva = 0;  // the moved directory; 0 without one
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_initialized_data = 0;

    const PeSection& zpdata() const { return sections[kept]; }
    const PeSection& resources() const { return sections[kept + 1]; }
};

// Throws PackError when the launcher would be 2 GiB or more, or its headers have no room for the
// new section table.
LauncherPlan plan_launcher(const ImagePlanInput& image, const LauncherPieceSizes& sizes);

}  // namespace zepril::packer
