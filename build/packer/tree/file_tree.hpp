#pragma once
// The application's files in payload order, with every name checked.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zepril::packer {

struct Entry {
    std::filesystem::path source;  // the file on the host
    std::u16string name;           // stored name: relative, backslash-separated UTF-16
    std::string display;           // relative host path with '/', for messages
    std::uint64_t size = 0;        // size when listed
};

// Lists the main executable (`main_exe` relative to `app_dir`, '/' or '\' separated) and then
// the rest of the tree: per directory its files, then its subdirectories' subtrees, both in
// ascending UTF-16 order. Refuses (PackError) a missing app dir or main executable, anything
// but regular files and directories, names Windows cannot hold, names that are not UTF-8 and
// names longer than max_name_units. Letter-case collisions are checked by check_case_collisions.
std::vector<Entry> list_entries(const std::filesystem::path& app_dir, std::string_view main_exe);

}  // namespace zepril::packer
