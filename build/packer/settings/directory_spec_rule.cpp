#include "directory_spec_rule.hpp"

#include <algorithm>
#include <cctype>

#include "error.hpp"
#include "name_rules.hpp"
#include "paths/placeholders.h"
#include "utf.hpp"

namespace zepril::packer {
namespace {

#define ZEPRIL_PLACEHOLDER_NAME(name, absolute, per_run, meaning) #name,
constexpr std::string_view placeholders[] = {ZEPRIL_PLACEHOLDERS(ZEPRIL_PLACEHOLDER_NAME)};
#undef ZEPRIL_PLACEHOLDER_NAME
#define ZEPRIL_PLACEHOLDER_ABSOLUTE(name, absolute, per_run, meaning) absolute,
// Expanded from the same list as the names, so index i stands for the same placeholder in both
// arrays.
constexpr bool placeholder_is_absolute[] = {ZEPRIL_PLACEHOLDERS(ZEPRIL_PLACEHOLDER_ABSOLUTE)};
#undef ZEPRIL_PLACEHOLDER_ABSOLUTE

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool is_placeholder(std::string_view name) {
    return std::any_of(std::begin(placeholders), std::end(placeholders),
                       [&](std::string_view known) { return equal_ignoring_case(name, known); });
}

bool is_absolute_placeholder(std::string_view name) {
    for (std::size_t i = 0; i < std::size(placeholders); ++i) {
        if (placeholder_is_absolute[i] && equal_ignoring_case(name, placeholders[i])) return true;
    }
    return false;
}

// The first component of `spec` whose name Windows takes for a device whatever the placeholders
// expand to: a component without placeholders, or one whose text before its first placeholder
// holds a dot (the device name is the part before the dot). Empty when there is none.
std::string reserved_fixed_component(std::string_view spec) {
    for (std::size_t start = 0; start <= spec.size();) {
        std::size_t end = spec.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = spec.size();
        const std::string_view component = spec.substr(start, end - start);
        const std::string_view fixed = component.substr(0, component.find('{'));
        std::u16string name;
        if ((fixed.size() == component.size() || fixed.find('.') != std::string_view::npos) &&
            utf8_to_utf16(fixed, name) && is_reserved_device_name(name)) {
            return std::string(component);
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string placeholder_names() {
    std::string names;
    for (std::string_view name : placeholders) {
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names;
}

void check_directory_spec(std::string_view spec, std::string_view what) {
    const std::string subject = std::string(what) + " '" + display_text(spec) + "'";
    if (spec.empty()) throw PackError(std::string(what), "must not be empty");
    for (std::size_t pos = 0; pos < spec.size(); ++pos) {
        if (spec[pos] == '}') throw PackError(subject, "has a '}' that closes no placeholder");
        if (spec[pos] != '{') continue;
        const std::size_t close = spec.find('}', pos + 1);
        if (close == std::string_view::npos) throw PackError(subject, "has a '{' that is never closed");
        const std::string_view name = spec.substr(pos + 1, close - pos - 1);
        if (name.find('{') != std::string_view::npos) throw PackError(subject, "has a '{' inside a placeholder");
        if (!is_placeholder(name)) {
            throw PackError(subject, "has an unknown placeholder '{" + display_text(name) + "}' (known: " +
                                         placeholder_names() + ")");
        }
        pos = close;
    }
    const std::string reserved = reserved_fixed_component(spec);
    if (!reserved.empty()) {
        throw PackError(subject,
                        "has '" + display_text(reserved) + "', a reserved device name on Windows, as a folder");
    }
}

bool is_relative_directory_spec(std::string_view spec) {
    // The separator after the colon is required: "C:\x" is absolute, while "C:x" depends on the
    // drive's current directory and counts as relative.
    if (spec.size() >= 3 && std::isalpha(static_cast<unsigned char>(spec[0])) && spec[1] == ':' &&
        (spec[2] == '\\' || spec[2] == '/')) {
        return false;
    }
    if (spec.substr(0, 2) == "\\\\") return false;
    // Only a placeholder at the very start can make the path absolute; one further in does not
    // matter.
    if (spec.empty() || spec[0] != '{') return true;
    const std::size_t close = spec.find('}');
    return close == std::string_view::npos ||
           !is_absolute_placeholder(spec.substr(1, close - 1));
}

}  // namespace zepril::packer
