#pragma once
// Packing an application tree into the launcher's attached data.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame_writer.hpp"
#include "host_path.hpp"

namespace zepril::packer {

struct PackOptions {
    ArgumentPath app_dir;
    std::string main_exe;  // relative to app_dir, '/' or '\' separated
    ArgumentPath output;
    std::optional<ArgumentPath> index;  // also write the entry index here
    FrameSettings frame;
    std::ostream* progress = nullptr;  // progress display; none when null
};

struct PackResult {
    std::size_t files = 0;
    std::uint64_t content_bytes = 0;
    std::uint64_t stream_bytes = 0;  // the entry stream's, decoded
    std::uint64_t frame_size = 0;  // the output is PAYLOAD_FRAME_OVERHEAD + frame_size bytes
    std::size_t frames = 1;        // with several, frame_size includes the frame table
    bool console_main = false;     // the main executable is a console program (else GUI)
};

// Checks the whole tree, then writes the output (the attached data of payload/payload_format.h)
// and, if asked, the index (the entry headers and the end marker, uncompressed). Throws
// PackError; on failure neither file is left behind.
PackResult pack(const PackOptions& options);

// The same checks and bytes, kept in memory (`options.output` and `options.index` unused): the
// attached data, and the index when `index` is not null.
PackResult pack_in_memory(const PackOptions& options, std::vector<unsigned char>& attached,
                          std::vector<unsigned char>* index);

}  // namespace zepril::packer
