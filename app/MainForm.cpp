/*
 * Builds the main window from design sizes scaled to the screen's density, and refits the top
 * label and the chat panel to the window on each resize. The constructor makes every widget as a
 * child of the window, places and wires them, and ends with FormCreate. FormCreate makes the
 * WebSocket client and registers ClientEvent on it. Incoming messages pass from ClientEvent to
 * MsgIn, which shows a guid in the top label and adds anything else to the chat.
 */
#include "app/MainForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>

#include "logging/LogTest.h"
#include "rtl/core/Exception.h"
#include "services/WsClient.h"
#include "ui/Application.h"
#include "ui/ChatControl.h"
#include "ui/Screen.h"

namespace app {

using services::twcEvent;
using services::wsClient;

std::unique_ptr<TForm1> Form1;

namespace {

// The design's font in place of Segoe UI.
constexpr const char* kFontFamily = "DejaVu Sans";
// Every control's margin on all four sides.
constexpr int kMargin = 10;
constexpr int kClientWidth = 1906;
constexpr int kClientHeight = 1337;
constexpr int kTopPanelHeight = 123;
constexpr int kChatWidth = 750;

// The pixel size comes from the scaled design height and is kept at 1 or more, because QFont needs
// a positive pixel size.
QFont DesignFont(int height, int ppi, bool bold = false) {
  QFont font(kFontFamily);
  font.setPixelSize(std::max(1, ui::Scaled(height, ppi)));
  font.setBold(bold);
  return font;
}

// Splits 0xRRGGBB into channels: 0x123456 gives red 0x12, green 0x34 and blue 0x56.
QColor Rgb(unsigned rgb) {
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Calls the member handler inside ui::Guarded, passing the form as Sender. The form is the
// connection's context, so Qt drops the connection when the form is destroyed.
template <class F>
void OnClick(QPushButton* button, TForm1* form, F handler) {
  QObject::connect(button, &QPushButton::clicked, form,
                   [form, handler] { ui::Guarded([&] { (form->*handler)(form); }); });
}

}  // namespace

// FPixelsPerInch is declared after every widget pointer, so it is set after the widgets are made
// but before the body, which scales with it.
TForm1::TForm1()
    : GroupBox1(new QGroupBox("Web Socket", this)),
      GroupBox2(new QGroupBox("xData", this)),
      Button1(new QPushButton("COnnect", GroupBox1)),
      Button2(new QPushButton("DisCOnnect", GroupBox1)),
      Button3(new QPushButton("Connect", GroupBox2)),
      chat(new ui::TChatControl(this)),
      ptop(new QLabel("ptop", this)),
      FPixelsPerInch(ui::PixelsPerInch()) {
  setObjectName("Form1");
  GroupBox1->setObjectName("GroupBox1");
  GroupBox2->setObjectName("GroupBox2");
  Button1->setObjectName("Button1");
  Button2->setObjectName("Button2");
  Button3->setObjectName("Button3");
  ptop->setObjectName("ptop");
  setWindowTitle("Form1");
  setFont(DesignFont(36, FPixelsPerInch));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  // Plain text, so a received guid is shown as it is and never read as rich text.
  ptop->setTextFormat(Qt::PlainText);
  ptop->setAlignment(Qt::AlignCenter);
  ptop->setFrameShape(QFrame::StyledPanel);
  ptop->setFont(DesignFont(64, FPixelsPerInch, true));

  // The buttons' positions are relative to their group box, which is their parent.
  GroupBox1->setGeometry(Scaled(898), Scaled(152), Scaled(555), Scaled(316));
  Button1->setGeometry(Scaled(66), Scaled(215), Scaled(226), Scaled(75));
  Button2->setGeometry(Scaled(258), Scaled(120), Scaled(226), Scaled(76));
  GroupBox2->setGeometry(Scaled(898), Scaled(576), Scaled(555), Scaled(316));
  Button3->setGeometry(Scaled(168), Scaled(120), Scaled(226), Scaled(76));
  resize(Scaled(kClientWidth), Scaled(kClientHeight));
  // Lays the panels out now rather than waiting for the first resizeEvent.
  Align();

  // Tab order: the "Web Socket" box, the "xData" box, the chat panel, the top panel (which takes no focus).
  QWidget::setTabOrder(Button1, Button2);
  QWidget::setTabOrder(Button2, Button3);
  QWidget::setTabOrder(Button3, chat->EntryBox());
  QWidget::setTabOrder(chat->EntryBox(), chat->SendButton());

  chat->ApplySettings(ChatSettings(*this));
  // The chat panel calls chatAfterSendMessage with each item it sends.
  chat->OnAfterSendMessage = ui::TChatControl::TAfterSendEvent(this, &TForm1::chatAfterSendMessage);
  OnClick(Button1, this, &TForm1::Button1Click);
  OnClick(Button2, this, &TForm1::Button2Click);
  OnClick(Button3, this, &TForm1::Button3Click);

  // Runs last because ClientEvent and MsgIn, which FormCreate hooks to the client, write into chat
  // and ptop, so those must exist by then.
  FormCreate(this);
}

TForm1::~TForm1() {
  // Undoes FormCreate's EventWatch so that no client event reaches a destroyed window; skipped
  // when wsClient() gives no client.
  if (wsClient()) wsClient()->EventRemove(twcEvent(this, &TForm1::ClientEvent));
}

int TForm1::Scaled(int designValue) const {
  return ui::Scaled(designValue, FPixelsPerInch);
}

// The title and time-stamp fonts get scaled pixel sizes. The message text uses a 14-point size,
// which Qt turns into pixels by the screen's own density.
ui::TChatSettings TForm1::ChatSettings(const TForm1& form) {
  const int ppi = form.PixelsPerInch();
  ui::TChatSettings s;
  s.TitleFont = DesignFont(67, ppi);
  s.TimeStampFont = DesignFont(67, ppi);
  s.TextFont = QFont(kFontFamily);
  s.TextFont.setPointSizeF(14);
  s.Spacing = form.Scaled(30);
  s.EntryMinHeight = form.Scaled(60);
  s.EntryMaxHeight = form.Scaled(180);
  s.Outline = Rgb(0xF3F3F3);
  s.Right = {Rgb(0x1E90FF), Rgb(0x1772C6), QColor(), Qt::white, Qt::white, Qt::white, Qt::white};
  s.Left = {Rgb(0xD3D3D3), Rgb(0xA0A0A0), QColor(), Qt::black, Qt::black, Qt::black, Qt::black};
  return s;
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Align();
}

void TForm1::Align() {
  // Top alignment takes the whole width inside the margins; left alignment takes the height left below it.
  const int m = Scaled(kMargin);
  ptop->setGeometry(m, m, width() - 2 * m, Scaled(kTopPanelHeight));
  // QRect::bottom() is top + height - 1. With m = 10 and a top height of 123, the label spans y 10
  // to 132, so chatTop = 133 + 20 = 153, a gap of two margins. The chat height stays at 0 or more
  // when the window is shorter than chatTop plus a margin.
  const int chatTop = ptop->geometry().bottom() + 1 + m + m;
  chat->setGeometry(m, chatTop, Scaled(kChatWidth), std::max(0, height() - chatTop - m));
}

void TForm1::FormCreate(rtl::TObject*) {
  // Installs the new client, then registers ClientEvent on what wsClient() gives.
  services::SetwsClient(rtl::New<services::TwsClient>());
  wsClient()->EventWatch(twcEvent(this, &TForm1::ClientEvent));
  xdc = rtl::New<services::tXxDataClient>();
  chat->Clear();
}

void TForm1::Button1Click(rtl::TObject*) {
  wsClient()->connect();
}

void TForm1::Button2Click(rtl::TObject*) {
  wsClient()->Client()->SetActive(false);
}

void TForm1::Button3Click(rtl::TObject*) {
  xdc->xdc()->SetUri(ServiceHostUri);
  // Replacing svc frees the proxy from the previous press.
  svc = xdc->xdc()->Service<services::IFileService>();
  const std::string serverDir = svc->GetServerDir();
  logging::vorn().Send(rtl::Variant(serverDir), logging::xNormal);
}

void TForm1::chatAfterSendMessage(rtl::TObject*, ui::TChatItem* AItem) {
  AItem->SetTitle("Me");
  if (wsClient()->sendText(AItem->Text())) return;
  const rtl::TWebSocketClientComponent& client = *wsClient()->Client();
  throw rtl::Exception("The text was not sent: the chat is not connected to ws://" + client.Host() + ":" +
                       std::to_string(client.Port()));
}

void TForm1::ClientEvent(services::twcEventType aEvent, services::twsMessage* aMsg, const std::string&) {
  // Every event is logged with its message; only ceMsg events reach MsgIn.
  logging::vorn().Send(rtl::Variant("ClientEvent"), aMsg, logging::xNormal);
  if (aEvent == services::ceMsg) MsgIn(aMsg);
}

void TForm1::MsgIn(services::twsMessage* aMsg) {
  // A guid message only updates the top label and adds no chat item.
  if (aMsg->Kind == services::mkGuid) {
    ptop->setText(QString::fromStdString(aMsg->DataString));
    return;
  }
  ui::TChatItem* item = chat->ChatMessages().Add();
  item->SetTitle("Server");
  item->SetText(aMsg->DataString);
}

void TForm1::Describe(rtl::TClassBuilder<TForm1>& b) {
  b.method("FormCreate", &TForm1::FormCreate)
      .method("Button1Click", &TForm1::Button1Click)
      .method("Button2Click", &TForm1::Button2Click)
      .method("Button3Click", &TForm1::Button3Click)
      .method("chatAfterSendMessage", &TForm1::chatAfterSendMessage)
      .method("ClientEvent", &TForm1::ClientEvent)
      .method("MsgIn", &TForm1::MsgIn);
}

}  // namespace app
