// The zepril-pack executable: exit statuses, stdout kept clean, one error line on stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "test_support.hpp"

namespace zepril::packer::test {
namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run_executable(const TempDir& dir, const std::string& args) {
    const fs::path out = dir.path() / "stdout", err = dir.path() / "stderr";
    const std::string command = std::string(ZEPRIL_PACK_EXE) + " " + args + " >" + out.native() + " 2>" + err.native();
    const int status = std::system(command.c_str());
    Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
}

TEST(Executable, PacksWithoutWritingToStdout) {
    TempDir dir;
    write_file(dir.path() / "app" / "bin" / "main.exe", tiny_program("main"));
    write_file(dir.path() / "app" / "data.txt", "data");
    const Outcome run =
        run_executable(dir, (dir.path() / "app").native() + " 'bin\\main.exe' " + (dir.path() / "out.bin").native());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    Payload payload;
    ASSERT_NO_FATAL_FAILURE(parse_payload(read_file(dir.path() / "out.bin"), payload));
    ASSERT_EQ(payload.entries.size(), 2u);
    EXPECT_EQ(payload.entries[0].name, "bin\\main.exe");
    EXPECT_EQ(payload.entries[1].name, "data.txt");
}

TEST(Executable, RefusalIsOneStderrLineAndStatusOne) {
    TempDir dir;
    write_file(dir.path() / "app" / "main.exe", tiny_program("main"));
    write_file(dir.path() / "app" / "nul.txt", "device");
    const Outcome run =
        run_executable(dir, (dir.path() / "app").native() + " main.exe " + (dir.path() / "out.bin").native());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("zepril-pack: nul.txt: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "out.bin"));
}

TEST(Executable, HelpGoesToStdout) {
    TempDir dir;
    const Outcome run = run_executable(dir, "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: zepril-pack --app-dir DIR --main RELATIVE_EXE --output OUT.exe [options]\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace zepril::packer::test
