/*
 * Turns an application directory into the ordered list of entries to pack. The main executable is
 * resolved first, component by component, and becomes the first entry; a recursive walk then
 * appends the other files and leaves that one out. Both paths check each name component with
 * checked_component and limit the length of the full stored name. Files are opened later through
 * the host path in source, while name is what gets stored and display is what messages show. The
 * first problem found ends the listing with a PackError.
 */
#include "file_tree.hpp"

#include <algorithm>
#include <system_error>

#include "error.hpp"
#include "host_path.hpp"
#include "name_rules.hpp"

namespace fs = std::filesystem;

namespace zepril::packer {
namespace {

// Names the reason for refusing an item that is neither a regular file nor a directory; kinds
// without their own text get the general one.
std::string type_problem(fs::file_type type) {
    switch (type) {
        case fs::file_type::symlink: return "symbolic links are not packed";
        case fs::file_type::fifo: return "fifos are not packed";
        case fs::file_type::socket: return "sockets are not packed";
        case fs::file_type::block:
        case fs::file_type::character: return "device files are not packed";
        default: return "not a regular file or directory";
    }
}

// Converts and checks one host name component; `display` names it in messages.
std::u16string checked_component(const fs::path& host_name, const std::string& display) {
    std::u16string name;
    if (!name_utf16(host_name, name)) {
#ifdef _WIN32
        throw PackError(display, "name is not valid UTF-16");
#else
        throw PackError(display, "name is not valid UTF-8");
#endif
    }
    // The Windows naming rules apply on each host, so a tree packed elsewhere is held to them too.
    if (auto problem = component_problem(name)) throw PackError(display, *problem);
    return name;
}

// Keeps the checked UTF-16 name, used for sorting and storing, beside the host item, whose own
// name is needed to open the file.
struct Child {
    std::u16string name;
    HostItem item;
};

// Appends the files below a directory to a list it does not own. The display name and the list are
// held by reference and must outlive the walker.
class TreeWalker {
public:
    TreeWalker(const std::string& root_display, const std::u16string& main_name, std::vector<Entry>& out)
        : root_display_(root_display), main_name_(main_name), out_(out) {}

