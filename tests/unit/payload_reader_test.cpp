// The payload reader over frames made by the test build around one entry stream, whose bytes
// are the expected output. Failures end the process with status 2 (their line on standard
// output is checked end to end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "launcher/error_reports.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"

namespace {
using ::testing::ExitedWithCode;

const size_t WINDOW = PAYLOAD_WINDOW_SIZE;
const size_t TRAILER = PAYLOAD_TRAILER_ZEROS + PAYLOAD_LENGTH_FIELD;  // behind the frame

std::string crafted(const std::string& name) { return read_file(test_build_file("crafted/" + name)); }

const std::string& expected_stream() {
    static const std::string stream = crafted("extraction_reader.stream");
    return stream;
}

PayloadReader reader;

// Opens the reader on the attached data after its magic; `cut` bytes are left off its end.
void open_reader(const std::string& attached, size_t cut = 0) {
    ASSERT_TRUE(payload_reader_open(reader));
    payload_reader_start(reader, reinterpret_cast<const unsigned char*>(attached.data()) + PAYLOAD_MAGIC_LENGTH,
                         attached.size() - PAYLOAD_MAGIC_LENGTH - cut);
}

// Damage is reported as the launcher reports it.
std::string read_bytes(size_t count) {
    std::string bytes(count, '\0');
    if (!payload_read_exact(reader, bytes.data(), count)) fail_payload_decode();
    return bytes;
}

void finish_frame() {
    if (!payload_reader_finish_frame(reader)) fail_payload_decode();
}

TEST(PayloadReader, HandsOutExactlyTheStreamWhateverTheRequests) {
    const size_t length = expected_stream().size();
    ASSERT_GT(length, 2 * WINDOW + 32768);
    struct Case {
        const char* what;
        const char* frame;
        std::vector<size_t> requests;  // the rest of the stream follows as one more request
    };
    // The first decoder call fills the whole window (the stream starts with raw blocks).
    const Case cases[] = {
        {"one request larger than the window", "reader_checked.bin", {}},
        {"2 bytes at the first call, window still empty", "reader_checked.bin", {2}},
        {"10 bytes left in the window, then 32768", "reader_checked.bin", {WINDOW - 10, 32768}},
        {"entry-sized pieces across every refill", "reader_checked.bin", {2, 8, 4, 32768, 32768, 32768, 32768, 32769, 1}},
        {"no content checksum", "reader_plain.bin", {WINDOW, WINDOW}},
        {"a first decoder call that yields nothing (skippable frame first)", "reader_skippable.bin", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string attached = crafted(c.frame);
        open_reader(attached);
        std::string got;
        for (size_t count : c.requests) got += read_bytes(count);
        got += read_bytes(length - got.size());
        EXPECT_TRUE(got == expected_stream()) << "decoded bytes differ";
        finish_frame();  // the frame ends right there
        payload_reader_close(reader);
    }
}

TEST(PayloadReader, AWindowOf2To27IsAcceptedAndALargerOneRefused) {
    const std::string accepted = crafted("reader_checked.bin"), refused = crafted("reader_window28.bin");
    EXPECT_EQ(static_cast<unsigned char>(accepted[3 + 5]), 0x88);  // window descriptor: 2^27
    ASSERT_EQ(static_cast<unsigned char>(refused[3 + 5]), 0x90);   // 2^28
    open_reader(accepted);
    EXPECT_EQ(read_bytes(16), expected_stream().substr(0, 16));
    payload_reader_close(reader);
    open_reader(refused);
    EXPECT_EXIT(read_bytes(2), ExitedWithCode(2), "");
}

TEST(PayloadReader, DamagedFramesEndTheProcess) {
    struct Case {
        const char* what;
        const char* frame;
    } const cases[] = {
        {"frame magic changed", "reader_bad_magic.bin"},
        {"first block of the reserved type", "reader_bad_block.bin"},
        {"a stored byte changed: content checksum mismatch", "reader_bad_content.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string attached = crafted(c.frame);
        open_reader(attached);
        EXPECT_EXIT(
            {
                read_bytes(expected_stream().size());
                finish_frame();
            },
            ExitedWithCode(2), "");
        payload_reader_close(reader);
    }
}

TEST(PayloadReader, ARequestPastTheFrameFailsWithoutWaiting) {
    const std::string attached = crafted("reader_checked.bin");
    // With the bytes behind the frame the decoder takes them for a further frame; without
    // them the input is used up and the window short of full.
    for (size_t cut : {size_t(0), TRAILER}) {
        SCOPED_TRACE(cut == 0 ? "bytes behind the frame" : "input ends with the frame");
        open_reader(attached, cut);
        EXPECT_EQ(read_bytes(expected_stream().size()), expected_stream());
        EXPECT_EXIT(read_bytes(2), ExitedWithCode(2), "");
        payload_reader_close(reader);
    }
}

TEST(PayloadReader, FinishingTheFrameRefusesDecodedBytesBehindTheEndMarker) {
    const std::string attached = crafted("reader_checked.bin");
    struct Case {
        const char* what;
        size_t consumed;
    } const cases[] = {
        {"bytes left in the window", expected_stream().size() - 100},
        {"window drained, decoder holds more", 2 * WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_reader(attached);
        read_bytes(c.consumed);
        EXPECT_EXIT(finish_frame(), ExitedWithCode(2), "");
        payload_reader_close(reader);
    }
}
}  // namespace
