// Removal of a recorded tree, driven directly: a root outside the places a record may name is
// left alone, the same tree inside them goes; a tree whose lock another holds stays.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "cache/tree_hold.h"
#include "cache/tree_removal.h"
#include "harness.h"
#include "payload/update_lock.h"

namespace {
// Builds a real folder with one file, describes it in a record filled from facts read off the
// disk, and asks remove_recorded_tree to delete it. make_tree gathers the facts and
// remove_with_places wraps them in a request. Both tests first set up a reason to refuse and check
// that the file survived, then repeat the removal on the same tree without that reason and expect
// it to succeed.
struct Tree {
    std::wstring root, root_final, file, parent_final;
    TreeFile entry;
    FileFacts root_facts;
};

// False if the path does not open or a fact cannot be read. With a null final_path only the facts
// are fetched.
bool facts_of_path(const std::wstring& path, FileFacts* facts, wchar_t* final_path) {
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and this helper is used on
    // folders as well as on the file.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = facts_of(handle, facts) && (final_path == nullptr || final_path_of(handle, final_path));
    CloseHandle(handle);
    return known;
}

// <build dir>\removal_<name>\tree with one file app.dll, and its entry.
Tree make_tree(const std::string& name) {
    Tree tree;
    std::wstring parent = test_build_file("removal_" + name);
    // Clears what a run that stopped halfway may have left under the same name.
    remove_tree(parent);
    CreateDirectoryW(parent.c_str(), nullptr);
    tree.root = parent + L"\\tree";
    CreateDirectoryW(tree.root.c_str(), nullptr);
    tree.file = tree.root + L"\\app.dll";
    write_file(tree.file, "an image of the tree");
    wchar_t final_path[4096];
    // Only the final path is kept from this call; the parent's facts in root_facts are overwritten
    // by the call for the root below, so the order matters.
    EXPECT_TRUE(facts_of_path(parent, &tree.root_facts, final_path));
    tree.parent_final = final_path;
    EXPECT_TRUE(facts_of_path(tree.root, &tree.root_facts, final_path));
    tree.root_final = final_path;
    FileFacts file_facts;
    EXPECT_TRUE(facts_of_path(tree.file, &file_facts, nullptr));
    tree.entry = {};
    // Relative to the root, and a literal, so the pointer survives the return of the Tree.
    tree.entry.name = const_cast<wchar_t*>(L"app.dll");
    tree.entry.size = file_facts.size;
    tree.entry.last_write = file_facts.last_write;
    tree.entry.change_time = file_facts.change_time;
    tree.entry.identity = file_facts.identity;
    tree.entry.identified = true;
    return tree;
}

// The record and the request borrow their pointers from tree and from locals here, so they are
// good only until this call returns.
bool remove_with_places(const Tree& tree, const wchar_t* place) {
    TreeRecord record = {};
    record.flags = TREE_COMPLETE;
    record.root = tree.root_facts.identity;
    record.product_name = L"Holvanterra Bot";
    record.directory_spec = L"{CACHE_DIR}\\x";
    record.version_text = L"1.0";
    record.target = tree.root.c_str();
    record.root_path = tree.root_final.c_str();
    record.files = &tree.entry;
    record.file_count = 1;
    // Lies beside the root, not in it: a root ending in \tree gives \tree.tree. It is written anew
    // for each attempt.
    std::wstring record_path = tree.root + L".tree";
    write_file(record_path, "the record file");
    const wchar_t* places[] = {place};
    // The largest value, shared by both deadline pointers, so that time does not decide the
    // outcome.
    volatile uint64_t deadline = UINT64_MAX;
    RemovalRequest request = {&record, record_path.c_str(), &tree.entry, 1, true, places, 1, &deadline, &deadline};
    return remove_recorded_tree(request);
}

TEST(TreeRemoval, ARootOutsideTheAllowedPlacesIsLeftAloneAndInsideThemItGoes) {
    Tree tree = make_tree("places");
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, temp);
    // The tree lies in the build directory, so the temporary folder stands for a place that does
    // not contain it. A build directory below that folder would void this case.
    EXPECT_FALSE(remove_with_places(tree, temp));
    EXPECT_TRUE(file_exists(tree.file)) << "a root outside the user's cache and temporary folders was entered";
    EXPECT_TRUE(remove_with_places(tree, tree.parent_final.c_str()));
    EXPECT_FALSE(file_exists(tree.file));
    EXPECT_FALSE(directory_exists(tree.root));
    EXPECT_FALSE(file_exists(tree.root + L".tree")) << "the record stays";
    remove_tree(test_build_file("removal_places"));
}

TEST(TreeRemoval, ATreeWhoseLockIsHeldOrWhoseRootIsHeldStays) {
    Tree tree = make_tree("held");
    HANDLE lock = try_update_lock(tree.root.c_str());
    // Without the lock in hand the refusal below would prove nothing.
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(remove_with_places(tree, tree.parent_final.c_str()));
    EXPECT_TRUE(file_exists(tree.file)) << "removed under another's lock";
    // Given back before the root is held, so the next refusal can be put down to the hold alone.
    release_tried_lock(lock, false);
    ASSERT_TRUE(hold_tree_root(tree.root.c_str()));
    EXPECT_FALSE(remove_with_places(tree, tree.parent_final.c_str()));
    EXPECT_TRUE(file_exists(tree.file)) << "removed while held";
    release_tree_hold();
    // With lock and hold both gone the same request succeeds, which shows that nothing else caused
    // the refusals.
    EXPECT_TRUE(remove_with_places(tree, tree.parent_final.c_str()));
    EXPECT_FALSE(file_exists(tree.file));
    remove_tree(test_build_file("removal_held"));
}
}  // namespace
