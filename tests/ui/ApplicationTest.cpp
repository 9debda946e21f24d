#include "ui/Application.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <thread>
#include <vector>

#include "rtl/os/Screens.h"

namespace {

// The displays as this test reads Qt itself.
std::vector<rtl::TDisplay> ScreensAsQtReportsThem() {
  std::vector<rtl::TDisplay> displays;
  for (const QScreen* screen : QGuiApplication::screens()) {
    displays.push_back({screen == QGuiApplication::primaryScreen(), static_cast<double>(screen->geometry().width()),
                        static_cast<double>(screen->geometry().height()), screen->devicePixelRatio()});
  }
  return displays;
}

bool Same(const rtl::TDisplay& a, const rtl::TDisplay& b) {
  return a.Primary == b.Primary && a.Width == b.Width && a.Height == b.Height && a.Scale == b.Scale;
}

TEST(Displays, TheDisplayFactsAreWhatQtReportsAndOtherThreadsReadThemFromTheCache) {
  rtl::SetDisplaySource({});
  ASSERT_TRUE(rtl::Displays().empty());
  ui::InitializeDisplays();
  const std::vector<rtl::TDisplay> expected = ScreensAsQtReportsThem();
  const std::vector<rtl::TDisplay> cached = rtl::Displays();
  ASSERT_EQ(cached.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(Same(cached[i], expected[i])) << "display " << i;

  std::vector<rtl::TDisplay> seenElsewhere;
  std::thread([&] {
    rtl::RefreshDisplays();  // off the main thread: asks nobody
    seenElsewhere = rtl::Displays();
  }).join();
  ASSERT_EQ(seenElsewhere.size(), expected.size());

  const rtl::TDisplay primary = rtl::PrimaryDisplay(cached);
  if (expected.empty()) {
    EXPECT_TRUE(Same(primary, rtl::TDisplay{})) << "no screen: the no-display result, 0 x 0 at scale 1";
  } else {
    EXPECT_TRUE(primary.Primary) << "Qt always marks one screen primary";
    EXPECT_GT(primary.Width, 0);
    EXPECT_GT(primary.Height, 0);
  }

  ui::FinalizeDisplays();
  EXPECT_TRUE(rtl::Displays().empty());
  EXPECT_TRUE(Same(rtl::PrimaryDisplay(rtl::Displays()), rtl::TDisplay{}));
}

}  // namespace
