/*
 * Drives the main window through TWindowTest, which supplies a real chat server (FChat), a broker
 * that receives the log lines, and ShownMessages for message boxes. The design tests compare each
 * control's parent, caption, scaled geometry, focus chain, fonts and sampled colours with the
 * kDesign table and literal values. The chat tests press buttons and type with QTest, then wait
 * with GuiWaitFor, which keeps the event loop running, for items, server frames or broker lines.
 * The xData tests point ServiceHostUri at a TServiceHostPeer and inspect the requests it recorded.
 * Several tests loop over cases on one window, so each case starts from the state the one before
 * it left.
 */
#include "app/MainForm.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <filesystem>
#include <stdexcept>

#include "../common/TestSupport.h"
#include "AppFixture.h"
#include "peers/servicehost/ServiceHostPeer.h"
#include "rtl/core/SysUtils.h"
#include "ui/ChatControl.h"
#include "ui/Screen.h"

namespace {

using peers::TChatMisbehaviour;
using testsupport::GuiWaitFor;
using testsupport::ShownMessages;
using testsupport::TWindowTest;

class MainWindow : public TWindowTest {};

// ---- the design
// ------------------------------------------------------------------------------------------------------

enum class TAlign { None, Top, Left };

// One control of the designed window; Parent and Name are object names that findChild and
// parentWidget() must match.
struct TControlDesign {
  const char* Name;
  const char* Parent;
  const char* Caption;
  QRect Design;  // left, top, width, height at 288 pixels per inch
  TAlign Align;
  // Compared only among controls with the same Parent; the focus chain check sorts siblings by it.
  int TabOrder;  // within the parent
};

// Aligned controls take their rectangle from the form rather than from Design, so only their
// height (Top) or width (Left) comes from it here.
const TControlDesign kDesign[] = {
    {"ptop", "Form1", "ptop", {10, 10, 1886, 123}, TAlign::Top, 3},
    {"chat", "Form1", nullptr, {10, 153, 750, 1174}, TAlign::Left, 2},
    {"GroupBox1", "Form1", "Web Socket", {898, 152, 555, 316}, TAlign::None, 0},
    {"Button1", "GroupBox1", "COnnect", {66, 215, 226, 75}, TAlign::None, 0},
    {"Button2", "GroupBox1", "DisCOnnect", {258, 120, 226, 76}, TAlign::None, 1},
    {"GroupBox2", "Form1", "xData", {898, 576, 555, 316}, TAlign::None, 1},
    {"Button3", "GroupBox2", "Connect", {168, 120, 226, 76}, TAlign::None, 0},
};

// Only labels, buttons and group boxes have a caption to compare; any other widget whose design
// row gives a caption throws, which fails the test.
std::string Caption(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
  if (auto* box = qobject_cast<QGroupBox*>(widget)) return box->title().toStdString();
  throw std::logic_error("no caption");
}

TEST_F(MainWindow, CaptionsScaledGeometryTabOrderAndFontsFollowTheDesign) {
  const int ppi = Form->PixelsPerInch();
  const auto s = [&](int v) { return ui::Scaled(v, ppi); };
  EXPECT_EQ(Form->windowTitle().toStdString(), "Form1");
  EXPECT_EQ(Form->size(), QSize(s(1906), s(1337))) << "the client area";
  const int m = s(10);
  for (const TControlDesign& c : kDesign) {
    auto* widget = Form->findChild<QWidget*>(c.Name);
    ASSERT_NE(widget, nullptr) << c.Name;
    EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.Parent) << c.Name;
    if (c.Caption) {
      EXPECT_EQ(Caption(widget), c.Caption) << c.Name;
    }
    // Unaligned controls keep their design rectangle, with each of its four numbers scaled on its
    // own.
    QRect expected(s(c.Design.left()), s(c.Design.top()), s(c.Design.width()), s(c.Design.height()));
    // Top alignment spans the form's width inside a margin m on each side and keeps the designed
    // height.
    if (c.Align == TAlign::Top) expected = QRect(m, m, Form->width() - 2 * m, s(c.Design.height()));
    if (c.Align == TAlign::Left) {
      // Left alignment starts below the top panel and a gap of two margins. If s(v) gives v back,
      // top is 10+123+10+10 = 153 and the height is 1337-153-10 = 1174, which are the design's own
      // numbers for chat.
      const int top = m + s(123) + m + m;
      expected = QRect(m, top, s(c.Design.width()), Form->height() - top - m);
    }
    EXPECT_EQ(widget->geometry(), expected) << c.Name;
  }

