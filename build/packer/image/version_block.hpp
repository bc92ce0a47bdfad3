#pragma once
// The RT_VERSION resource (VS_VERSIONINFO) of a finished launcher.
#include <vector>

#include "launcher_settings.hpp"

namespace zepril::packer {

// Fixed file info from settings.version_numbers, one language-neutral Unicode string table
// ("000004b0") and the matching Translation value.
std::vector<unsigned char> version_block(const LauncherSettings& settings);

}  // namespace zepril::packer
