#pragma once
// The command line of zepril-pack.
#include <ostream>

namespace zepril::packer {

// zepril-pack [options] <app-dir> <main-exe> <output>
// Returns the exit status: 0 on success, 1 after one "zepril-pack: " line on `err`.
// Progress goes to `err` too; only --help writes to `out`.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zepril::packer