  // The focus chain is the design's tab order, parents first: sort each parent's children by their tab order.
  std::vector<std::string> expectedChain;
  // Walks kDesign depth-first from Form1. Form1's children in tab order are GroupBox1, GroupBox2,
  // chat and ptop, so the chain comes out as Button1, Button2, Button3, chatEntry; the group boxes
  // and ptop add only their children.
  const std::function<void(const std::string&)> expand = [&](const std::string& parent) {
    std::vector<const TControlDesign*> children;
    for (const TControlDesign& c : kDesign)
      if (c.Parent == parent) children.push_back(&c);
    std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->TabOrder < b->TabOrder; });
    for (const TControlDesign* c : children) {
      if (std::string(c->Name).rfind("Button", 0) == 0) expectedChain.push_back(c->Name);
      if (std::string(c->Name) == "chat") expectedChain.push_back("chatEntry");
      expand(c->Name);
    }
  };
  expand("Form1");
  std::vector<std::string> chain;
  QWidget* w = Form->Button1;
  while (chain.size() < expectedChain.size()) {
    // Only widgets that take Tab focus and are visible count, so labels and group boxes in Qt's
    // focus chain are passed over. The walk starts at Button1 and stops once it has as many names
    // as expected.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(Form.get())) chain.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(chain, expectedChain);
  EXPECT_EQ(Form->ptop->focusPolicy(), Qt::NoFocus) << "the top panel takes no focus";

  struct TFontCase {
    const char* Name;
    QFont Font;
    int Height;
    bool Bold;
  };
  // Heights are in design pixels and are scaled before being compared with pixelSize.
  const TFontCase fonts[] = {
      {"form", Form->font(), 36, false},
      {"top panel", Form->ptop->font(), 64, true},
      {"item title", Form->chat->Settings().TitleFont, 67, false},
      {"time stamp", Form->chat->Settings().TimeStampFont, 67, false},
  };
  for (const TFontCase& f : fonts) {
    EXPECT_EQ(f.Font.family().toStdString(), "DejaVu Sans") << f.Name;
    EXPECT_EQ(f.Font.pixelSize(), s(f.Height)) << f.Name;
    EXPECT_EQ(f.Font.bold(), f.Bold) << f.Name;
  }
  EXPECT_EQ(Form->chat->Settings().Spacing, s(30));
  EXPECT_EQ(Form->chat->EntryBox()->minimumHeight(), s(60));
  EXPECT_EQ(Form->chat->EntryBox()->maximumHeight(), s(180));
}

QColor PixelOf(QWidget* widget, QPoint at) {
  return widget->grab().toImage().pixelColor(at);
}

TEST_F(MainWindow, ColoursOfTheFormAndOfBothSidesItemsSelectedOrNot) {
  ui::TChatItem* right = Form->chat->AddItem(ui::TChatSide::Right);
  right->SetTitle("Me");
  right->SetText("mine");
  ui::TChatItem* left = Form->chat->ChatMessages().Add();
  left->SetTitle("Server");
  left->SetText("theirs");
  ASSERT_TRUE(GuiWaitFor([&] { return right->isVisible() && left->isVisible(); }));
  // Samples two pixels in from the left edge at mid height, where the item's fill shows and no
  // text lies.
  const auto fill = [](ui::TChatItem* item) { return PixelOf(item, QPoint(2, item->height() / 2)); };
  const auto text = [](QLabel* label) { return label->palette().color(QPalette::WindowText); };

  struct TColourCase {
    const char* Name;
    std::function<QColor()> Actual;
    QColor Expected;
  };
  // The lambdas run in this order in the loop below, and some change the selection. The
  // selected-text case relies on right still being selected, and the click on left both moves the
  // selection away from right and makes left the selected item for the last case.
  const std::vector<TColourCase> colours = {
      {"form face (the style's button face)",
       [&] { return PixelOf(Form.get(), QPoint(Form->Scaled(1700), Form->Scaled(1200))); }, QColor("#202020")},
      {"chat outline", [&] { return PixelOf(Form->chat, QPoint(0, 10)); }, QColor("#F3F3F3")},
      {"right item", [&] { return fill(right); }, QColor("#1E90FF")},
      {"left item", [&] { return fill(left); }, QColor("#D3D3D3")},
      {"right item title", [&] { return text(right->TitleLabel()); }, QColor(Qt::white)},
      {"right item text", [&] { return text(right->TextLabel()); }, QColor(Qt::white)},
      {"left item title", [&] { return text(left->TitleLabel()); }, QColor(Qt::black)},
      {"selected right item",
       [&] {
         Form->chat->Select(right);
         return fill(right);
       },
       QColor("#1772C6")},
      {"selected right item text", [&] { return text(right->TextLabel()); }, QColor(Qt::white)},
      {"right item once another is selected",
       [&] {
         QTest::mouseClick(left, Qt::LeftButton);
         return fill(right);
       },
       QColor("#1E90FF")},
      {"selected left item", [&] { return fill(left); }, QColor("#A0A0A0")},
  };
  // Colours are compared by name, so two equal colours held in different forms still match.
  for (const TColourCase& c : colours)
    EXPECT_EQ(c.Actual().name().toStdString(), c.Expected.name().toStdString()) << c.Name;
}

