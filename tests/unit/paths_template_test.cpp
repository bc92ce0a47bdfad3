// Path template expansion, compared against what the system reports for each placeholder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "paths/path_template.h"

namespace {
using Environment = std::map<std::wstring, std::optional<std::wstring>>;

// Variables that the expansion reads before it works out a value itself. It also stores the start
// time, the microseconds and the token in the first three, so one expansion could change the next
// unless a test removes them first.
const wchar_t* const CACHE_VARIABLES[] = {L"ZEPRIL_ONEFILE_START", L"ZEPRIL_ONEFILE_TIME_US",
                                          L"ZEPRIL_ONEFILE_RANDOM", L"ZEPRIL_ONEFILE_PARENT"};

// Sets or removes variables of this process and puts the old values back afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Environment& changes) {
        for (const auto& change : changes) {
            // The old value has to be read before the change, or the destructor would put back the
            // test's own value. This also covers what an expansion writes later into a variable
            // named here.
            saved_[change.first] = variable(change.first);
            SetEnvironmentVariableW(change.first.c_str(), change.second ? change.second->c_str() : nullptr);
        }
    }
    // A variable that had no value before is removed again, since a null value deletes it.
    ~ScopedEnvironment() {
        for (const auto& old : saved_) SetEnvironmentVariableW(old.first.c_str(), old.second ? old.second->c_str() : nullptr);
    }
    static std::optional<std::wstring> variable(const std::wstring& name) {
        std::vector<wchar_t> value(32768);
        DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), 32768);
        // The length is zero for a missing variable and for an empty one, so both come back as
        // nullopt.
        if (length == 0) return std::nullopt;
        return std::wstring(value.data(), length);
    }

private:
    Environment saved_;
};

// A start with none of the launcher's variables set, as the run sequence leaves it.
Environment without_launcher_variables(Environment extra = {}) {
    // emplace leaves an existing key alone, so a value given in `extra` wins over the removal.
    // With ZEPRIL_ONEFILE_PARENT set to 4242 there, only the other three variables are removed.
    for (const wchar_t* name : CACHE_VARIABLES) extra.emplace(name, std::nullopt);
    return extra;
}

