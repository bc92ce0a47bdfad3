// Name rules: UTF-8 decoding, UTF-16 encoding, Windows component rules, case folding, message quoting.
#include <gtest/gtest.h>

#include "case_fold.hpp"
#include "error.hpp"
#include "name_rules.hpp"
#include "utf.hpp"

namespace zepril::packer::test {
namespace {

TEST(Utf8, DecodesToUtf16AndRefusesMalformedBytes) {
    const struct {
        std::string bytes;
        bool valid;
        std::u16string utf16;
    } cases[] = {
        {"plain", true, u"plain"},
        {"\xc3\xa9\xe2\x82\xac", true, u"\u00e9\u20ac"},
        {"\xf0\x9f\x98\x80", true, u"\U0001F600"},
        {"\xf4\x8f\xbf\xbf", true, u"\U0010FFFF"},
        {"\xff", false, u""},
        {"\xc3", false, u""},              // truncated
        {"\xc0\xaf", false, u""},          // overlong '/'
        {"\xe0\x80\xaf", false, u""},      // overlong
        {"\xed\xa0\x80", false, u""},      // surrogate U+D800
        {"\xf4\x90\x80\x80", false, u""},  // above U+10FFFF
        {"\x80", false, u""},              // lone continuation byte
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(utf8_to_utf16(c.bytes, out), c.valid) << display_text(c.bytes);
        if (c.valid) {
            EXPECT_EQ(out, c.utf16) << c.bytes;
        }
    }
}

TEST(Utf16, EncodesToUtf8AndRefusesUnpairedSurrogates) {
    const struct {
        std::u16string units;
        bool valid;
        std::string utf8;
    } cases[] = {
        {u"plain", true, "plain"},
        {u"\u00e9\u20ac", true, "\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600x", true, "\xf0\x9f\x98\x80x"},
        {u"\U0010FFFF", true, "\xf4\x8f\xbf\xbf"},
        {std::u16string(1, u'\xd83d'), false, ""},             // high surrogate at the end
        {std::u16string{u'\xd83d', u'x'}, false, ""},          // high surrogate, no low one
        {std::u16string(1, u'\xde00'), false, ""},             // low surrogate alone
        {std::u16string{u'\xde00', u'\xd83d'}, false, ""},     // the pair reversed
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(utf16_to_utf8(c.units, out), c.valid) << c.utf8;
        if (c.valid) {
            EXPECT_EQ(out, c.utf8);
        }
    }
}

TEST(ComponentRules, AcceptsWhatWindowsAccepts) {
    for (const std::u16string name : {u"a", u"CONSOLE", u"con_x", u"COM10", u"LPT", u"COM0.txt", u"nul-x.txt",
                                      u".hidden", u"a.b.c", u" leading", u"caf\u00e9", u"x\u00b9"}) {
        EXPECT_EQ(component_problem(name), std::nullopt) << display_text(std::string(name.begin(), name.end()));
    }
}

TEST(ComponentRules, RefusesWhatWindowsRefuses) {
    for (const std::u16string name :
         {u"a\\b",      u"a:b",           u"a*b",  u"a?b",     u"a\"b",   u"a<b",        u"a>b",  u"a|b",      u"a\x1f",
          u"\tx",       u"CON",           u"con",  u"Prn.txt", u"AUX .x", u"NUL.tar.gz", u"COM1", u"com9.log", u"LPT5",
          u"COM\u00b9", u"lpt\u00b3.txt", u"end.", u"end ",    u".",      u"..",         u""}) {
        EXPECT_NE(component_problem(name), std::nullopt) << std::string(name.begin(), name.end());
    }
}

TEST(CaseFold, EqualNamesAcrossScripts) {
    const struct {
        std::u16string a, b;
    } equal[] = {
        {u"README.txt", u"readme.TXT"},
        {u"\u00c4\u00d6\u00dc\u00de", u"\u00e4\u00f6\u00fc\u00fe"},              // Latin-1
        {u"\u00b5", u"\u03bc"},                                                  // micro sign, Greek mu
        {u"\u0100\u0139\u0178\u017f", u"\u0101\u013a\u00ff\u0073"},              // Latin Extended-A
        {u"\u0181\u01c4\u01c5\u01f1\u0241", u"\u0253\u01c6\u01c6\u01f3\u0242"},  // Latin Extended-B
        {u"\u03a3\u03c2\u0386\u03f4", u"\u03c3\u03c3\u03ac\u03b8"},              // Greek
        {u"\u0416\u0401\u0460\u04c0", u"\u0436\u0451\u0461\u04cf"},              // Cyrillic
        {u"\u0531\u0556", u"\u0561\u0586"},                                      // Armenian
        {u"\u1e00\u1e9e", u"\u1e01\u00df"},                                      // Latin Extended Additional
        {u"\u212a\u212b\u2126", u"k\u00e5\u03c9"},                               // Kelvin, Angstrom, Ohm signs
        {u"\uff21\uff3a", u"\uff41\uff5a"},                                      // fullwidth Latin
    };
    for (const auto& pair : equal) {
        EXPECT_EQ(fold_case(pair.a), fold_case(pair.b)) << "pair " << (&pair - equal);
    }
    const struct {
        std::u16string a, b;
    } different[] = {
        {u"\u00df", u"ss"},      // no multi-character folding
        {u"\u0130", u"i"},       // dotted capital I has no simple folding
        {u"\u00d7", u"\u00f7"},  // multiplication and division signs are not letters
        {u"a", u"b"},           {u"\U0001F600", u"\U0001F601"},
    };
    for (const auto& pair : different) {
        EXPECT_NE(fold_case(pair.a), fold_case(pair.b)) << "pair " << (&pair - different);
    }
    EXPECT_EQ(fold_case(u"abc_\u00e9"), u"abc_\u00e9");
}

TEST(DisplayText, EscapesControlAndInvalidBytes) {
    EXPECT_EQ(display_text("sub/caf\xc3\xa9.txt"), "sub/caf\xc3\xa9.txt");
    EXPECT_EQ(display_text("a\nb\x7f"), "a\\x0Ab\\x7F");
    EXPECT_EQ(display_text("bad\xff\xc3"), "bad\\xFF\\xC3");
}

}  // namespace
}  // namespace zepril::packer::test
