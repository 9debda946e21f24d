// The chat control: a scrolling column of chat items (the user's own on the right, the others' on the left) above
// an entry box. An item's title and text are always plain text: markup is shown as typed. Sending from the entry
// box adds the text as a right-hand item and calls the after-send handler with it.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QWidget>
#include <string>
#include <vector>

#include "rtl/core/Events.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ui {

enum class TChatSide { Left, Right };

// How the items of one side look. An invalid Outline draws none.
struct TChatItemLook {
  QColor Fill;
  QColor SelectedFill;
  QColor Outline;
  QColor TitleColor;
  QColor TextColor;
  QColor SelectedTitleColor;
  QColor SelectedTextColor;
};

// Sizes are in screen pixels.
struct TChatSettings {
  QFont TitleFont;
  QFont TimeStampFont;
  QFont TextFont;
  int Spacing = 10;
  int EntryMinHeight = 20;
  int EntryMaxHeight = 60;
  QColor Outline;  // around the item column
  TChatItemLook Left;
  TChatItemLook Right;
};

class TChatControl;

class TChatItem : public QFrame {
 public:
  TChatItem(TChatControl& owner, TChatSide side);

  std::string Title() const;
  void SetTitle(const std::string& title);
  std::string Text() const;
  void SetText(const std::string& text);
  TChatSide Side() const { return FSide; }
  bool Selected() const { return FSelected; }
  // The fill in use now (the selected fill while selected).
  QColor FillColor() const;
  QLabel* TitleLabel() const { return FTitle; }
  QLabel* TextLabel() const { return FText; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  friend class TChatControl;
  void SetSelected(bool selected);
  void ApplyLook();

  TChatControl& FOwner;
  TChatSide FSide;
  bool FSelected = false;
  QLabel* FTitle;
  QLabel* FStamp;
  QLabel* FText;
};

class TChatControl : public QWidget, public rtl::TObject {
  RTL_CLASS(TChatControl, rtl::TObject, "ui.ChatControl")

 public:
  using TAfterSendEvent = rtl::TEvent<void(rtl::TObject* Sender, TChatItem* AItem)>;

  // The items, in the order they were added.
  class TChatMessages {
   public:
    explicit TChatMessages(TChatControl& owner) : FOwner(owner) {}
    // Appends a left-hand item.
    TChatItem* Add();
    int Count() const { return static_cast<int>(FOwner.FItems.size()); }
    TChatItem* operator[](int index) const { return FOwner.FItems.at(static_cast<std::size_t>(index)); }

   private:
    TChatControl& FOwner;
  };

  explicit TChatControl(QWidget* parent = nullptr);

  void ApplySettings(const TChatSettings& settings);
  const TChatSettings& Settings() const { return FSettings; }
  // Removes every item.
  void Clear();
  TChatMessages& ChatMessages() { return FMessages; }
  // Appends an item on a side, in that side's look.
  TChatItem* AddItem(TChatSide side);

  TChatItem* SelectedItem() const { return FSelected; }
  void Select(TChatItem* item);

  QPlainTextEdit* EntryBox() const { return FEntry; }
  QPushButton* SendButton() const { return FSend; }
  // What Enter in the entry box and the send button do: nothing for blank text; otherwise a right-hand item with
  // the text as typed, the after-send handler, and an empty entry box. When the handler throws, the item goes
  // again, the entry box keeps the text and the exception reaches the caller.
  void SendFromEntry();

  TAfterSendEvent OnAfterSendMessage;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The outline around the item column.
  void paintEvent(QPaintEvent* event) override;

 private:
  void RemoveItem(TChatItem* item);

  TChatSettings FSettings;
  TChatMessages FMessages{*this};
  std::vector<TChatItem*> FItems;  // owned by their Qt parent
  TChatItem* FSelected = nullptr;
  QScrollArea* FScroll;
  QWidget* FColumn;
  QVBoxLayout* FColumnLayout;
  QPlainTextEdit* FEntry;
  QPushButton* FSend;
};

}  // namespace ui
