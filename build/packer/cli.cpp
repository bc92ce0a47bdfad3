/*
 * Turns the argument vector into one packing run: parse fills a CommandLine from the options and
 * three positional arguments, and run_cli hands its PackOptions to pack. Bad arguments are thrown
 * as PackError from the place that notices them, and run_cli turns the exceptions it catches into
 * one line on err and status 1. Options and positional arguments may be mixed in any order until
 * "--" ends the options; a repeated option replaces the earlier value.
 */
#include "cli.hpp"

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.hpp"
#include "pack.hpp"

namespace zepril::packer {
namespace {

constexpr const char* usage =
    "usage: zepril-pack [options] <app-dir> <main-exe> <output>\n"
    "  <main-exe>              main executable, relative to <app-dir> ('/' or '\\' separated)\n"
    "  --level N               zstd compression level (default 19)\n"
    "  --threads N             zstd worker threads (default: number of cores)\n"
    "  --no-content-checksum   leave out the frame's content checksum\n"
    "  --index FILE            also write the entry index to FILE\n"
    "  --quiet                 no progress display\n";

// Accepts the text only when from_chars uses all of it, so "12x", "", " 5" and "+5" are refused,
// and so is a number beyond int. "-5" passes; the callers check sign or range themselves.
int parse_int(std::string_view option, std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw PackError(option, "expects a whole number, got '" + display_text(text) + "'");
    }
    return value;
}

struct CommandLine {
    PackOptions options;
    bool quiet = false;
    bool help = false;
};

CommandLine parse(int argc, const char* const* argv) {
    CommandLine cl;
    cl.options.frame.threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> positional;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as positional, as does everything after "--", so
        // a directory whose name starts with '-' can still be given.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            positional.emplace_back(arg);
            continue;
        }
        // "--level=19" splits at index 7 into "--level" and "19". Only arguments starting with
        // "--" are split; without a '=' equals is npos and substr gives the whole argument as the
        // name.
        const std::size_t equals = arg.substr(0, 2) == "--" ? arg.find('=') : std::string_view::npos;
        const bool has_inline = equals != std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        // Takes the next argument by advancing the loop's i, so an option may call it only once.
        // That argument is taken whatever it looks like, which lets "--level -5" reach parse_int.
        const auto value = [&]() -> std::string_view {
            if (has_inline) return arg.substr(equals + 1);
            if (i + 1 >= argc) throw PackError(name, "expects a value");
            return argv[++i];
        };
        const auto no_value = [&] {
            if (has_inline) throw PackError(name, "takes no value");
        };
        if (arg == "--") {
            options_done = true;
        } else if (name == "--level") {
            const int level = parse_int(name, value());
            if (level < ZSTD_minCLevel() || level > ZSTD_maxCLevel()) {
                throw PackError(name, std::to_string(level) + " is outside " + std::to_string(ZSTD_minCLevel()) + ".." +
                                          std::to_string(ZSTD_maxCLevel()));
            }
            cl.options.frame.level = level;
        } else if (name == "--threads") {
            const int threads = parse_int(name, value());
            if (threads < 0) throw PackError(name, "must not be negative");
            cl.options.frame.threads = static_cast<unsigned>(threads);
        } else if (name == "--no-content-checksum") {
            no_value();
            cl.options.frame.content_checksum = false;
        } else if (name == "--index") {
            cl.options.index = std::string(value());
        } else if (name == "--quiet") {
            no_value();
            cl.quiet = true;
        } else if (name == "--help" || name == "-h") {
            cl.help = true;
        } else {
            throw PackError(display_text(arg), "unknown option (see --help)");
        }
    }
    // Help skips the checks below and so needs no positional arguments, but an error met in the
    // loop above has already been thrown by then.
    if (cl.help) return cl;
    // zstd has an upper limit of its own; more threads than that gain nothing.
    const unsigned most_threads = static_cast<unsigned>(ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound);
    cl.options.frame.threads = std::min(cl.options.frame.threads, most_threads);
    if (positional.size() != 3) {
        throw PackError("usage", "zepril-pack [options] <app-dir> <main-exe> <output> (got " +
                                     std::to_string(positional.size()) + " arguments; see --help)");
    }
    cl.options.app_dir = positional[0];
    cl.options.main_exe = positional[1];
    cl.options.output = positional[2];
    return cl;
}

// An error line must stay one line whatever it quotes.
std::string one_line(std::string_view text) {
    std::string line;
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

}  // namespace

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::string output_name = "zepril-pack";
    try {
        CommandLine cl = parse(argc, argv);
        if (cl.help) {
            out << usage;
            return 0;
        }
        // Set before pack so that a failure other than a PackError names the output file; until
        // here the handler falls back to the program's name.
        output_name = display_text(cl.options.output.native());
        if (!cl.quiet) cl.options.progress = &err;
        pack(cl.options);
        return 0;
    } catch (const PackError& e) {
        err << "zepril-pack: " << one_line(e.what()) << '\n' << std::flush;
    } catch (const std::exception& e) {
        err << "zepril-pack: " << output_name << ": " << one_line(e.what()) << '\n' << std::flush;
    }
    // Reached only through one of the handlers, since success returns from inside the try.
    return 1;
}

}  // namespace zepril::packer
