// The child's command line: quoting of single arguments, the round trip through the
// system's splitting rules, and the 32768-character bound of the builder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"

namespace {
// Tests the builder that assembles a child's command line in the shared buffer child_command_line.
// The tests clear that buffer, append pieces and look at the text left in it, so a test that still
// needs an earlier line has to copy it first. One test compares the quoted text of single
// arguments, one lets Windows split whole lines again, and the parameterized one checks the length
// limit from both sides.
std::wstring quoted(const std::wstring& argument) {
    clear_child_command_line();
    append_quoted_argument(argument.c_str());
    return child_command_line;
}

TEST(ArgumentQuoting, EachArgumentGivesItsText) {
    struct Case {
        std::wstring argument;
        std::wstring appended;
    };
    // Quotes are expected for an empty argument and for one with a blank, tab, newline, vertical
    // tab or quote; a carriage return or a backslash alone needs none. In a\"b the backslash
    // before the quote is doubled and the quote gets one of its own, so three backslashes stand
    // before it.
    const Case cases[] = {
        {L"a b", L"\"a b\""},
        {L"plain", L"plain"},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"\"", L"\"\\\"\""},
        {L"\\", L"\\"},
        {L" ", L"\" \""},
        {L"a\tb", L"\"a\tb\""},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"a\rb", L"a\rb"},
        {L"", L"\"\""},
        // Backslashes before a closing quote are doubled; elsewhere they stay as they are.
        {L"x y\\\\", L"\"x y\\\\\\\\\""},
        {L"\\\\\"", L"\"\\\\\\\\\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.argument), c.appended) << "argument: [" << testing::PrintToString(c.argument) << "]";
    }
}

// CommandLineToArgvW returns the pointers and strings in one block, so the strings are copied
// before the single LocalFree.
std::vector<std::wstring> split(const std::wstring& line) {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments(list, list + count);
    LocalFree(list);
    return arguments;
}

TEST(ArgumentQuoting, AwkwardArgumentsComeBackFromTheSystemsSplitting) {
    // Each list starts with a program path because Windows splits the first argument by simpler
    // rules, in which a backslash doesn't escape a quote.
    const std::vector<std::vector<std::wstring>> lists = {
        {L"C:\\Program Files\\Tool\\tool.exe", L"a b", L"plain", L"a\"b", L"a\\\"b", L"C:\\dir\\", L"C:\\my dir\\",
         L"a\\\\b c", L"\"", L"\\", L" ", L"\"\"", L"\\\\\\\"", L"end\\\\"},
        {L"D:\\apps\\tool.exe", L"x", L"", L"y"},
        {L"D:\\apps\\tool.exe", L"", L"", L"--name", L"", L""},
        {L"D:\\apps\\tool.exe", L"tab\there", L"line\nfeed", L"vertical\vtab", L"carriage\rreturn", L"\t", L"\n"},
        {L"D:\\apps\\tool.exe", L"gr\u00fc\u00dfe w\u00f6rld", L"\u65e5\u672c\u8a9e", L"\U0001F600 \"x\"\\",
         L"\u00e9\\"},
    };
    for (const auto& arguments : lists) {
        clear_child_command_line();
        for (size_t i = 0; i < arguments.size(); ++i) {
            // Blanks go only between arguments. A blank at the start of the line would make
            // Windows report an empty first argument.
            if (i > 0) append_command_text(L" ", 1);
            append_quoted_argument(arguments[i].c_str());
        }
        EXPECT_EQ(split(child_command_line), arguments) << testing::PrintToString(std::wstring(child_command_line));
    }
}

// The builder holds at most 32768 characters. Each row fills the line to `filled` and then
// appends one piece; the line either ends at exactly 32768 characters or the append aborts.
struct BoundCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    size_t filled;
    // Exactly one of `argument` and `raw` is set in a row; fill_and_append chooses by which is
    // null.
    const wchar_t* argument;  // appended with the quoting rules, or
    const wchar_t* raw;       // appended as it is (the separating blank)
    bool fits;
};

// The fill lengths follow from the quoted size. "a b" takes 5 characters with its quotes, so 32763
// + 5 = 32768 fits, while from 32764 the closing quote would be the 32769th.
const BoundCase bound_cases[] = {
    {"blank_fits", 32767, nullptr, L" ", true},
    {"blank_over", 32768, nullptr, L" ", false},
    {"plain_argument_fits", 32765, L"abc", nullptr, true},
    {"plain_argument_over", 32766, L"abc", nullptr, false},
    {"opening_quote_over", 32768, L"a b", nullptr, false},
    {"quoted_argument_fits", 32763, L"a b", nullptr, true},
    {"closing_quote_over", 32764, L"a b", nullptr, false},
    {"escaping_backslash_over", 32766, L"a\"", nullptr, false},  // "a\"" : the backslash is the 32769th
    {"empty_argument_fits", 32766, L"", nullptr, true},
    {"empty_argument_over", 32767, L"", nullptr, false},
};

void fill_and_append(const BoundCase& c) {
    clear_child_command_line();
    std::wstring filler(c.filled, L'x');
    append_command_text(filler.c_str(), filler.size());
    if (c.argument != nullptr) append_quoted_argument(c.argument);
    else append_command_text(c.raw, wcslen(c.raw));
}

class CommandLineBound : public testing::TestWithParam<BoundCase> {};

TEST_P(CommandLineBound, LineReachesExactly32768CharactersOrTheAppendAborts) {
    const BoundCase& c = GetParam();
    if (c.fits) {
        fill_and_append(c);
        // Copied now because quoted() below clears the shared buffer and builds the expected tail
        // in it.
        std::wstring line = child_command_line;
        EXPECT_EQ(line.size(), 32768u);
        std::wstring tail = c.argument != nullptr ? quoted(c.argument) : c.raw;
        EXPECT_EQ(line.substr(c.filled), tail);
    } else {
        // EXPECT_EXIT runs the append in a child process, so the exit with code 3 doesn't end the
        // test program.
        EXPECT_EXIT(fill_and_append(c), testing::ExitedWithCode(3), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLineBound, testing::ValuesIn(bound_cases),
                         [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });
}  // namespace
