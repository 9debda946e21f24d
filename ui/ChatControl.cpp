/*
 * A chat widget: a scroll area holds a column widget whose vertical layout ends in a stretch, and
 * each TChatItem sits in a row widget of its own inside that column. Items keep no copy of the
 * settings: they read the owning control's settings whenever they apply their look or paint, so
 * ApplySettings only has to ask each item to apply its look again. The control owns the selection,
 * and a click on an item goes to Select. The send button and Enter in the entry box both call
 * SendFromEntry through Guarded, so an exception from the after-send handler becomes a message
 * box.
 */
#include "ui/ChatControl.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "ui/Application.h"

namespace ui {

namespace {

QLabel* PlainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text, so markup in a title or text is shown as typed.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

void SetColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  // WindowText is the palette role a QLabel draws its text in.
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// An item takes at most this share of the column's width.
constexpr double kItemWidthShare = 0.8;

}  // namespace

// ---- one item ------------------------------------------------------------------------------------------------------

TChatItem::TChatItem(TChatControl& owner, TChatSide side)
    : FOwner(owner), FSide(side), FTitle(PlainLabel(this)), FStamp(PlainLabel(this)), FText(PlainLabel(this)) {
  // Gives style sheets a separate name to select each side by.
  setObjectName(side == TChatSide::Right ? "rightItem" : "leftItem");
  FText->setWordWrap(true);
  // The stamp is the local time at creation and is never updated later.
  FStamp->setText(QDateTime::currentDateTime().toString("HH:mm"));
  // At least 4 pixels: with the default Spacing of 10 the pad is 5, so the margins are 5 across
  // and 2 down, and the header spacing is 10.
  const int pad = std::max(4, owner.Settings().Spacing / 2);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(pad * 2);
  header->addWidget(FTitle);
  header->addStretch(1);
  header->addWidget(FStamp);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(pad, pad / 2, pad, pad / 2);
  layout->setSpacing(2);
  layout->addLayout(header);
  layout->addWidget(FText);
  // Runs last, once all three labels exist.
  ApplyLook();
}

std::string TChatItem::Title() const {
  return FTitle->text().toStdString();
}
void TChatItem::SetTitle(const std::string& title) {
  FTitle->setText(QString::fromStdString(title));
}
std::string TChatItem::Text() const {
  return FText->text().toStdString();
}
void TChatItem::SetText(const std::string& text) {
  FText->setText(QString::fromStdString(text));
}

QColor TChatItem::FillColor() const {
  // Read from the owner on every call, so a later ApplySettings takes effect without storing
  // anything per item.
  const TChatItemLook& look = FSide == TChatSide::Right ? FOwner.Settings().Right : FOwner.Settings().Left;
  return FSelected ? look.SelectedFill : look.Fill;
}

void TChatItem::SetSelected(bool selected) {
  FSelected = selected;
  ApplyLook();
  update();
}

void TChatItem::ApplyLook() {
  const TChatSettings& settings = FOwner.Settings();
  const TChatItemLook& look = FSide == TChatSide::Right ? settings.Right : settings.Left;
  FTitle->setFont(settings.TitleFont);
  FStamp->setFont(settings.TimeStampFont);
  FText->setFont(settings.TextFont);
  SetColour(FTitle, FSelected ? look.SelectedTitleColor : look.TitleColor);
  SetColour(FText, FSelected ? look.SelectedTextColor : look.TextColor);
  // The stamp shares the text colour, since the look has no colour of its own for it.
  SetColour(FStamp, FSelected ? look.SelectedTextColor : look.TextColor);
}

void TChatItem::paintEvent(QPaintEvent*) {
  const TChatItemLook& look = FSide == TChatSide::Right ? FOwner.Settings().Right : FOwner.Settings().Left;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(look.Outline.isValid() ? QPen(look.Outline) : QPen(Qt::NoPen));
  painter.setBrush(FillColor());
  const qreal radius = std::max(4, FOwner.Settings().Spacing / 2);
  // The half-pixel inset keeps the antialiased outline inside the widget's rectangle, so its outer
  // half is not clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void TChatItem::mousePressEvent(QMouseEvent* event) {
  // Selecting first makes the previous item drop its selected look before the base handler runs.
  FOwner.Select(this);
  QFrame::mousePressEvent(event);
}

// ---- the control ---------------------------------------------------------------------------------------------------

TChatItem* TChatControl::TChatMessages::Add() {
  // Items added through the message list are always left-hand items.
  return FOwner.AddItem(TChatSide::Left);
}

TChatControl::TChatControl(QWidget* parent)
    : QWidget(parent),
      FScroll(new QScrollArea(this)),
      FColumn(new QWidget()),
      FColumnLayout(new QVBoxLayout(FColumn)),
      FEntry(new QPlainTextEdit(this)),
      FSend(new QPushButton("Send", this)) {
  setObjectName("chat");
  FEntry->setObjectName("chatEntry");
  FSend->setObjectName("chatSend");
  FScroll->setObjectName("chatItems");
  // A resizable widget makes the column follow the viewport's width, which is why no horizontal
  // scroll bar is needed.
  FScroll->setWidgetResizable(true);
  FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FScroll->setFrameShape(QFrame::NoFrame);
  FScroll->setWidget(FColumn);
  // The trailing stretch keeps the items at the top, and AddItem inserts each row before it.
  FColumnLayout->addStretch(1);
  FEntry->setTabChangesFocus(true);
  FEntry->setPlaceholderText("Type a message");
  // The filter catches Enter before the edit box can insert a newline.
  FEntry->installEventFilter(this);
  // Guarded keeps an exception from the after-send handler out of Qt's event loop.
  QObject::connect(FSend, &QPushButton::clicked, this, [this] { Guarded([this] { SendFromEntry(); }); });
  // Keeps the newest item in view once the column has grown.
  QObject::connect(FScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                   [this](int, int max) { FScroll->verticalScrollBar()->setValue(max); });

  auto* entryRow = new QHBoxLayout();
  entryRow->setContentsMargins(0, 0, 0, 0);
  entryRow->addWidget(FEntry, 1);
  entryRow->addWidget(FSend, 0, Qt::AlignBottom);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(FScroll, 1);
  layout->addLayout(entryRow);
  // FSettings is declared before the widgets, so it already holds the defaults here. Applying them
  // gives the column its spacing and the entry box its heights and font.
  ApplySettings(FSettings);
}

void TChatControl::ApplySettings(const TChatSettings& settings) {
  FSettings = settings;
  FColumnLayout->setSpacing(settings.Spacing);
  // Half the spacing as a margin all round: with a Spacing of 10 the gap between items is 10 and
  // the margin is 5.
  FColumnLayout->setContentsMargins(settings.Spacing / 2, settings.Spacing / 2, settings.Spacing / 2,
                                    settings.Spacing / 2);
  FEntry->setMinimumHeight(settings.EntryMinHeight);
  FEntry->setMaximumHeight(settings.EntryMaxHeight);
  FEntry->setFont(settings.TextFont);
  // Items that already exist re-read their fonts and colours from FSettings.
  for (TChatItem* item : FItems) item->ApplyLook();
  update();
}

void TChatControl::paintEvent(QPaintEvent*) {
  if (!FSettings.Outline.isValid()) return;
  QPainter painter(this);
  painter.setPen(FSettings.Outline);
  // Moving the top-left corner out by one puts the 1-pixel line just outside the scroll area on
  // every side, inside the 1-pixel margin the layout leaves.
  painter.drawRect(FScroll->geometry().adjusted(-1, -1, 0, 0));
}

void TChatControl::Clear() {
  while (!FItems.empty()) RemoveItem(FItems.back());
}

void TChatControl::RemoveItem(TChatItem* item) {
  // Cleared first, so FSelected never points at a deleted item. The item must be in FItems.
  if (FSelected == item) FSelected = nullptr;
  // Searched from the end, where both callers find their item: Clear takes the items from the back, and a send
  // takes back the item it has just added.
  FItems.erase(std::next(std::find(FItems.rbegin(), FItems.rend(), item)).base());
  FColumnLayout->removeWidget(item->parentWidget());
  // The item's parent is its row, so deleting the row deletes the item with it.
  delete item->parentWidget();
}

TChatItem* TChatControl::AddItem(TChatSide side) {
  // Each item sits in a row of its own, pushed to its side.
  auto* row = new QWidget(FColumn);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  auto* item = new TChatItem(*this, side);
  item->setParent(row);
  // The width limit comes from the viewport's width when the item is added and is not updated on a
  // resize. A 500-pixel viewport gives 400; a 30-pixel one gives 24, which is raised to 40.
  item->setMaximumWidth(std::max(40, static_cast<int>(FScroll->viewport()->width() * kItemWidthShare)));
  // The stretch before a right-hand item pushes it right; the stretch after a left-hand item
  // pushes it left.
  if (side == TChatSide::Right) rowLayout->addStretch(1);
  rowLayout->addWidget(item);
  if (side == TChatSide::Left) rowLayout->addStretch(1);
  // count() - 1 is the index of the trailing stretch, so the new row goes just above it.
  FColumnLayout->insertWidget(FColumnLayout->count() - 1, row);
  FItems.push_back(item);
  return item;
}

// A null item clears the selection. Selecting the item that is already selected turns its
// selection off and then on again.
void TChatControl::Select(TChatItem* item) {
  if (FSelected) FSelected->SetSelected(false);
  FSelected = item;
  if (FSelected) FSelected->SetSelected(true);
}

void TChatControl::SendFromEntry() {
  const QString text = FEntry->toPlainText();
  // Text such as "  \n" is skipped. Text that is not blank is stored as typed, surrounding spaces
  // included.
  if (text.trimmed().isEmpty()) return;
  TChatItem* item = AddItem(TChatSide::Right);
  item->SetText(text.toStdString());
  try {
    OnAfterSendMessage(this, item);
  } catch (...) {
    // Not sent: no item claims it was, and the text waits to be sent again.
    RemoveItem(item);
    throw;
  }
  // Cleared only after the handler has returned, so the text survives a throw.
  FEntry->clear();
}

bool TChatControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEntry && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Enter is not consumed. The base filter returns false for it, so the edit box inserts a
    // newline.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      Guarded([this] { SendFromEntry(); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
