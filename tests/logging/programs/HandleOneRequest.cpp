// A program whose handler of one broker request frees a logger or ends the logging: handle-one-request <broker
// address> <how>. It logs "ready" and pumps its main thread until the handler has done what <how> names; the handler
// then logs "handler went on", and the program ends as <how> says: it logs "handled" and finalizes the logging, or logs
// it and returns from main, or returns at once. The logging tests run it as a child process, so that a handler that
// hangs never holds up the test runner: it ends the program after a bound. After 60 s without the request the program
// ends with code 3; an unknown <how> ends it with code 2. At its exit it checks that no thread the logging started is
// left running, and ends with code 4 when one is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "logging/BrokerMessages.h"
#include "logging/LogTest.h"
#include "rtl/core/Messaging.h"
#include "rtl/core/Threads.h"
#include "rtl/core/ZLib.h"
#include "rtl/zmq/ZmqApi.h"

using namespace logging;

namespace {

// A logger of the program's own, made after the first client: the facade's hooks for a new client and after a send
// are its own from then on, so that a call of them once a handler has freed it is a use after free that the address
// sanitizer reports.
std::unique_ptr<tLogTest> gLogger;
std::atomic<TclCloudLogger*> gAsked{nullptr};  // the first client, whose request the handler answers
std::atomic<bool> gHandled{false};
std::atomic<bool> gLeaving{false};  // main is returning

struct THow {
  const char* Name;
  // The handler runs on the client's thread for a text command, or on the main thread as a live-watch subscriber.
  bool LiveWatch;
  void (*Handle)();
  // Once the handler has gone on, the main thread has that client answer a text command once more: a handler of the
  // freed logger's must not answer it (it would log "CommandIn again").
  bool AskAgain;
  enum class TEnd { LogAndFinalize, LogAndReturn, Return } End;
};
using enum THow::TEnd;

const THow kHows[] = {
    // The handler hands work to the main thread and waits for it there; that work frees a logger (UI code closing a
    // form, say), first disconnecting or not.
    {"free-a-logger-through-the-main-thread", false, [] { rtl::Synchronize([] { gLogger.reset(); }); }, false,
     LogAndFinalize},
    {"disconnect-and-free-a-logger-through-the-main-thread", false,
     [] {
       rtl::Synchronize([] {
         CloudLog::Disconnect();
         gLogger.reset();
       });
     },
     false, LogAndFinalize},
    // The handler first hands the text commands to that logger, which is freed while the handler still runs.
    {"bind-and-free-a-logger-through-the-main-thread", false,
     [] {
       gAsked.load()->SetonZk7Cmd(tclCommandInEvent(gLogger.get(), &tLogTest::zk7CmdIn));
       rtl::Synchronize([] { gLogger.reset(); });
     },
     true, LogAndFinalize},
    // The handler's procedure on the main thread pumps the main thread's queue again (a modal loop), where another
    // thread's synchronized procedure disconnects: the handler's procedure is further down the main thread's stack.
    {"disconnect-from-a-pump-nested-in-the-main-thread", false,
     [] {
       rtl::Synchronize([] {
         std::atomic<bool> done{false};
         std::thread other([&] {
           rtl::Synchronize([] { CloudLog::Disconnect(); });
           done = true;
         });
         while (!done.load()) rtl::CheckSynchronize(5);
         other.join();
       });
     },
     false, LogAndFinalize},
    // The handler disconnects, and the program returns from main without finalizing the logging.
    {"disconnect", false, [] { CloudLog::Disconnect(); }, false, LogAndReturn},
    {"disconnect-from-a-live-watch-subscriber", true, [] { CloudLog::Disconnect(); }, false, LogAndReturn},
    // ... and then hands work to the main thread once main is returning, with no client of the program's own left: only
    // the exit's work for the client retired here runs that work, so the handler still waits for it until then.
    {"disconnect-then-wait-for-the-main-thread", false,
     [] {
       CloudLog::Disconnect();
       gHandled = true;
       gLeaving.wait(false);
       rtl::Synchronize([] {});
     },
     false, Return},
};

// The threads of the process, by id.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
  return ids;
}

std::set<std::string> gThreadsAtStart;

// How many threads run that did not at the start.
int NewThreads() {
  const std::set<std::string> now = Threads();
  return static_cast<int>(
      std::count_if(now.begin(), now.end(), [](const std::string& id) { return gThreadsAtStart.count(id) == 0; }));
}

// Runs last at exit, after the logging's own exit work. A thread that has just been joined may still be listed for
// a moment; one left running stays.
void CheckThatNoThreadIsLeft() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (NewThreads() > 0) {
    if (std::chrono::steady_clock::now() >= end) {
      std::fprintf(stderr, "handle-one-request: %d thread(s) still run at exit\n", NewThreads());
      std::fflush(stderr);
      std::_Exit(4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Handle(const THow& how) {
  how.Handle();
  CloudLog::Send("handler went on", Error, "", LOG_FORMAT_NONE, {}, "", {});
  gHandled = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const THow* how = nullptr;
  for (const THow& candidate : kHows)
    if (std::string(argv[2]) == candidate.Name) how = &candidate;
  if (!how) return 2;
  // A sanitizer may start a thread of its own along with the first thread made, so one is made and joined before the
  // threads there are at the start are noted.
  std::thread([] {}).join();
  gThreadsAtStart = Threads();
  std::atexit(CheckThatNoThreadIsLeft);
  rtl::InitMainThread();
  rtl::LoadZmq();
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([how](rtl::TObject*, TclCloudLogger* client) {
    gAsked = client;
    if (how->LiveWatch) return;
    client->SetonZk7Cmd(
        tclCommandInEvent::FromCallable([how](rtl::TObject*, const std::string&, std::string&) { Handle(*how); }));
  }));
  if (how->LiveWatch) {
    rtl::TMessageManager::DefaultManager().SubscribeToMessage(TclLiveWatchesMessage::StaticClass(),
                                                              [how](rtl::TObject*, rtl::TMessageBase&) {
                                                                if (!gHandled.load()) Handle(*how);
                                                              });
  }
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
  if (how->End != Return) CloudLog::Send("handled", Error, "", LOG_FORMAT_NONE, {}, "", {});
  gLogger.reset();
  if (how->End == LogAndFinalize) CloudLog::FinalizeClass();
  gLeaving = true;
  gLeaving.notify_all();
  return 0;
}
