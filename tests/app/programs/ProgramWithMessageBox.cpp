// A program that runs the program entry with a message box open: program-with-message-box <service host address>.
// Once the window is up it aims "Connect" under "xData" at the address and presses it; the failing answer is shown
// in a message box, and while that box waits for its OK the program prints "message box open". Around the program
// entry it runs the module table as the client does; the program tests run it as a child process and end it with
// termination signals.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/MainForm.h"
#include "app/ModuleTable.h"
#include "app/Program.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Threads.h"
#include "rtl/zmq/ZmqApi.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string address = argv[1];
  rtl::InitMainThread();
  QApplication application(argc, argv);
  rtl::InitFormatSettings();
  rtl::LoadZmq();
  app::TModuleTable& modules = app::ProgramModules();
  modules.Initialize();
  // Two timers: while the press waits in the box, the other one still runs in the box's event loop.
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [&] {
    if (!app::Form1 || !app::Form1->isVisible()) return;
    press.stop();
    app::Form1->ServiceHostUri = address;
    app::Form1->Button3->click();
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
    watch.stop();
    std::puts("message box open");
    std::fflush(stdout);
  });
  press.start(10);
  watch.start(10);
  const int exitCode = app::RunProgram(application, {});
  modules.Finalize();
  return exitCode;
}
