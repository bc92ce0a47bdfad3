#include "launcher_command.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "directory_spec_rule.hpp"
#include "error.hpp"
#include "host_path.hpp"
#include "icon_file.hpp"
#include "launcher_writer.hpp"
#include "name_rules.hpp"
#include "output_file.hpp"
#include "pack.hpp"
#include "program_files.hpp"
#include "utf.hpp"
#include "version_rule.hpp"
#include "whole_file.hpp"

namespace zepril::packer {
namespace fs = std::filesystem;
namespace {

// A setting as UTF-16, refused when it holds control characters or is not UTF-8.
std::u16string setting_text(const char* what, const std::string& value) {
    // The cast matters where char is signed: bytes of 0x80 and above, which make up non-ASCII
    // UTF-8, would be negative there and count as below 0x20.
    if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        throw PackError(what, "must not contain control characters");
    }
    std::u16string text;
    if (!utf8_to_utf16(value, text)) throw PackError(what, "is not valid UTF-8: '" + display_text(value) + "'");
    return text;
}

// Name and stem keep the letter case that was typed, since they become default settings; only the
// folder part of the path is resolved.
struct OutputPlace {
    fs::path path;     // absolute
    std::string stem;  // file name without .exe
    std::string name;  // file name
};

// Compares text only, so both paths must already be resolved. From /a/b, the file /a/b/x.exe gives
// "x.exe" and is inside, while /a/c.exe gives "../c.exe" and is not. An empty result means that no
// relative path exists, as between two drives. Looking at the whole first component keeps a folder
// called "..data" from passing for a step upwards.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

OutputPlace output_place(const fs::path& output, const std::optional<fs::path>& app_dir) {
    const std::string shown = display_text(output.native());
    OutputPlace place;
    place.name = path_utf8(output.filename());
    std::string lower = place.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lowered copy serves this comparison alone. Requiring more than four characters refuses a
    // bare ".exe", which would leave an empty stem and so an empty default product name; "A.EXE"
    // passes with the stem "A".
    if (lower.size() <= 4 || lower.compare(lower.size() - 4, 4, ".exe") != 0) {
        throw PackError("output '" + shown + "'", "must be a file name ending in .exe");
    }
    place.stem = place.name.substr(0, place.name.size() - 4);
    std::error_code ec;
    const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) throw PackError("folder of the output '" + shown + "'", "does not exist");
    // Only the folder is made canonical, because canonical fails on a path that does not exist and
    // the output file may not be there yet.
    place.path = fs::canonical(parent, ec) / output.filename();
    if (ec) throw PackError("folder of the output '" + shown + "'", "cannot be examined: " + ec.message());
    if (fs::is_directory(place.path, ec)) throw PackError("output '" + shown + "'", "is a directory");
    if (app_dir) {
        // Resolved like the output's folder, so that a symbolic link or ".." in either path cannot
        // hide that one contains the other. With attached data there is no app directory and the
        // test does not apply.
        const fs::path app = fs::weakly_canonical(*app_dir, ec);
        if (!ec && lies_inside(place.path, app)) {
            throw PackError("output '" + shown + "'",
                            "lies inside the app directory and would be packed into the next launcher");
        }
    }
    return place;
}

// `relative_specs` receives "<setting> '<spec>'" of each directory spec that is relative.
LauncherSettings launcher_settings(const LauncherRequest& request, const OutputPlace& place,
                                   std::vector<std::string>& relative_specs) {
    LauncherSettings settings;
    const std::string product = request.product_name.value_or(place.stem);
    const std::string version = request.version_text.value_or("1.0");
    settings.product_name = setting_text("product name", product);
    settings.version_text = setting_text("version text", version);
    settings.internal_name = setting_text("internal name", request.internal_name.value_or(place.stem));
    settings.original_filename = setting_text("original filename", request.original_filename.value_or(place.name));
    settings.company_name = setting_text("company name", request.company_name.value_or(""));
    settings.copyright = setting_text("copyright", request.copyright.value_or(""));
    if (product.empty()) throw PackError("product name", "must not be empty");
    settings.version_numbers = version_numbers(version);

    const std::string spec = request.directory_spec.value_or(default_directory_spec);
    settings.directory_spec = setting_text("directory spec", spec);
    if (!request.directory_spec) {
        const bool has_slash = settings.product_name.find(u'/') != std::u16string::npos;
        if (has_slash || component_problem(settings.product_name)) {
            throw PackError("product name '" + display_text(product) + "'",
                            "cannot name a folder in the default directory spec; give --directory-spec");
        }
    }
    if (request.check_directory_spec) {
        check_directory_spec(spec);
        if (is_relative_directory_spec(spec)) relative_specs.push_back("directory spec '" + display_text(spec) + "'");
    } else if (spec.empty()) {
        throw PackError("directory spec", "must not be empty");
    }
    // The other targets go through the same rule.
    const auto other_target = [&](const std::optional<std::string>& given, const char* what) {
        if (!given) return std::u16string();
        check_directory_spec(*given, what);
        if (is_relative_directory_spec(*given)) relative_specs.push_back(what + (" '" + display_text(*given) + "'"));
        return setting_text(what, *given);
    };
    settings.fallback_directory_spec = other_target(request.fallback_directory_spec, "fallback directory spec");
    settings.shared_directory_spec = other_target(request.shared_directory_spec, "shared directory spec");
    if (request.shared_directory_spec && !request.indexed_warm_start && !request.attached) {
        throw PackError("--shared-directory-spec", "needs --indexed-warm-start (the shared tree is checked from the "
                                                   "index, without anything opened for writing)");
    }

    settings.icon = request.icon ? read_icon_file(*request.icon) : default_icon();
    settings.execution_level = request.execution_level;
    settings.console = request.console;
    settings.remove_old_versions = request.remove_old_versions || request.reuse_old_versions;
    settings.reuse_old_versions = request.reuse_old_versions;
    settings.identity_warm_start = request.identity_warm_start;
    settings.remove_run_folder = request.remove_run_folder;
    if (request.progress_delay_ms && !request.progress) throw PackError("--progress-delay", "needs --progress");
    settings.progress = request.progress;
    if (request.progress_delay_ms) settings.progress_delay_ms = *request.progress_delay_ms;
    settings.timestamp = timestamp_from_environment();
    return settings;
}

}  // namespace

