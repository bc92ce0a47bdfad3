// The work queue's lanes and the file workers, with this test as the lanes' decoders: a lane is
// granted no more than its ring while the check of its entry waits (a warm start decodes no
// faster than the checks take its pieces), and the entries of several lanes, each of many
// pieces, are written side by side by the one pool of workers, every file whole.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "payload/file_checksum.h"
#include "payload/payload_format.h"
#include "payload/unpack_failure.h"
#include "payload/work_queue.h"
#include "payload/work_queue_state.h"

namespace {
std::string random_bytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// One entry handed over as a decoder hands it: posted, then its contents piece by piece into
// the space granted; the directory steps find their folders there.
struct Feed {
    WorkLane* lane;
    int entry_number;
    std::wstring path;
    std::string bytes;
    volatile LONG64 committed = 0;
};

DWORD WINAPI feed_entry(void* parameter) {
    Feed& feed = *static_cast<Feed*>(parameter);
    const uint64_t size = feed.bytes.size();
    const uint32_t checksum =
        stored_checksum(crc32_of_bytes(0, reinterpret_cast<const unsigned char*>(feed.bytes.data()), size));
    while (post_file_job(*feed.lane, feed.entry_number, feed.path.c_str(), size, checksum, false) ==
           WORK_DIRECTORY_DUE) {
    }
    uint64_t remaining = size;
    RingSpace space;
    WorkReply reply = request_ring_space(*feed.lane, remaining, &space);
    for (;;) {
        if (reply == WORK_DIRECTORY_DUE) {
            reply = request_ring_space(*feed.lane, remaining, &space);
        } else if (reply == WORK_RING_SPACE) {
            memcpy(space.bytes, feed.bytes.data() + (size - remaining), space.length);
            remaining -= space.length;
            InterlockedExchangeAdd64(&feed.committed, static_cast<LONG64>(space.length));
            reply = commit_ring_space(*feed.lane, space.length, remaining, &space);
        } else {
            break;
        }
    }
    while (finish_lane(*feed.lane) == WORK_DIRECTORY_DUE) {
    }
    return 0;
}

class WorkQueue : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_tree("work_queue");
        remove_tree(folder_);
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(start_file_work());
    }
    void TearDown() override {
        settle_file_work();
        remove_tree(folder_);
    }
    std::wstring folder_;
};

TEST_F(WorkQueue, ALaneIsGrantedNoMoreThanItsRingWhileTheCheckOfItsEntryWaits) {
    ASSERT_TRUE(open_work_lanes(1));
    Feed feed{&work_lane(0), 0, folder_ + L"\\held.bin", random_bytes(8u << 20, 7)};
    write_file(feed.path, "older contents");
    HANDLE held = CreateFileW(feed.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE decoder = CreateThread(nullptr, 0, feed_entry, &feed, 0, nullptr);
    ASSERT_NE(decoder, nullptr);
    Sleep(500);  // the check waits for the file (up to IN_USE_WAIT_MS)
    EXPECT_EQ(WaitForSingleObject(decoder, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the decoder did not wait";
    EXPECT_GT(feed.committed, 0);
    EXPECT_LE(feed.committed, static_cast<LONG64>(CONTENT_RING_SIZE));
    CloseHandle(held);
    ASSERT_EQ(WaitForSingleObject(decoder, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(decoder);
    EXPECT_EQ(first_failed_entry(), INT32_MAX);
    EXPECT_TRUE(read_file(feed.path) == feed.bytes) << "the file is not the entry's bytes";
}

TEST_F(WorkQueue, TheEntriesOfSeveralLanesAreWrittenSideBySideEachFileWhole) {
    const int lanes = 3;
    ASSERT_TRUE(open_work_lanes(lanes));
    std::vector<Feed> feeds;
    feeds.reserve(lanes);
    for (int i = 0; i < lanes; ++i) {
        // Several times a ring each, so that pieces of all three are in flight at once.
        feeds.push_back(Feed{&work_lane(i), i, folder_ + L"\\" + std::to_wstring(i) + L".bin",
                             random_bytes((5u << 20) + 12345u * i, 11 + i)});
    }
    HANDLE decoders[lanes];
    for (int i = 0; i < lanes; ++i) {
        decoders[i] = CreateThread(nullptr, 0, feed_entry, &feeds[i], 0, nullptr);
        ASSERT_NE(decoders[i], nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(lanes, decoders, TRUE, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE decoder : decoders) CloseHandle(decoder);
    EXPECT_EQ(first_failed_entry(), INT32_MAX);
    for (const Feed& feed : feeds) EXPECT_TRUE(read_file(feed.path) == feed.bytes) << utf8(feed.path);
}
}  // namespace
