// vorn-client: the program. Starts the platform (Qt, ZeroMQ), runs the module table, then the program entry, and
// finalises the modules in reverse order on the way out, also after a failure.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "app/ModuleTable.h"
#include "app/Program.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Threads.h"
#include "rtl/zmq/ZmqApi.h"
#include "ui/Application.h"

namespace {

// The report of an exception that ended the program.
int Unhandled(std::exception_ptr error) {
  std::fprintf(stderr, "vorn-client: unhandled exception: %s\n", ui::ExceptionMessage(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  const auto options = app::ParseProgramOptions(argc, argv);
  if (!options) {
    std::fputs(app::ProgramUsage(), stderr);
    return 2;
  }
  QApplication application(argc, argv);
  // Before the modules: the logger's device facts, gathered at its initialisation, include the displays. Undone on
  // every way out, before the application goes.
  struct TDisplays {
    TDisplays() { ui::InitializeDisplays(); }
    ~TDisplays() { ui::FinalizeDisplays(); }
  } displays;
  rtl::InitFormatSettings();
  try {
    rtl::LoadZmq();
  } catch (...) {
    return Unhandled(std::current_exception());
  }
  app::TModuleTable& modules = app::ProgramModules();
  try {
    modules.Initialize();
  } catch (...) {
    return Unhandled(std::current_exception());
  }
  int exitCode;
  try {
    exitCode = app::RunProgram(application, *options);
  } catch (...) {
    exitCode = Unhandled(std::current_exception());
  }
  modules.Finalize();
  return exitCode;
}
