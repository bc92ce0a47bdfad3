#pragma once
// The application manifest of a finished launcher.
#include <string>

#include "launcher_settings.hpp"

namespace zepril::packer {

// build/resources/manifest.xml.in (compiled into the packer) with its execution level set.
std::string manifest_text(ExecutionLevel level);

}  // namespace zepril::packer
