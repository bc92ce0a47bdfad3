/*
 * Finds names that clash once letter case is ignored, using two maps keyed by folded name: one for
 * files and one for the folders above them. The first pass fills both and catches clashes of file
 * with file and of folder with folder. Files are compared with folders afterwards, because a
 * clashing folder may turn up later than the file.
 */
#include "collisions.hpp"

#include <map>

#include "case_fold.hpp"
#include "error.hpp"

namespace zepril::packer {
namespace {

// The display form of the folder `entry.name.substr(0, units)`: as many '/'-separated host
// components as the name has backslash-separated ones.
std::string display_prefix(const Entry& entry, std::size_t units) {
    std::size_t separators = 0;
    for (std::size_t i = 0; i < units; ++i) separators += entry.name[i] == u'\\';
    // Skips as many '/' as the prefix has backslashes, then cuts at the next one. For
    // "lib\x\a.txt" and 5 units there is one separator, pos ends at 4 and the result is "lib/x".
    std::size_t pos = 0;
    for (; separators > 0; ++pos) separators -= entry.display[pos] == '/';
    return entry.display.substr(0, entry.display.find('/', pos));
}

}  // namespace

void check_case_collisions(const std::vector<Entry>& entries) {
    struct Seen {
        std::u16string name;
        std::string display;
    };
    std::map<std::u16string, Seen> files, folders;
    for (const Entry& entry : entries) {
        const std::u16string folded = fold_case(entry.name);
        for (std::size_t pos = folded.find(u'\\'); pos != std::u16string::npos; pos = folded.find(u'\\', pos + 1)) {
            const std::u16string key = folded.substr(0, pos);
            // Positions found in the folded name are used to cut the original, which relies on
            // fold_case keeping the number of UTF-16 units.
            const auto [it, added] = folders.try_emplace(key, Seen{entry.name.substr(0, pos), {}});
            if (added) {
                it->second.display = display_prefix(entry, pos);
            } else if (it->second.name != entry.name.substr(0, pos)) {
                // The same spelling again is just another entry of that folder; a different
                // spelling under the same key is the clash.
                throw PackError(display_prefix(entry, pos),
                                "folder differs only in letter case from '" + it->second.display + "'");
            }
        }
        const auto [it, added] = files.try_emplace(folded, Seen{entry.name, entry.display});
        if (!added) {
            throw PackError(entry.display, "same name as '" + it->second.display + "' when letter case is ignored");
        }
    }
    for (const auto& [folded, file] : files) {
        if (const auto folder = folders.find(folded); folder != folders.end()) {
            throw PackError(file.display,
                            "same name as folder '" + folder->second.display + "' when letter case is ignored");
        }
    }
}

}  // namespace zepril::packer
