// The random token, the own executable path, and the bounded text and environment helpers.
#include <gtest/gtest.h>

#include <windows.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "paths/environment.h"
#include "paths/own_executable_path.h"
#include "paths/path_template.h"
#include "paths/random_token.h"
#include "paths/text_buffers.h"

namespace {
using Bytes = std::vector<unsigned char>;

// Encodes into a buffer filled with '#', so both the end and an overrun show. The token takes
// units 0 to 10, the terminator unit 11, and unit 12 must still hold its '#'. The callers get the
// text back as UTF-8 to compare with plain literals.
std::string token_text(const Bytes& bytes) {
    wchar_t token[RANDOM_TOKEN_UNITS + 4];
    std::fill(std::begin(token), std::end(token), L'#');
    encode_random_token(bytes.data(), token);
    EXPECT_EQ(token[11], L'\0');
    EXPECT_EQ(token[12], L'#') << "written past the token";
    return utf8(token);
}

// Pins the generator and the encoder together. Seed 0 must give the same bytes as seed 1. The
// first three bytes, 21 01 c5, split into the 6-bit values 8, 16, 7 and 5, which are I, Q, H and F
// in the alphabet.
TEST(RandomToken, GeneratorFromFixedSeeds) {
    struct Vector {
        uint32_t seed;
        Bytes bytes;
        const char* token;
    };
    const Vector vectors[] = {
        {1, {0x21, 0x01, 0xc5, 0x4f, 0xd1, 0xd0, 0x1a, 0xb2}, "IQHFT9HQGrI"},
        {0, {0x21, 0x01, 0xc5, 0x4f, 0xd1, 0xd0, 0x1a, 0xb2}, "IQHFT9HQGrI"},
        {0x12345678, {0xa5, 0xa3, 0xc4, 0x98, 0x88, 0x4d, 0x1d, 0x29}, "paPEmIhNHSk"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE("seed " + std::to_string(v.seed));
        Bytes bytes(RANDOM_TOKEN_BYTES);
        random_token_bytes_from_seed(v.seed, bytes.data());
        EXPECT_EQ(bytes, v.bytes);
        EXPECT_EQ(token_text(bytes), v.token);
    }
}

// Eight bytes are 64 bits: ten full groups of 6 and 4 bits left over, which get two zero bits on
// the right. For eight 0xff bytes the last group is 111100, or 60, hence the '8' after ten
// underscores. The bytes fb ef be give the value 62 four times, which is '-' rather than the '+'
// of plain Base64.
TEST(RandomToken, EncodingIsUnpaddedBase64Url) {
    struct Encoding {
        Bytes bytes;
        const char* token;
    };
    const Encoding encodings[] = {
        {Bytes(8, 0x00), "AAAAAAAAAAA"},
        {Bytes(8, 0xff), "__________8"},
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "AAECAwQFBgc"},
        {{0xfb, 0xef, 0xbe, 0xfb, 0xef, 0xbe, 0xfb, 0xef}, "----------8"},
    };
    for (const Encoding& e : encodings) EXPECT_EQ(token_text(e.bytes), e.token);
}

TEST(RandomToken, DrawnTokensAreElevenAlphabetCharacters) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int draw = 0; draw < 8; ++draw) {
        Bytes bytes(RANDOM_TOKEN_BYTES);
        random_token_bytes(bytes.data());
        std::string token = token_text(bytes);
        ASSERT_EQ(token.size(), 11u);
        for (char c : token) EXPECT_NE(alphabet.find(c), std::string::npos) << token;
        // The index of the last character is its 4 data bits times 4, so only every fourth letter
        // of the alphabet can stand there.
        EXPECT_EQ(alphabet.find(token[10]) % 4, 0u) << token;
    }
}

TEST(OwnExecutablePath, EachGetterAsksOnceAndMatchesTheProgramPlaceholder) {
    wchar_t system_path[32768];
    GetModuleFileNameW(nullptr, system_path, 32768);
    wchar_t program[4096];
    ASSERT_TRUE(expand_path_template(program, L"{PROGRAM}", 4096));
    for (const wchar_t* (*getter)() : {own_executable_path, own_executable_path_or_abort}) {
        const wchar_t* first = getter();
        EXPECT_EQ(utf8(first), utf8(system_path));
        EXPECT_EQ(utf8(first), utf8(program));
        const wchar_t* second = getter();
        // Compares the pointers, not the texts: the second call must return the very buffer that
        // the first one filled.
        EXPECT_EQ(second, first);
        EXPECT_EQ(utf8(second), utf8(system_path));
    }
    EXPECT_NE(own_executable_path(), own_executable_path_or_abort()) << "the two getters keep separate caches";
}

