// The progress line: drawn in place with the unit counted, ended by the last
// update; nothing when disabled; nothing for a run shorter than its delay.

#include "Progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

TEST(ProgressTest, LineInPlaceThenEnded) {
    std::ostringstream err;
    kalep_tool::Progress progress(err, true, 10, "frames");
    progress.update(3, 1, 2);
    progress.update(4, 1, 2);  // within 200 ms of the last: not drawn
    progress.update(10, 1, 2, true);
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("\r3/10 frames, ", 0), 0u) << text;
    EXPECT_NE(text.find("1 errors, 2 skipped"), std::string::npos) << text;
    EXPECT_EQ(text.find("4/10"), std::string::npos) << text;
    EXPECT_NE(text.find("\r10/10 frames, "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(ProgressTest, NothingWhenDisabledOrQuick) {
    std::ostringstream off;
    kalep_tool::Progress disabled(off, false, 10);
    disabled.update(5, 0, 0);
    disabled.update(10, 0, 0, true);
    EXPECT_EQ(off.str(), "");

    std::ostringstream quick;
    kalep_tool::Progress delayed(quick, true, 10, "files", std::chrono::milliseconds(10000));
    delayed.update(5, 0, 0);
    delayed.update(10, 0, 0, true);
    EXPECT_EQ(quick.str(), "");

    std::ostringstream slow;
    kalep_tool::Progress late(slow, true, 10, "files", std::chrono::milliseconds(300));
    late.update(1, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    late.update(5, 0, 0);
    late.update(10, 0, 0, true);
    EXPECT_EQ(slow.str().find("1/10"), std::string::npos);
    EXPECT_EQ(slow.str().rfind("\r5/10 files", 0), 0u) << slow.str();
    EXPECT_EQ(slow.str().back(), '\n');
}

}  // namespace
