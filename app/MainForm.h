// The main window: a chat panel, "Web Socket" buttons that connect and disconnect the WebSocket client, the
// "xData" button that asks the service host for its server folder, and a top panel that shows the guid the chat
// server assigned. It only wires the chat panel to the WebSocket client (received messages become chat items, sent
// text becomes "mktext" messages) and the "xData" button to the service-host client.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "rtl/core/Object.h"
#include "services/FileService.h"
#include "services/WsShared.h"
#include "services/XDataClient.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace ui {
class TChatControl;
class TChatItem;
struct TChatSettings;
}  // namespace ui

namespace app {

class TForm1 : public QWidget, public rtl::TObject {
  RTL_CLASS(TForm1, rtl::TObject, "Unit1")

 public:
  // Lays the window out for the screen's density, then runs FormCreate.
  TForm1();
  // Leaves the WebSocket client's event bus.
  ~TForm1() override;

  // The window's density: design values are scaled from 288 to this.
  int PixelsPerInch() const { return FPixelsPerInch; }
  int Scaled(int designValue) const;

  void FormCreate(rtl::TObject* Sender);
  void Button1Click(rtl::TObject* Sender);
  void Button2Click(rtl::TObject* Sender);
  // Aims the service-host client at ServiceHostUri, takes a new file-service proxy into svc, asks for the server
  // folder and logs it. A failure reaches the caller (the button shows it in a message box).
  void Button3Click(rtl::TObject* Sender);
  // Titles the item "Me" and sends its text. Text that cannot go out (no connection) is a failure that reaches the
  // caller: the chat panel then takes the item back and keeps the text, and the failure is shown in a message box.
  void chatAfterSendMessage(rtl::TObject* Sender, ui::TChatItem* AItem);
  void ClientEvent(services::twcEventType aEvent, services::twsMessage* aMsg, const std::string& aString);
  void MsgIn(services::twsMessage* aMsg);

  // The chat panel's look, in screen pixels.
  static ui::TChatSettings ChatSettings(const TForm1& form);

  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  ui::TChatControl* chat;
  QLabel* ptop;
  // The service-host client (made by FormCreate) and the last file-service proxy it gave; svc goes first.
  std::unique_ptr<services::tXxDataClient> xdc;
  std::unique_ptr<services::IFileService> svc;
  // Where "Connect" in "xData" goes: the service host on this machine.
  std::string ServiceHostUri = "http://127.0.0.1:2002/Demo";

  static void Describe(rtl::TClassBuilder<TForm1>& b);

 protected:
  // The top panel and the chat panel follow the window's size.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Align();

  int FPixelsPerInch;
};

// The main window, made by the program entry.
extern std::unique_ptr<TForm1> Form1;

}  // namespace app
