#include "cli.hpp"

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "directory_spec_rule.hpp"
#include "error.hpp"
#include "launcher_command.hpp"
#include "launcher_listing.hpp"
#include "pack.hpp"

#ifndef ZEPRIL_RELEASE_VERSION
#error "ZEPRIL_RELEASE_VERSION must give the release version"
#endif

namespace zepril::packer {
namespace {

// `words` on lines of at most `width` columns, each indented by `indent` blanks.
std::string wrapped(const std::string& words, std::size_t indent, std::size_t width) {
    // Greedy filling: line holds the words gathered so far without their indent, and is flushed
    // when the next word would not fit. With indent 29 and width 96 a line has room for 67
    // characters of words. Empty input gives empty text.
    std::string text, line;
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        // The + 1 is the blank that would join the word to the line; a total of exactly width
        // still fits. A word too long for any line is kept whole on a line of its own, and the
        // empty() test keeps a blank line from being written before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            text += std::string(indent, ' ') + line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the blank. After the last word this is size() + 1, which ends the loop just
        // as size() would.
        start = end + 1;
    }
    if (!line.empty()) text += std::string(indent, ' ') + line + '\n';
    return text;
}

std::string usage() {
    return std::string(
               "usage: zepril-pack --app-dir DIR --main RELATIVE_EXE --output OUT.exe [options]\n"
               "       zepril-pack --list LAUNCHER.exe\n"
               "       zepril-pack [--level N] [--threads N] [--frame-size MIB] [--no-content-checksum]\n"
               "                   [--index FILE] [--quiet]\n"
               "                   <app-dir> <main-exe> <output>      (the attached data alone)\n"
               "Writes one finished launcher: the launcher image with the application inside.\n"
               "  --app-dir DIR              the application's directory; every file in it is packed\n"
               "  --main RELATIVE_EXE        its main executable, relative to DIR ('/' or '\\' separated)\n"
               "  --output OUT.exe           the launcher to write (replaced only when complete)\n"
               "  --directory-spec SPEC      where the launcher unpacks (default \"") +
           default_directory_spec +
           "\");\n"
           "                             placeholders, in any letter case:\n" +
           wrapped(placeholder_names(), 29, 96) +
           "  --fallback-directory-spec SPEC  where the launcher unpacks when the directory spec's folder\n"
           "                             cannot be made (access denied, write protection, no medium)\n"
           "  --shared-directory-spec SPEC  a tree an administrator filled (e.g. {PROGRAM_DATA}\\...):\n"
           "                             the launcher starts from it when it is whole and only\n"
           "                             administrators can change it, and never writes into it;\n"
           "                             needs --indexed-warm-start\n"
           "  --product-name NAME        ProductName and FileDescription, {PRODUCT} (default: OUT without .exe)\n"
           "  --version-text TEXT        {VERSION}; also the file and product version: one to four\n"
           "                             numbers up to 65535 separated by dots (default 1.0)\n"
           "  --internal-name NAME       InternalName of the version block (default: OUT without .exe)\n"
           "  --original-filename NAME   OriginalFilename of the version block (default: OUT's file name)\n"
           "  --company-name NAME        CompanyName of the version block (default: none)\n"
           "  --copyright TEXT           LegalCopyright of the version block (default: none)\n"
           "  --icon FILE.ico            application icon (default: the project's icon)\n"
           "  --execution-level LEVEL    asInvoker (default) or requireAdministrator\n"
           "  --console                  console subsystem (default: GUI)\n"
           "  --indexed-warm-start       also carry the entry index: a warm start that finds every file\n"
           "                             up to date checks them from it without decoding the stream\n"
           "  --identity-warm-start      a warm start compares every file's size, times and file ID\n"
           "                             with the tree's record (folder listings only) instead of its\n"
           "                             contents; any difference, or no record, checks the contents\n"
           "  --remove-old-versions      once its child runs, the launcher removes the files it recorded\n"
           "                             for other versions of the product with the same directory spec\n"
           "  --reuse-old-versions       a first start (or a repair) moves the files that an old\n"
           "                             version's tree holds unchanged into the new one and decodes only\n"
           "                             what is left (implies --remove-old-versions; carries the index)\n"
           "  --remove-run-folder        the launcher removes its per-run folder (of {RANDOM}, {PID},\n"
           "                             {TIME}, {TIME_US}) after its child ends, and those killed runs left\n"
           "  --progress                 on a first start that unpacks for long, the launcher shows its\n"
           "                             progress (a small window; with --console a line on the console)\n"
           "                             and, when its error line reaches no one, the error in a window\n"
           "  --progress-delay MS        with --progress, shown only after MS milliseconds (default 700)\n"
           "  --image FILE               the launcher image (default: the one beside this program,\n"
           "                             else the build's)\n"
           "  --level N                  zstd compression level (default 19)\n"
           "  --threads N                zstd worker threads (default: number of cores)\n"
           "  --no-content-checksum      leave out the frames' content checksum\n"
           "  --frame-size MIB           a stream over twice this size is cut into frames of it, decoded\n"
           "                             in parallel at the start (default 32; 0: one frame)\n"
           "  --quiet                    no progress display, subsystem warning or closing line\n"
           "  --list LAUNCHER.exe        print what a launcher carries and its build constants\n"
           "  --version                  print the release version\n"
           "For tests: --attached FILE takes attached data as it is (instead of --app-dir and --main);\n"
           "--unchecked-directory-spec SPEC sets the directory spec without the placeholder check;\n"
           "--frame-bytes N sets the frame size in bytes (at least 4096).\n"
           "SOURCE_DATE_EPOCH, when set, gives the time stamp of the launcher's headers (default 0).\n";
}

// Accepts the text only when from_chars uses all of it: "12x", "", " 5" and "+5" are refused, and
// so is a number beyond int. "-5" passes, so each caller has to check its own range.
int parse_int(std::string_view option, std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw PackError(option, "expects a whole number, got '" + display_text(text) + "'");
    }
    return value;
}

