// The rules of the launcher's settings: the version text and the directory spec's placeholders.
#include <gtest/gtest.h>

#include <optional>

#include "directory_spec_rule.hpp"
#include "error.hpp"
#include "version_rule.hpp"

namespace zepril::packer::test {
namespace {

TEST(VersionRule, OneToFourDecimalNumbersUpTo65535) {
    using Numbers = std::array<std::uint16_t, 4>;
    const struct {
        const char* text;
        std::optional<Numbers> numbers;  // none: refused
    } cases[] = {
        {"1", Numbers{1, 0, 0, 0}},
        {"2.5.36", Numbers{2, 5, 36, 0}},
        {"1.010.09", Numbers{1, 10, 9, 0}},  // decimal, whatever the leading zeros
        {"65535.0.65535.00065535", Numbers{65535, 0, 65535, 65535}},
        {"65536", std::nullopt},
        {"1.99999999999", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1..2", std::nullopt},
        {"2.5-beta", std::nullopt},
        {" 1", std::nullopt},
        {"+1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.numbers) {
            EXPECT_EQ(version_numbers(c.text), *c.numbers);
        } else {
            EXPECT_THROW(version_numbers(c.text), PackError);
        }
    }
}

TEST(DirectorySpecRule, KnownPlaceholdersWrittenAsTheyMean) {
    const struct {
        const char* spec;
        const char* problem;  // nullptr: accepted
        bool relative;
    } cases[] = {
        {"{CACHE_DIR}\\{PRODUCT}\\{VERSION}", nullptr, false},
        {"{cache_dir}\\{Time_Us}-{RANDOM}", nullptr, false},
        {"{PROGRAM_BASE}.d", nullptr, false},
        {"{TEMP}", nullptr, false},
        {"{home}\\x", nullptr, false},
        {"{PROGRAM}.d", nullptr, false},
        {"{PROGRAM_DIR}\\x", nullptr, false},
        {"{PRODUCT}\\x", nullptr, true},
        {"{PID}", nullptr, true},
        {"C:\\apps\\{PID}", nullptr, false},
        {"\\\\server\\share", nullptr, false},
        {"unpacked\\{VERSION}", nullptr, true},
        {"{VERSION}\\x", nullptr, true},
        {"C:relative", nullptr, true},
        {"", "must not be empty", false},
        {"{CACHE_DIR}\\{NOPE}", "unknown placeholder '{NOPE}'", false},
        {"{CACHE_DIR}\\{}", "unknown placeholder '{}'", false},
        {"{CACHE_DIR}\\{VERSION", "never closed", false},
        {"{CACHE_DIR}\\{PRO{VERSION}}", "inside a placeholder", false},
        {"{CACHE_DIR}\\x}", "closes no placeholder", false},
        {"}{TEMP}", "closes no placeholder", false},
        {"{CACHE_DIR}\\Lpt1 \\{VERSION}", "'Lpt1 ', a reserved device name", false},
        {"{CACHE_DIR}\\nul.{VERSION}", "'nul.{VERSION}', a reserved device name", false},
        {"{CACHE_DIR}\\aux{VERSION}\\auxiliary\\con1\\{PRODUCT}.nul", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        if (!c.problem) {
            EXPECT_NO_THROW(check_directory_spec(c.spec));
            EXPECT_EQ(is_relative_directory_spec(c.spec), c.relative);
            continue;
        }
        try {
            check_directory_spec(c.spec);
            ADD_FAILURE() << "accepted";
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace zepril::packer::test
