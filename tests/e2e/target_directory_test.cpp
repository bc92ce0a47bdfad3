// The launcher's target directory as built: a spec that cannot be expanded, the bound on the
// full path, and the launcher's own variables as its child sees them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "harness.h"

namespace {
std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The same rule as zt_path_of_length in CMakeLists.txt: `prefix`, components of 199 characters
// each followed by a backslash, and a last one of 1 to 200 characters; `length` in all.
std::wstring path_of_length(const std::wstring& prefix, size_t length) {
    // length must exceed the prefix: the sizes are unsigned, so with nothing left over rest - 1
    // would wrap round to a huge block count.
    size_t rest = length - prefix.size();
    // The - 1 keeps the last component from being empty: 200 left makes no block and a last one of
    // 200, 201 makes one block and a last one of 1. For the 25-character prefix and 4096 below,
    // 4071 are left: 20 blocks and 71.
    size_t blocks = (rest - 1) / 200;
    std::wstring path = prefix;
    for (size_t i = 0; i < blocks; ++i) path += std::wstring(199, L'p') + L"\\";
    path += std::wstring(rest - 200 * blocks, L'p');
    EXPECT_EQ(path.size(), length);
    return path;
}

// An empty text is refused, so a variable the child did not report, read as "", fails the check.
bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(TargetDirectory, SpecThatCannotBeExpandedIsReportedWithItsTemplateBeforeAnythingIsUnpacked) {
    struct Refusal {
        const char* launcher;
        std::wstring spec;
        // Cleared before the run and looked for after it, so a folder left by an earlier run
        // cannot fail the check.
        std::wstring never_created;
    };
    const Refusal refusals[] = {
        {"paths_unknown", L"{CACHE_DIR}\\zepril-tests\\paths_unknown\\{NOPE}", test_tree("paths_unknown")},
        // 4096 literal characters do not fit the 4096-unit target with its terminator.
        {"paths_literal_4096", path_of_length(L"C:\\zt-paths-literal-4096\\", 4096), L"C:\\zt-paths-literal-4096"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.launcher);
        remove_tree(r.never_created);
        RunResult result = run_launcher(test_launcher(r.launcher));
        EXPECT_EQ(result.out, "");
        // The whole of standard error is compared, so the template has to appear unexpanded,
        // {CACHE_DIR} included, and no second message may follow.
        EXPECT_EQ(without_carriage_returns(result.err), "Error, couldn't runtime expand spec '" + utf8(r.spec) + "'.\n");
        EXPECT_EQ(result.exit_code, 3u);
        EXPECT_FALSE(directory_exists(r.never_created));
    }
}

TEST(TargetDirectory, FullPathMayHaveAtMost4095Characters) {
    struct Bound {
        const char* launcher;
        const wchar_t* current_directory;
        const wchar_t* first_directory;
        bool accepted;
    };
    // Drive-rooted, the full path is the directory spec itself; relative, it is "C:\" and the
    // directory spec.
    const Bound bounds[] = {
        {"paths_full_4095", L"", L"C:\\zt-paths-full-4095", true},
        {"paths_relative_4095", L"C:\\", L"C:\\zt-paths-relative-4095", true},
        {"paths_relative_4096", L"C:\\", L"C:\\zt-paths-relative-4096", false},
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.launcher);
        RunOptions options;
        options.current_directory = b.current_directory;
        RunResult result = run_launcher(test_launcher(b.launcher), {}, options);
        EXPECT_EQ(result.out, "");
        if (b.accepted) {
            // The payload has no entries, so the run goes on to a child with an empty path.
            EXPECT_EQ(without_carriage_returns(result.err).rfind("Error, couldn't launch child ([Error ", 0), 0u) << result.err;
            EXPECT_EQ(result.exit_code, 2u);
        } else {
            // Unlike a spec that cannot be expanded, a path that is too long is refused without a
            // message; exit code 3 is the sign of it.
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.exit_code, 3u);
        }
        EXPECT_FALSE(directory_exists(b.first_directory));
    }
}

struct ObservedRun {
    std::string out;
    DWORD process_id = 0;
    DWORD exit_code = 0;
};

// Runs a launcher with this process's environment and keeps its process id.
ObservedRun run_observed(const std::wstring& launcher) {
    StartedProcess started(launcher, widen(quote_argument(launcher)));
    RunResult result = started.finish();
    // The id can still be read after finish() and still means this launcher, because the object
    // holds the process handle open until it goes out of scope.
    return ObservedRun{without_carriage_returns(result.out + result.err), started.id(), result.exit_code};
}