// When several could apply, parse picks in this order: help, version, list, launcher,
// attached_only.
enum class Mode { attached_only, launcher, list, help, version };

// The mode tells which member counts: options for attached_only, launcher for launcher, list for
// list. run_cli reads no other request than the one that belongs to the mode.
struct CommandLine {
    Mode mode = Mode::launcher;
    PackOptions options;       // the attached-data mode
    LauncherRequest launcher;  // the launcher mode
    std::optional<std::string> list;
    bool quiet = false;
};

CommandLine parse(int argc, const char* const* argv) {
    CommandLine cl;
    FrameSettings frame;
    frame.threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> positional;
    std::optional<std::string> launcher_option;  // the first option that only the launcher mode takes
    std::optional<std::string> index;
    bool help = false, version = false;
    bool options_done = false;
    LauncherRequest& request = cl.launcher;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            positional.emplace_back(arg);
            continue;
        }
        const std::size_t equals = arg.substr(0, 2) == "--" ? arg.find('=') : std::string_view::npos;
        const bool has_inline = equals != std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const auto value = [&]() -> std::string {
            if (has_inline) return std::string(arg.substr(equals + 1));
            if (i + 1 >= argc) throw PackError(name, "expects a value");
            return argv[++i];
        };
        const auto no_value = [&] {
            if (has_inline) throw PackError(name, "takes no value");
        };
        // Options of the launcher mode: a value, or a flag.
        const auto launcher_value = [&](auto& field) {
            if (!launcher_option) launcher_option = std::string(name);
            field = value();
        };
        const auto launcher_flag = [&](bool& field) {
            no_value();
            if (!launcher_option) launcher_option = std::string(name);
            field = true;
        };
        if (arg == "--") {
            options_done = true;
        } else if (name == "--app-dir") {
            launcher_value(request.app_dir);
        } else if (name == "--main") {
            launcher_value(request.main_exe);
        } else if (name == "--output") {
            launcher_value(request.output);
        } else if (name == "--attached") {
            launcher_value(request.attached);
        } else if (name == "--directory-spec" || name == "--unchecked-directory-spec") {
            const bool checked = name == "--directory-spec";
            if (request.directory_spec && request.check_directory_spec != checked) {
                throw PackError(name, "cannot be given with " +
                                          std::string(checked ? "--unchecked-directory-spec" : "--directory-spec"));
            }
            launcher_value(request.directory_spec);
            request.check_directory_spec = checked;
        } else if (name == "--fallback-directory-spec") {
            launcher_value(request.fallback_directory_spec);
        } else if (name == "--shared-directory-spec") {
            launcher_value(request.shared_directory_spec);
        } else if (name == "--product-name") {
            launcher_value(request.product_name);
        } else if (name == "--version-text") {
            launcher_value(request.version_text);
        } else if (name == "--internal-name") {
            launcher_value(request.internal_name);
        } else if (name == "--original-filename") {
            launcher_value(request.original_filename);
        } else if (name == "--company-name") {
            launcher_value(request.company_name);
        } else if (name == "--copyright") {
            launcher_value(request.copyright);
        } else if (name == "--icon") {
            launcher_value(request.icon);
        } else if (name == "--image") {
            launcher_value(request.image);
        } else if (name == "--execution-level") {
            std::optional<std::string> level;
            launcher_value(level);
            if (*level == "asInvoker") {
                request.execution_level = ExecutionLevel::as_invoker;
            } else if (*level == "requireAdministrator") {
                request.execution_level = ExecutionLevel::require_administrator;
            } else {
                throw PackError(name, "expects asInvoker or requireAdministrator, got '" + display_text(*level) + "'");
            }
        } else if (name == "--console") {
            launcher_flag(request.console);
        } else if (name == "--indexed-warm-start") {
            launcher_flag(request.indexed_warm_start);
        } else if (name == "--identity-warm-start") {
            launcher_flag(request.identity_warm_start);
        } else if (name == "--remove-old-versions") {
            launcher_flag(request.remove_old_versions);
        } else if (name == "--reuse-old-versions") {
            launcher_flag(request.reuse_old_versions);
        } else if (name == "--remove-run-folder") {
            launcher_flag(request.remove_run_folder);
        } else if (name == "--progress") {
            launcher_flag(request.progress);
        } else if (name == "--progress-delay") {
            std::optional<std::string> delay;
            launcher_value(delay);
            const int ms = parse_int(name, *delay);
            if (ms < 0) throw PackError(name, "must not be negative");
            request.progress_delay_ms = static_cast<std::uint32_t>(ms);
        } else if (name == "--list") {
            cl.list = value();
        } else if (name == "--level") {
            const int level = parse_int(name, value());
            if (level < ZSTD_minCLevel() || level > ZSTD_maxCLevel()) {
                throw PackError(name, std::to_string(level) + " is outside " + std::to_string(ZSTD_minCLevel()) + ".." +
                                          std::to_string(ZSTD_maxCLevel()));
            }
            frame.level = level;
        } else if (name == "--threads") {
            const int threads = parse_int(name, value());
            if (threads < 0) throw PackError(name, "must not be negative");
            frame.threads = static_cast<unsigned>(threads);
        } else if (name == "--frame-size") {
            const int mib = parse_int(name, value());
            if (mib < 0 || mib > 1024) throw PackError(name, std::to_string(mib) + " is outside 0..1024");
            frame.frame_size = static_cast<std::uint64_t>(mib) << 20;
        } else if (name == "--frame-bytes") {
            const int bytes = parse_int(name, value());
            if (bytes < 4096) throw PackError(name, "must be at least 4096");
            frame.frame_size = static_cast<std::uint64_t>(bytes);
        } else if (name == "--no-content-checksum") {
            no_value();
            frame.content_checksum = false;
        } else if (name == "--index") {
            index = value();
        } else if (name == "--quiet") {
            no_value();
            cl.quiet = true;
        } else if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version") {
            no_value();
            version = true;
        } else {
            throw PackError(display_text(arg), "unknown option (see --help)");
        }
    }
    if (help || version) {
        cl.mode = help ? Mode::help : Mode::version;
        return cl;
    }
    // zstd has an upper limit of its own; more threads than that gain nothing.
    const unsigned most_threads = static_cast<unsigned>(ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound);
    frame.threads = std::min(frame.threads, most_threads);

    if (cl.list) {
        if (launcher_option || index || !positional.empty()) {
            throw PackError("--list", "takes a launcher and nothing else to write (see --help)");
        }
        cl.mode = Mode::list;
        return cl;
    }
    if (launcher_option || positional.empty()) {
        if (!positional.empty()) {
            throw PackError("usage", "unexpected argument '" + display_text(positional.front()) + "' with " +
                                         *launcher_option + " (see --help)");
        }
        if (index) throw PackError("--index", "writes the index of the attached data alone; use --indexed-warm-start");
        cl.mode = Mode::launcher;
        request.frame = frame;
        return cl;
    }
    if (positional.size() != 3) {
        throw PackError("usage", "zepril-pack [options] <app-dir> <main-exe> <output> (got " +
                                     std::to_string(positional.size()) + " arguments; see --help)");
    }
    cl.mode = Mode::attached_only;
    cl.options.frame = frame;
    cl.options.app_dir = positional[0];
    cl.options.main_exe = positional[1];
    cl.options.output = positional[2];
    if (index) cl.options.index = *index;
    return cl;
}

