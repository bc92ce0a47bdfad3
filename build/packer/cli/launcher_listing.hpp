#pragma once
// What a finished launcher carries, read back from its file: --list.
#include <filesystem>
#include <ostream>

#include "host_path.hpp"

namespace zepril::packer {

// Prints the launcher's build constants, its attached data (every entry's name, size and stored
// checksum) and its index to `out`. The attached data is decoded in full: a stored checksum
// that does not match its contents, a damaged stream or an index that does not match the
// entries is refused (PackError) before anything is printed.
void list_launcher(const ArgumentPath& path, std::ostream& out);

}  // namespace zepril::packer
