/*
 * Writes an application tree to the output as the payload magic, one compressed frame of the entry
 * stream and a trailer with the length field. Bytes flow from write_entry_stream through
 * FrameWriter into the output file, while the index, if asked for, gathers in memory. Nothing is
 * committed until the whole payload has been written.
 */
#include "pack.hpp"

#include <vector>

#include "collisions.hpp"
#include "entry_stream.hpp"
#include "error.hpp"
#include "file_tree.hpp"
#include "output_file.hpp"
#include "payload/payload_format.h"
#include "progress.hpp"

namespace zepril::packer {

PackResult pack(const PackOptions& options) {
    const std::vector<Entry> entries = list_entries(options.app_dir, options.main_exe);
    check_case_collisions(entries);

    PackResult result;
    result.files = entries.size();
    // This sum of the listed sizes gives the progress its total; the count of bytes really written
    // replaces it below.
    for (const Entry& entry : entries) result.content_bytes += entry.size;

    std::vector<unsigned char> index;
    OutputFile output(options.output);
    {
        Progress progress(options.progress, result.files, result.content_bytes);
        StreamProgress stream_progress(progress);
        output.write(PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH);
        FrameWriter frame(output, options.frame, display_text(options.output.native()));
        if (options.progress) frame.on_progress([&](std::uint64_t consumed) { stream_progress.consumed(consumed); });
        result.content_bytes = write_entry_stream(entries, frame, options.index ? &index : nullptr,
                                                  options.progress ? &stream_progress : nullptr);
        // The frame must be finished before the trailer: this writes its last bytes and yields the
        // size the length field is made from.
        result.frame_size = frame.finish();
        progress.finish();
    }
    std::vector<unsigned char> trailer(PAYLOAD_TRAILER_ZEROS, 0);
    const std::uint64_t length_field = payload_length_field_value(result.frame_size);
    // Lowest byte first: 0x0102 is stored as 02 01, then zeros.
    for (std::uint64_t i = 0; i < PAYLOAD_LENGTH_FIELD; ++i) {
        trailer.push_back(static_cast<unsigned char>(length_field >> (8 * i)));
    }
    output.write(trailer.data(), trailer.size());
    output.close();

    if (options.index) {
        OutputFile index_file(*options.index);
        index_file.write(index.data(), index.size());
        index_file.commit();
        // The index is committed first and withdrawn if the output's commit throws, so that it
        // isn't left behind alone.
        try {
            output.commit();
        } catch (...) {
            index_file.withdraw();
            throw;
        }
    } else {
        output.commit();
    }
    return result;
}

}  // namespace zepril::packer
