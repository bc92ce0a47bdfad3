// The image writer on the real launcher image: what it writes reads back the same, and what it
// refuses. The layout itself is checked with binutils, windres and osslsigncode by
// tests/written_launcher_test.sh, not with the writer's own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error.hpp"
#include "launcher_writer.hpp"
#include "payload/entry_header.h"
#include "payload/launcher_record.h"
#include "test_support.hpp"

namespace zepril::packer::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes launcher_image() {
    const std::string bytes = read_file(ZEPRIL_LAUNCHER_IMAGE);
    return Bytes(bytes.begin(), bytes.end());
}

LauncherSettings some_settings() {
    LauncherSettings settings;
    settings.directory_spec = u"{CACHE_DIR}\\" + std::u16string(4095 - 12, u'd');  // the longest spec
    settings.product_name = u"\u00c6r\u00f8 \U0001d11e Tool";
    settings.version_text = u"4.0.1-rc";
    settings.version_numbers = {4, 0, 1, 0};
    settings.internal_name = u"Tool";
    settings.original_filename = u"Tool.exe";
    return settings;
}

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return bytes;
}

const std::string record_magic(reinterpret_cast<const char*>(LAUNCHER_RECORD_MAGIC), sizeof LAUNCHER_RECORD_MAGIC);

// The offset of `text` in `bytes` (the first one), or npos.
std::size_t find(const Bytes& bytes, const std::string& text, std::size_t limit = std::string::npos) {
    const auto end = bytes.begin() + std::min(limit, bytes.size());
    const auto at = std::search(bytes.begin(), end, text.begin(), text.end());
    return at == end ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

TEST(LauncherWriter, WhatIsWrittenReadsBackTheSame) {
    const LauncherSettings settings = some_settings();
    for (const Bytes& index : {Bytes{}, pattern(1000, 7)}) {
        SCOPED_TRACE(index.empty() ? "without an index" : "with an index");
        const Bytes attached = pattern(300000, 1);
        const LauncherContents contents = read_launcher(write_launcher(launcher_image(), attached, index, settings));
        EXPECT_TRUE(contents.attached == attached);
        EXPECT_TRUE(contents.index == index);
        EXPECT_TRUE(contents.directory_spec == settings.directory_spec);
        EXPECT_EQ(contents.directory_spec.size(), 4095u);
        EXPECT_TRUE(contents.product_name == settings.product_name);
        EXPECT_TRUE(contents.version_text == settings.version_text);
        EXPECT_EQ(contents.release_version, ZEPRIL_RELEASE_VERSION);
        EXPECT_TRUE(contents.fallback_directory_spec.empty());
        EXPECT_TRUE(contents.shared_directory_spec.empty());
    }
    LauncherSettings both = settings;
    both.fallback_directory_spec = u"{TEMP_DIR}\\Tool";
    both.shared_directory_spec = u"{PROGRAM_DATA}\\Tool";
    const LauncherContents contents = read_launcher(write_launcher(launcher_image(), pattern(5000, 3), {}, both));
    EXPECT_TRUE(contents.fallback_directory_spec == both.fallback_directory_spec);
    EXPECT_TRUE(contents.shared_directory_spec == both.shared_directory_spec);
    EXPECT_TRUE(contents.version_text == both.version_text);
}

// The digest names the whole attached data: builds of equal length that differ by a few bytes
// anywhere (start, middle, trailer) differ in it; it does not depend on the settings; and it lies
// under the record's CRC.
TEST(LauncherWriter, ThePayloadDigestTellsApartAttachedDataOfEqualLength) {
    const Bytes attached = pattern(300000, 1);
    const PayloadDigest digest = read_launcher(write_launcher(launcher_image(), attached, {}, some_settings())).payload_digest;
    EXPECT_NE(digest, PayloadDigest{});
    LauncherSettings other = some_settings();
    other.version_text = u"4.0.2";
    EXPECT_EQ(read_launcher(write_launcher(launcher_image(), attached, {}, other)).payload_digest, digest);
    for (const std::size_t at : {std::size_t{3}, attached.size() / 2, attached.size() - 9}) {
        SCOPED_TRACE(at);
        Bytes changed = attached;
        for (std::size_t i = 0; i < 4; ++i) changed[at + i] ^= 0x5a;
        EXPECT_NE(read_launcher(write_launcher(launcher_image(), changed, {}, some_settings())).payload_digest, digest);
    }
    Bytes launcher = write_launcher(launcher_image(), attached, {}, some_settings());
    launcher[find(launcher, record_magic) + offsetof(LauncherRecord, payload_digest) + 5] ^= 1;
    try {
        read_launcher(launcher);
        ADD_FAILURE() << "a changed digest read back";
    } catch (const PackError& error) {
        EXPECT_NE(std::string(error.what()).find("its CRC-32 does not match"), std::string::npos) << error.what();
    }
}

TEST(LauncherWriter, TheRemovalOptionsReadBackAsTheirBits) {
    struct Case {
        bool old_versions, run_folder, identity;
        std::uint32_t bits;
        bool administrator = false, reuse = false;
    };
    const std::uint32_t reuse_bits = LAUNCHER_OPTION_REMOVE_OLD_VERSIONS | LAUNCHER_OPTION_REUSE_OLD_VERSIONS;
    const Case cases[] = {{false, false, false, 0},
                          {true, false, false, LAUNCHER_OPTION_REMOVE_OLD_VERSIONS},
                          {false, true, false, LAUNCHER_OPTION_REMOVE_RUN_FOLDER},
                          {true, true, false, LAUNCHER_OPTION_REMOVE_OLD_VERSIONS | LAUNCHER_OPTION_REMOVE_RUN_FOLDER},
                          {false, false, true, LAUNCHER_OPTION_IDENTITY_WARM_START},
                          {false, false, false, LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR, true},
                          {false, false, false, reuse_bits, false, true},  // reuse implies the removal
                          {true, false, false, reuse_bits, false, true}};
    for (const Case& test : cases) {
        LauncherSettings settings = some_settings();
        settings.remove_old_versions = test.old_versions;
        settings.remove_run_folder = test.run_folder;
        settings.identity_warm_start = test.identity;
        settings.reuse_old_versions = test.reuse;
        if (test.administrator) settings.execution_level = ExecutionLevel::require_administrator;
        const Bytes written = write_launcher(launcher_image(), pattern(5000, 3), {}, settings);
        EXPECT_EQ(read_launcher(written).options, test.bits) << test.old_versions << test.run_folder;
    }
}

TEST(LauncherWriter, TheProgressOptionReadsBackWithItsTotalAndDelay) {
    LauncherSettings settings = some_settings();
    settings.progress_total_bytes = 236000000;  // written only with the option
    settings.progress_delay_ms = 0;
    const LauncherContents without = read_launcher(write_launcher(launcher_image(), pattern(5000, 3), {}, settings));
    EXPECT_EQ(without.options, 0u);
    EXPECT_EQ(without.progress_total_bytes, 0u);
    settings.progress = true;
    const LauncherContents with = read_launcher(write_launcher(launcher_image(), pattern(5000, 3), {}, settings));
    EXPECT_EQ(with.options, LAUNCHER_OPTION_PROGRESS);
    EXPECT_EQ(with.progress_total_bytes, 236000000u);
    EXPECT_EQ(with.progress_delay_ms, 0u);
}

// --progress and --progress-delay as the command line takes them, and as --list shows them.
TEST(LauncherWriter, TheProgressOptionsFromTheCommandLineAndInTheListing) {
    TempDir dir;
    const fs::path app = dir.path() / "app", image = dir.path() / "image.exe", output = dir.path() / "out.exe";
    const std::string program = tiny_program("main");
    write_file(app / "app.exe", program);
    write_file(app / "data" / "one.txt", std::string(20000, 'x'));
    const Bytes image_bytes = launcher_image();
    write_file(image, std::string(image_bytes.begin(), image_bytes.end()));
    // The decoded entry stream: each name with its 0 unit, the fields and the contents, then the end marker.
    const std::string total =
        std::to_string(program.size() + 20000 + (sizeof "app.exe" + sizeof "data\\one.txt") * ENTRY_NAME_UNIT_BYTES +
                       2 * ENTRY_FIELDS_BYTES + ENTRY_NAME_UNIT_BYTES);
    struct Case {
        std::vector<std::string> options;
        const char* listed;   // the listing's progress line; null: refused
        const char* refusal;  // in the refusal's line
    } cases[] = {
        {{}, "progress:          none\n", nullptr},
        {{"--progress"}, "shown after 700 ms of unpacking (of ", nullptr},
        {{"--progress", "--progress-delay", "0"}, "shown after 0 ms of unpacking (of ", nullptr},
        {{"--progress-delay=5"}, nullptr, "--progress-delay: needs --progress"},
        {{"--progress", "--progress-delay", "-1"}, nullptr, "--progress-delay: must not be negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options.back());
        std::vector<std::string> args = {"--quiet", "--app-dir", app.native(), "--main", "app.exe", "--output",
                                          output.native(), "--image", image.native(), "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult written = run_packer(args);
        if (c.listed == nullptr) {
            EXPECT_EQ(written.status, 1);
            EXPECT_NE(written.err.find(c.refusal), std::string::npos) << written.err;
            continue;
        }
        ASSERT_EQ(written.status, 0) << written.err;
        const CliResult listed = run_packer({"--list", output.native()});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find(c.listed), std::string::npos) << listed.out;
        if (!c.options.empty()) {
            EXPECT_NE(listed.out.find("(of " + total + " bytes)\n"), std::string::npos) << listed.out;
        }
    }
}

// A main executable of the other subsystem than the launcher's: one warning naming the option that
// matches, and the launcher written as asked; --quiet silences it.
TEST(LauncherWriter, WarnsOfAMainExecutableOfTheOtherSubsystem) {
    TempDir dir;
    const fs::path image = dir.path() / "image.exe", output = dir.path() / "out.exe";
    const Bytes image_bytes = launcher_image();
    write_file(image, std::string(image_bytes.begin(), image_bytes.end()));
    ProgramHeaders gui;
    gui.subsystem = 2;
    write_file(dir.path() / "console" / "app.exe", tiny_program("main"));
    write_file(dir.path() / "gui" / "app.exe", tiny_program("main", gui));
    struct Case {
        const char* app;
        std::vector<std::string> options;
        const char* warning;  // in the one warning line; null: none
    } cases[] = {
        {"console", {}, "app.exe is a console program: "},
        {"gui", {"--console"}, "app.exe is a GUI program: "},
        {"console", {"--console"}, nullptr},
        {"gui", {}, nullptr},
        {"console", {"--quiet"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app) + (c.options.empty() ? "" : " " + c.options.back()));
        std::vector<std::string> args = {"--app-dir", (dir.path() / c.app).native(), "--main", "app.exe", "--output",
                                          output.native(), "--image", image.native(), "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult written = run_packer(args);
        ASSERT_EQ(written.status, 0) << written.err;
        const std::size_t at = written.err.find("zepril-pack: warning: ");
        const bool console = c.options.size() == 1 && c.options[0] == "--console";
        const std::string launcher = read_file(output);
        const std::size_t pe = static_cast<unsigned char>(launcher[0x3c]) | static_cast<unsigned char>(launcher[0x3d]) << 8;
        EXPECT_EQ(launcher[pe + 24 + 68], console ? 3 : 2);  // the optional header's subsystem: as asked
        if (c.warning == nullptr) {
            EXPECT_EQ(at, std::string::npos) << written.err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << written.err;
        EXPECT_EQ(written.err.find("zepril-pack: warning: ", at + 1), std::string::npos) << written.err;
        const std::string line = written.err.substr(at, written.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.warning), std::string::npos) << line;
        EXPECT_NE(line.find(console ? "without --console" : "with --console"), std::string::npos) << line;
    }
}

// The fallback and shared directory specs: the directory spec's rule, shown by --list; the shared
// tree is checked from the index, so it needs one.
TEST(LauncherWriter, TheFallbackAndSharedDirectorySpecsFromTheCommandLineAndInTheListing) {
    TempDir dir;
    const fs::path image = dir.path() / "image.exe", output = dir.path() / "out.exe";
    const Bytes image_bytes = launcher_image();
    write_file(image, std::string(image_bytes.begin(), image_bytes.end()));
    ProgramHeaders gui;
    gui.subsystem = 2;
    write_file(dir.path() / "app" / "app.exe", tiny_program("main", gui));
    struct Case {
        std::vector<std::string> options;
        const char* listed;   // in the listing; null: refused
        const char* message;  // in the refusal, or a warning; null: none
    } cases[] = {
        {{}, "fallback spec:     none\nshared spec:       none\n", nullptr},
        {{"--fallback-directory-spec", "{cache_dir}\\Vendor\\{VERSION}"},
         "fallback spec:     {cache_dir}\\Vendor\\{VERSION}\n", nullptr},
        {{"--shared-directory-spec", "{PROGRAM_DATA}\\Vendor\\{VERSION}", "--indexed-warm-start"},
         "shared spec:       {PROGRAM_DATA}\\Vendor\\{VERSION}\n", nullptr},
        {{"--fallback-directory-spec", "app"}, "fallback spec:     app\n",
         "warning: fallback directory spec 'app' is relative"},
        {{"--fallback-directory-spec", "{NOPE}\\x"}, nullptr, "fallback directory spec '{NOPE}\\x': has an unknown"},
        {{"--shared-directory-spec", "{PROGRAM_DATA}\\nul"}, nullptr, "shared directory spec '{PROGRAM_DATA}\\nul'"},
        {{"--shared-directory-spec", "{PROGRAM_DATA}\\x"}, nullptr,
         "--shared-directory-spec: needs --indexed-warm-start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options[1]);
        std::vector<std::string> args = {"--quiet", "--app-dir", (dir.path() / "app").native(), "--main", "app.exe",
                                          "--output", output.native(), "--image", image.native(), "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        fs::remove(output);
        const CliResult written = run_packer(args);
        const std::string expected_message = c.message == nullptr ? "" : c.message;
        EXPECT_NE(written.err.find(expected_message), std::string::npos) << written.err;
        if (c.listed == nullptr) {
            EXPECT_EQ(written.status, 1);
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.err.empty(), c.message == nullptr) << written.err;
        const CliResult listed = run_packer({"--list", output.native()});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find(c.listed), std::string::npos) << listed.out;
    }
}

// The warm start by identity is never taken elevated: packing both warns once, either alone not.
TEST(LauncherWriter, WarnsOfTheWarmStartByIdentityOnARequireAdministratorLauncher) {
    TempDir dir;
    const fs::path image = dir.path() / "image.exe", output = dir.path() / "out.exe";
    const Bytes image_bytes = launcher_image();
    write_file(image, std::string(image_bytes.begin(), image_bytes.end()));
    ProgramHeaders gui;
    gui.subsystem = 2;
    write_file(dir.path() / "app" / "app.exe", tiny_program("main", gui));
    const std::vector<std::string> elevated = {"--execution-level", "requireAdministrator"};
    const std::vector<std::string> identity = {"--identity-warm-start"};
    std::vector<std::string> both = elevated;
    both.insert(both.end(), identity.begin(), identity.end());
    for (const auto& options : {elevated, identity, both}) {
        SCOPED_TRACE(options.size());
        std::vector<std::string> args = {"--quiet", "--app-dir", (dir.path() / "app").native(), "--main", "app.exe",
                                          "--output", output.native(), "--image", image.native(), "--level", "1"};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult written = run_packer(args);
        ASSERT_EQ(written.status, 0) << written.err;
        const std::size_t at = written.err.find("zepril-pack: warning: --identity-warm-start is not taken");
        EXPECT_EQ(at != std::string::npos, options.size() == 3) << written.err;
        EXPECT_EQ(written.err.find("zepril-pack: warning: ", at == std::string::npos ? 0 : at + 1), std::string::npos)
            << written.err;
    }
}

TEST(LauncherWriter, RefusesWhatIsNotAnUnwrittenImageOfItsRelease) {
    const Bytes image = launcher_image();
    const Bytes attached = pattern(5000, 3);
    const std::size_t headers = 4096;
    struct Case {
        const char* name;
        std::function<void(Bytes& image, Bytes& attached)> change;
        const char* message;
    } cases[] = {
        {"not a PE file", [](Bytes& i, Bytes&) { i.assign(100, 'x'); }, "launcher image: not a Windows executable"},
        {"a finished launcher",
         [&](Bytes& i, Bytes& a) { i = write_launcher(i, a, {}, some_settings()); }, "is a finished launcher already"},
        {"another release",
         [](Bytes& i, Bytes&) { std::memcpy(i.data() + find(i, record_magic) + 8, "9.9.9", 6); },
         "is of release 9.9.9, this packer is of release " ZEPRIL_RELEASE_VERSION},
        {"an older release's record",
         [](Bytes& i, Bytes&) { std::memcpy(i.data() + find(i, record_magic), "ZPRECORD", 8); },
         "is of an older release"},
        {"the record before the payload digest",
         [](Bytes& i, Bytes&) { std::memcpy(i.data() + find(i, record_magic), "ZPREC003", 8); },
         "is of an older release"},
        {"a damaged record magic", [](Bytes& i, Bytes&) { i[find(i, record_magic) + 7] ^= 0x40; },
         "not one this packer knows"},
        {"no launcher record", [&](Bytes& i, Bytes&) { i[find(i, ".zeprec", headers) + 3] = 'X'; },
         "has no launcher record (section .zeprec)"},
        {"a signed image",
         [](Bytes& i, Bytes&) {
             const std::size_t pe = i[0x3c] | i[0x3d] << 8;
             i[pe + 24 + 112 + 8 * 4 + 4] = 0x10;  // certificate table size
         },
         "is signed"},
        {"a symbol table",
         [](Bytes& i, Bytes&) {
             const std::size_t pe = i[0x3c] | i[0x3d] << 8;
             i[pe + 4 + 8] = 0x10;  // PointerToSymbolTable
         },
         "has a symbol table"},
        {"an overlay", [](Bytes& i, Bytes&) { i.push_back(0); }, "has data behind its last section"},
        {"no attached data", [](Bytes&, Bytes& a) { a.clear(); }, "attached data: is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes changed_image = image;
        Bytes changed_attached = attached;
        c.change(changed_image, changed_attached);
        try {
            write_launcher(changed_image, changed_attached, {}, some_settings());
            ADD_FAILURE() << "written";
        } catch (const PackError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_NO_THROW(check_attached_size(max_attached_bytes));
    try {
        check_attached_size(max_attached_bytes + 1);
        ADD_FAILURE() << "more than the largest attached data accepted";
    } catch (const PackError& error) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(max_attached_bytes)), std::string::npos) << error.what();
    }
    try {
        read_launcher(image);
        ADD_FAILURE() << "an unwritten image read as a launcher";
    } catch (const PackError& error) {
        EXPECT_NE(std::string(error.what()).find("carries no attached data"), std::string::npos) << error.what();
    }
}

// The record's execution level and digest as --list shows them; the digest is the same for the
// same tree packed twice.
TEST(LauncherWriter, TheListingShowsTheExecutionLevelAndThePayloadDigest) {
    TempDir dir;
    const fs::path app = dir.path() / "app", image = dir.path() / "image.exe", output = dir.path() / "out.exe";
    write_file(app / "app.exe", tiny_program("main"));
    write_file(app / "data" / "one.txt", std::string(20000, 'x'));
    const Bytes image_bytes = launcher_image();
    write_file(image, std::string(image_bytes.begin(), image_bytes.end()));
    auto listing = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--quiet", "--app-dir", app.native(), "--main", "app.exe", "--output",
                                          output.native(), "--image", image.native(), "--level", "1"};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult written = run_packer(args);
        EXPECT_EQ(written.status, 0) << written.err;
        const CliResult listed = run_packer({"--list", output.native()});
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out;
    };
    auto digest_of = [](const std::string& listed) {
        const std::string label = "payload digest:    XXH3-128 ";
        const std::size_t at = listed.find(label);
        return at == std::string::npos ? std::string() : listed.substr(at + label.size(), 33);
    };
    const std::string plain = listing({});
    EXPECT_NE(plain.find("execution level:   asInvoker\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("reuses:            nothing\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("fallback spec:     none\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("shared spec:       none\n"), std::string::npos) << plain;
    const std::string digest = digest_of(plain);
    ASSERT_EQ(digest.size(), 33u) << plain;
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), 32u) << digest;
    EXPECT_EQ(digest.back(), '\n');
    const std::string administrator = listing({"--execution-level", "requireAdministrator"});
    EXPECT_NE(administrator.find("execution level:   requireAdministrator\n"), std::string::npos) << administrator;
    EXPECT_EQ(digest_of(administrator), digest);
}

// --list on a launcher whose record, strings, index or stream is damaged: one line naming the part.
TEST(LauncherWriter, ListingOfADamagedLauncherNamesThePartInOneLine) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    write_file(app / "app.exe", tiny_program("main"));
    write_file(app / "data" / "one.txt", std::string(20000, 'x') + "one");
    const fs::path attached_path = dir.path() / "attached.bin", index_path = dir.path() / "index.bin";
    const CliResult packed =
        run_packer({"--quiet", app.native(), "app.exe", attached_path.native(), "--index", index_path.native()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string attached_text = read_file(attached_path), index_text = read_file(index_path);
    const Bytes attached(attached_text.begin(), attached_text.end()), index(index_text.begin(), index_text.end());
    LauncherSettings settings = some_settings();
    settings.directory_spec = u"{CACHE_DIR}\\Listed";
    const Bytes launcher = write_launcher(launcher_image(), attached, index, settings);
    auto offset_of = [&](const Bytes& part) {
        const auto at = std::search(launcher.begin(), launcher.end(), part.begin(), part.end());
        return static_cast<std::size_t>(at - launcher.begin());
    };
    const std::size_t record = find(launcher, std::string(reinterpret_cast<const char*>(LAUNCHER_RECORD_MAGIC), 8));
    const std::size_t spec = find(launcher, std::string("L\0i\0s\0t\0e\0d\0", 12));
    ASSERT_NE(record, std::string::npos);
    ASSERT_NE(spec, std::string::npos);
    struct Case {
        const char* what;
        std::size_t at;
        const char* named;
    } cases[] = {
        {"intact", 0, nullptr},
        {"a record field", record + offsetof(LauncherRecord, attached_rva), "launcher record of '"},
        {"the record CRC", record + offsetof(LauncherRecord, record_crc), "launcher record of '"},
        {"a string", spec, "launcher record of '"},
        {"the index", offset_of(index) + index.size() / 2, "index of '"},
        {"the stream", offset_of(attached) + attached.size() / 2, "attached data of '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes changed = launcher;
        if (c.named != nullptr) changed[c.at] ^= 0x10;
        const fs::path path = dir.path() / "listed.exe";
        write_file(path, std::string(changed.begin(), changed.end()));
        const CliResult listed = run_packer({"--list", path.native()});
        if (c.named == nullptr) {
            EXPECT_EQ(listed.status, 0) << listed.err;
            continue;
        }
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err.rfind("zepril-pack: ", 0), 0u) << listed.err;
        EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 1) << listed.err;
        EXPECT_NE(listed.err.find(c.named), std::string::npos) << listed.err;
    }
}

}  // namespace
}  // namespace zepril::packer::test