std::optional<std::uint32_t> timestamp_from_environment() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text) return std::nullopt;
    const std::string_view value(text);
    std::uint32_t seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Parsing stops at the first character that is no digit, so "12x" yields 12 and is caught by
    // the end comparison; 4294967296 is caught by the error code. A variable that is set but empty
    // is refused, not treated as unset.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        throw PackError("SOURCE_DATE_EPOCH", "expects whole seconds from 0 to 4294967295, got '" + display_text(value) + "'");
    }
    return seconds;
}

void write_launcher_file(const LauncherRequest& request, std::ostream* progress, std::ostream& warnings,
                         std::ostream* messages) {
    if (request.attached && (request.app_dir || request.main_exe)) {
        throw PackError("--attached", "takes the place of --app-dir and --main; give one or the other");
    }
    if (request.attached && request.indexed_warm_start) {
        throw PackError("--indexed-warm-start", "needs --app-dir: the index is made while packing");
    }
    if (request.attached && request.reuse_old_versions) {
        throw PackError("--reuse-old-versions", "needs --app-dir: the index is made while packing");
    }
    if (!request.attached && !request.app_dir) throw PackError("--app-dir", "is missing (see --help)");
    if (!request.attached && !request.main_exe) throw PackError("--main", "is missing (see --help)");
    if (!request.output) throw PackError("--output", "is missing (see --help)");

    const OutputPlace place = output_place(*request.output, request.app_dir);
    std::vector<std::string> relative_specs;
    LauncherSettings settings = launcher_settings(request, place, relative_specs);
    const fs::path image_path = request.image ? fs::path(*request.image) : default_image_path();
    const std::vector<unsigned char> image = read_whole_file(image_path, "launcher image");

    std::vector<unsigned char> attached;
    std::vector<unsigned char> index;
    std::optional<bool> console_main;  // known when packed here
    if (request.attached) {
        // A file too large for the writer is refused before it is read.
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(*request.attached, ec);
        if (!ec) check_attached_size(size);
        attached = read_whole_file(*request.attached, "attached data");
    } else {
        PackOptions options;
        options.app_dir = *request.app_dir;
        options.main_exe = *request.main_exe;
        options.frame = request.frame;
        options.progress = progress;
        const bool with_index = request.indexed_warm_start || request.reuse_old_versions;
        const PackResult packed = pack_in_memory(options, attached, with_index ? &index : nullptr);
        if (settings.progress) settings.progress_total_bytes = packed.stream_bytes;
        console_main = packed.console_main;
    }
    const std::vector<unsigned char> launcher = write_launcher(image, attached, index, settings);

    OutputFile output(place.path);
    output.write(launcher.data(), launcher.size());
    output.commit();

    for (const std::string& relative : relative_specs) {
        warnings << "zepril-pack: warning: " << relative
                 << " is relative: the launcher would unpack into whatever its current directory is\n";
    }
    if (request.identity_warm_start && request.execution_level == ExecutionLevel::require_administrator) {
        warnings << "zepril-pack: warning: --identity-warm-start is not taken by a requireAdministrator launcher: "
                    "change times can be set back without administrator rights, so its warm starts check contents\n";
    }
    if (messages && console_main && *console_main != request.console) {
        *messages << "zepril-pack: warning: " << display_text(*request.main_exe)
                  << (*console_main ? " is a console program: a console shell would not wait for this GUI launcher and "
                                      "Explorer would give the program a console window of its own; pack it with --console\n"
                                    : " is a GUI program: this console launcher would open a console window beside it "
                                      "when started from Explorer; pack it without --console\n");
    }
    if (messages) {
        *messages << "zepril-pack: wrote " << display_text(place.path.native()) << " (" << launcher.size() << " bytes)\n";
    }
}

}  // namespace zepril::packer
