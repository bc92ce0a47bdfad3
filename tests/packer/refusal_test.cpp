// Every refusal: exit status 1, one "zepril-pack: " line naming the path, nothing written.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "test_support.hpp"

namespace zepril::packer::test {
namespace {

struct Refusal {
    const char* what;
    std::vector<std::string> files;  // made under the app dir besides app.exe; "x/" is a folder
    std::string named;               // must be in the message; "{app}" is the app dir
    std::string main_exe = "app.exe";
    std::vector<std::string> options = {};  // "{root}" is the test's folder
    std::function<void(const fs::path& app)> setup = nullptr;
    std::string output = "out.bin";  // relative to the test's folder
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.what;
}

std::string expand(std::string text, const fs::path& root) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{app}", (root / "app").native()}, {"{root}", root.native()}}) {
        for (std::size_t pos; (pos = text.find(key)) != std::string::npos;) text.replace(pos, key.size(), value);
    }
    return text;
}

void make_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::copy(path.native().begin(), path.native().end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

const std::string long_dir(250, 'd');

// Writes a program's headers at `path`, changed by `change`.
void write_program(const fs::path& path, void (*change)(ProgramHeaders&)) {
    ProgramHeaders headers;
    change(headers);
    write_file(path, tiny_program("", headers));
}

// clang-format off
const Refusal refusals[] = {
    {"app dir missing", {}, "{app}", "app.exe", {}, [](const fs::path& app) { fs::remove_all(app); }},
    {"app dir is a file", {}, "{app}", "app.exe", {},
     [](const fs::path& app) { fs::remove_all(app); write_file(app, "file"); }},
    {"main missing", {}, "missing.exe", "missing.exe"},
    {"main is a folder", {"dir.exe/x"}, "dir.exe", "dir.exe"},
    {"main outside", {}, "../outside.exe", "../outside.exe", {},
     [](const fs::path& app) { write_file(app / ".." / "outside.exe", "x"); }},
    {"main absolute", {}, "/etc/passwd", "/etc/passwd"},
    {"main empty", {}, "<main-exe>", ""},
    {"main is a link", {"real.exe"}, "link.exe", "link.exe", {},
     [](const fs::path& app) { fs::create_symlink("real.exe", app / "link.exe"); }},
    {"main through a link", {"bin/tool.exe"}, "lnk/tool.exe", "lnk/tool.exe", {},
     [](const fs::path& app) { fs::create_directory_symlink("bin", app / "lnk"); }},
    {"name too long (1024 units)",
     {long_dir + "/" + long_dir + "/" + long_dir + "/" + long_dir + "/long_file_name_x.txt"}, "long_file_name_x.txt"},
    {"names equal ignoring case", {"README.TXT", "Readme.txt"}, "Readme.txt"},
    {"Latin-1 names equal ignoring case", {"\xc3\x84rger.txt", "\xc3\xa4rger.txt"}, "\xc3\xa4rger.txt"},
    {"Greek sigmas equal ignoring case", {"\xce\xa3.txt", "\xcf\x82.txt"}, "\xcf\x82.txt"},
    {"tree name equals main ignoring case", {"App.exe"}, "app.exe"},
    {"file equals folder ignoring case", {"lib", "LIB/x.txt"}, "lib"},
    {"folders equal ignoring case", {"Lib/a.txt", "lib/b.txt"}, "lib"},
    {"colon", {"a:b"}, "a:b"},
    {"asterisk", {"a*b"}, "a*b"},
    {"question mark", {"a?b"}, "a?b"},
    {"quote", {"a\"b"}, "a\"b"},
    {"less than", {"a<b"}, "a<b"},
    {"greater than", {"a>b"}, "a>b"},
    {"bar", {"a|b"}, "a|b"},
    {"backslash", {"a\\b"}, "a\\b"},
    {"control character", {"a\001b"}, "a\\x01b"},
    {"newline", {"a\nb"}, "a\\x0Ab"},
    {"bad character in a folder", {"ok/bad:dir/f.txt"}, "ok/bad:dir"},
    {"CON", {"CON"}, "CON"},
    {"nul with extension", {"nul.txt"}, "nul.txt"},
    {"COM1 mixed case", {"Com1.dll"}, "Com1.dll"},
    {"LPT9", {"lpt9"}, "lpt9"},
    {"AUX with blanks before the dot", {"aux  .txt"}, "aux  .txt"},
    {"PRN with two extensions", {"PRN.tar.gz"}, "PRN.tar.gz"},
    {"reserved folder", {"sub/prn/x.txt"}, "sub/prn"},
    {"trailing dot", {"file."}, "file."},
    {"trailing blank", {"file "}, "file "},
    {"trailing dot on a folder", {"dir./x"}, "dir."},
    {"not UTF-8", {"bad\xff.txt"}, "bad\\xFF.txt"},
    {"overlong UTF-8", {"bad\xc0\xaf.txt"}, "bad\\xC0\\xAF.txt"},
    {"link to a file", {"sub/x"}, "sub/link.txt", "app.exe", {},
     [](const fs::path& app) { fs::create_symlink("../app.exe", app / "sub" / "link.txt"); }},
    {"link to a folder", {"real/x"}, "linked", "app.exe", {},
     [](const fs::path& app) { fs::create_directory_symlink("real", app / "linked"); }},
    {"dangling link", {}, "gone", "app.exe", {},
     [](const fs::path& app) { fs::create_symlink("nowhere", app / "gone"); }},
    {"fifo", {}, "pipe", "app.exe", {},
     [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0644), 0); }},
    {"socket", {}, "sock", "app.exe", {}, [](const fs::path& app) { make_socket(app / "sock"); }},
    {"output folder missing", {}, "{root}/none/out.bin", "app.exe", {"--index", "{root}/out.idx"}, nullptr,
     "none/out.bin"},
    {"index folder missing", {}, "{root}/none/out.idx", "app.exe", {"--index", "{root}/none/out.idx"}},
    {"level out of range", {}, "--level", "app.exe", {"--level", "99"}},
    {"level not a number", {}, "--level", "app.exe", {"--level=x"}},
    {"negative threads", {}, "--threads", "app.exe", {"--threads", "-1"}},
    {"option without its value", {}, "--index", "app.exe", {"--index"}},
    {"unknown option", {}, "--bogus", "app.exe", {"--bogus"}},
    {"flag with a value", {}, "--quiet", "app.exe", {"--quiet=1"}},
    {"main is text", {"readme.txt"}, "readme.txt: main executable is not a Windows program: no MZ", "readme.txt"},
    {"main is cut after its MZ header", {}, "app.exe: main executable is not a Windows program: no PE", "app.exe", {},
     [](const fs::path& app) { write_file(app / "app.exe", tiny_program().substr(0, 64)); }},
    {"main is a DLL", {}, "some.dll: main executable is not a Windows program: a DLL", "some.dll", {},
     [](const fs::path& app) { write_program(app / "some.dll", [](ProgramHeaders& h) { h.characteristics = 0x2022; });
     }},
    {"main is not an executable image", {}, "not marked as an executable image", "app.exe", {},
     [](const fs::path& app) { write_program(app / "app.exe", [](ProgramHeaders& h) { h.characteristics = 0x0020; });
     }},
    {"main for another processor", {}, "other than x86, x86-64 or ARM64", "app.exe", {},
     [](const fs::path& app) { write_program(app / "app.exe", [](ProgramHeaders& h) { h.machine = 0x01c4; }); }},
    {"main without an optional header", {}, "no optional header", "app.exe", {},
     [](const fs::path& app) { write_program(app / "app.exe", [](ProgramHeaders& h) { h.optional_magic = 0x107; }); }},
    {"main a driver or EFI program", {}, "neither a GUI nor a console program", "app.exe", {},
     [](const fs::path& app) { write_program(app / "app.exe", [](ProgramHeaders& h) { h.subsystem = 10; }); }},
    {"main a .bat file", {}, "run.bat: main executable is a batch file", "run.bat", {},
     [](const fs::path& app) { write_file(app / "run.bat", tiny_program()); }},
    {"main a .CMD file", {}, "bin/Run.CMD: main executable is a batch file", "bin/Run.CMD", {},
     [](const fs::path& app) { write_file(app / "bin" / "Run.CMD", "@echo off"); }},
};
// clang-format on

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, OneLineNamingThePathAndNoOutput) {
    const Refusal& refusal = GetParam();
    TempDir dir;
    const fs::path& root = dir.path();
    const fs::path app = root / "app";
    write_file(app / "app.exe", tiny_program("main"));
    for (const std::string& name : refusal.files) {
        if (name.back() == '/') {
            fs::create_directories(app / name);
        } else {
            write_file(app / name, name);
        }
    }
    if (refusal.setup) {
        ASSERT_NO_FATAL_FAILURE(refusal.setup(app));
    }

    const fs::path output = root / refusal.output;
    std::vector<std::string> args{"--quiet", app.native(), refusal.main_exe, output.native()};
    for (const std::string& option : refusal.options) args.push_back(expand(option, root));
    const CliResult result = run_packer(args);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("zepril-pack: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_NE(result.err.find(expand(refusal.named, root)), std::string::npos) << result.err;
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(root)) {
        if (item.path().filename() != "app" && item.path().filename() != "outside.exe") {
            left.push_back(item.path().filename().native());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "output, index or temporary files left";
}

std::string case_name(const ::testing::TestParamInfo<Refusal>& info) {
    std::string name = info.param.what;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Packer, RefusalTest, ::testing::ValuesIn(refusals), case_name);

// The longest name has 1023 UTF-16 units; one more is refused.
TEST(NameLength, LimitIs1023Units) {
    for (const std::size_t units : {1023u, 1024u}) {
        TempDir dir;
        const fs::path app = dir.path() / "app";
        write_file(app / "app.exe", tiny_program("main"));
        // Four folders of 250 units and their separators: 1004 units, then the file name.
        fs::path file = app;
        for (int i = 0; i < 4; ++i) file /= long_dir;
        file /= std::string(units - 1004, 'f');
        write_file(file, "x");
        const CliResult result = run_packer({"--quiet", app.native(), "app.exe", (dir.path() / "out.bin").native()});
        EXPECT_EQ(result.status, units == 1023 ? 0 : 1) << units << ": " << result.err;
    }
}

// Programs for each accepted machine and subsystem are packed: 32-bit (PE32) mains among them.
TEST(MainProgram, X86X64AndArm64GuiAndConsoleProgramsAreAccepted) {
    struct Accepted {
        const char* what;
        ProgramHeaders headers;
    };
    ProgramHeaders x86;
    x86.machine = 0x014c;
    x86.characteristics = 0x0102;  // executable image, 32-bit machine
    x86.optional_magic = 0x10b;
    ProgramHeaders arm64_gui;
    arm64_gui.machine = 0xaa64;
    arm64_gui.subsystem = 2;
    for (const Accepted& accepted : {Accepted{"x86-64 console", ProgramHeaders{}}, Accepted{"x86 console", x86},
                                     Accepted{"ARM64 GUI", arm64_gui}}) {
        SCOPED_TRACE(accepted.what);
        TempDir dir;
        write_file(dir.path() / "app" / "app.exe", tiny_program("main", accepted.headers));
        const CliResult result =
            run_packer({"--quiet", (dir.path() / "app").native(), "app.exe", (dir.path() / "out.bin").native()});
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

}  // namespace
}  // namespace zepril::packer::test
