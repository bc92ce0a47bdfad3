// The progress line: silent during the first second, then "\r"-updated, ended with a newline.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "progress.hpp"

namespace zepril::packer::test {
namespace {

TEST(Progress, ShowsOnlyAfterASecondAndEndsTheLine) {
    std::ostringstream out;
    {
        Progress progress(&out, 3, 3'000'000);
        StreamProgress stream(progress);
        stream.add_entry(10, 1'000'000);
        stream.add_entry(1'000'020, 0);
        stream.add_entry(1'000'030, 2'000'000);
        stream.consumed(500'000);
        EXPECT_EQ(out.str(), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        stream.consumed(1'500'030);  // two files done, half a megabyte into the third
        EXPECT_EQ(out.str(), "\rpacking: 2/3 files, 1.5/3.0 MB");
        stream.consumed(2'000'000);  // too soon after the last one
        EXPECT_EQ(out.str(), "\rpacking: 2/3 files, 1.5/3.0 MB");
        progress.finish();
    }
    EXPECT_EQ(out.str(), "\rpacking: 2/3 files, 1.5/3.0 MB\rpacking: 3/3 files, 3.0/3.0 MB\n");
}

TEST(Progress, QuickRunsShowNothing) {
    std::ostringstream out;
    {
        Progress progress(&out, 1, 10);
        progress.update(1, 10);
        progress.finish();
    }
    EXPECT_EQ(out.str(), "");
    Progress silent(nullptr, 1, 10);
    silent.update(1, 10);
    silent.finish();
}

}  // namespace
}  // namespace zepril::packer::test
