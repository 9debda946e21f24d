#include "ui/Application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <atomic>
#include <vector>

#include "rtl/core/Dialogs.h"
#include "rtl/core/Exception.h"
#include "rtl/core/Threads.h"
#include "rtl/os/Screens.h"

namespace ui {

namespace {

// Set while a pump is posted and has not started: wakes in between post nothing more.
std::atomic<bool> gPumpPosted{false};

void Pump() {
  gPumpPosted.store(false);
  rtl::CheckSynchronize(0);
}

void WakeMainThread() {
  if (gPumpPosted.exchange(true)) return;
  QMetaObject::invokeMethod(qApp, &Pump, Qt::QueuedConnection);
}

void ShowMessageBox(const std::string& text) {
  if (!rtl::IsMainThread()) {
    rtl::Queue([text] { ShowMessageBox(text); });
    return;
  }
  // Plain text: the texts shown here carry what peers sent (a service host's error message, say), which must not
  // be read as markup, links or images.
  QMessageBox box(QMessageBox::Information, QApplication::applicationName(), QString::fromStdString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The windows' font, from fonts-dejavu-core; loaded from its files when the font configuration does not list it.
void EnsureFonts() {
  if (QFontDatabase::hasFamily("DejaVu Sans")) return;
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    QFontDatabase::addApplicationFont(QString("/usr/share/fonts/truetype/dejavu/") + file);
}

// The screens as Qt sees them, in logical pixels.
std::vector<rtl::TDisplay> QtDisplays() {
  std::vector<rtl::TDisplay> displays;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect bounds = screen->geometry();
    displays.push_back({screen == primary, static_cast<double>(bounds.width()), static_cast<double>(bounds.height()),
                        screen->devicePixelRatio()});
  }
  return displays;
}

std::vector<QMetaObject::Connection> gDisplayWatches;

}  // namespace

void InitializeDisplays() {
  FinalizeDisplays();
  rtl::SetDisplaySource(QtDisplays);
  const auto refresh = [] { rtl::RefreshDisplays(); };
  gDisplayWatches = {
      QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, refresh),
      QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, refresh),
      QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, refresh),
  };
}

void FinalizeDisplays() {
  for (const QMetaObject::Connection& watch : gDisplayWatches) QObject::disconnect(watch);
  gDisplayWatches.clear();
  rtl::SetDisplaySource({});
}

std::string ExceptionMessage(std::exception_ptr error) {
  return rtl::ExceptionMessage(error, "Unknown exception");
}

void HandleException(std::exception_ptr error) {
  rtl::ShowMessage(ExceptionMessage(error));
}

void Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void InitializeApplication() {
  EnsureFonts();
  rtl::SetShowMessageHandler(ShowMessageBox);
  rtl::SetQueueExceptionHandler(HandleException);
  gPumpPosted.store(false);
  rtl::SetWakeMainThread(WakeMainThread);
  // Work queued before the loop existed.
  WakeMainThread();
}

void FinalizeApplication() {
  rtl::SetWakeMainThread({});
  rtl::SetQueueExceptionHandler({});
  rtl::SetShowMessageHandler({});
}

}  // namespace ui
