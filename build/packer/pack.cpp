#include "pack.hpp"

#include <vector>

#include "collisions.hpp"
#include "entry_stream.hpp"
#include "error.hpp"
#include "file_tree.hpp"
#include "output_file.hpp"
#include "progress.hpp"

namespace zepril::packer {
namespace {

constexpr char payload_magic[3] = {'Q', 'V', 'Z'};

}  // namespace

PackResult pack(const PackOptions& options) {
    const std::vector<Entry> entries = list_entries(options.app_dir, options.main_exe);
    check_case_collisions(entries);

    PackResult result;
    result.files = entries.size();
    for (const Entry& entry : entries) result.content_bytes += entry.size;

    std::vector<unsigned char> index;
    OutputFile output(options.output);
    {
        Progress progress(options.progress, result.files, result.content_bytes);
        StreamProgress stream_progress(progress);
        output.write(payload_magic, sizeof payload_magic);
        FrameWriter frame(output, options.frame, display_text(options.output.native()));
        if (options.progress) frame.on_progress([&](std::uint64_t consumed) { stream_progress.consumed(consumed); });
        result.content_bytes = write_entry_stream(entries, frame, options.index ? &index : nullptr,
                                                  options.progress ? &stream_progress : nullptr);
        result.frame_size = frame.finish();
        progress.finish();
    }
    std::vector<unsigned char> trailer(4, 0);
    for (int i = 0; i < 8; ++i) trailer.push_back(static_cast<unsigned char>((7 + result.frame_size) >> (8 * i)));
    output.write(trailer.data(), trailer.size());
    output.close();

    if (options.index) {
        OutputFile index_file(*options.index);
        index_file.write(index.data(), index.size());
        index_file.commit();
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
