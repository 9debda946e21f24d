// A program that logs to a broker while the process is strained, for the logging tests to run as a child process:
//   strained-client signals <broker> <rounds>        reconnects <rounds> times while every thread gets SIGALRM
//                                                     every 20 us, then logs 10 records once the signals stop
//   strained-client descriptors <broker> <free>      starts logging with only <free> file descriptors free, then
//                                                     logs again once they are back
//   strained-client repoint <first> <second> <free>  logs to <first>, then is pointed at <second> with only <free>
//                                                     descriptors free, and logs again once they are back
//   strained-client contexts <free> <trials>         <trials> times makes two contexts, then starts both at the same
//                                                     moment on two threads (each makes its first socket) with only
//                                                     <free> descriptors free
//   strained-client ends-short <broker> <free>        starts logging with only <free> descriptors free, then ends the
//                                                     client (and its context) with none free
//   strained-client threads <broker> <more>           starts logging while only <more> more threads can be made,
//                                                     then logs again once they can
//   strained-client context-threads <more>            starts a context (makes its first socket) while only <more>
//                                                     more threads can be made
// It prints what it saw as "name=value" lines and exits with 0; 3 when a call threw, 4 when the process could not be
// held to that many free descriptors or threads (with "why=<reason>" where it knows the reason).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../common/TestSupport.h"
#include "logging/LogTest.h"
#include "rtl/zmq/ZmqApi.h"

namespace {

using logging::CloudLog;
using Clock = std::chrono::steady_clock;

void Log(const std::string& text) {
  CloudLog::Send(text, logging::Error, "", logging::LOG_FORMAT_NONE, {}, "", {});
}

// Sends SIGALRM to every thread of the process every 20 us, from a thread of its own, until it is destroyed.
class TSignalStorm {
 public:
  TSignalStorm() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    ::sigaction(SIGALRM, &action, nullptr);
    FThread = std::thread([this] {
      const pid_t self = ::getpid();
      const pid_t mine = static_cast<pid_t>(::syscall(SYS_gettid));
      while (!FStop.load()) {
        if (DIR* dir = ::opendir("/proc/self/task")) {
          while (const dirent* entry = ::readdir(dir)) {
            const pid_t tid = std::atoi(entry->d_name);
            if (tid > 0 && tid != mine) ::syscall(SYS_tgkill, self, tid, SIGALRM);
          }
          ::closedir(dir);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  ~TSignalStorm() {
    FStop.store(true);
    FThread.join();
  }

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Waits until the client is connected and has handed over everything queued; prints what it found.
void DrainAndReport() {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (CloudLog::ClientState() != rtl::TZMQState::Connected && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::cout << "drained=" << CloudLog::Drain(10000) << "\nqueued=" << CloudLog::QueuedCount()
            << "\ndropped=" << CloudLog::DroppedCount() << std::endl;
}

int Signals(const std::string& broker, int rounds) {
  int failed = 0;
  {
    const TSignalStorm storm;
    for (int i = 0; i < rounds; ++i) {
      CloudLog::Disconnect();
      CloudLog::Connect(broker, "child");
      if (CloudLog::ClientState() != rtl::TZMQState::Connected) ++failed;
    }
  }
  for (int i = 0; i < 10; ++i) Log("after " + std::to_string(i));
  std::cout << "failed-connects=" << failed << std::endl;
  DrainAndReport();
  return 0;
}

// Whether the process is held short as Few(count) asks; says why not where Few knows.
template <class Few>
bool Holds(const Few& few) {
  if constexpr (requires { few.Why(); }) {
    if (!few.Holds()) std::cout << "why=" << few.Why() << std::endl;
  }
  return few.Holds();
}

// Points the client at broker and logs 5 records while the process is held short (Few: of descriptors or threads,
// `count` left), then 5 more once it is not.
template <class Few>
int LogWhileShort(const std::string& broker, int count) {
  {
    const Few few(count);
    if (!Holds(few)) return 4;
    CloudLog::Connect(broker, "child");
    for (int i = 0; i < 5; ++i) Log("short " + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) Log("back " + std::to_string(i));
  DrainAndReport();
  return 0;
}

// Points the client at broker and logs with only `free` descriptors free, then ends the client once the process has
// taken every descriptor left, as the other parts of a program started short of them do.
int EndShortOfDescriptors(const std::string& broker, int free) {
  const testsupport::TDescriptorsFree few(free);
  if (!few.Holds()) return 4;
  CloudLog::Connect(broker, "child");
  Log("short");
  const testsupport::TDescriptorsFree none(0);
  CloudLog::FinalizeClass();
  std::cout << "ended=1" << std::endl;
  return 0;
}

int Repoint(const std::string& first, const std::string& second, int free) {
  CloudLog::Connect(first, "child");
  Log("on the first");
  DrainAndReport();
  return LogWhileShort<testsupport::TDescriptorsFree>(second, free);
}

// Prints whether the context started, and the error of a start that was refused.
int StartContextShortOfThreads(int more) {
  rtl::TZmqContext context;
  const testsupport::TThreadsFree few(more);
  if (!Holds(few)) return 4;
  try {
    rtl::TZmqSocket socket(context, rtl::TZmqSocketType::Dealer);
    std::cout << "started=1" << std::endl;
  } catch (const rtl::EZmqError& e) {
    std::cout << "started=0\nerror=" << e.Error() << std::endl;
  }
  return 0;
}

// Prints how many trials started both contexts, one of them and none; a start that is refused raises EZmqError.
int StartTwoContexts(int free, int trials) {
  int started[3] = {0, 0, 0};
  for (int trial = 0; trial < trials; ++trial) {
    rtl::TZmqContext contexts[2];
    std::unique_ptr<rtl::TZmqSocket> sockets[2];
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    const auto start = [&](int i) {
      waiting.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      try {
        sockets[i] = std::make_unique<rtl::TZmqSocket>(contexts[i], rtl::TZmqSocketType::Dealer);
      } catch (const rtl::EZmqError&) {
        // refused for want of descriptors
      }
    };
    std::thread threads[2] = {std::thread(start, 0), std::thread(start, 1)};
    {
      const testsupport::TDescriptorsFree few(free);
      if (!few.Holds()) {
        go.store(true);
        for (std::thread& thread : threads) thread.join();
        return 4;
      }
      while (waiting.load() < 2) std::this_thread::yield();
      go.store(true);
      for (std::thread& thread : threads) thread.join();
    }
    ++started[(sockets[0] ? 1 : 0) + (sockets[1] ? 1 : 0)];
  }
  std::cout << "none=" << started[0] << "\none=" << started[1] << "\nboth=" << started[2] << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    rtl::LoadZmq();
    if (args.size() == 3 && args[0] == "signals") return Signals(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 3 && args[0] == "descriptors")
      return LogWhileShort<testsupport::TDescriptorsFree>(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 3 && args[0] == "ends-short") return EndShortOfDescriptors(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 3 && args[0] == "threads")
      return LogWhileShort<testsupport::TThreadsFree>(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 2 && args[0] == "context-threads") return StartContextShortOfThreads(std::atoi(args[1].c_str()));
    if (args.size() == 4 && args[0] == "repoint") return Repoint(args[1], args[2], std::atoi(args[3].c_str()));
    if (args.size() == 3 && args[0] == "contexts")
      return StartTwoContexts(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
  } catch (const std::exception& e) {
    std::cout << "threw=" << e.what() << std::endl;
    return 3;
  }
  return 2;
}
