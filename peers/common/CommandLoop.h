// The peers' command line: the option "--port N", output lines, and the command loop: commands typed on standard
// input, one per line, until "quit", SIGINT or SIGTERM. The signals are blocked (threads started later inherit the
// mask) and read from a descriptor that the loop polls, so the peer leaves through its destructors.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace peers {

// The port of "--port N" (1 to 65535), defaultPort without the option; nothing for any other argument.
inline std::optional<int> ParsePort(int argc, char** argv, int defaultPort) {
  int port = defaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--port" || i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) return std::nullopt;
  }
  return port;
}

// One write per line, flushed, so a reader of the pipe sees each line as it comes and lines never interleave.
inline void PrintLine(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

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

// Applies each line of standard input (the unterminated rest too, once the input ends) until apply returns false,
// a stop signal arrives, or, with quitAtEnd, the input ends. A line's trailing CR is dropped.
inline void ServeCommands(const TSignalFd& signalFd, const std::function<bool(std::string_view)>& apply,
                          bool quitAtEnd) {
  std::string pending;
  // Applies the complete lines in pending (at the end of input the rest too); false for quit.
  const auto applyLines = [&](bool atEnd) {
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      std::string_view line = std::string_view(pending).substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
      if (!apply(line)) return false;
    }
    pending.erase(0, start);
    if (!atEnd || pending.empty()) return true;
    const std::string rest = std::exchange(pending, std::string());
    return apply(rest);
  };
  bool stdinOpen = true;
  for (;;) {
    pollfd fds[2] = {{signalFd.Fd(), POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t size = read(STDIN_FILENO, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size > 0) {
      pending.append(buffer, static_cast<std::size_t>(size));
      if (!applyLines(false)) return;
      continue;
    }
    // End of input, or an input that cannot be read: either way no more commands come.
    stdinOpen = false;
    if (!applyLines(true) || quitAtEnd) return;
  }
}

// A peer's main: "--port N" (else the usage on standard error and 2), the stop signals blocked before anything
// starts (so the peer's threads inherit the mask), then serve(port, signal descriptor) runs the peer and its command
// loop. An exception ends it with its text on standard error and 1.
inline int PeerMain(int argc, char** argv, int defaultPort, const char* usage, const char* name,
                    const std::function<void(int port, const TSignalFd& signalFd)>& serve) {
  const auto port = ParsePort(argc, argv, defaultPort);
  if (!port) {
    std::fputs(usage, stderr);
    return 2;
  }
  const sigset_t signals = BlockStopSignals();
  try {
    const TSignalFd signalFd(signals);
    serve(*port, signalFd);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name, error.what());
    return 1;
  }
  return 0;
}

}  // namespace peers
