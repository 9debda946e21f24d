// vorn-servicehost: the local service host for the run script and for trying the client by hand. Serves both service
// contracts under http://127.0.0.1:N/Demo, prints one line per request, and takes commands on standard input that
// make it fail or fill its hot tables.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "peers/common/CommandLoop.h"
#include "peers/servicehost/ServiceHostPeer.h"

namespace {

using peers::TServiceHostPeer;

constexpr int kDefaultPort = 2002;

constexpr const char* kUsage =
    "usage: vorn-servicehost [--port N]\n"
    "  Serves http://127.0.0.1:N/Demo (default 2002): DBService and FileService.\n"
    "  Commands on standard input:\n"
    "    fail <operation|*> <how>   how: 404 | 500 | empty | badjson | slow | close | none\n"
    "    slow <ms>                  how long a slow answer takes (default 3000)\n"
    "    table <name> <json>        the rows GetHotTable gives for a table\n"
    "    quit\n";

void Note(const std::string& text) {
  std::fprintf(stderr, "vorn-servicehost: %s\n", text.c_str());
}

std::string Describe(const peers::TServiceRequest& r) {
  std::string line = r.Method + " " + r.Path + (r.Query.empty() ? "" : "?" + r.Query);
  line += " wsg=\"" + r.Header("wsg") + "\" CPU=\"" + r.Header("CPU") + "\"";
  if (!r.Body.empty()) line += " body=" + std::to_string(r.Body.size()) + " bytes";
  return line;
}

// The first word of text and the rest after one blank.
std::pair<std::string_view, std::string_view> Split(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

// Applies one input line. Returns false for quit.
bool Apply(TServiceHostPeer& peer, std::string_view line) {
  const auto [word, rest] = Split(line);
  if (word.empty()) return true;
  if (word == "quit") return false;
  if (word == "fail") {
    const auto [operation, how] = Split(rest);
    const auto failure = peers::FailureFromName(how);
    if (operation.empty() || !failure)
      Note("fail <operation|*> <404|500|empty|badjson|slow|close|none>");
    else
      peer.Fail(std::string(operation), *failure);
  } else if (word == "slow") {
    int ms = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
    if (error != std::errc() || end != rest.data() + rest.size() || ms < 0)
      Note("slow <ms>");
    else
      peer.SetSlowMs(ms);
  } else if (word == "table") {
    const auto [name, rows] = Split(rest);
    peer.SetTable(std::string(name), std::string(rows));
  } else {
    Note("unknown command \"" + std::string(word) + "\"; one of fail, slow, table, quit");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return peers::PeerMain(argc, argv, kDefaultPort, kUsage, "vorn-servicehost",
                         [](int port, const peers::TSignalFd& signalFd) {
                           TServiceHostPeer peer(port);
                           peer.SetOnRequest([](const peers::TServiceRequest& r) { peers::PrintLine(Describe(r)); });
                           peer.Start();
                           Note("serving " + peer.BaseUrl());
                           peers::ServeCommands(
                               signalFd, [&](std::string_view line) { return Apply(peer, line); }, false);
                         });
}