TEST(LauncherVariables, InheritedValuesAreDroppedAndTheParentIsTheLauncher) {
    const wchar_t* const presets[][2] = {{L"ZEPRIL_ONEFILE_START", L"131000000000000000"},
                                         {L"ZEPRIL_ONEFILE_TIME_US", L"000042"},
                                         {L"ZEPRIL_ONEFILE_RANDOM", L"presetToken"},
                                         {L"ZEPRIL_ONEFILE_PARENT", L"4242"}};
    // Set in this process, since run_observed passes no changes and the launcher's environment is
    // copied from ours.
    for (const auto& preset : presets) SetEnvironmentVariableW(preset[0], preset[1]);
    remove_tree(test_tree("paths_env"));
    ObservedRun run = run_observed(test_launcher("paths_env"));
    // A null value deletes the variable, so the presets do not leak into the launchers that later
    // tests start.
    for (const auto& preset : presets) SetEnvironmentVariableW(preset[0], nullptr);

    EXPECT_EQ(run.exit_code, 0u) << run.out;
    EXPECT_EQ(report_value(run.out, "env:ZEPRIL_ONEFILE_START"), std::nullopt) << run.out;
    EXPECT_EQ(report_value(run.out, "env:ZEPRIL_ONEFILE_TIME_US"), std::nullopt) << run.out;
    EXPECT_EQ(report_value(run.out, "env:ZEPRIL_ONEFILE_RANDOM"), std::nullopt) << run.out;
    EXPECT_EQ(report_value(run.out, "env:ZEPRIL_ONEFILE_PARENT"), std::to_string(run.process_id)) << run.out;
}

TEST(LauncherVariables, ChildGetsTheTimeAndTokenOfTheLaunchersDirectory) {
    remove_tree(test_tree("paths_cached"));
    RunResult result = run_launcher(test_launcher("paths_cached"), {},
                                    with_environment({{L"ZEPRIL_ONEFILE_START", L"131000000000000000"},
                                                      {L"ZEPRIL_ONEFILE_RANDOM", L"presetToken"}}));
    std::string out = without_carriage_returns(result.out);
    EXPECT_EQ(result.exit_code, 0u) << out << result.err;
    std::string time = report_value(out, "env:ZEPRIL_ONEFILE_START").value_or("");
    std::string token = report_value(out, "env:ZEPRIL_ONEFILE_RANDOM").value_or("");
    EXPECT_TRUE(all_digits(time)) << out;
    // The preset time consists of digits and the preset token has 11 characters, so both would
    // pass the checks of form; it takes the two inequalities to show that the values are new.
    EXPECT_NE(time, "131000000000000000");
    EXPECT_EQ(token.size(), 11u) << out;
    EXPECT_NE(token, "presetToken");
    EXPECT_EQ(report_value(out, "env:ZEPRIL_ONEFILE_TIME_US"), std::nullopt) << out;
    // Ties both variables to the real folder: with time 5 and token T, self would have to end in
    // \5-T\app.exe.
    EXPECT_EQ(report_value(out, "self"), utf8(test_tree("paths_cached")) + "\\" + time + "-" + token + "\\app.exe");
    remove_tree(test_tree("paths_cached"));
}

TEST(LauncherVariables, ProgramBaseDropsAnExeSuffixOfAnyCase) {
    const std::wstring directory = test_tree("paths_program");
    remove_tree(directory);
    // CreateDirectoryW makes one level at a time, so the parent comes first; its result is ignored
    // because the folder may exist already.
    CreateDirectoryW((directory.substr(0, directory.rfind(L'\\'))).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    struct Copy {
        const wchar_t* name;
        const wchar_t* tree;
    };
    // One suffix at most is dropped, whatever its case: Tool.EXE gives Tool, tool.exe.Exe gives
    // tool.exe, and plain stays as it is; the .d follows.
    const Copy copies[] = {{L"Tool.EXE", L"Tool.d"}, {L"tool.exe.Exe", L"tool.exe.d"}, {L"plain", L"plain.d"}};
    for (const Copy& c : copies) {
        SCOPED_TRACE(utf8(c.name));
        std::wstring launcher = directory + L"\\" + c.name;
        ASSERT_TRUE(CopyFileW(test_launcher("paths_program").c_str(), launcher.c_str(), FALSE));
        RunResult result = run_process(launcher, widen(quote_argument(launcher)));
        std::string out = without_carriage_returns(result.out);
        EXPECT_EQ(result.exit_code, 0u) << out << result.err;
        EXPECT_EQ(report_value(out, "self"), utf8(directory + L"\\" + c.tree + L"\\app.exe"));
    }
    remove_tree(directory);
}
}  // namespace