// An error line must stay one line whatever it quotes.
std::string one_line(std::string_view text) {
    // Each line break character becomes one blank, so "\r\n" leaves two.
    std::string line;
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

}  // namespace

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Stands in for the output file in the second handler until the mode is known, and stays for
    // help, version and list.
    std::string output_name = "zepril-pack";
    try {
        CommandLine cl = parse(argc, argv);
        switch (cl.mode) {
        case Mode::help:
            out << usage();
            return 0;
        case Mode::version:
            // The macro is joined to its neighbours as adjacent literals, so it must be defined as
            // a quoted string, not as bare digits.
            out << "zepril-pack " ZEPRIL_RELEASE_VERSION "\n";
            return 0;
        case Mode::list:
            list_launcher(*cl.list, out);
            return 0;
        case Mode::launcher:
            // output may be unset, since parse does not insist on it; the error line then keeps
            // the program's name. The name has to be set before the call, as the handler reads it
            // when the call throws.
            if (cl.launcher.output) output_name = display_text(cl.launcher.output->string());
            // --quiet turns the first and third stream arguments into null, while the middle one
            // is err in either case.
            write_launcher_file(cl.launcher, cl.quiet ? nullptr : &err, err, cl.quiet ? nullptr : &err);
            return 0;
        case Mode::attached_only:
            output_name = display_text(cl.options.output.native());
            // Progress shares err with the error line, which leaves out to the help, the version
            // and the listing.
            if (!cl.quiet) cl.options.progress = &err;
            pack(cl.options);
            return 0;
        }
    } catch (const PackError& e) {
        // Printed without output_name: a PackError is thrown with its own subject, such as the
        // option at fault. The handler below adds the output's name for other exceptions.
        err << "zepril-pack: " << one_line(e.what()) << '\n' << std::flush;
    } catch (const std::exception& e) {
        err << "zepril-pack: " << output_name << ": " << one_line(e.what()) << '\n' << std::flush;
    }
    // Each mode returns 0 from inside the switch, so in practice only a handler leads here.
    return 1;
}

}  // namespace zepril::packer
