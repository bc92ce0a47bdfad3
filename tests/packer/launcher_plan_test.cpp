// The image writer's plan on its own: a hand-made image layout and piece sizes give the new
// section table, the places of the pieces and the header values, worked out here by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error.hpp"
#include "launcher_plan.hpp"

namespace zepril::packer::test {
namespace {

PeSection section(const char* name, std::uint32_t rva, std::uint32_t virtual_size, std::uint32_t raw_pointer,
                  std::uint32_t raw_size, std::uint32_t characteristics) {
    PeSection s;
    s.name = name;
    s.virtual_address = rva;
    s.virtual_size = virtual_size;
    s.raw_pointer = raw_pointer;
    s.raw_size = raw_size;
    s.characteristics = characteristics;
    return s;
}

std::string text_of(const PeSection& s) {
    char line[120];
    std::snprintf(line, sizeof line, "%-7s rva %#x size %#x raw %#x+%#x flags %#x", s.name.c_str(), s.virtual_address,
                  s.virtual_size, s.raw_pointer, s.raw_size, s.characteristics);
    return line;
}

std::vector<std::string> table_of(const std::vector<PeSection>& sections) {
    std::vector<std::string> lines;
    for (const PeSection& s : sections) lines.push_back(text_of(s));
    return lines;
}

constexpr std::uint32_t read_only = 0x40000040;
constexpr std::uint32_t relocation_flags = 0x42000040;

// Sections 0x1000-aligned, file data 0x200-aligned; .bss has no file data; .rsrc and .reloc last.
ImagePlanInput some_image() {
    ImagePlanInput image;
    image.layout.section_table = 0x188;
    image.layout.section_alignment = 0x1000;
    image.layout.file_alignment = 0x200;
    image.layout.size_of_headers = 0x400;
    image.layout.sections = {
        section(".text", 0x1000, 0x1234, 0x400, 0x1400, 0x60000020),
        section(".data", 0x3000, 0x100, 0x1800, 0x200, 0xc0000040),
        section(".bss", 0x4000, 0x5000, 0, 0, 0xc0000080),
        section(".rsrc", 0x9000, 0x300, 0x1a00, 0x400, read_only),
        section(".reloc", 0xa000, 0x44, 0x1e00, 0x200, relocation_flags),
    };
    image.kept = 3;
    image.resources_characteristics = read_only;
    image.relocations = image.layout.sections[4];
    image.relocations_directory_rva = 0xa000;
    image.size_of_initialized_data = 0x2000;
    return image;
}

// The plan's places and header values, in one line to compare.
std::string values_of(const LauncherPlan& plan) {
    char line[240];
    std::snprintf(line, sizeof line,
                  "kept %zu (to %#llx), attached %#x, index %#x, strings %#x, resources %#x, relocations %#x "
                  "(directory %#x), image %#x, file %#llx, initialized data %#x",
                  plan.kept, static_cast<unsigned long long>(plan.kept_raw_end), plan.attached_rva, plan.index_rva,
                  plan.strings_rva, plan.resources_rva, plan.relocations_rva, plan.relocations_directory_rva,
                  plan.size_of_image, static_cast<unsigned long long>(plan.file_size), plan.size_of_initialized_data);
    return line;
}

ImagePlanInput without_relocations() {
    ImagePlanInput image = some_image();
    image.layout.sections.pop_back();
    image.relocations.reset();
    image.size_of_initialized_data = 0x1e00;
    return image;
}

TEST(LauncherPlan, NewSectionsFollowTheKeptOnes) {
    const std::vector<PeSection> image_sections = some_image().layout.sections;
    const std::vector<PeSection> kept(image_sections.begin(), image_sections.begin() + 3);
    auto table = [&](std::vector<PeSection> added) {
        std::vector<PeSection> sections = kept;
        sections.insert(sections.end(), added.begin(), added.end());
        return table_of(sections);
    };
    struct Case {
        const char* what;
        ImagePlanInput image;
        LauncherPieceSizes sizes;
        std::vector<std::string> sections;
        const char* values;
    };
    // The attached data of 1001 bytes, the index at 1008 (8-byte aligned), the strings 8-byte
    // aligned behind it; initialized data less the old .rsrc and .reloc, plus the new sections.
    const Case cases[] = {
        {"an index and relocations", some_image(), {1001, 30, 20, 0x250},
         table({section(".zpdata", 0x9000, 1040 + 20, 0x1a00, 0x600, read_only),
                section(".rsrc", 0xa000, 0x250, 0x2000, 0x400, read_only),
                section(".reloc", 0xb000, 0x44, 0x2400, 0x200, relocation_flags)}),
         "kept 3 (to 0x1a00), attached 0x9000, index 0x93f0, strings 0x9410, resources 0xa000, relocations 0xb000 "
         "(directory 0xb000), image 0xc000, file 0x2600, initialized data 0x2600"},
        {"no index, no relocations", without_relocations(), {1001, 0, 20, 0x250},
         table({section(".zpdata", 0x9000, 1008 + 20, 0x1a00, 0x600, read_only),
                section(".rsrc", 0xa000, 0x250, 0x2000, 0x400, read_only)}),
         "kept 3 (to 0x1a00), attached 0x9000, index 0, strings 0x93f0, resources 0xa000, relocations 0 "
         "(directory 0), image 0xb000, file 0x2400, initialized data 0x2400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LauncherPlan plan = plan_launcher(c.image, c.sizes);
        EXPECT_EQ(table_of(plan.sections), c.sections);
        EXPECT_EQ(values_of(plan), c.values);
    }
}

TEST(LauncherPlan, RefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        std::uint32_t size_of_headers;
        std::uint64_t attached;
        const char* message;
    };
    const Case cases[] = {
        {"2 GiB of sections", 0x400, 0x7fff8000, "launcher: would be 2 GiB or more"},
        // 0x188 + 3 * 40 ends at 0x200: room for 3 section headers, not 6
        {"no room for the section table", 0x200, 1001, "launcher image: has no room in its headers for 6 sections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePlanInput image = some_image();
        image.layout.size_of_headers = c.size_of_headers;
        try {
            plan_launcher(image, {c.attached, 0, 20, 0x250});
            ADD_FAILURE() << "planned";
        } catch (const PackError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace zepril::packer::test
