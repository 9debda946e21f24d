// vorn-broker: the local log broker for the run script and for trying the client by hand. Prints one line per
// message a client sends, and applies the commands typed on standard input to the client heard from last.
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    "    alive | info | cmd <text> | watches | memory [<class handle> ...] | disconnect | oversize <bytes> | quit\n"
    "  Replies are printed decoded (reply=, watches=, allocated= ... entries=).\n"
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

// The class handles of a memory command: numbers, decimal or 0x-prefixed hexadecimal, separated by blanks.
std::optional<std::vector<uint64_t>> ParseHandles(std::string_view text) {
  std::vector<uint64_t> handles;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    std::string_view word = text.substr(0, text.find(' '));
    text.remove_prefix(word.size());
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
      word.remove_prefix(2);
      base = 16;
    }
    uint64_t handle = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), handle, base);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    handles.push_back(handle);
  }
  return handles;
}

// The Args of a command typed with its rest of line; nothing when the rest is not what the command takes.
std::optional<std::string> ArgsOf(int32_t command, std::string_view rest) {
  if (command == peers::lcTextCommand) return rtl::ZCompressText(rest);
  if (command != peers::lcMemoryUsage) return std::string();
  const auto handles = ParseHandles(rest);
  if (!handles) return std::nullopt;
  return peers::EncodeHandleArray(*handles);
}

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
  if (word == "oversize") {
    std::size_t bytes = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
    if (error != std::errc() || end != rest.data() + rest.size() || bytes == 0) {
      Note("oversize takes the frame's size in bytes");
    } else {
      peer.SendOversized(last.Identity, bytes);
    }
    return true;
  }
  for (const TCommandWord& entry : kCommandWords) {
    if (entry.Word != word) continue;
    const auto args = ArgsOf(entry.Command, rest);
    if (last.Service.empty()) {
      Note("the last client message named no service to send to");
    } else if (!args) {
      Note("memory takes class handles: numbers, decimal or 0x-prefixed");
    } else {
      peer.SendCommand(last.Identity, last.Service, entry.Command, *args);
    }
    return true;
  }
  Note("unknown command \"" + std::string(word) +
       "\"; one of alive, info, cmd <text>, watches, memory, "
       "disconnect, oversize <bytes>, quit");
  return true;
}

}  // namespace

// Read by ThreadSanitizer alone, in a broker built with it. libzmq synchronises its threads with atomics in code that
// is not instrumented, so the sanitizer sees the buffers its I/O thread fills and this program reads as unordered.
// Only what the library itself does is excused.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libzmq.so.5\n"
         "called_from_lib:libpgm-5.3.so.0\n";
}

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
