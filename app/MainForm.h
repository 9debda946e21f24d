// The main window: a chat panel, "Web Socket" buttons that connect and disconnect the WebSocket client, the
// "xData" button, and a top panel that shows the guid the chat server assigned. It only wires the chat panel to the
// WebSocket client: received messages become chat items, sent text becomes "mktext" messages.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "rtl/core/Object.h"
#include "services/WsShared.h"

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
