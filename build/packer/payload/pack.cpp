#include "pack.hpp"

#include <vector>

#include "collisions.hpp"
#include "main_program.hpp"
#include "entry_stream.hpp"
#include "frame_set.hpp"
#include "error.hpp"
#include "file_tree.hpp"
#include "output_file.hpp"
#include "payload/payload_format.h"
#include "progress.hpp"

namespace zepril::packer {
namespace {

// Appends what is written to a vector owned by the caller, which must outlive the sink.
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    void write(const void* data, std::size_t size) override {
        const auto* begin = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), begin, begin + size);
    }

private:
    std::vector<unsigned char>& bytes_;
};

std::vector<Entry> checked_entries(const PackOptions& options, bool& console_main) {
    std::vector<Entry> entries = list_entries(options.app_dir, options.main_exe);
    check_case_collisions(entries);
    console_main = check_main_program(entries.front()) == Subsystem::console;
    return entries;
}

// Writes the attached data of `entries` to `out`; `subject` names the output in messages.
PackResult write_attached(const std::vector<Entry>& entries, const PackOptions& options, ByteSink& out,
                          const std::string& subject, std::vector<unsigned char>* index) {
    PackResult result;
    result.files = entries.size();
    for (const Entry& entry : entries) result.content_bytes += entry.size;
    result.stream_bytes = entry_stream_bytes(entries);
    {
        Progress progress(options.progress, result.files, result.content_bytes);
        StreamProgress stream_progress(progress);
        out.write(PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH);
        auto compress = [&](auto& frame) {
            if (options.progress) {
                frame.on_progress([&](std::uint64_t consumed) { stream_progress.consumed(consumed); });
            }
            result.content_bytes =
                write_entry_stream(entries, frame, index, options.progress ? &stream_progress : nullptr);
            result.frame_size = frame.finish();
        };
        std::vector<FrameRecord> frames = plan_frames(entries, options.frame.frame_size);
        if (frames.empty()) {
            FrameWriter frame(out, options.frame, subject);
            compress(frame);
        } else {
            result.frames = frames.size();
            FrameSetWriter frame_set(out, options.frame, std::move(frames), subject);
            compress(frame_set);
        }
        progress.finish();
    }
    std::vector<unsigned char> trailer(PAYLOAD_TRAILER_ZEROS, 0);
    const std::uint64_t length_field = payload_length_field_value(result.frame_size);
    for (std::uint64_t i = 0; i < PAYLOAD_LENGTH_FIELD; ++i) {
        trailer.push_back(static_cast<unsigned char>(length_field >> (8 * i)));
    }
    out.write(trailer.data(), trailer.size());
    return result;
}

}  // namespace

PackResult pack(const PackOptions& options) {
    bool console_main = false;
    const std::vector<Entry> entries = checked_entries(options, console_main);
    std::vector<unsigned char> index;
    OutputFile output(options.output);
    PackResult result =
        write_attached(entries, options, output, display_text(options.output.native()), options.index ? &index : nullptr);
    result.console_main = console_main;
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

PackResult pack_in_memory(const PackOptions& options, std::vector<unsigned char>& attached,
                          std::vector<unsigned char>* index) {
    attached.clear();
    MemorySink sink(attached);
    bool console_main = false;
    const std::vector<Entry> entries = checked_entries(options, console_main);
    PackResult result = write_attached(entries, options, sink, "attached data", index);
    result.console_main = console_main;
    return result;
}

}  // namespace zepril::packer