// The capacity counts the terminator, so 4 units take three characters. The appends are bounded by
// the whole buffer and not by the added text: "x" and "yz" together just fill it.
TEST(BoundedText, TextsThatExactlyFitAreWhole) {
    wchar_t buffer[8];
    copy_wide(buffer, 4, L"abc");
    EXPECT_EQ(utf8(buffer), "abc");
    copy_wide(buffer, 4, L"x");
    append_wide(buffer, 4, L"yz");
    EXPECT_EQ(utf8(buffer), "xyz");
    copy_wide(buffer, 4, L"");
    append_narrow(buffer, 4, "42");
    append_narrow(buffer, 4, "7");
    append_narrow(buffer, 4, "");
    EXPECT_EQ(utf8(buffer), "427");
}

TEST(BoundedText, CLocaleWidensEveryByteToOneUnit) {
    // The runtime's "C" locale maps each byte to the unit of the same value, so no byte fails
    // there; the abort for a byte that does not widen needs a multibyte locale (below).
    for (int byte = 1; byte < 256; ++byte) {
        wchar_t buffer[2] = L"";
        char text[2] = {static_cast<char>(byte), '\0'};
        append_narrow(buffer, 2, text);
        // A byte from 0x80 on is a negative char here. Widened with its sign, 0x80 would become
        // 0xFF80, so comparing with the int catches that.
        EXPECT_EQ(static_cast<int>(buffer[0]), byte);
    }
}

TEST(EnvironmentAccess, EmptyAndMissingVariablesAreNotSet) {
    set_env_by_name("ZT_PATHS_VARIABLE", L"value");
    wchar_t* copy = get_env_copy("ZT_PATHS_VARIABLE");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(utf8(copy), "value");
    // The copy belongs to the caller, who releases it with free.
    free(copy);
    set_env_by_name("ZT_PATHS_VARIABLE", L"");
    EXPECT_EQ(get_env_copy("ZT_PATHS_VARIABLE"), nullptr);
    set_env_by_name("ZT_PATHS_VARIABLE", nullptr);
    EXPECT_EQ(get_env_copy("ZT_PATHS_VARIABLE"), nullptr);
    // With no buffer, the system returns the size needed including the terminator, which is 1 for
    // an empty variable. Zero therefore shows that the variable is really gone.
    EXPECT_EQ(GetEnvironmentVariableW(L"ZT_PATHS_VARIABLE", nullptr, 0), 0u);
    // The longest name the 40-unit name buffer takes.
    std::string name(39, 'N');
    // 39 characters and the terminator fill the 40 units. The death test below shows that one
    // character more aborts.
    set_env_by_name(name.c_str(), L"long name");
    copy = get_env_copy(name.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(utf8(copy), "long name");
    free(copy);
}

// Each case runs in a child process, so neither the abort nor the changed locale reaches the other
// tests. Exit code 3 is what abort gives in the Windows runtime, and the pattern "^$" demands that
// nothing was written to stderr.
TEST(BoundedTextDeathTest, OverflowsAndUnwidenableBytesAbortSilently) {
    struct Abort {
        const char* what;
        void (*run)();
    };
    const Abort aborts[] = {
        {"copy_wide", [] {
             wchar_t buffer[4];
             // The array is one unit larger than the capacity passed, so the abort must come from
             // the capacity check and not from damage to the stack.
             copy_wide(buffer, 3, L"abc");
         }},
        {"append_wide", [] {
             wchar_t buffer[4] = L"ab";
             append_wide(buffer, 3, L"c");
         }},
        {"append_wide without text", [] {
             wchar_t buffer[4] = L"ab";
             // There is still room for one more character, so it is the null text alone that must
             // abort.
             append_wide(buffer, 4, nullptr);
         }},
        {"append_narrow", [] {
             wchar_t buffer[4] = L"ab";
             append_narrow(buffer, 3, "c");
         }},
        {"variable name of 40 characters", [] { get_env_copy(std::string(40, 'N').c_str()); }},
        {"lone lead byte in code page 932", [] {
             if (setlocale(LC_CTYPE, ".932") == nullptr) return;  // then the test sees a normal exit
             wchar_t buffer[4] = L"";
             append_narrow(buffer, 4, "\x81");
         }},
    };
    for (const Abort& a : aborts) {
        SCOPED_TRACE(a.what);
        EXPECT_EXIT(a.run(), testing::ExitedWithCode(3), "^$");
    }
}
}  // namespace
