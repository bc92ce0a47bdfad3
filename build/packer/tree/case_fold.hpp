#pragma once
// Simple case folding, to compare names as the Windows file system does (letter case ignored).
#include <string>
#include <string_view>

namespace zepril::packer {

char32_t fold_case(char32_t cp);
std::u16string fold_case(std::u16string_view name);

}  // namespace zepril::packer
