// zepril-write-test: writes a launcher with the image writer, for host tests of the written
// image (the packer's command line has the real options and their checks).
//   zepril-write-test <image> <attached> <index file or -> <output> [key=value]...
//   keys: spec product version (up to four numbers, dots) internal original company copyright
//         icon (a .ico path) level (admin) console (1) timestamp
//   zepril-write-test --read <launcher> <attached out> <index out>   prints the constants
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "error.hpp"
#include "launcher_writer.hpp"

using namespace zepril::packer;

namespace {
// Runs the packer's image writer and reader directly on files, without the packer's command line.
// Writing takes an image, the attached data and an optional index, starts from fixed default
// settings, applies the key=value arguments in order and hands everything to write_launcher.
// Reading goes the other way: read_launcher splits a launcher into attached data and index, which
// go to files, and constants, which are printed. Failures in either direction are thrown as
// exceptions and become a message and status 1 in main.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}
// Widens char by char without decoding, so it is right for ASCII only.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Cuts each UTF-16 unit down to a char; text outside ASCII doesn't survive the printing.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        // Reading is chosen only with exactly three paths after --read.
        if (args.size() == 4 && args[0] == "--read") {
            const LauncherContents contents = read_launcher(read_file(args[1]));
            write_file(args[2], contents.attached);
            write_file(args[3], contents.index);
            std::cout << "spec=" << narrow(contents.directory_spec) << "\nproduct=" << narrow(contents.product_name)
                      << "\nversion=" << narrow(contents.version_text) << "\nrelease=" << contents.release_version << "\n";
            return 0;
        }
        if (args.size() < 4) throw std::runtime_error("usage: see the head of write_test_launcher.cpp");
        LauncherSettings settings;
        // Defaults for a run without keys; the settings not assigned here keep what
        // LauncherSettings gives them.
        settings.directory_spec = u"{CACHE_DIR}\\zepril-tests\\written";
        settings.product_name = u"Holvanterra Bot";
        settings.version_text = u"2.5.36";
        settings.version_numbers = {2, 5, 36, 0};
        settings.internal_name = u"Holvanterra";
        settings.original_filename = u"Holvanterra.exe";
        for (std::size_t i = 4; i < args.size(); ++i) {
            const std::size_t equals = args[i].find('=');
            // Without a '=', both key and value are the whole argument, since npos + 1 wraps to 0.
            // A bare "console" therefore works like "console=1".
            const std::string key = args[i].substr(0, equals), value = args[i].substr(equals + 1);
            if (key == "spec") settings.directory_spec = wide(value);
            else if (key == "product") settings.product_name = wide(value);
            else if (key == "version") {
                settings.version_text = wide(value);
                // Cleared first so that no default number remains: "version=3.1" gives 3, 1, 0, 0
                // and not 3, 1, 36, 0.
                settings.version_numbers = {};
                std::istringstream numbers(value);
                std::string number;
                // Stops after four parts; further ones appear in the version text only. A part
                // that isn't a number makes stoul throw, which ends the run with status 1.
                for (std::size_t k = 0; k < 4 && std::getline(numbers, number, '.'); ++k) {
                    settings.version_numbers[k] = static_cast<std::uint16_t>(std::stoul(number));
                }
            } else if (key == "internal") settings.internal_name = wide(value);
            else if (key == "original") settings.original_filename = wide(value);
            else if (key == "company") settings.company_name = wide(value);
            else if (key == "copyright") settings.copyright = wide(value);
            else if (key == "icon") settings.icon = read_file(value);
            else if (key == "level") settings.execution_level = ExecutionLevel::require_administrator;
            else if (key == "console") settings.console = true;
            else if (key == "timestamp") settings.timestamp = static_cast<std::uint32_t>(std::stoul(value));
            else throw std::runtime_error("unknown key " + key);
        }
        // "-" stands for no index, passed on as an empty vector.
        const std::vector<unsigned char> index = args[2] == "-" ? std::vector<unsigned char>{} : read_file(args[2]);
        write_file(args[3], write_launcher(read_file(args[0]), read_file(args[1]), index, settings));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zepril-write-test: " << error.what() << "\n";
        return 1;
    }
}
