#pragma once
// The command line of zepril-pack.
#include <ostream>

namespace zepril::packer {

// zepril-pack --app-dir DIR --main EXE --output OUT.exe [options]  (a finished launcher)
// zepril-pack --list LAUNCHER.exe | --help | --version
// zepril-pack [options] <app-dir> <main-exe> <output>            (the attached data alone)
// Returns the exit status: 0 on success, 1 after one "zepril-pack: " line on `err`.
// Progress and warnings go to `err` too; --help, --version and --list write to `out`.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zepril::packer