// ---- chatting
// --------------------------------------------------------------------------------------------------------

TEST_F(MainWindow, ConnectShowsTheGuidAndLogsTheConnectionAtTheBroker) {
  // Before any guid arrives, the top panel still shows its design caption.
  EXPECT_EQ(Form->ptop->text().toStdString(), "ptop");
  EXPECT_EQ(Items(), 0) << "the panel starts empty";
  ConnectAndWaitForGuid();
  EXPECT_TRUE(WaitForBroker("ClientBeforeConnect"));
  EXPECT_TRUE(WaitForBrokerPrefix("ClientConnect = {"));
  EXPECT_TRUE(WaitForBroker("Got back guid = " + FChat->Guids().back()));
  EXPECT_TRUE(WaitForBroker("ClientEvent"));
  // Connecting must not put a guid, or anything else, into the chat panel.
  EXPECT_EQ(Items(), 0) << "a guid changes only the top panel";
}

TEST_F(MainWindow, SentTextBecomesARightItemMeAndAnMktextAtTheServerAndItsEchoALeftItemServer) {
  ConnectAndWaitForGuid();
  Type("hello <i>there</i>");
  ASSERT_GE(Items(), 1);
  ui::TChatItem* mine = Form->chat->ChatMessages()[0];
  EXPECT_EQ(mine->Side(), ui::TChatSide::Right);
  EXPECT_EQ(mine->Title(), "Me");
  EXPECT_EQ(mine->Text(), "hello <i>there</i>");
  EXPECT_TRUE(Form->chat->EntryBox()->toPlainText().isEmpty()) << "the entry box is emptied";
  // The text reaches the server unchanged, markup included, and tagged with the guid the server
  // gave this client.
  ASSERT_TRUE(WaitForFrames("mktext", 1));
  EXPECT_EQ(FramesOfKind("mktext")[0].DataString, "hello <i>there</i>");
  EXPECT_EQ(FramesOfKind("mktext")[0].Guid, FChat->Guids().back());
  ASSERT_TRUE(GuiWaitFor([&] { return Items() == 2; }));
  ui::TChatItem* echo = Form->chat->ChatMessages()[1];
  EXPECT_EQ(echo->Side(), ui::TChatSide::Left);
  EXPECT_EQ(echo->Title(), "Server");
  EXPECT_EQ(echo->Text(), "hello <i>there</i>");
}

