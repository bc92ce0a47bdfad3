#pragma once
// The image writer: a prebuilt launcher image plus attached data, index and settings make one
// finished launcher executable; and the way back, for listing what a launcher carries.
#include <cstdint>
#include <string>
#include <vector>

#include "launcher_settings.hpp"
#include "payload_digest.hpp"

namespace zepril::packer {

// Largest attached data (plus index) the writer accepts, in bytes: 2 GiB - 16 MiB, so that the
// whole image stays below 2 GiB (see launcher_writer.cpp); more is refused with this number in
// the message.
extern const std::uint64_t max_attached_bytes;

// Throws that refusal when `bytes` (attached data plus index) is more than max_attached_bytes;
// write_launcher checks it too, callers can check a file's size before reading it.
void check_attached_size(std::uint64_t bytes);

// Throws PackError (error.hpp) with one line when the image is not an unwritten launcher image
// of this release or the data does not fit. `index` may be empty (the ordinary warm start).
// The output: the image's sections but .rsrc and .reloc unchanged, then .zpdata (attached
// data, index, build constants; read-only), .rsrc (made anew from the settings) and .reloc
// (moved), with the launcher record in .zeprec filled in (the payload's digest too) and the headers and checksum to match.
// The steps: check the image, plan the layout (launcher_plan.hpp), emit the bytes, patch the
// headers and the record.
std::vector<unsigned char> write_launcher(const std::vector<unsigned char>& image,
                                          const std::vector<unsigned char>& attached,
                                          const std::vector<unsigned char>& index,
                                          const LauncherSettings& settings);

struct LauncherContents {
    std::vector<unsigned char> attached;
    std::vector<unsigned char> index;  // empty when the launcher has none
    std::vector<unsigned char> frame_table;  // empty with one frame
    std::uint64_t frame_table_offset = 0;    // in the attached data
    std::u16string directory_spec;
    std::u16string product_name;
    std::u16string version_text;
    std::u16string fallback_directory_spec;  // empty: none
    std::u16string shared_directory_spec;    // empty: none
    PayloadDigest payload_digest{};
    std::uint32_t options = 0;    // LAUNCHER_OPTION_ bits
    std::uint64_t progress_total_bytes = 0;
    std::uint32_t progress_delay_ms = 0;
    std::string release_version;  // of the image the launcher was written from
};

// Reads back what write_launcher put in; throws PackError for anything else.
LauncherContents read_launcher(const std::vector<unsigned char>& executable, const std::string& name = "");

}  // namespace zepril::packer
