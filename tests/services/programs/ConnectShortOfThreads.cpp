// A program that connects the WebSocket client component to a chat server while the process can make no more
// threads, for the services tests to run as a child process:
//   connect-short-of-threads <port>   connects to 127.0.0.1:<port> while its I/O thread is the last thread the
//                                     process could make, then again once threads can be made
// It prints what it saw as "name=value" lines and exits with 0; 3 when a call threw, 4 when the process could not be
// held to that many threads (with "why=<reason>"), 5 when a notification it waited for did not come.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "../../common/TestSupport.h"
#include "rtl/core/Exception.h"
#include "rtl/ws/WebSocketClient.h"

namespace {

using rtl::TWebSocketClientComponent;
using rtl::TWebSocketConnection;

// Bounds only a run that hangs.
constexpr std::chrono::minutes kBound{1};

int Connect(int port) {
  // Taken while the process has no thread but its own, which a process that is not root needs; the component's I/O
  // thread then takes the one thread left.
  std::optional<testsupport::TThreadsFree> few(std::in_place, 1);
  if (!few->Holds()) {
    std::cout << "why=" << few->Why() << std::endl;
    return 4;
  }
  const std::unique_ptr<TWebSocketClientComponent> client = rtl::New<TWebSocketClientComponent>();
  client->SetHost("127.0.0.1");
  client->SetPort(port);
  std::optional<std::string> exception;
  bool connected = false;
  client->OnException = rtl::TWebSocketExceptionEvent::FromCallable(
      [&](rtl::TObject*, const TWebSocketConnection&, const std::string& message) { exception = message; });
  client->OnConnect =
      rtl::TWebSocketConnectEvent::FromCallable([&](rtl::TObject*, const TWebSocketConnection&) { connected = true; });

  client->SetActive(true);
  std::cout << "active-short=" << client->Active() << std::endl;
  if (!testsupport::PumpUntil([&] { return exception.has_value(); }, kBound)) return 5;
  std::cout << "exception=" << *exception << std::endl;

  few.reset();
  client->SetActive(true);
  if (!testsupport::PumpUntil([&] { return connected; }, kBound)) return 5;
  std::cout << "connected=" << client->Active() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  try {
    if (argc == 2) return Connect(std::atoi(argv[1]));
  } catch (...) {
    std::cout << "threw=" << rtl::CurrentExceptionMessage() << std::endl;
    return 3;
  }
  return 2;
}
