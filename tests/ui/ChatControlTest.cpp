/*
 * Tests the chat control's send path, its labels, its selection and its clearing, using a fresh
 * 300 x 400 control for each test. Sending happens through Enter or the send button, and
 * Shift+Enter only breaks the line. Each send calls the after-send handler, which is bound to a
 * TAfterSend recorder. A throwing handler must undo the send. Messages shown along the way land in
 * ShownMessages, which SetUp empties.
 */
#include "ui/ChatControl.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "UiFixture.h"

namespace {

using testsupport::ShownMessages;
using ui::TChatControl;
using ui::TChatItem;
using ui::TChatSide;

// Records the items the after-send handler is given; throws when told to.
class TAfterSend : public rtl::TObject {
  RTL_CLASS(TAfterSend, rtl::TObject, "tests")

 public:
  // Sender and text are recorded before the throw, so failed calls still appear in Texts. The "Me"
  // title is set only when the call returns normally, which makes the title proof that the handler
  // ran to its end.
  void Handle(rtl::TObject* Sender, TChatItem* AItem) {
    Senders.push_back(Sender);
    Texts.push_back(AItem->Text());
    if (Throw) throw std::runtime_error("after-send failed");
    AItem->SetTitle("Me");
  }
  std::vector<rtl::TObject*> Senders;
  std::vector<std::string> Texts;
  bool Throw = false;
};

class ChatControl : public testing::Test {
 protected:
  void SetUp() override {
    ShownMessages().clear();
    Chat = std::make_unique<TChatControl>();
    Chat->resize(300, 400);
    Chat->show();
    // Binds the handler to the fixture's AfterSend object. AfterSend is declared before Chat, so
    // it is destroyed after the control and outlives every call the control can make.
    Chat->OnAfterSendMessage = TChatControl::TAfterSendEvent(&AfterSend, &TAfterSend::Handle);
  }

  // Types the characters one key at a time, then presses Return with the given modifiers;
  // Shift+Return only breaks the line.
  void Type(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClicks(Chat->EntryBox(), text);
    QTest::keyClick(Chat->EntryBox(), Qt::Key_Return, modifiers);
  }

  TAfterSend AfterSend;
  std::unique_ptr<TChatControl> Chat;
};

TEST_F(ChatControl, EnterSendsTheTextAsTypedAsARightItemAndEmptiesTheEntryBox) {
  // The spaces around the text survive the send. Blank detection looks at the whole text, but the
  // text that is sent is not trimmed.
  Type("  two words  ");
  ASSERT_EQ(Chat->ChatMessages().Count(), 1);
  TChatItem* item = Chat->ChatMessages()[0];
  EXPECT_EQ(item->Side(), TChatSide::Right);
  EXPECT_EQ(item->Text(), "  two words  ");
  EXPECT_EQ(item->Title(), "Me") << "set by the after-send handler";
  EXPECT_EQ(AfterSend.Senders, std::vector<rtl::TObject*>{Chat.get()});
  EXPECT_TRUE(Chat->EntryBox()->toPlainText().isEmpty());
}

TEST_F(ChatControl, ShiftEnterBreaksTheLineAndTheSendButtonSends) {
  Type("first", Qt::ShiftModifier);
  EXPECT_EQ(Chat->ChatMessages().Count(), 0);
  QTest::keyClicks(Chat->EntryBox(), "second");
  QTest::mouseClick(Chat->SendButton(), Qt::LeftButton);
  ASSERT_EQ(Chat->ChatMessages().Count(), 1);
  EXPECT_EQ(Chat->ChatMessages()[0]->Text(), "first\nsecond");
}

TEST_F(ChatControl, BlankTextAddsNoItemAndCallsNoHandler) {
  // Each blank is tried through both SendFromEntry and the Return key, so neither path may add an
  // item or call the handler.
  for (const QString& blank : {QString(), QString("   "), QString("\t")}) {
    Chat->EntryBox()->setPlainText(blank);
    Chat->SendFromEntry();
    QTest::keyClick(Chat->EntryBox(), Qt::Key_Return);
  }
  EXPECT_EQ(Chat->ChatMessages().Count(), 0);
  EXPECT_TRUE(AfterSend.Texts.empty());
}

TEST_F(ChatControl, TitlesAndTextsAreAlwaysPlainText) {
  TChatItem* item = Chat->ChatMessages().Add();
  item->SetTitle("<i>Server</i>");
  item->SetText("<b>x</b> &amp; <a href='y'>z</a>");
  EXPECT_EQ(item->Side(), TChatSide::Left);
  EXPECT_EQ(item->TitleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(item->TextLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(item->Title(), "<i>Server</i>");
  EXPECT_EQ(item->Text(), "<b>x</b> &amp; <a href='y'>z</a>");
}

TEST_F(ChatControl, ClickingSelectsOneItemAtATimeAndClearRemovesEverything) {
  TChatItem* a = Chat->ChatMessages().Add();
  TChatItem* b = Chat->AddItem(TChatSide::Right);
  // Waits, up to QTest's default timeout, for both items to be shown before clicking them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->isVisible() && b->isVisible(); }));
  QTest::mouseClick(a, Qt::LeftButton);
  EXPECT_TRUE(a->Selected());
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_FALSE(a->Selected());
  EXPECT_TRUE(b->Selected());
  EXPECT_EQ(Chat->SelectedItem(), b);
  Chat->Clear();
  EXPECT_EQ(Chat->ChatMessages().Count(), 0);
  EXPECT_EQ(Chat->SelectedItem(), nullptr);
}

TEST_F(ChatControl, AFailingAfterSendHandlerTakesTheItemBackKeepsTheTextAndIsShownInAMessageBox) {
  Type("sent");
  Chat->Select(Chat->ChatMessages()[0]);
  AfterSend.Throw = true;
  // On the second pass the entry box still holds "boom" from the first pass, so the button resends
  // it without any typing.
  for (const bool button : {false, true}) {
    ShownMessages().clear();
    if (button) {
      QTest::mouseClick(Chat->SendButton(), Qt::LeftButton);
    } else {
      Type("boom");
    }
    ASSERT_EQ(ShownMessages().size(), 1u) << "button " << button;
    EXPECT_EQ(ShownMessages()[0], "after-send failed") << "button " << button;
    EXPECT_EQ(Chat->ChatMessages().Count(), 1) << "button " << button << ": only the item sent before";
    EXPECT_EQ(Chat->EntryBox()->toPlainText().toStdString(), "boom") << "button " << button;
  }
  EXPECT_EQ(Chat->SelectedItem(), Chat->ChatMessages()[0]) << "the selection stays";
  AfterSend.Throw = false;
  QTest::keyClick(Chat->EntryBox(), Qt::Key_Return);
  ASSERT_EQ(Chat->ChatMessages().Count(), 2);
  EXPECT_EQ(Chat->ChatMessages()[1]->Text(), "boom");
  EXPECT_EQ(Chat->ChatMessages()[1]->Title(), "Me");
  EXPECT_TRUE(Chat->EntryBox()->toPlainText().isEmpty());
  // Trace of the calls: "sent" succeeds; "boom" is then rejected once via Return and once via the
  // button; with Throw cleared, Return sends "boom" a third time and it succeeds. That gives four
  // calls in all.
  EXPECT_EQ(AfterSend.Texts, (std::vector<std::string>{"sent", "boom", "boom", "boom"}));
}

}  // namespace
