#pragma once
// Names that Windows would take for the same file or folder.
#include <vector>

#include "file_tree.hpp"

namespace zepril::packer {

// Refuses (PackError) two entry names that are equal when letter case is ignored, an entry
// name equal to a folder of another entry, and two folders that differ only in letter case.
void check_case_collisions(const std::vector<Entry>& entries);

}  // namespace zepril::packer
