// zepril-pack: writes finished launchers from the launcher image, lists what a launcher carries,
// and writes an application tree as attached data alone (for tests); the work is in run_cli.
#include <iostream>

#include "cli.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "utf.hpp"
#include "windows_console.hpp"

// The command line comes in as UTF-16 and is turned into UTF-8 once, here; paths are made from
// it again with path_from_utf8 (host_path.hpp).
int wmain(int argc, wchar_t** argv) {
    zepril::packer::StandardStream out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const std::wstring_view arg(argv[i]);
        if (!zepril::packer::utf16_to_utf8(std::u16string(arg.begin(), arg.end()), args[i])) {
            err.stream() << "zepril-pack: argument " << i << " is not valid UTF-16\n" << std::flush;
            return 1;
        }
    }
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    pointers.push_back(nullptr);
    return zepril::packer::run_cli(argc, pointers.data(), out.stream(), err.stream());
}
#else
int main(int argc, char** argv) {
    return zepril::packer::run_cli(argc, argv, std::cout, std::cerr);
}
#endif