    // Both prefixes are empty for the root and otherwise end in their separator, '\' for the
    // stored name and '/' for the display, so a child's name is simply appended.
    void walk(const fs::path& dir, const std::u16string& prefix, const std::string& display_prefix) {
        std::vector<Child> files, dirs;
        std::error_code ec;
        std::vector<HostItem> items = list_directory(dir, ec);
        if (ec) {
            throw PackError(display_prefix.empty() ? root_display_ : display_prefix,
                            "cannot read directory: " + ec.message());
        }
        for (HostItem& item : items) {
            const std::string display = display_prefix + display_text(item.name.native());
            if (item.error) throw PackError(display, "cannot examine: " + item.error.message());
            const bool is_directory = item.type == fs::file_type::directory;
            // The type is tested before the name, so a symbolic link is reported as a link even
            // when its name is bad as well.
            if (!is_directory && item.type != fs::file_type::regular) throw PackError(display, type_problem(item.type));
            // Braced initialisers run from left to right, so item.name is read before item is
            // moved from.
            Child child{checked_component(item.name, display), std::move(item)};
            (is_directory ? dirs : files).push_back(std::move(child));
        }

        // Compares UTF-16 units, not letters as a reader would sort them: "B" comes before "a",
        // and U+1F600 (first unit D83D) before U+FF5E. The order therefore depends neither on the
        // locale nor on how the host lists a directory.
        const auto by_name = [](const Child& a, const Child& b) { return a.name < b.name; };
        std::sort(files.begin(), files.end(), by_name);
        std::sort(dirs.begin(), dirs.end(), by_name);
        for (const Child& file : files) {
            const std::string display = display_prefix + display_text(file.item.name.native());
            Entry entry{dir / file.item.name, prefix + file.name, display, file.item.size};
            // The main executable is already the first entry; adding it again would make
            // check_case_collisions refuse the list.
            if (entry.name == main_name_) continue;
            if (entry.name.size() > max_name_units) {
                throw PackError(entry.display, "name is longer than " + std::to_string(max_name_units) +
                                                   " UTF-16 units (" + std::to_string(entry.name.size()) + ")");
            }
            out_.push_back(std::move(entry));
        }
        // Subdirectories follow all files of their parent: a root with "b" and "a/x" lists "b"
        // first, then "a\x".
        for (const Child& sub : dirs) {
            walk(dir / sub.item.name, prefix + sub.name + u'\\',
                 display_prefix + display_text(sub.item.name.native()) + '/');
        }
    }

private:
    const std::string& root_display_;
    // A copy, because the name passed in belongs to the first element of the vector behind out_,
    // and push_back may move the elements and leave a reference dangling.
    const std::u16string main_name_;
    std::vector<Entry>& out_;
};

// Resolves the main executable under `root` (the app dir in long path form) without following
// symbolic links and makes its entry.
Entry main_entry(const fs::path& app_dir, const fs::path& root, std::string_view main_exe) {
    const std::string subject = display_text(main_exe);
    if (main_exe.empty()) throw PackError("<main-exe>", "main executable path is empty");
    if (main_exe.front() == '/' || main_exe.front() == '\\') {
        throw PackError(subject, "main executable path must be relative to the app dir");
    }
    std::vector<std::string> components;
    // With no separator left, next becomes the text's length and pos ends one past it, which stops
    // the loop. "./bin//app.exe" gives "bin" and "app.exe", as empty parts and "." are dropped.
    for (std::size_t pos = 0; pos <= main_exe.size();) {
        const std::size_t next = std::min(main_exe.find_first_of("/\\", pos), main_exe.size());
        const std::string component(main_exe.substr(pos, next - pos));
        // Refused even where it would lead back inside, as in "bin/../app.exe".
        if (component == "..") throw PackError(subject, "main executable path leads outside the app dir");
        if (!component.empty() && component != ".") components.push_back(component);
        pos = next + 1;
    }
    if (components.empty()) throw PackError(subject, "main executable path names no file");

    Entry entry;
    entry.source = root;
    // Each step of the path is examined as it is added, so a symbolic link or a non-directory
    // halfway is caught before anything below it is looked up.
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        entry.source /= path_from_utf8(components[i]);
        entry.display += (i ? "/" : "") + display_text(components[i]);
        const HostItem item = examine(entry.source);
        // Tested before item.error, so a missing file gets its own message.
        if (item.type == fs::file_type::not_found) {
            throw PackError(subject, "main executable not found in " + display_text(app_dir.native()));
        }
        if (item.error) throw PackError(subject, "cannot examine main executable: " + item.error.message());
        if (item.type == fs::file_type::symlink) {
            throw PackError(subject, "main executable path goes through a symbolic link");
        }
        if (!last && item.type != fs::file_type::directory) {
            throw PackError(subject, "main executable path goes through a non-directory");
        }
        if (last && item.type != fs::file_type::regular) {
            throw PackError(subject, "main executable is not a regular file");
        }
        // The stored name is the one on disk, so that the walk of the tree recognises the file
        // where the file system ignores letter case (Windows).
        entry.name += checked_component(item.name, entry.display);
        if (!last) entry.name += u'\\';
        // Overwritten at each step; the value that stays is that of the last component, the file
        // itself.
        entry.size = item.size;
    }
    // The walk skips this entry before its own length test, so the limit has to be applied here.
    if (entry.name.size() > max_name_units) {
        throw PackError(subject, "name is longer than " + std::to_string(max_name_units) + " UTF-16 units");
    }
    return entry;
}

}  // namespace

std::vector<Entry> list_entries(const fs::path& app_dir, std::string_view main_exe) {
    const std::string subject = display_text(app_dir.native());
    std::error_code ec;
    const fs::file_type type = followed_type(app_dir, ec);
    // Tested before ec, so a missing directory is named as such whatever ec holds.
    if (type == fs::file_type::not_found) throw PackError(subject, "app directory not found");
    if (ec) throw PackError(subject, "cannot examine app directory: " + ec.message());
    if (type != fs::file_type::directory) throw PackError(subject, "app directory is not a directory");

    // The walk and the source paths use the long form; messages keep the path as the caller gave
    // it.
    const fs::path root = long_path_form(app_dir);
    std::vector<Entry> entries{main_entry(app_dir, root, main_exe)};
    // The walker appends to the same vector whose first entry it is told to skip.
    TreeWalker(subject, entries.front().name, entries).walk(root, u"", "");
    return entries;
}

}  // namespace zepril::packer