TEST_F(MainWindow, ServerTextIsShownAsPlainTextWhateverItsKind) {
  ConnectAndWaitForGuid();
  struct TCase {
    const char* Kind;
    const char* DataString;
  };
  // Markup, an entity, an empty string and a line break, each under a different kind. The panel
  // starts empty and each SendToAll adds one item, so item i belongs to case i.
  const TCase cases[] = {{"mktext", "<b>x</b>"}, {"mkinit", "&amp; <br>"}, {"mkother", ""}, {"mktext", "line\nbreak"}};
  for (const TCase& c : cases) FChat->SendToAll(c.Kind, c.DataString);
  ASSERT_TRUE(GuiWaitFor([&] { return Items() == 4; }));
  for (int i = 0; i < 4; ++i) {
    ui::TChatItem* item = Form->chat->ChatMessages()[i];
    EXPECT_EQ(item->Side(), ui::TChatSide::Left) << cases[i].Kind;
    EXPECT_EQ(item->Title(), "Server") << cases[i].Kind;
    EXPECT_EQ(item->Text(), cases[i].DataString) << cases[i].Kind;
    // Plain text format means the markup in these cases is shown as written, not rendered.
    EXPECT_EQ(item->TextLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(item->TitleLabel()->textFormat(), Qt::PlainText);
  }
}

TEST_F(MainWindow, BlankEntryAddsNothingAndSendsNothing) {
  ConnectAndWaitForGuid();
  Type("   ");
  Type("");
  QTest::mouseClick(Form->chat->SendButton(), Qt::LeftButton);
  // The condition never holds, so this just runs the event loop for 200 ms, giving a wrongly added
  // item or sent frame time to show up.
  GuiWaitFor([] { return false; }, 200);
  EXPECT_EQ(Items(), 0);
  EXPECT_TRUE(FramesOfKind("mktext").empty());
}

TEST_F(MainWindow, TextSentWithoutAConnectionAddsNoItemStaysInTheEntryBoxAndIsShownInAMessageBox) {
  struct TCase {
    const char* Name;
    // Each case after the first starts from the window the previous case left connected.
    std::function<void()> Disconnect;  // from a connected window, except the first
    bool ServerStopped;
  };
  const std::vector<TCase> cases = {
      {"never connected", [] {}, false},
      {"after DisCOnnect", [&] { QTest::mouseClick(Form->Button2, Qt::LeftButton); }, false},
      {"after the server closed the connection", [&] { FChat->CloseAll(); }, false},
      {"after the server stopped", [&] { FChat->Stop(); }, true},
  };
  // The exact text the message box must show, built from the port the chat server listens on.
  const std::string notSent =
      "The text was not sent: the chat is not connected to ws://127.0.0.1:" + std::to_string(FChat->Port());
  for (const TCase& c : cases) {
    c.Disconnect();
    // The client must be inactive before typing, so the send below is the unconnected case each
    // time.
    ASSERT_TRUE(GuiWaitFor([] { return !Client().Client()->Active(); })) << c.Name;
    const int items = Items();
    const std::size_t frames = FramesOfKind("mktext").size();
    ShownMessages().clear();
    Type("nobody hears this");
    EXPECT_EQ(Items(), items) << c.Name << ": no item says it was sent";
    EXPECT_EQ(Form->chat->EntryBox()->toPlainText().toStdString(), "nobody hears this") << c.Name;
    EXPECT_EQ(ShownMessages(), std::vector<std::string>{notSent}) << c.Name;

    // Connected again, Enter sends the text that waited.
    if (c.ServerStopped) FChat->Start();
    // The stopped server is started again first; the reconnect then gets a new guid.
    ConnectAndWaitForGuid();
    // The text is still in the entry box, so Enter alone sends it.
    QTest::keyClick(Form->chat->EntryBox(), Qt::Key_Return);
    ASSERT_TRUE(GuiWaitFor([&] { return Items() == items + 2; })) << c.Name;
    EXPECT_EQ(Form->chat->ChatMessages()[items]->Title(), "Me") << c.Name;
    EXPECT_EQ(Form->chat->ChatMessages()[items + 1]->Title(), "Server") << c.Name;
    EXPECT_EQ(Form->chat->ChatMessages()[items + 1]->Text(), "nobody hears this") << c.Name;
    EXPECT_TRUE(Form->chat->EntryBox()->toPlainText().isEmpty()) << c.Name;
    EXPECT_EQ(FramesOfKind("mktext").size(), frames + 1) << c.Name << ": the one frame sent once connected";
    // Messages were cleared before typing, so the only one is the not-sent notice; the later send
    // showed none.
    EXPECT_EQ(ShownMessages().size(), 1u) << c.Name;
  }
}

TEST_F(MainWindow, DisconnectAndReconnectAnnounceTheOldGuid) {
  ConnectAndWaitForGuid();
  const std::string first = FChat->Guids().back();
  QTest::mouseClick(Form->Button2, Qt::LeftButton);
  EXPECT_FALSE(Client().Client()->Active());
  // A second DisCOnnect while inactive must leave the panel's guid as it is.
  QTest::mouseClick(Form->Button2, Qt::LeftButton);
  EXPECT_EQ(Form->ptop->text().toStdString(), first) << "the panel keeps the guid";
  ConnectAndWaitForGuid();
  ASSERT_EQ(FramesOfKind("mkinit").size(), 2u);
  // The second mkinit, sent on reconnecting, carries the guid from the first connection.
  EXPECT_EQ(FramesOfKind("mkinit")[1].Guid, first);
  EXPECT_NE(Form->ptop->text().toStdString(), first);
}

TEST_F(MainWindow, EveryMisbehaviourOfTheServerLeavesTheWindowAliveWithItsLogLines) {
  struct TCase {
    const char* Name;
    TChatMisbehaviour Misbehaviour;
    std::string LogLine;  // a prefix
  };
  const std::vector<TCase> cases = {
      {"refuse", TChatMisbehaviour::Refuse, "ClientException = "},
      {"stall", TChatMisbehaviour::StallHandshake, "ClientException = "},
      {"close", TChatMisbehaviour::Close, "DoEvent = 1"},
      {"garbage frame", TChatMisbehaviour::GarbageFrame, "Unreadable message = this is not a message"},
      {"oversize frame", TChatMisbehaviour::OversizeFrame, "ClientError = "},
      {"binary frame", TChatMisbehaviour::BinaryFrame, "ClientError = A binary frame of 4 bytes was ignored"},
      {"empty guid", TChatMisbehaviour::EmptyGuid, "Got back guid = "},
      {"second guid", TChatMisbehaviour::SecondGuid, "Got back guid = "},
      {"guid with CR and LF", TChatMisbehaviour::GuidWithCrLf, "Got back guid = "},
  };
  for (const TCase& c : cases) {
    FChat->SetMisbehaviour(c.Misbehaviour);
    // Clearing the broker means the prefix wait below matches only lines logged for this case.
    FBroker->Clear();
    QTest::mouseClick(Form->Button1, Qt::LeftButton);
    EXPECT_TRUE(WaitForBrokerPrefix(c.LogLine)) << c.Name;
    // An extra 100 ms of event loop lets late effects of the misbehaviour arrive before the panel
    // is checked.
    GuiWaitFor([] { return false; }, 100);
    if (c.Misbehaviour == TChatMisbehaviour::EmptyGuid) {
      EXPECT_EQ(Form->ptop->text().toStdString(), "") << c.Name;
    }
    // With a second guid, or one carrying CR and LF, the panel must show the last guid the server
    // recorded.
    if (c.Misbehaviour == TChatMisbehaviour::SecondGuid || c.Misbehaviour == TChatMisbehaviour::GuidWithCrLf) {
      EXPECT_EQ(Form->ptop->text().toStdString(), FChat->Guids().back()) << c.Name;
    }
    QTest::mouseClick(Form->Button2, Qt::LeftButton);
    EXPECT_TRUE(Form->isVisible()) << c.Name;
    EXPECT_TRUE(ShownMessages().empty()) << c.Name << ": WebSocket failures never reach the user";
  }
  // After all the misbehaviours, a plain connection and an echoed message show the window still
  // chats.
  FChat->SetMisbehaviour(TChatMisbehaviour::None);
  ConnectAndWaitForGuid();
  Type("still working");
  EXPECT_TRUE(GuiWaitFor([&] { return Items() >= 2 && Form->chat->ChatMessages()[Items() - 1]->Title() == "Server"; }));
}

// ---- the "xData" button -------------------------------------------------------------------------------------------

TEST_F(MainWindow, ConnectInXDataAsksTheServiceHostForItsFolderAndLogsIt) {
  // The default address is the service host on this machine; the test then points the form at its
  // own peer.
  EXPECT_EQ(Form->ServiceHostUri, "http://127.0.0.1:2002/Demo") << "the service host on this machine";
  peers::TServiceHostPeer host;
  host.Start();
  Form->ServiceHostUri = host.BaseUrl();
  QTest::mouseClick(Form->Button3, Qt::LeftButton);
  // Checked straight after the click with no wait, so the request has already been made when the
  // click returns.
  ASSERT_EQ(host.Requests().size(), 1u);
  const peers::TServiceRequest first = host.Requests()[0];
  EXPECT_EQ(first.Method, "GET");
  EXPECT_EQ(first.Path, "/Demo/FileService/GetServerDir");
  EXPECT_EQ(first.Query, "");
  EXPECT_EQ(first.Body, "");
  EXPECT_TRUE(first.HasHeader("wsg"));
  // The wsg header is sent even before any guid exists, and is then empty.
  EXPECT_EQ(first.Header("wsg"), "") << "no guid yet";
  // CPU carries the machine's host name in upper case.
  EXPECT_EQ(first.Header("CPU"), rtl::UpperCase(testsupport::CommandOutput("hostname")));
  EXPECT_NE(Form->svc, nullptr);
  EXPECT_TRUE(WaitForBroker(peers::TServiceHostPeer::kServerDir));

  ConnectAndWaitForGuid();
  QTest::mouseClick(Form->Button3, Qt::LeftButton);
  ASSERT_EQ(host.Requests().size(), 2u) << "one request per press";
  // Once connected, wsg carries the guid the chat server assigned.
  EXPECT_EQ(host.Requests()[1].Header("wsg"), FChat->Guids().back());
  EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(MainWindow, ConnectInXDataWithTheHostDownOrFailingShowsAMessageBoxAndTheWindowLivesOn) {
  QTest::mouseClick(Form->Button3, Qt::LeftButton);
  // The first press, with the default address, is checked only for the address its proxy uses.
  EXPECT_EQ(Form->xdc->xdc()->Uri(), "http://127.0.0.1:2002/Demo");

  std::string down;
  {
    // A peer started and destroyed inside this block leaves an address that the press below must
    // fail to reach.
    peers::TServiceHostPeer gone;
    gone.Start();
    down = gone.BaseUrl();
  }
  ShownMessages().clear();
  Form->ServiceHostUri = down;
  QTest::mouseClick(Form->Button3, Qt::LeftButton);
  ASSERT_EQ(ShownMessages().size(), 1u);
  // rfind at position 0 returning 0 means the message starts with this text; the rest is the
  // failure's own wording.
  EXPECT_EQ(ShownMessages()[0].rfind("Request to " + down + "/FileService/GetServerDir failed: ", 0), 0u)
      << ShownMessages()[0];
  EXPECT_NE(Form->svc, nullptr) << "the new proxy is kept";

  peers::TServiceHostPeer host;
  host.Start();
  host.Fail("*", peers::TServiceFailure::ServerError);
  Form->ServiceHostUri = host.BaseUrl();
  QTest::mouseClick(Form->Button3, Qt::LeftButton);
  ASSERT_EQ(ShownMessages().size(), 2u);
  // A scripted server error arrives as status 500 with the peer's text, all in one message.
  EXPECT_EQ(ShownMessages()[1], "Request to " + host.BaseUrl() +
                                    "/FileService/GetServerDir failed with status 500: Scripted failure: server error");
  EXPECT_TRUE(Form->isVisible());

  host.Fail("*", peers::TServiceFailure::None);
  QTest::mouseClick(Form->Button3, Qt::LeftButton);
  // Once the failure is cleared, the press succeeds and adds no message.
  EXPECT_EQ(ShownMessages().size(), 2u);
  EXPECT_TRUE(WaitForBroker(peers::TServiceHostPeer::kServerDir));
  ConnectAndWaitForGuid();
  Type("still chatting");
  EXPECT_TRUE(GuiWaitFor([&] { return Items() == 2; }));
}

// A handler on the client's event bus that fails.
class TFailingHandler : public rtl::TObject {
  RTL_CLASS(TFailingHandler, rtl::TObject, "tests")

 public:
  void Fail(services::twcEventType, services::twsMessage*, const std::string&) {
    throw rtl::Exception("handler broke");
  }
};

TEST_F(MainWindow, AnExceptionFromAQueuedNotificationIsShownInAMessageBoxAndTheLoopGoesOn) {
  TFailingHandler failing;
  // This handler throws on every event while it is registered, so connecting raises an exception
  // from a queued notification.
  Client().EventWatch(services::twcEvent(&failing, &TFailingHandler::Fail));
  ConnectAndWaitForGuid();
  EXPECT_FALSE(ShownMessages().empty());
  EXPECT_EQ(ShownMessages().front(), "handler broke");
  // The handler is removed before chatting again; otherwise each later event would throw as well.
  Client().EventRemove(services::twcEvent(&failing, &TFailingHandler::Fail));
  Type("after the failure");
  EXPECT_TRUE(GuiWaitFor([&] { return Items() == 2; }));
}

TEST_F(MainWindow, ASnapshotOfTheWindowMidChatIsSaved) {
  ConnectAndWaitForGuid();
  Type("Hello, server");
  FChat->SendToAll("mktext", "<b>Welcome</b> to the vorn chat");
  ASSERT_TRUE(GuiWaitFor([&] { return Items() == 3; }));
  // Selecting the server's item makes the selection colour show in the snapshot.
  Form->chat->Select(Form->chat->ChatMessages()[1]);
  GuiWaitFor([] { return false; }, 100);  // the new items are laid out
  // Saved under the folder named by VORN_SCREENSHOT_DIR, which is created first if missing.
  const std::filesystem::path file = std::filesystem::path(VORN_SCREENSHOT_DIR) / "window-mid-chat.png";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(Form->grab().save(QString::fromStdString(file.string()), "PNG")) << file;
  // More than 1000 bytes shows the grab held a drawn window, not an empty image.
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace
