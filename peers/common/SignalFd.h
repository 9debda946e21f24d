// The peers' way to stop on SIGINT and SIGTERM: the signals are blocked (threads started later inherit the mask)
// and read from a descriptor that the peer's main loop polls, so it leaves through its destructors.
#pragma once

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace peers {

// The signal descriptor's one owner.
class TSignalFd {
 public:
  explicit TSignalFd(const sigset_t& signals) : FFd(signalfd(-1, &signals, SFD_CLOEXEC)) {
    if (FFd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  }
  ~TSignalFd() { close(FFd); }
  TSignalFd(const TSignalFd&) = delete;
  TSignalFd& operator=(const TSignalFd&) = delete;

  int Fd() const { return FFd; }

 private:
  int FFd;
};

// Blocks SIGINT and SIGTERM in the calling thread and gives the set; call before starting any thread.
inline sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace peers
