/*
 * Tests the display list that comes from a source installed with SetDisplaySource. Installing a
 * source fills the cache, RefreshDisplays asks the source again only on the main thread, and other
 * threads read the cached list. PrimaryDisplay picks the display marked primary, else the first
 * one, else a 0 x 0 display at scale 1. TearDown removes the source, so no test leaves one
 * installed for the next.
 */
#include "rtl/os/Screens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

bool Same(const rtl::TDisplay& a, const rtl::TDisplay& b) {
  // Compares field by field the four values the tests set.
  return a.Primary == b.Primary && a.Width == b.Width && a.Height == b.Height && a.Scale == b.Scale;
}

class Displays : public testing::Test {
 protected:
  void TearDown() override { rtl::SetDisplaySource({}); }
};

}  // namespace

TEST_F(Displays, WithoutAGuiThereIsNoDisplay) {
  rtl::SetDisplaySource({});
  rtl::RefreshDisplays();
  EXPECT_TRUE(rtl::Displays().empty());
  EXPECT_TRUE(Same(rtl::PrimaryDisplay(rtl::Displays()), rtl::TDisplay{false, 0, 0, 1})) << "0 x 0 at scale 1";
}

TEST_F(Displays, ThePrimaryIsTheMarkedOneElseTheFirst) {
  const rtl::TDisplay a{false, 800, 600, 1}, b{true, 1920, 1080, 1.5}, c{false, 1024, 768, 2};
  EXPECT_TRUE(Same(rtl::PrimaryDisplay({a, b, c}), b));
  EXPECT_TRUE(Same(rtl::PrimaryDisplay({c, a}), c));
}

TEST_F(Displays, TheSourceIsAskedOnTheMainThreadOnlyAndOtherThreadsReadTheCache) {
  std::atomic<int> asked{0};
  // The width changes after installation, so a list from a fresh call to the source can be told
  // apart from the cached one.
  std::atomic<double> width{1920};
  rtl::SetDisplaySource([&] {
    ++asked;
    return std::vector<rtl::TDisplay>{{true, width.load(), 1080, 1.25}};
  });
  EXPECT_EQ(asked.load(), 1) << "installing the source fills the cache";
  width = 2560;
  std::vector<rtl::TDisplay> seenByWorker;
  std::thread([&] {
    rtl::RefreshDisplays();
    seenByWorker = rtl::Displays();
  }).join();
  EXPECT_EQ(asked.load(), 1) << "another thread never calls into the GUI";
  ASSERT_EQ(seenByWorker.size(), 1u);
  // Still 1920: the worker's refresh did not ask the source, so the change to 2560 is not yet
  // seen.
  EXPECT_EQ(seenByWorker[0].Width, 1920) << "it reads what the main thread cached";

  rtl::RefreshDisplays();
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(rtl::Displays().at(0).Width, 2560);
  rtl::SetDisplaySource({});
  EXPECT_TRUE(rtl::Displays().empty()) << "removing the source leaves no display";
}
