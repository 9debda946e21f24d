#include "rtl/zmq/ZmqClientProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "rtl/core/DateUtils.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPassMs = 5;  // the longest a pass waits, and so how late the thread notices Terminate
constexpr milliseconds kConnectWait{5000};
constexpr milliseconds kFirstPause{500};
constexpr milliseconds kLongestPause{5000};

// A DEALER talks to a ROUTER as a REQ would, so it writes and strips the empty delimiter that REQ adds itself.
bool UsesDelimiter(TZmqSocketType type) {
  return type == TZmqSocketType::Dealer;
}

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// What the protocol's thread alone owns and knows: the context, the socket and the reconnect pause.
class TZMQClientProtocol::TLoop {
 public:
  explicit TLoop(TZMQClientProtocol& owner) : FOwner(owner) {}

  void Run() {
    while (!FOwner.Terminated()) {
      try {
        Pass();
      } catch (const EZmqError& e) {
        if (e.Error() == ETERM) return;
        Recover(e.Message());
      } catch (...) {
        Recover(CurrentExceptionText());
      }
    }
  }

 private:
  void Pass() {
    switch (FOwner.State()) {
      case TZMQState::Connect:
        ConnectSocket();
        break;
      case TZMQState::Connected:
        Exchange();
        break;
      case TZMQState::Disconnect:
        DropSocket();
        break;
      case TZMQState::Disconnected:
        AwaitReconnect();
        break;
      case TZMQState::Idle:
      case TZMQState::Bind:
      case TZMQState::Shutdown:
        Sleep(kPassMs);
        break;
    }
  }

  // A failed pass on a live connection starts over with a new socket after a pause.
  void Recover(const std::string& error) {
    FOwner.Report("Protocol error: " + error);
    if (!FOwner.Advance(TZMQState::Connected, TZMQState::Disconnect)) Sleep(kPassMs);
  }

  void ConnectSocket() {
    std::string address;
    TZmqSocketType type;
    std::uint64_t request;
    {
      std::lock_guard lock(FOwner.FLock);
      address = FOwner.FAddress;
      type = FOwner.FSocketType;
      request = FOwner.FConnectRequest;
    }
    // A caller's new request starts the pauses afresh; a reconnect after Disconnect keeps them growing.
    if (request != FHandledRequest) {
      FHandledRequest = request;
      FPause = kFirstPause;
    }
    FSocket.reset();
    TZMQState outcome = TZMQState::Connected;
    try {
      auto socket = std::make_unique<TZmqSocket>(FContext, type);
      socket->Connect(address);
      FSocket = std::move(socket);
      FDelimited = UsesDelimiter(type);
    } catch (const Exception& e) {
      FOwner.Report("Connect to " + address + " failed: " + e.Message());
      outcome = TZMQState::Idle;
    }
    std::lock_guard lock(FOwner.FLock);
    // A Connect call that came meanwhile asked for another address: the next pass takes it.
    if (FOwner.FConnectRequest == request) FOwner.Advance(TZMQState::Connect, outcome);
  }

  void Exchange() {
    const short wanted = ZMQ_POLLIN | (FOwner.QueuedCount() > 0 ? ZMQ_POLLOUT : 0);
    const short ready = FSocket->Poll(wanted, kPassMs);
    if ((ready & ZMQ_POLLIN) != 0) ReceiveAll();
    if (FOwner.State() == TZMQState::Connected) SendQueued();
  }

  void ReceiveAll() {
    TZmqMessage message;
    while (!FOwner.Terminated() && FOwner.State() == TZMQState::Connected && FSocket->Receive(message, ZMQ_DONTWAIT)) {
      Handle(message);
    }
  }

  void Handle(TZmqMessage& message) {
    try {
      const std::size_t needed = FDelimited ? 2 : 1;
      if (message.FrameCount() < needed) {
        FOwner.Report(Format("Dropped a message of %d frame(s)", {message.FrameCount()}));
        return;
      }
      if (FDelimited) message.PopString();
      const std::string command = message.PopString();
      if (command.size() != 1) {
        FOwner.Report(Format("Dropped a message whose command frame has %d bytes", {command.size()}));
        return;
      }
      Dispatch(static_cast<TZMQCommand>(static_cast<std::uint8_t>(command[0])), message);
    } catch (...) {
      FOwner.Report("Dropped a message: " + CurrentExceptionText());
    }
  }

  void Dispatch(TZMQCommand command, TZmqMessage& rest) {
    switch (command) {
      case TZMQCommand::Ready: {
        if (rest.Empty()) {
          FOwner.Report("Dropped a Ready command without a client id");
          return;
        }
        std::string id = rest.PopString();
        std::lock_guard lock(FOwner.FLock);
        FOwner.FClientId = std::move(id);
        break;
      }
      case TZMQCommand::Heartbeat: {
        const TDateTime now = Now();
        std::lock_guard lock(FOwner.FLock);
        FOwner.FLastHeartbeat = now;
        break;
      }
      case TZMQCommand::Disconnect:
        FOwner.Advance(TZMQState::Connected, TZMQState::Disconnect);
        return;
      default:
        FOwner.DoRecv(command, rest);
        break;
    }
    // The broker answers: the next disconnect pauses no longer than the first.
    FPause = kFirstPause;
  }

