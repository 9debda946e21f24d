/*
 * Tests the GUI side of the application object: the display list it caches from Qt's screens, and
 * the message box behind rtl::ShowMessage. The display test starts from an emptied cache, fills it
 * on the main thread, compares it field by field with Qt's own screen list, reads it from a worker
 * thread, and then checks that finalizing empties it again. The message-box test switches to the
 * real box and, at its end, puts back the handler that records texts.
 */
#include "ui/Application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "UiFixture.h"
#include "rtl/core/Dialogs.h"
#include "rtl/os/Screens.h"

namespace {

// The displays as this test reads Qt itself.
std::vector<rtl::TDisplay> ScreensAsQtReportsThem() {
  std::vector<rtl::TDisplay> displays;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Each TDisplay is built in aggregate order: primary flag, width, height, then device pixel
    // ratio as the scale.
    displays.push_back({screen == QGuiApplication::primaryScreen(), static_cast<double>(screen->geometry().width()),
                        static_cast<double>(screen->geometry().height()), screen->devicePixelRatio()});
  }
  return displays;
}

// Exact comparison of the doubles is enough here, because both sides come from the same Qt values
// with no arithmetic in between.
bool Same(const rtl::TDisplay& a, const rtl::TDisplay& b) {
  return a.Primary == b.Primary && a.Width == b.Width && a.Height == b.Height && a.Scale == b.Scale;
}

TEST(Displays, TheDisplayFactsAreWhatQtReportsAndOtherThreadsReadThemFromTheCache) {
  // With an empty source installed, the cache has nothing to fill from, which the next assertion
  // relies on.
  rtl::SetDisplaySource({});
  ASSERT_TRUE(rtl::Displays().empty());
  ui::InitializeDisplays();
  const std::vector<rtl::TDisplay> expected = ScreensAsQtReportsThem();
  const std::vector<rtl::TDisplay> cached = rtl::Displays();
  ASSERT_EQ(cached.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(Same(cached[i], expected[i])) << "display " << i;

  std::vector<rtl::TDisplay> seenElsewhere;
  // Only the count is compared afterwards: the refresh on this thread must leave the list the main
  // thread cached intact.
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

TEST(MessageBox, ShowsTextThatLooksLikeMarkupAsItStands) {
  // What a service host put in its error message reaches the box through the request's exception.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"bold", "Request to http://127.0.0.1:2002/Demo/FileService/GetServerDir failed with status 500: <b>down</b>"},
      {"link", "failed with status 404: <a href=\"http://example.invalid/\">click here</a>"},
      {"image", "failed: <img src=\"/usr/share/pixmaps/debian-logo.png\">"},
      {"entity", "a &lt; b"},
  };
  ui::InitializeApplication();  // the message box itself behind rtl::ShowMessage
  for (const auto& [name, text] : cases) {
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    bool seen = false;
    // Polls every 10 ms while rtl::ShowMessage runs the box's modal loop; accepting the box is
    // what lets ShowMessage return.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Ticks that fire before the box is up find no modal widget and wait for the next one.
      if (!box) return;
      seen = true;
      format = box->textFormat();
      shown = box->text();
      box->accept();
    });
    look.start(10);
    rtl::ShowMessage(text);
    look.stop();
    EXPECT_TRUE(seen) << name << ": no message box came up";
    // AutoText would render the tags and entities, so the box must be plain text for the shown
    // text to equal the input.
    EXPECT_EQ(format, Qt::PlainText) << name;
    EXPECT_EQ(shown.toStdString(), text) << name;
  }
  // Later tests expect messages to be recorded into ShownMessages rather than shown, so the
  // recording handler is restored here.
  rtl::SetShowMessageHandler([](const std::string& text) { testsupport::ShownMessages().push_back(text); });
}

}  // namespace
