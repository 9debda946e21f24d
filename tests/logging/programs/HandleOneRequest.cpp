// A program whose handler of one broker request frees a logger or ends the logging: handle-one-request <broker
// address> <how>. It logs "ready" and pumps its main thread until the handler has done what <how> names; the handler
// then logs "handler went on", and the program logs "handled" and ends as <how> says: through the logging's
// finalisation, or by returning from main. The logging tests run it as a child process, so that a handler that hangs
// never holds up the test runner: it ends the program after a bound. After 60 s without the request the program ends
// with code 3; an unknown <how> ends it with code 2.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "logging/LogTest.h"
#include "rtl/core/Threads.h"
#include "rtl/core/ZLib.h"
#include "rtl/zmq/ZmqApi.h"

using namespace logging;

namespace {

// A logger of the program's own, made after the first client: the facade's hooks for a new client and after a send
// are its own from then on, so that a call of them once a handler has freed it is a use after free that the address
// sanitizer reports.
std::unique_ptr<tLogTest> gLogger;
std::atomic<TclCloudLogger*> gAsked{nullptr};  // the client whose text command the handler answered
std::atomic<bool> gHandled{false};

struct THow {
  const char* Name;
  void (*Handle)(TclCloudLogger& client);  // a text command's handler, on the client's thread
  // Once the handler has gone on, the main thread has that client answer a text command once more: a handler of the
  // freed logger's must not answer it (it would log "CommandIn again").
  bool AskAgain;
  bool Finalize;  // the program ends through CloudLog::FinalizeClass; otherwise it returns from main
};

const THow kHows[] = {
    // The handler hands work to the main thread and waits for it there; that work frees a logger (UI code closing a
    // form, say), first disconnecting or not.
    {"free-a-logger-through-the-main-thread", [](TclCloudLogger&) { rtl::Synchronize([] { gLogger.reset(); }); }, false,
     true},
    {"disconnect-and-free-a-logger-through-the-main-thread",
     [](TclCloudLogger&) {
       rtl::Synchronize([] {
         CloudLog::Disconnect();
         gLogger.reset();
       });
     },
     false, true},
    // The handler first hands the text commands to that logger, which is freed while the handler still runs.
    {"bind-and-free-a-logger-through-the-main-thread",
     [](TclCloudLogger& client) {
       client.SetonZk7Cmd(tclCommandInEvent(gLogger.get(), &tLogTest::zk7CmdIn));
       rtl::Synchronize([] { gLogger.reset(); });
     },
     true, true},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const THow* how = nullptr;
  for (const THow& candidate : kHows)
    if (std::string(argv[2]) == candidate.Name) how = &candidate;
  if (!how) return 2;
  rtl::InitMainThread();
  rtl::LoadZmq();
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([how](rtl::TObject*, TclCloudLogger* client) {
    client->SetonZk7Cmd(tclCommandInEvent::FromCallable([how](rtl::TObject* sender, const std::string&, std::string&) {
      auto& asked = static_cast<TclCloudLogger&>(*sender);
      gAsked = &asked;
      how->Handle(asked);
      CloudLog::Send("handler went on", Error, "", LOG_FORMAT_NONE, {}, "", {});
      gHandled = true;
    }));
  }));
  CloudLog::Connect(argv[1], "child");
  gLogger = std::make_unique<tLogTest>(true);
  gLogger->setOnLogSent(tLogTestSend::FromCallable(
      [](const std::string&, const std::string&, const std::string&, std::int32_t, const rtl::TBytes&) {}));
  CloudLog::Send("ready", Error, "", LOG_FORMAT_NONE, {}, "", {});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gHandled.load()) {
    if (std::chrono::steady_clock::now() >= end) return 3;
    rtl::CheckSynchronize(50);
  }
  if (how->AskAgain) gAsked.load()->ZK7CMD(rtl::ZCompressText("again"));
  CloudLog::Send("handled", Error, "", LOG_FORMAT_NONE, {}, "", {});
  gLogger.reset();
  if (how->Finalize) CloudLog::FinalizeClass();
  return 0;
}