std::wstring shell_folder(int folder) {
    wchar_t path[MAX_PATH + 1] = L"";
    EXPECT_EQ(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

std::wstring system_temp_path() {
    wchar_t path[MAX_PATH + 1] = L"";
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

std::wstring module_path() {
    wchar_t path[32768] = L"";
    GetModuleFileNameW(nullptr, path, 32768);
    return path;
}

std::wstring without_trailing_backslashes(std::wstring text) {
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

// The output is kept on failure too, because the text written before the failing placeholder is
// part of what is checked: "ab{NOPE}cd" gives false and "ab".
struct Expansion {
    bool result;
    std::wstring output;
};

// Expands into a buffer with a guard area after `capacity`, which must stay untouched.
Expansion expand(const std::wstring& pattern, size_t capacity) {
    std::vector<wchar_t> buffer(capacity + 16, L'#');
    bool result = expand_path_template(buffer.data(), pattern.c_str(), capacity);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << "write past the capacity at " << i;
    // The search stops at the capacity, so an output without a terminator yields a length equal to
    // the capacity and fails the next check instead of reading on into the guard.
    size_t length = wcsnlen(buffer.data(), capacity);
    EXPECT_LT(length, capacity) << "output not terminated within its capacity";
    return {result, std::wstring(buffer.data(), length)};
}

struct ExpansionCase {
    std::wstring pattern;
    size_t capacity;
    std::wstring expected;
    bool result;
    Environment environment;
};

// The expected texts come from the system calls themselves, so the cases hold on any machine and
// for any user. They are computed before any case changes TMP, which would alter the temporary
// path.
TEST(PathTemplate, ExpandsEachPlaceholderAsTheSystemReportsIt) {
    const std::wstring cache = shell_folder(CSIDL_LOCAL_APPDATA);
    const std::wstring home = shell_folder(CSIDL_PROFILE);
    const std::wstring raw_temp = system_temp_path();
    ASSERT_EQ(raw_temp.back(), L'\\') << "the temporary path should come with the backslash that is trimmed";
    const std::wstring temp = without_trailing_backslashes(raw_temp);
    const std::wstring program = module_path();
    ASSERT_GT(program.size(), 4u);
    ASSERT_EQ(program.substr(program.size() - 4), L".exe");
    const std::wstring program_base = program.substr(0, program.size() - 4);
    const std::wstring program_dir = program.substr(0, program.rfind(L'\\'));
    // The capacities below are built from this length because the path differs between machines.
    // After "ab", a capacity of length + 2 leaves room for the path but not its terminator, and
    // length + 3 is the first that succeeds.
    const size_t length = program.size();
    const std::wstring own_id = std::to_wstring(GetCurrentProcessId());
    // Longer than the system accepts for the temporary directory, so GetTempPathW gives nothing.
    const Environment no_temp = {{L"TMP", std::wstring(300, L't')}};

    // The trim runs when a folder placeholder is expanded, not at the end. Backslashes typed after
    // {CACHE_DIR} therefore stay, while those before an empty {TEMP} go, even when nothing else
    // remains. {PROGRAM_BASE} and {PROGRAM_DIR} need room for the whole path although their
    // results are shorter, since the path is fetched first and cut afterwards. A second opening
    // brace starts the name anew, and an unclosed one is dropped without failing.
    const std::vector<ExpansionCase> cases = {
        {L"{CACHE_DIR}\\Holvanterra\\Marrowdelve\\{VERSION}", 4096, cache + L"\\Holvanterra\\Marrowdelve\\2.5.36", true, {}},
        {L"{cache_dir}\\{Version}", 4096, cache + L"\\2.5.36", true, {}},
        {L"{HOME}|{Home}", 4096, home + L"|" + home, true, {}},
        {L"", 1, L"", true, {}},
        // The trailing-backslash trim: after the folder placeholders only, over the whole result.
        {L"{TEMP}", 4096, temp, true, {}},
        {L"{temp}\\x", 4096, temp + L"\\x", true, {}},
        {L"{CACHE_DIR}\\\\", 4096, cache + L"\\\\", true, {}},
        {L"{TEMP}", 4096, L"C:", true, {{L"TMP", L"C:\\"}}},
        {L"x\\\\{TEMP}", 4096, L"x", true, no_temp},
        {L"\\\\{TEMP}y", 4096, L"y", true, no_temp},
        {L"x\\{PRODUCT}\\", 4096, L"x\\Holvanterra Bot\\", true, {}},
        // The system writes nothing when the temporary path does not fit; no abort.
        {L"ab{TEMP}", 5, L"ab", true, {}},
        // Braces.
        {L"abc{TEMP", 4096, L"abc", true, {}},
        {L"{A{TEMP}", 4096, temp, true, {}},
        {L"{}", 4096, L"", false, {}},
        {L"{NOPE}", 4096, L"", false, {}},
        {L"ab{NOPE}cd", 4096, L"ab", false, {}},
        {L"{TEMP }", 4096, L"", false, {}},
        // Literal text against the capacity.
        {L"abc", 4, L"abc", true, {}},
        {L"abcd", 4, L"abc", false, {}},
        // The launcher's own path, whole, without ".exe" and without its file name.
        {L"{PROGRAM}", 4096, program, true, {}},
        {L"{PROGRAM_BASE}", 4096, program_base, true, {}},
        {L"{Program_Dir}\\x", 4096, program_dir + L"\\x", true, {}},
        // A path that fills the whole space left is cut short: the expansion fails.
        {L"{PROGRAM}", length, L"", false, {}},
        {L"{PROGRAM}", length + 1, program, true, {}},
        {L"ab{PROGRAM}", length + 2, L"ab", false, {}},
        {L"ab{PROGRAM}", length + 3, L"ab" + program, true, {}},
        {L"{PROGRAM_BASE}", length, L"", false, {}},
        {L"{PROGRAM_BASE}", length + 1, program_base, true, {}},
        {L"{PROGRAM_DIR}", length, L"", false, {}},
        {L"{PROGRAM_DIR}", length + 1, program_dir, true, {}},
        // Build constants; a value that exactly fits with its terminator.
        {L"{PRODUCT}", 16, L"Holvanterra Bot", true, {}},
        {L"{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", 4096, L"2.5.36|2.5.36|2.5.36", true, {}},
        // The process id: the launcher's variable when it is set, else the own id.
        {L"{PID}", 4096, own_id, true, {}},
        {L"{PID}", 4096, own_id, true, {{L"ZEPRIL_ONEFILE_PARENT", L""}}},
        {L"{pid}", 4096, L"4242", true, {{L"ZEPRIL_ONEFILE_PARENT", L"4242"}}},
    };
    for (const ExpansionCase& c : cases) {
        SCOPED_TRACE(utf8(c.pattern) + " capacity " + std::to_string(c.capacity));
        // Lives for one case only, so a changed TMP or a preset process id is undone before the
        // next case begins.
        ScopedEnvironment environment(without_launcher_variables(c.environment));
        Expansion expansion = expand(c.pattern, c.capacity);
        EXPECT_EQ(expansion.result, c.result);
        EXPECT_EQ(utf8(expansion.output), utf8(c.expected));
    }
}

unsigned long long system_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into one count of 100-nanosecond ticks since 1601, the unit in
    // which {TIME} is expressed.
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

bool all_digits(const std::wstring& text) {
    // An empty text must not pass, because the callers hand the text to stoull next, which throws
    // when it finds no digits.
    if (text.empty()) return false;
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') return false;
    }
    return true;
}

// The clock is read before and after the expansion, and the value must lie between the two
// readings. The same value must then appear for both spellings in one pattern, in the variable and
// in a later expansion.
TEST(PathTemplate, TimeIsReadOnceAndKeptInItsVariable) {
    ScopedEnvironment environment(without_launcher_variables());
    unsigned long long before = system_time();
    Expansion first = expand(L"{TIME}|{time}", 4096);
    unsigned long long after = system_time();
    ASSERT_TRUE(first.result);
    size_t bar = first.output.find(L'|');
    ASSERT_NE(bar, std::wstring::npos);
    std::wstring value = first.output.substr(0, bar);
    EXPECT_EQ(first.output.substr(bar + 1), value);
    ASSERT_TRUE(all_digits(value)) << utf8(value);
    // Tick counts have had 18 digits since about 1917, so a shorter value would mean another unit
    // or a lost digit.
    EXPECT_EQ(value.size(), 18u);
    unsigned long long ticks = std::stoull(value);
    EXPECT_GE(ticks, before);
    EXPECT_LE(ticks, after);
    EXPECT_EQ(ScopedEnvironment::variable(L"ZEPRIL_ONEFILE_START"), value);
    // Long enough for the system clock to move on, so a second reading of the time would show as a
    // different value.
    Sleep(20);
    EXPECT_EQ(expand(L"{TIME}", 4096).output, value);
}

TEST(PathTemplate, MicrosecondsHaveSixDigitsAndAreKept) {
    ScopedEnvironment environment(without_launcher_variables());
    unsigned long long before = system_time();
    Expansion first = expand(L"{TIME_US}", 4096);
    unsigned long long after = system_time();
    ASSERT_TRUE(first.result);
    // Small values must be padded with zeros: 42 microseconds appear as 000042.
    ASSERT_EQ(first.output.size(), 6u) << utf8(first.output);
    ASSERT_TRUE(all_digits(first.output)) << utf8(first.output);
    // The value is the microsecond within the second of a time between the two readings.
    unsigned long long microseconds = std::stoull(first.output);
    bool within = false;
    // Ten ticks make a microsecond, and the remainder by 1000000 is its place within the second.
    // Trying each microsecond of the interval also works when a second ends in between, say from
    // 999990 to 000005, where comparing the two bounds would fail.
    for (unsigned long long t = before / 10; t <= after / 10 && !within; ++t) within = t % 1000000 == microseconds;
    EXPECT_TRUE(within) << utf8(first.output);
    EXPECT_EQ(ScopedEnvironment::variable(L"ZEPRIL_ONEFILE_TIME_US"), first.output);
    Sleep(20);
    EXPECT_EQ(expand(L"{TIME_US}", 4096).output, first.output);
}

// With the variable removed, the first expansion has to draw a token and store it. The last check
// uses two spellings in one pattern, and both must repeat that token instead of drawing a new one.
TEST(PathTemplate, RandomTokenIsDrawnOnceAndKept) {
    ScopedEnvironment environment(without_launcher_variables());
    Expansion first = expand(L"{RANDOM}", 4096);
    ASSERT_TRUE(first.result);
    const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    ASSERT_EQ(first.output.size(), 11u) << utf8(first.output);
    for (wchar_t unit : first.output) EXPECT_NE(alphabet.find(unit), std::wstring::npos) << utf8(first.output);
    EXPECT_EQ(alphabet.find(first.output[10]) % 4, 0u) << "the last character carries 4 bits and two zero bits";
    EXPECT_EQ(ScopedEnvironment::variable(L"ZEPRIL_ONEFILE_RANDOM"), first.output);
    EXPECT_EQ(expand(L"{RANDOM}/{Random}", 4096).output, first.output + L"/" + first.output);
}

// A stored value is neither checked nor reformatted: "not a time" passes for {TIME}, and "12" is
// not padded to six digits. The brackets around the placeholder show that nothing is added or
// trimmed at its edges, and the variable must keep its value.
TEST(PathTemplate, PresetCachedValuesAreTakenVerbatim) {
    struct Preset {
        const wchar_t* pattern;
        const wchar_t* variable;
        const wchar_t* value;
    };
    const Preset presets[] = {
        {L"{RANDOM}", L"ZEPRIL_ONEFILE_RANDOM", L"abc"},
        {L"{TIME}", L"ZEPRIL_ONEFILE_START", L"not a time"},
        {L"{TIME_US}", L"ZEPRIL_ONEFILE_TIME_US", L"12"},
    };
    for (const Preset& preset : presets) {
        SCOPED_TRACE(utf8(preset.pattern));
        ScopedEnvironment environment(without_launcher_variables({{preset.variable, preset.value}}));
        Expansion expansion = expand(std::wstring(L"<") + preset.pattern + L">", 4096);
        EXPECT_TRUE(expansion.result);
        EXPECT_EQ(utf8(expansion.output), "<" + utf8(preset.value) + ">");
        EXPECT_EQ(ScopedEnvironment::variable(preset.variable), std::wstring(preset.value));
    }
}

// Unlike literal text and the program's path, which make the expansion return false, these values
// abort when they do not fit with their terminator. "Holvanterra Bot" has 15 characters and needs
// 16 units; "ab" and "2.5.36" need 9. The parent id must consist of digits alone, so a letter, a
// sign or a leading space aborts even with ample room.
TEST(PathTemplateDeathTest, ValuesThatDoNotFitAndBadProcessIdsAbortSilently) {
    struct Abort {
        const wchar_t* pattern;
        size_t capacity;
        Environment environment;
    };
    const std::vector<Abort> aborts = {
        {L"{PRODUCT}", 10, {}},
        {L"{PRODUCT}", 15, {}},
        {L"ab{VERSION}", 8, {}},
        {L"{CACHE_DIR}", 5, {}},
        {L"{HOME}", 3, {}},
        {L"{RANDOM}", 11, {}},
        {L"{TIME_US}", 6, {}},
        {L"{TIME}", 10, {}},
        {L"{RANDOM}", 3, {{L"ZEPRIL_ONEFILE_RANDOM", L"abc"}}},
        {L"{PID}", 4, {{L"ZEPRIL_ONEFILE_PARENT", L"4242"}}},
        {L"{PID}", 1, {}},
        {L"{PID}", 4096, {{L"ZEPRIL_ONEFILE_PARENT", L"12a4"}}},
        {L"{PID}", 4096, {{L"ZEPRIL_ONEFILE_PARENT", L"-42"}}},
        {L"{PID}", 4096, {{L"ZEPRIL_ONEFILE_PARENT", L" 42"}}},
    };
    for (const Abort& a : aborts) {
        SCOPED_TRACE(utf8(a.pattern) + " capacity " + std::to_string(a.capacity));
        // Set outside the death test so that this process restores its variables itself; the child
        // ends in abort, which runs no destructors.
        ScopedEnvironment environment(without_launcher_variables(a.environment));
        EXPECT_EXIT(
            {
                std::vector<wchar_t> output(a.capacity);
                expand_path_template(output.data(), a.pattern, a.capacity);
            },
            testing::ExitedWithCode(3), "^$");
    }
}
}  // namespace
