// vorn-chatserver: the local chat server for the run script and for trying the client by hand. Prints one line per
// connection and frame, and applies the commands typed on standard input to every connected client.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "peers/chatserver/ChatServerPeer.h"
#include "peers/common/CommandLoop.h"

namespace {

using peers::TChatMisbehaviour;
using peers::TChatServerPeer;

// "--port N" overrides this port through PeerMain.
constexpr int kDefaultPort = 5420;

constexpr const char* kUsage =
    "usage: vorn-chatserver [--port N]\n"
    "  Serves ws://127.0.0.1:N (default 5420): answers \"mkinit\" with \"mkGuid\", echoes \"mktext\".\n"
    "  Commands on standard input:\n"
    "    say <text>          send a server message to every client\n"
    "    close               close every connection\n"
    "    misbehave <what>    none | refuse | stall | close | garbage | oversize | binary | empty-guid |\n"
    "                        second-guid | crlf-guid\n"
    "    quit\n";

struct TMisbehaviourWord {
  std::string_view Word;
  TChatMisbehaviour Misbehaviour;
};

// Each word is matched against the whole rest of the line, so extra words or trailing spaces find
// no entry.
constexpr TMisbehaviourWord kMisbehaviours[] = {
    {"none", TChatMisbehaviour::None},
    {"refuse", TChatMisbehaviour::Refuse},
    {"stall", TChatMisbehaviour::StallHandshake},
    {"close", TChatMisbehaviour::Close},
    {"garbage", TChatMisbehaviour::GarbageFrame},
    {"oversize", TChatMisbehaviour::OversizeFrame},
    {"binary", TChatMisbehaviour::BinaryFrame},
    {"empty-guid", TChatMisbehaviour::EmptyGuid},
    {"second-guid", TChatMisbehaviour::SecondGuid},
    {"crlf-guid", TChatMisbehaviour::GuidWithCrLf},
};

// Notes go to standard error, which leaves standard output to the peer's event lines.
void Note(const std::string& text) {
  std::fprintf(stderr, "vorn-chatserver: %s\n", text.c_str());
}

// Applies one input line. Returns false for quit.
bool Apply(TChatServerPeer& peer, std::string_view line) {
  // Only the first space splits the command from its argument: "say  hi" sends " hi", and "say"
  // alone sends an empty message.
  const auto space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  // An empty line, or one that starts with a space, is ignored.
  if (word.empty()) return true;
  if (word == "quit") return false;
  if (word == "say") {
    peer.SendToAll("mktext", std::string(rest));
  } else if (word == "close") {
    peer.CloseAll();
  } else if (word == "misbehave") {
    for (const TMisbehaviourWord& entry : kMisbehaviours) {
      if (entry.Word != rest) continue;
      peer.SetMisbehaviour(entry.Misbehaviour);
      return true;
    }
    Note("unknown misbehaviour \"" + std::string(rest) + "\"");
  } else {
    Note("unknown command \"" + std::string(word) + "\"; one of say <text>, close, misbehave <what>, quit");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The printer is set before Start so that the first connection is logged. The loop is told to
  // keep running at the end of input, so only quit or a signal ends it; the peer's destructor then
  // stops the server.
  return peers::PeerMain(argc, argv, kDefaultPort, kUsage, "vorn-chatserver",
                         [](int port, const peers::TSignalFd& signalFd) {
                           TChatServerPeer peer(port);
                           peer.SetPrinter(peers::PrintLine);
                           peer.Start();
                           Note("listening on ws://127.0.0.1:" + std::to_string(peer.Port()));
                           peers::ServeCommands(
                               signalFd, [&](std::string_view line) { return Apply(peer, line); }, false);
                         });
}
