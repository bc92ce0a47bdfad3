/*
 * Decides whether Windows can hold a single path component and, if not, says why.
 * component_problem reports the first problem it finds, and the device name rule is a separate
 * function that it calls. Letter case is handled for ASCII alone, which is all the device names
 * need.
 */
#include "name_rules.hpp"

#include <cstdio>

namespace zepril::packer {
namespace {

char16_t ascii_upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
}

// The second argument must already be upper case, as only the first one is converted.
bool equals_upper(std::u16string_view text, std::u16string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_upper(text[i]) != upper[i]) return false;
    }
    return true;
}

bool is_forbidden(char16_t unit) {
    return unit < 0x20 || std::u16string_view(u"\\:*?\"<>|").find(unit) != std::u16string_view::npos;
}

}  // namespace

bool is_reserved_device_name(std::u16string_view component) {
    // The part before the first dot decides, without its trailing blanks: "nul.tar.gz" and "con
    // .txt" are both reserved, while "console" is not.
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    if (base.size() == 3) {
        for (auto name : {u"CON", u"PRN", u"AUX", u"NUL"}) {
            if (equals_upper(base, name)) return true;
        }
        return false;
    }
    if (base.size() == 4 && (equals_upper(base.substr(0, 3), u"COM") || equals_upper(base.substr(0, 3), u"LPT"))) {
        const char16_t digit = base[3];
        // The superscript digits one, two and three (U+00B9, U+00B2, U+00B3) count as port digits
        // on Windows as well. "COM1" is reserved, "COM0" is not.
        return (digit >= u'1' && digit <= u'9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
    }
    return false;
}

std::optional<std::string> component_problem(std::u16string_view component) {
    // Must come first, since back() below needs at least one unit.
    if (component.empty()) return "empty name";
    for (char16_t unit : component) {
        if (is_forbidden(unit)) {
            char text[64];
            if (unit < 0x20) {
                std::snprintf(text, sizeof text, "name holds control character U+%04X", unsigned{unit});
            } else {
                // The forbidden characters that reach this line are all ASCII, so the cast to char
                // loses nothing.
                std::snprintf(text, sizeof text, "name holds '%c', which Windows forbids", char(unit));
            }
            return std::string(text);
        }
    }
    // Tested before the endings, so "nul." is reported as a device name and not for its dot.
    if (is_reserved_device_name(component)) return "name is a reserved device name on Windows";
    // Windows drops trailing dots and blanks from a name, so the file would end up under a
    // different one.
    if (component.back() == u'.') return "name ends with a dot";
    if (component.back() == u' ') return "name ends with a blank";
    return std::nullopt;
}

}  // namespace zepril::packer
