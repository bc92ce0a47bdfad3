#pragma once
// Writing a finished launcher: the checks and defaults of its settings, packing the
// application, and the image writer, with the output put in place only when complete.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "frame_writer.hpp"
#include "host_path.hpp"
#include "launcher_settings.hpp"

namespace zepril::packer {

// The launcher options as given; what is left out gets its default.
struct LauncherRequest {
    std::optional<ArgumentPath> app_dir;
    std::optional<std::string> main_exe;
    std::optional<ArgumentPath> attached;  // attached data taken as it is, instead of packing
    std::optional<ArgumentPath> output;
    std::optional<std::string> directory_spec;
    bool check_directory_spec = true;  // false: taken as it is (--unchecked-directory-spec)
    std::optional<std::string> fallback_directory_spec;
    std::optional<std::string> shared_directory_spec;
    std::optional<std::string> product_name;
    std::optional<std::string> version_text;
    std::optional<std::string> internal_name;
    std::optional<std::string> original_filename;
    std::optional<std::string> company_name;
    std::optional<std::string> copyright;
    std::optional<ArgumentPath> icon;
    std::optional<ArgumentPath> image;
    ExecutionLevel execution_level = ExecutionLevel::as_invoker;
    bool console = false;
    bool indexed_warm_start = false;
    bool remove_old_versions = false;
    bool reuse_old_versions = false;  // implies remove_old_versions and the index
    bool identity_warm_start = false;
    bool remove_run_folder = false;
    bool progress = false;
    std::optional<std::uint32_t> progress_delay_ms;
    FrameSettings frame;
};

// The default directory spec.
constexpr const char* default_directory_spec = "{CACHE_DIR}\\{PRODUCT}\\{VERSION}";

// Checks everything, then writes the launcher. Throws PackError for every refusal, before
// anything appears at the output path. `progress` (may be null) gets the packer's progress
// display; `warnings` gets warnings; `messages`, unless null (--quiet), gets the warning of a main
// executable whose subsystem is not the launcher's and the closing "wrote" line.
void write_launcher_file(const LauncherRequest& request, std::ostream* progress, std::ostream& warnings,
                         std::ostream* messages);

// The COFF time stamp: none without SOURCE_DATE_EPOCH, else its value (a whole number of
// seconds that fits 32 bits; anything else is refused).
std::optional<std::uint32_t> timestamp_from_environment();

}  // namespace zepril::packer