  // Non-blocking: a message that cannot leave now stays at the head of the queue, in order, for the next pass.
  void SendQueued() {
    for (;;) {
      std::string failure;
      {
        std::lock_guard lock(FOwner.FLock);
        if (FOwner.FQueue.empty()) return;
        try {
          if (!FSocket->Send(FOwner.FQueue.front(), true)) return;
        } catch (const EZmqError& e) {
          if (e.Error() == ETERM) throw;
          failure = e.Message();  // it would fail again on every pass
        }
        FOwner.FQueue.pop_front();
      }
      if (!failure.empty()) FOwner.Report("Dropped a queued message: " + failure);
    }
  }

  void DropSocket() {
    FSocket.reset();
    FReconnectAt = Clock::now() + FPause;
    FPause = std::min(FPause * 2, kLongestPause);
    FOwner.Advance(TZMQState::Disconnect, TZMQState::Disconnected);
  }

  void AwaitReconnect() {
    if (Clock::now() < FReconnectAt) {
      Sleep(kPassMs);
      return;
    }
    FOwner.Advance(TZMQState::Disconnected, TZMQState::Connect);
  }

  TZMQClientProtocol& FOwner;
  TZmqContext FContext;
  std::unique_ptr<TZmqSocket> FSocket;  // declared after the context: closed before it ends
  bool FDelimited = true;
  std::uint64_t FHandledRequest = 0;
  milliseconds FPause = kFirstPause;
  Clock::time_point FReconnectAt{};
};

TZMQClientProtocol::TZMQClientProtocol() : TThread(true) {
  Zmq();  // a missing library fails here, on the owner's thread, not later inside the protocol's loop
}

TZMQClientProtocol::~TZMQClientProtocol() {
  Shutdown();
}

void TZMQClientProtocol::StartProtocol() {
  if (!Started()) Start();
}

void TZMQClientProtocol::AfterConstruction() {
  TThread::AfterConstruction();
  StartProtocol();
}

bool TZMQClientProtocol::Connect(const std::string& address, TZmqSocketType type) {
  if (CurrentThreadID() == ThreadID()) {
    throw EInvalidOperation("Connect cannot be called on the protocol's own thread");
  }
  {
    std::lock_guard lock(FLock);
    if (State() == TZMQState::Shutdown) return false;
    FAddress = address;
    FSocketType = type;
    ++FConnectRequest;
    FState.store(TZMQState::Connect);
  }
  const Clock::time_point deadline = Clock::now() + kConnectWait;
  for (;;) {
    const TZMQState state = State();
    if (state == TZMQState::Connected || state == TZMQState::Idle || state == TZMQState::Shutdown) break;
    if (Clock::now() >= deadline) break;
    Sleep(kPassMs);
  }
  return State() == TZMQState::Connected;
}

void TZMQClientProtocol::Send(const std::string& service, TZmqMessage message) {
  const bool hasFrames = !message.Empty();
  message.PushString(service);  // refuses an empty service name before anything is queued
  if (!hasFrames) return;
  message.PushBytes(std::string(1, static_cast<char>(TZMQCommand::ClientMessage)));
  std::lock_guard lock(FLock);
  if (State() == TZMQState::Shutdown) return;
  if (UsesDelimiter(FSocketType)) message.PushBytes(std::string_view());
  FQueue.push_back(std::move(message));
}

void TZMQClientProtocol::Shutdown() {
  StopAndWait();
  std::lock_guard lock(FLock);
  FState.store(TZMQState::Shutdown);
  FQueue.clear();
}

std::string TZMQClientProtocol::Address() const {
  std::lock_guard lock(FLock);
  return FAddress;
}

std::string TZMQClientProtocol::ClientId() const {
  std::lock_guard lock(FLock);
  return FClientId;
}

TDateTime TZMQClientProtocol::LastHeartbeat() const {
  std::lock_guard lock(FLock);
  return FLastHeartbeat;
}

std::size_t TZMQClientProtocol::QueuedCount() const {
  std::lock_guard lock(FLock);
  return FQueue.size();
}

void TZMQClientProtocol::SetDiagnostics(TDiagnostics diagnostics) {
  std::lock_guard lock(FLock);
  FDiagnostics = std::move(diagnostics);
}

void TZMQClientProtocol::DoRecv(TZMQCommand, TZmqMessage&) {}

void TZMQClientProtocol::Execute() {
  try {
    TLoop loop(*this);
    loop.Run();
  } catch (...) {
    Report("Protocol thread stopped: " + CurrentExceptionText());
  }
  std::lock_guard lock(FLock);
  FState.store(TZMQState::Shutdown);
  FQueue.clear();
}

void TZMQClientProtocol::Report(const std::string& text) {
  TDiagnostics diagnostics;
  {
    std::lock_guard lock(FLock);
    diagnostics = FDiagnostics;
  }
  if (!diagnostics) return;
  try {
    diagnostics(text);
  } catch (...) {
    // A diagnostic that fails has nowhere left to go, and the thread must carry on.
  }
}

bool TZMQClientProtocol::Advance(TZMQState from, TZMQState to) {
  return FState.compare_exchange_strong(from, to);
}

}  // namespace rtl
