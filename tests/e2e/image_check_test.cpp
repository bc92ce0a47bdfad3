// The launcher checks its own image before it uses it: a changed bit of the launcher record or
// of its strings ends the run as a missing header does, before anything is made; a damaged
// index is not used, and the ordinary pass repairs the tree.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "payload/launcher_record.h"

namespace {
std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A written launcher's bytes, its record and the RVAs of its sections.
struct LauncherFile {
    std::string bytes;
    std::size_t record = 0;
    struct Section {
        std::uint32_t rva, size, raw;
    };
    std::vector<Section> sections;

    explicit LauncherFile(const std::wstring& path) : bytes(read_file(path)) {
        const std::size_t pe = u32(0x3c);
        const std::size_t table = pe + 24 + u16(pe + 20);
        for (std::size_t i = 0; i < u16(pe + 6); ++i) {
            const std::size_t at = table + 40 * i;
            sections.push_back({u32(at + 12), u32(at + 8), u32(at + 20)});
            if (bytes.compare(at, 8, std::string(LAUNCHER_RECORD_SECTION "\0", 8)) == 0) record = u32(at + 20);
        }
    }
    std::uint32_t u16(std::size_t at) const {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
    std::uint64_t u64(std::size_t at) const { return u32(at) | std::uint64_t{u32(at + 4)} << 32; }
    void put32(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    void put64(std::size_t at, std::uint64_t value) {
        put32(at, static_cast<std::uint32_t>(value));
        put32(at + 4, static_cast<std::uint32_t>(value >> 32));
    }
    std::size_t offset_of_rva(std::uint32_t rva) const {
        for (const Section& section : sections) {
            if (rva >= section.rva && rva < section.rva + section.size) return section.raw + (rva - section.rva);
        }
        ADD_FAILURE() << "no section holds RVA " << rva;
        return 0;
    }
    std::size_t field(std::size_t offset) const { return record + offset; }
    std::size_t index() const { return offset_of_rva(u32(field(offsetof(LauncherRecord, index_rva)))); }
    std::uint64_t index_length() const { return u64(field(offsetof(LauncherRecord, index_length))); }
    // The first byte of a string's unit `unit` (its 0 unit at `units`).
    std::size_t string_unit(std::size_t entry, std::size_t unit) const {
        return offset_of_rva(u32(field(entry))) + 2 * unit;
    }
    std::uint32_t string_units(std::size_t entry) const { return u32(field(entry) + 4); }

    std::uint32_t crc(std::size_t at, std::size_t length) const {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(length)));
    }
    // The index's and the record's CRCs made to match what they cover now.
    void remake_crcs() {
        put32(field(offsetof(LauncherRecord, index_crc)), crc(index(), static_cast<std::size_t>(index_length())));
        put32(field(offsetof(LauncherRecord, record_crc)), crc(record, LAUNCHER_RECORD_CRC_BYTES));
    }
    void write(const std::wstring& path) const { write_file(path, bytes); }
};

// A new file for each damaged launcher: Wine may still hold the image of the one run before,
// and starting a rewritten file that it still maps can fail (error 1359).
std::wstring damaged_copy(const std::string& name) {
    static int copies = 0;
    CreateDirectoryW(test_build_file("damaged").c_str(), nullptr);
    return test_build_file("damaged/" + name + "_" + std::to_string(++copies) + ".exe");
}

// Every file and folder under `root`, folders marked with a trailing backslash.
void list_everything(const std::wstring& root, const std::wstring& prefix, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(prefix + name + L"\\");
            list_everything(root, prefix + name + L"\\", out);
        } else {
            out.push_back(prefix + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
std::vector<std::wstring> everything_under(const std::wstring& root) {
    std::vector<std::wstring> items;
    list_everything(root, L"", items);
    std::sort(items.begin(), items.end());
    return items;
}

struct Flip {
    std::string what;
    std::size_t at;  // file offset
    int bit;
    bool crc_remade;                  // the record's own CRC made to match afterwards
    bool strings_crc_remade = false;  // and before it, the strings' CRC
};

// A low and a high bit of every field of the record, and bits of its strings' text and 0 units.
// The field flips come once more with the record's own CRC made to match, so that the checks of
// what the record says are reached; those leave out the fields that need not match anything else
// (release version, index CRC: a mismatch only sets the index aside, the payload digest: the
// launcher never computes it) and the record CRC.
std::vector<Flip> record_flips(const LauncherFile& file) {
    struct Field {
        const char* name;
        std::size_t offset, size;
    };
    const Field fields[] = {
        {"magic", offsetof(LauncherRecord, magic), 8},
        {"release version", offsetof(LauncherRecord, release_version), LAUNCHER_RELEASE_VERSION_BYTES},
        {"attached RVA", offsetof(LauncherRecord, attached_rva), 4},
        {"index RVA", offsetof(LauncherRecord, index_rva), 4},
        {"attached length", offsetof(LauncherRecord, attached_length), 8},
        {"index length", offsetof(LauncherRecord, index_length), 8},
        {"directory spec RVA", offsetof(LauncherRecord, directory_spec.rva), 4},
        {"directory spec units", offsetof(LauncherRecord, directory_spec.units), 4},
        {"product name RVA", offsetof(LauncherRecord, product_name.rva), 4},
        {"product name units", offsetof(LauncherRecord, product_name.units), 4},
        {"version text RVA", offsetof(LauncherRecord, version_text.rva), 4},
        {"version text units", offsetof(LauncherRecord, version_text.units), 4},
        {"fallback spec RVA", offsetof(LauncherRecord, fallback_directory_spec.rva), 4},
        {"fallback spec units", offsetof(LauncherRecord, fallback_directory_spec.units), 4},
        {"shared spec RVA", offsetof(LauncherRecord, shared_directory_spec.rva), 4},
        {"shared spec units", offsetof(LauncherRecord, shared_directory_spec.units), 4},
        {"strings CRC", offsetof(LauncherRecord, strings_crc), 4},
        {"index CRC", offsetof(LauncherRecord, index_crc), 4},
        {"options", offsetof(LauncherRecord, options), 4},  // bits 6 and 31: options it does not know
        {"payload digest", offsetof(LauncherRecord, payload_digest), PAYLOAD_DIGEST_BYTES},
        {"reserved", offsetof(LauncherRecord, reserved), sizeof(LauncherRecord::reserved)},
        {"record CRC", offsetof(LauncherRecord, record_crc), 4},
    };
    std::vector<Flip> flips;
    for (const bool crc_remade : {false, true}) {
        for (const Field& field : fields) {
            if (crc_remade && (field.offset == offsetof(LauncherRecord, release_version) ||
                               field.offset == offsetof(LauncherRecord, index_crc) ||
                               field.offset == offsetof(LauncherRecord, payload_digest) ||
                               field.offset == offsetof(LauncherRecord, record_crc))) {
                continue;
            }
            // Bit 3 moves a length or an RVA by 8, past the alignment that bit 0 can stay within;
            // of the options, bits 3 to 5 are ones the launcher knows.
            const bool options = field.offset == offsetof(LauncherRecord, options);
            const int low = crc_remade ? (options ? 6 : 3) : 0;
            const std::string remade = crc_remade ? ", record CRC made to match" : "";
            const std::string name = field.name;
            flips.push_back({name + " bit " + std::to_string(low) + remade, file.field(field.offset), low, crc_remade});
            flips.push_back({name + " top bit" + remade, file.field(field.offset + field.size - 1), 7, crc_remade});
        }
    }
    const std::size_t spec = offsetof(LauncherRecord, directory_spec);
    const std::size_t product = offsetof(LauncherRecord, product_name);
    const std::size_t version = offsetof(LauncherRecord, version_text);
    flips.push_back({"directory spec's last letter", file.string_unit(spec, file.string_units(spec) - 1), 0, false});
    flips.push_back({"directory spec's 0 unit", file.string_unit(spec, file.string_units(spec)), 0, false});
    flips.push_back({"product name's first letter", file.string_unit(product, 0), 1, false});
    flips.push_back({"version text's 0 unit", file.string_unit(version, file.string_units(version)), 3, false});
    flips.push_back({"version text's last unit", file.string_unit(version, file.string_units(version) - 1), 5, false});
    const std::size_t shared = offsetof(LauncherRecord, shared_directory_spec);
    flips.push_back({"shared spec's 0 unit", file.string_unit(shared, file.string_units(shared)), 2, false});
    // Reusing old versions' files without removing them (this launcher removes nothing).
    flips.push_back({"options' reuse bit alone, record CRC made to match", file.field(offsetof(LauncherRecord, options)),
                     5, true});
    // The attached data's magic and trailer, which the record's length points at.
    const std::size_t attached = file.offset_of_rva(file.u32(file.field(offsetof(LauncherRecord, attached_rva))));
    const std::size_t length =
        static_cast<std::size_t>(file.u64(file.field(offsetof(LauncherRecord, attached_length))));
    flips.push_back({"attached data's magic", attached, 0, false});
    flips.push_back({"attached data's trailer zeros", attached + length - 12, 0, false});
    flips.push_back({"attached data's length field", attached + length - 8, 1, false});
    // Only the check of the 0 unit itself sees this one.
    flips.push_back({"directory spec's 0 unit, both CRCs made to match",
                     file.string_unit(spec, file.string_units(spec)), 0, true, true});
    return flips;
}

void expect_refused_as_missing_header(const RunResult& result) {
    EXPECT_EQ(without_carriage_returns(result.out), "Error, couldn't find attached data header.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(report_value(result.out, "argc"), std::nullopt) << "the child ran";
}

LauncherFile flipped(const LauncherFile& intact, const Flip& flip) {
    LauncherFile file = intact;
    file.bytes[flip.at] = static_cast<char>(file.bytes[flip.at] ^ (1 << flip.bit));
    if (flip.strings_crc_remade) {
        const std::size_t spec = file.field(offsetof(LauncherRecord, directory_spec));
        const std::size_t last = file.field(offsetof(LauncherRecord, shared_directory_spec));
        const std::size_t start = file.offset_of_rva(file.u32(spec));
        const std::size_t end = file.offset_of_rva(file.u32(last)) + 2 * (file.u32(last + 4) + 1);
        file.put32(file.field(offsetof(LauncherRecord, strings_crc)), file.crc(start, end - start));
    }
    if (flip.crc_remade) {
        file.put32(file.field(offsetof(LauncherRecord, record_crc)), file.crc(file.record, LAUNCHER_RECORD_CRC_BYTES));
    }
    return file;
}

// The tree that a directory spec with its last letter changed (bit 0) names.
std::wstring tree_of_changed_spec(std::string name) {
    name.back() = static_cast<char>(name.back() ^ 1);
    return test_tree(name);
}

TEST(LauncherRecord, AnyChangedBitOnAnEmptyTargetIsRefusedBeforeAnythingIsMade) {
    const std::string name = "record_cold";
    remove_tree(tree_of_changed_spec(name));
    const LauncherFile intact(test_launcher(name));
    ASSERT_NE(intact.record, 0u);
    for (const Flip& flip : record_flips(intact)) {
        SCOPED_TRACE(flip.what);
        const std::wstring copy = damaged_copy(name);
        flipped(intact, flip).write(copy);
        remove_tree(test_tree(name));
        expect_refused_as_missing_header(run_launcher(copy));
        DeleteFileW(copy.c_str());
        EXPECT_FALSE(directory_exists(test_tree(name)));
        EXPECT_FALSE(directory_exists(tree_of_changed_spec(name)));
    }
    RunResult result = run_launcher(test_launcher(name), {}, with_environment({{L"ZT_EXIT_CODE", L"5"}}));
    EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
}

TEST(LauncherRecord, AnyChangedBitOnAWarmTreeIsRefusedAndChangesNothing) {
    const std::string name = "record_warm";
    remove_tree(test_tree(name));
    remove_tree(tree_of_changed_spec(name));
    RunResult cold = run_launcher(test_launcher(name), {}, with_environment({{L"ZT_EXIT_CODE", L"5"}}));
    ASSERT_EQ(cold.exit_code, 5u) << cold.out << cold.err;
    const std::vector<std::wstring> tree = everything_under(test_tree(name));
    const LauncherFile intact(test_launcher(name));
    for (const Flip& flip : record_flips(intact)) {
        SCOPED_TRACE(flip.what);
        const std::wstring copy = damaged_copy(name);
        flipped(intact, flip).write(copy);
        expect_refused_as_missing_header(run_launcher(copy));
        DeleteFileW(copy.c_str());
        EXPECT_EQ(everything_under(test_tree(name)), tree);
        EXPECT_FALSE(directory_exists(tree_of_changed_spec(name)));
    }
}

// One header of the index: where it starts and how many name units it has.
struct IndexEntry {
    std::size_t at;
    std::size_t units;
};
std::vector<IndexEntry> index_entries(const LauncherFile& file) {
    std::vector<IndexEntry> entries;
    std::size_t at = file.index();
    for (;;) {
        std::size_t units = 0;
        while (file.u16(at + 2 * units) != 0) ++units;
        if (units == 0) return entries;
        entries.push_back({at, units});
        at += 2 * (units + 1) + 12;
    }
}

TEST(IndexedWarmStart, ADamagedIndexIsIgnoredAndTheOrdinaryPassRepairsTheTree) {
    const std::string name = "index_damage";
    const LauncherFile intact(test_launcher(name));
    const std::vector<IndexEntry> entries = index_entries(intact);
    ASSERT_GE(entries.size(), 3u);
    struct Damage {
        const char* what;
        bool remake_crcs;
        std::function<void(LauncherFile&)> change;
        std::size_t removed;  // the entry whose file is removed from the warm tree
    };
    const std::size_t last = entries.size() - 1;
    auto early_end = [&](LauncherFile& f) { f.bytes[entries[1].at] = 0, f.bytes[entries[1].at + 1] = 0; };
    auto size_of_last = [&](LauncherFile& f) { f.bytes[entries[last].at + 2 * (entries[last].units + 1)] ^= 1; };
    auto name_of_last = [&](LauncherFile& f) { f.bytes[entries[last].at] ^= 2; };
    // A header of the same length as the main's (empty.dat beside start.exe), made a copy of it.
    ASSERT_EQ(entries[1].units, entries[0].units);
    auto main_twice = [&](LauncherFile& f) {
        std::copy_n(intact.bytes.begin() + entries[0].at, 2 * (entries[0].units + 1) + 12,
                    f.bytes.begin() + entries[1].at);
    };
    auto cut = [&](LauncherFile& f) {
        const std::size_t field = f.field(offsetof(LauncherRecord, index_length));
        f.put64(field, f.u64(field) - 2);  // the end marker left out
    };
    const Damage damages[] = {
        {"end marker where the second entry begins", false, early_end, last},
        {"end marker where the second entry begins, CRCs made to match", true, early_end, last},
        {"a changed size", false, size_of_last, last},
        {"a changed size, CRCs made to match", true, size_of_last, last},
        {"a changed name", false, name_of_last, last},
        {"a changed name, CRCs made to match", true, name_of_last, last},
        {"the second entry a copy of the main's", false, main_twice, 1},
        {"a cut length, CRCs made to match", true, cut, last},
    };
    // The layout check stays satisfied by the cut: the strings stay where they are.
    ASSERT_EQ((intact.index_length() + 7) / 8, (intact.index_length() - 2 + 7) / 8) << "fixture's index length";
    auto name_of = [&](const IndexEntry& entry) {
        std::wstring text;
        for (std::size_t i = 0; i < entry.units; ++i) text += static_cast<wchar_t>(intact.u16(entry.at + 2 * i));
        return text;
    };
    const std::vector<std::wstring> fixture_files = list_files(test_build_file("fixtures/image_checks"));
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        remove_tree(test_tree(name));
        RunResult cold = run_launcher(test_launcher(name), {}, with_environment({{L"ZT_EXIT_CODE", L"3"}}));
        ASSERT_EQ(cold.exit_code, 3u) << cold.out << cold.err;
        const std::wstring removed = name_of(entries[damage.removed]);
        ASSERT_TRUE(DeleteFileW((test_tree(name) + L"\\" + removed).c_str())) << utf8(removed);
        LauncherFile file = intact;
        damage.change(file);
        if (damage.remake_crcs) file.remake_crcs();
        const std::wstring copy = damaged_copy(name);
        file.write(copy);
        RunResult warm = run_launcher(copy, {}, with_environment({{L"ZT_EXIT_CODE", L"4"}}));
        DeleteFileW(copy.c_str());
        EXPECT_EQ(warm.exit_code, 4u) << warm.out << warm.err;
        ASSERT_EQ(list_files(test_tree(name)), fixture_files);
        for (const std::wstring& item : fixture_files) {
            EXPECT_EQ(read_file(test_tree(name) + L"\\" + item),
                      read_file(test_build_file("fixtures/image_checks") + L"\\" + item))
                << utf8(item);
        }
    }
}
}  // namespace
