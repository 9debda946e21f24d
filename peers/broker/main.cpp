// vorn-broker: the local log broker for the run script and for trying the client by hand. Prints one line per
// message a client sends, and applies the commands typed on standard input to the client heard from last.
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "peers/broker/BrokerPeer.h"
#include "peers/common/CommandLoop.h"
#include "rtl/core/ZLib.h"

namespace {

using peers::TBrokerPeer;
using peers::TSignalFd;

constexpr int kDefaultPort = 7337;

constexpr const char* kUsage =
    "usage: vorn-broker [--port N] [--stdin-quit] [--count]\n"
    "  Listens on tcp://127.0.0.1:N (default 7337) and prints one line per client message.\n"
    "  Commands on standard input go to the client heard from last:\n"
    "    alive | info | cmd <text> | watches | memory | disconnect | quit\n"
    "  --stdin-quit  also quit when standard input ends (otherwise only on quit, SIGINT or SIGTERM)\n"
    "  --count       only count the messages, without decoding them; prints the count at most once a second\n";

struct TOptions {
  int Port = kDefaultPort;
  bool StdinQuit = false;
  bool Count = false;
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stdin-quit") {
      options.StdinQuit = true;
    } else if (arg == "--count") {
      options.Count = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.Port);
      if (error != std::errc() || end != value.data() + value.size() || options.Port < 1 || options.Port > 65535) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return options;
}

void Note(const std::string& text) {
  std::fprintf(stderr, "vorn-broker: %s\n", text.c_str());
}

struct TCommandWord {
  std::string_view Word;
  int32_t Command;
};

constexpr TCommandWord kCommandWords[] = {
    {"alive", peers::lcAlive},         {"info", peers::lcInfo},          {"cmd", peers::lcTextCommand},
    {"watches", peers::lcLiveWatches}, {"memory", peers::lcMemoryUsage},
};

// Applies one input line. Returns false for quit.
bool Apply(TBrokerPeer& peer, std::string_view line) {
  const auto space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (word.empty()) return true;
  if (word == "quit") return false;

  // The peer keeps only the last message (see main), which names the client and the service to answer.
  const auto received = peer.Received();
  if (received.empty()) {
    Note("no client has sent anything yet");
    return true;
  }
  const peers::TReceived& last = received.back();
  if (word == "disconnect") {
    peer.SendDisconnect(last.Identity);
    return true;
  }
  for (const TCommandWord& entry : kCommandWords) {
    if (entry.Word != word) continue;
    if (last.Service.empty()) {
      Note("the last client message named no service to send to");
    } else {
      peer.SendCommand(last.Identity, last.Service, entry.Command,
                       entry.Command == peers::lcTextCommand ? rtl::ZCompressText(rest) : std::string());
    }
    return true;
  }
  Note("unknown command \"" + std::string(word) +
       "\"; one of alive, info, cmd <text>, watches, memory, "
       "disconnect, quit");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Blocked before the peer's thread starts, so that thread inherits the mask.
  const sigset_t signals = peers::BlockStopSignals();

  try {
    const TSignalFd signalFd(signals);
    TBrokerPeer peer(options->Port, options->Count ? peers::TBrokerMode::Count : peers::TBrokerMode::Record);
    // The commands need only the last message; keeping more would grow without end in a long session.
    peer.SetHistoryLimit(1);
    peer.SetPrinter(peers::PrintLine);
    peer.Start();
    Note("listening on tcp://127.0.0.1:" + std::to_string(peer.Port()));
    peers::ServeCommands(
        signalFd, [&](std::string_view line) { return Apply(peer, line); }, options->StdinQuit);
  } catch (const std::exception& error) {
    Note(error.what());
    return 1;
  }
  return 0;
}
