// The window tests' fixture: the main window, offscreen, with its WebSocket client aimed at a real chat server and
// its log lines going to a real broker; and a wait that keeps the Qt event loop (and so the main-thread queue)
// running.
#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../services/ChatFixture.h"
#include "app/MainForm.h"
#include "services/WsClient.h"
#include "services/WsShared.h"
#include "ui/ChatControl.h"

namespace testsupport {

// The texts given to rtl::ShowMessage, in order.
std::vector<std::string>& ShownMessages();

// Runs the event loop until done() holds; false when the time runs out (which bounds a failure only).
inline bool GuiWaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  return QTest::qWaitFor(done, timeoutMs);
}

class TWindowTest : public TChatTest {
 protected:
  void SetUp() override {
    TChatTest::SetUp();
    ShownMessages().clear();
    // The guid the server assigned is process-wide: each window starts as the program does, with none yet.
    services::SetWsCurGuid("");
    Form = std::make_unique<app::TForm1>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Client().Client()->SetPort(FChat->Port());
    Client().Client()->SetConnectTimeout(1000);
  }

  void TearDown() override {
    Form.reset();
    services::FreewsClient();
    TChatTest::TearDown();
  }

  static services::TwsClient& Client() { return *services::wsClient(); }

  // Presses "COnnect" and waits until the top panel shows the new guid the server assigned.
  void ConnectAndWaitForGuid() {
    const std::size_t before = FChat->Guids().size();
    QTest::mouseClick(Form->Button1, Qt::LeftButton);
    ASSERT_TRUE(GuiWaitFor([&] {
      const auto guids = FChat->Guids();
      return guids.size() > before && Form->ptop->text().toStdString() == guids.back();
    })) << "the top panel shows \""
        << Form->ptop->text().toStdString() << "\"";
  }

  // Types text into the chat's entry box and presses Enter.
  void Type(const QString& text) {
    QWidget* entry = Form->chat->EntryBox();
    entry->setFocus();
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
  }

  int Items() const { return Form->chat->ChatMessages().Count(); }

  std::unique_ptr<app::TForm1> Form;
};

}  // namespace testsupport
