#pragma once
// What a finished launcher carries besides its attached data: the build constants the launcher
// reads at run time and what its resources say. Filled and checked by the command line, turned
// into bytes by the image writer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zepril::packer {

enum class ExecutionLevel { as_invoker, require_administrator };

struct LauncherSettings {
    std::u16string directory_spec;   // any length the launcher accepts (up to 4095 units)
    std::u16string product_name;     // ProductName, FileDescription, {PRODUCT}
    std::u16string version_text;     // {VERSION}; its numbers make the version block's versions
    std::u16string fallback_directory_spec;  // empty: none
    std::u16string shared_directory_spec;    // empty: none
    std::array<std::uint16_t, 4> version_numbers{};  // from version_text, missing ones 0
    std::u16string internal_name;
    std::u16string original_filename;
    std::u16string company_name;     // left out of the version block when empty
    std::u16string copyright;        // LegalCopyright; left out when empty
    std::vector<unsigned char> icon; // a whole, checked .ico file
    ExecutionLevel execution_level = ExecutionLevel::as_invoker;
    bool console = false;            // console subsystem instead of GUI
    bool remove_old_versions = false;  // the launcher removes other versions' trees
    bool reuse_old_versions = false;   // a first start takes unchanged files from an old tree (needs the above)
    bool identity_warm_start = false;  // a warm start trusts the tree's record and its folder listings
    bool remove_run_folder = false;    // the launcher removes its per-run tree after its run
    bool progress = false;             // the launcher shows its unpack's progress on a long first start
    std::uint32_t progress_delay_ms = 700;    // before anything is shown
    std::uint64_t progress_total_bytes = 0;   // the entry stream's bytes, decoded; 0 when not known
    std::optional<std::uint32_t> timestamp;  // COFF time stamp (SOURCE_DATE_EPOCH); 0 without
};

}  // namespace zepril::packer
