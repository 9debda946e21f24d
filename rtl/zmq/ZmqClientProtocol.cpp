#include "rtl/zmq/ZmqClientProtocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "rtl/core/DateUtils.h"
#include "rtl/core/Exception.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectWait{5000};
constexpr milliseconds kFirstPause{500};
constexpr milliseconds kLongestPause{5000};
// How long a failed pass waits before the next, so that a fault that repeats does not spin.
constexpr long kErrorPauseMs = 5;
// How long the thread keeps looking for new work before it sleeps: a steady stream of messages then never costs
// the senders a wake-up.
constexpr std::chrono::microseconds kSpinBeforeSleep{50};
// When the client is pointed elsewhere, what ZeroMQ already took for a broker that is still connected gets this
// long to reach it.
constexpr int kRepointLingerMs = 1000;
// After ZeroMQ reports a dropped connection, how long the thread waits for ZeroMQ to say that it connects again
// before it makes the socket anew.
constexpr milliseconds kReconnectGrace{250};

// The connection events that tell whether a broker is there to take messages.
constexpr int kPeerEvents = ZMQ_EVENT_CONNECTED | ZMQ_EVENT_CONNECT_DELAYED | ZMQ_EVENT_CONNECT_RETRIED |
                            ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CLOSED | ZMQ_EVENT_HANDSHAKE_SUCCEEDED |
                            ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                            ZMQ_EVENT_HANDSHAKE_FAILED_AUTH;

// A DEALER talks to a ROUTER as a REQ would, so it writes and strips the empty delimiter that REQ adds itself.
bool UsesDelimiter(TZmqSocketType type) {
  return type == TZmqSocketType::Dealer;
}

// A connect to an address that no retry can make usable: malformed, of a transport this library lacks, or naming a
// path longer than the system takes (an ipc:// path past the socket address's room). Other failures (no descriptor
// free, no memory) pass, so a connect that fails for them is tried again.
RTL_EXCEPTION(EAddressRefused, EZmqError);

bool RefusesAddress(int error) {
  return error == EINVAL || error == EPROTONOSUPPORT || error == ENOCOMPATPROTO || error == ENAMETOOLONG;
}

long MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

}  // namespace

// The base protocol's own outbox: whole messages, [command][service][frames...], the delimiter added on sending.
class TZMQClientProtocol::TMessageOutbox : public TZMQOutboxOf<TZmqMessage> {
 public:
  using TZMQOutboxOf::TZMQOutboxOf;

 protected:
  bool SendItem(TZmqSocket& socket, bool delimited, TZmqMessage& message) override {
    FViews.clear();
    if (delimited) FViews.emplace_back();
    for (const std::string& frame : message.Frames()) FViews.emplace_back(frame);
    return socket.Send(FViews, true);
  }

 private:
  std::vector<std::string_view> FViews;
};

// What the protocol's thread alone owns and knows: the context, the socket, what the socket's monitor says about
// the broker, and the reconnect pause.
class TZMQClientProtocol::TLoop {
 public:
  explicit TLoop(TZMQClientProtocol& owner) : FOwner(owner) {}
  ~TLoop() { CloseSocket(0); }
  TLoop(const TLoop&) = delete;
  TLoop& operator=(const TLoop&) = delete;

  void Run() {
    while (!FOwner.Terminated()) {
      if (FOwner.FDrainRequested.load()) {
        Drain();
        return;
      }
      try {
        Pass();
      } catch (const EZmqError& e) {
        if (e.Error() == ETERM) return;
        Recover(e.Message());
      } catch (...) {
        Recover(CurrentExceptionMessage());
      }
    }
  }

 private:
  // What the socket's monitor last said: a broker takes messages (Up), none is there (Absent), or a connection is
  // being made.
  enum class TPeer { Connecting, Up, Absent };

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
        Sleep(-1);
        break;
    }
  }

  // A failed pass on a live connection starts over with a new socket after a pause.
  void Recover(const std::string& error) {
    FOwner.Report("Protocol error: " + error);
    if (!FOwner.Advance(TZMQState::Connected, TZMQState::Disconnect)) Sleep(kErrorPauseMs);
  }

  // Waits on the wake-up descriptor alone: for a request, or until timeoutMs (-1: no limit).
  void Sleep(long timeoutMs) {
    zmq_pollitem_t item{nullptr, FOwner.FWake.Fd(), ZMQ_POLLIN, 0};
    if (ZmqPoll({&item, 1}, timeoutMs) > 0) FOwner.FWake.Clear();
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
    // A caller's new request starts the pauses afresh and lets a connected broker have what ZeroMQ already took;
    // a reconnect after Disconnect keeps the pauses growing.
    int linger = 0;
    if (request != FHandledRequest) {
      FHandledRequest = request;
      FPause = kFirstPause;
      if (FPeer == TPeer::Up) linger = kRepointLingerMs;
    }
    CloseSocket(linger);
    TZMQState outcome = TZMQState::Connected;
    try {
      OpenSocket(type, address);
    } catch (const EAddressRefused& e) {
      // An address that cannot be used stays unused until the next Connect.
      CloseSocket(0);
      FOwner.Report("Connect to " + address + " failed: " + e.Message());
      outcome = TZMQState::Idle;
    } catch (const Exception& e) {
      // Any other failure is tried again after a pause, as a dropped connection is.
      CloseSocket(0);
      FOwner.Report("Connect to " + address + " failed: " + e.Message() + "; trying again");
      ScheduleReconnect();
      outcome = TZMQState::Disconnected;
    }
    std::lock_guard lock(FOwner.FLock);
    // A Connect call that came meanwhile asked for another address: the next pass takes it.
    if (FOwner.FConnectRequest == request) {
      TZMQState from = TZMQState::Connect;
      if (FOwner.FState.compare_exchange_strong(from, outcome)) FOwner.FStateChanged.notify_all();
    }
  }

  // ZeroMQ's monitor writes its events from its I/O thread and waits while they cannot be written, which would stop
  // every connection of the context. So the reader is there before the socket connects anywhere (until then there is
  // nothing to report), takes any number of events (no high-water mark), and the monitor is stopped before the reader
  // goes (CloseSocket). The reader connects only once the monitor has bound its endpoint: a connect to an endpoint
  // not bound yet waits in the context, and a context that ends with one waiting makes a socket to take it, which
  // aborts the process when no descriptor is free; a monitor that could not start for want of one would leave it so.
  void OpenSocket(TZmqSocketType type, const std::string& address) {
    // Made with the first socket, so that a context that cannot be made (no descriptor free) is tried again too.
    if (!FContext) FContext = std::make_unique<TZmqContext>();
    const std::string endpoint =
        Format("inproc://zmq-client-peer-%p-%d", {static_cast<const void*>(this), ++FMonitors});
    FMonitor = std::make_unique<TZmqSocket>(*FContext, TZmqSocketType::Pair);
    FMonitor->SetOption(ZMQ_RCVHWM, 0);
    FSocket = std::make_unique<TZmqSocket>(*FContext, type);
    FSocket->SetOption(ZMQ_IMMEDIATE, 1);
    FSocket->SetOption64(ZMQ_MAXMSGSIZE, kMaxIncomingFrame);
    FSocket->Monitor(endpoint, kPeerEvents);
    FMonitored = true;
    FMonitor->Connect(endpoint);
    try {
      FSocket->Connect(address);
    } catch (const EZmqError& e) {
      if (RefusesAddress(e.Error())) throw EAddressRefused(e.Message(), e.Error());
      throw;
    }
    FDelimited = UsesDelimiter(type);
    FPeer = TPeer::Connecting;
  }

  // lingerMs: how long ZeroMQ may go on delivering what it took, after the socket is closed.
  void CloseSocket(int lingerMs) {
    if (FSocket && FMonitored) {
      try {
        FSocket->StopMonitor();
      } catch (const Exception&) {
        // The context has ended: the monitor goes with its socket.
      }
    }
    FMonitored = false;
    if (FSocket && lingerMs > 0) FSocket->SetOption(ZMQ_LINGER, lingerMs);
    FSocket.reset();
    FMonitor.reset();
    FPeer = TPeer::Absent;
    FReopenAt.reset();
  }

  // One pass while connected: send what waits, then sleep in zmq_poll until the broker sends, the socket takes more
  // (when it was full), or someone wakes the thread.
  void Exchange() {
    const TZmqFlush flush = FlushAll();
    long timeout = -1;
    if (!flush.Blocked) {
      if (AnyPending() || SpinForWork()) {
        timeout = 0;
      } else {
        FOwner.FWake.PrepareSleep();
        if (AnyPending()) timeout = 0;
      }
    }
    timeout = UntilReopen(timeout);
    std::array<zmq_pollitem_t, 3> items{{
        {FSocket->Handle(), 0, static_cast<short>(ZMQ_POLLIN | (flush.Blocked ? ZMQ_POLLOUT : 0)), 0},
        {nullptr, FOwner.FWake.Fd(), ZMQ_POLLIN, 0},
        {FMonitor->Handle(), 0, ZMQ_POLLIN, 0},
    }};
    ZmqPoll(items, timeout);
    FOwner.FWake.CancelSleep();
    if (items[1].revents != 0) FOwner.FWake.Clear();
    if (items[2].revents != 0) ReadPeerEvents();
    if ((items[0].revents & ZMQ_POLLIN) != 0) ReceiveAll();
    ReopenIfAbandoned();
  }

  // ZeroMQ connects again by itself after a connection breaks, but not after it dropped one for a protocol error
  // (a frame past ZMQ_MAXMSGSIZE, for one): then the monitor reports the disconnect and nothing follows. The socket
  // is then made anew for the same address; what waits in the outboxes stays.
  void ReopenIfAbandoned() {
    if (!FReopenAt || Clock::now() < *FReopenAt) return;
    std::string address;
    TZmqSocketType type;
    {
      std::lock_guard lock(FOwner.FLock);
      address = FOwner.FAddress;
      type = FOwner.FSocketType;
    }
    FOwner.Report("The connection to " + address + " was dropped; connecting again");
    CloseSocket(0);
    OpenSocket(type, address);
  }

  // timeoutMs (-1: no limit), cut short when the socket is due to be made anew before then.
  long UntilReopen(long timeoutMs) const {
    if (!FReopenAt) return timeoutMs;
    const long untilReopen = MillisecondsUntil(*FReopenAt);
    return timeoutMs < 0 ? untilReopen : std::min(timeoutMs, untilReopen);
  }

  TZmqFlush FlushAll() {
    TZmqFlush total;
    const auto report = [this](const std::string& line) { FOwner.Report(line); };
    for (TZMQOutbox* outbox : FOwner.FOutboxes) {
      const TZmqFlush flush = outbox->Flush(*FSocket, FDelimited, report);
      total.Sent += flush.Sent;
      if (flush.Blocked) {
        total.Blocked = true;
        break;
      }
    }
    // What ZeroMQ takes after it reported the connection dropped (and nothing since) went to the dying connection:
    // it shows no broker, and is lost with that connection.
    if (total.Sent != 0 && !FReopenAt) FPeer = TPeer::Up;
    return total;
  }

  bool AnyPending() const {
    return std::any_of(FOwner.FOutboxes.begin(), FOwner.FOutboxes.end(),
                       [](const TZMQOutbox* outbox) { return outbox->Pending(); });
  }

  // Looks for new work for a short while before the thread goes to sleep.
  bool SpinForWork() const {
    const Clock::time_point until = Clock::now() + kSpinBeforeSleep;
    do {
      for (int i = 0; i < 64; ++i) {
        if (AnyPending()) return true;
        CpuRelax();
      }
    } while (Clock::now() < until && FOwner.State() == TZMQState::Connected && !FOwner.Terminated());
    return false;
  }

  void ReadPeerEvents() {
    TZmqMessage event;
    while (FMonitor->Receive(event, ZMQ_DONTWAIT)) {
      if (event.Empty() || event.Frames()[0].size() < sizeof(std::uint16_t)) continue;
      std::uint16_t id = 0;
      std::memcpy(&id, event.Frames()[0].data(), sizeof id);
      switch (id) {
        case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
          FPeer = TPeer::Up;
          FReopenAt.reset();
          break;
        case ZMQ_EVENT_CONNECT_DELAYED:
        case ZMQ_EVENT_CONNECTED:
          FPeer = TPeer::Connecting;
          FReopenAt.reset();
          break;
        case ZMQ_EVENT_CONNECT_RETRIED:
          FPeer = TPeer::Absent;
          FReopenAt.reset();
          break;
        case ZMQ_EVENT_DISCONNECTED:
          FPeer = TPeer::Absent;
          FReopenAt = Clock::now() + kReconnectGrace;
          break;
        default:
          FPeer = TPeer::Absent;
          break;
      }
    }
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
      FOwner.Report("Dropped a message: " + CurrentExceptionMessage());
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

  void DropSocket() {
    CloseSocket(0);
    ScheduleReconnect();
    FOwner.Advance(TZMQState::Disconnect, TZMQState::Disconnected);
  }

  // The next connect comes after the pause, which doubles up to its longest for the one after.
  void ScheduleReconnect() {
    FReconnectAt = Clock::now() + FPause;
    FPause = std::min(FPause * 2, kLongestPause);
  }

  void AwaitReconnect() {
    if (Clock::now() < FReconnectAt) {
      Sleep(MillisecondsUntil(FReconnectAt));
      return;
    }
    FOwner.Advance(TZMQState::Disconnected, TZMQState::Connect);
  }

  // Sends what waits until it is all with ZeroMQ, no broker is there, or the deadline passes; then closes the socket
  // with what is left of the time as its linger, so that the context's end waits for ZeroMQ to deliver. A connection
  // that ZeroMQ dropped and does not make again counts as one being made: the socket is made anew when that is due,
  // as it would be had the program gone on.
  void Drain() {
    const Clock::time_point deadline{Clock::duration(FOwner.FDrainDeadline.load())};
    if (FOwner.State() != TZMQState::Connected || !FSocket) return;
    try {
      for (;;) {
        ReopenIfAbandoned();
        const TZmqFlush flush = FlushAll();
        if (!flush.Blocked && !AnyPending()) break;
        if ((FPeer == TPeer::Absent && !FReopenAt) || Clock::now() >= deadline) break;
        std::array<zmq_pollitem_t, 2> items{{
            {FSocket->Handle(), 0, static_cast<short>(flush.Blocked ? ZMQ_POLLOUT : 0), 0},
            {FMonitor->Handle(), 0, ZMQ_POLLIN, 0},
        }};
        // Not blocked but still pending: a sender is putting its message in; look again at once.
        ZmqPoll(items, UntilReopen(flush.Blocked ? MillisecondsUntil(deadline) : 0));
        if (items[1].revents != 0) ReadPeerEvents();
      }
    } catch (const Exception& e) {
      FOwner.Report("Drain stopped: " + e.Message());
    }
    CloseSocket(static_cast<int>(MillisecondsUntil(deadline)));
  }

  TZMQClientProtocol& FOwner;
  std::unique_ptr<TZmqContext> FContext;
  // Declared after the context: closed before it ends.
  std::unique_ptr<TZmqSocket> FSocket;
  std::unique_ptr<TZmqSocket> FMonitor;
  TPeer FPeer = TPeer::Absent;
  bool FMonitored = false;
  int FMonitors = 0;
  bool FDelimited = true;
  std::uint64_t FHandledRequest = 0;
  milliseconds FPause = kFirstPause;
  Clock::time_point FReconnectAt{};
  // Set while ZeroMQ has reported a dropped connection and not yet that it connects again.
  std::optional<Clock::time_point> FReopenAt;
};

TZMQClientProtocol::TZMQClientProtocol(TZmqOutboxLimits messageLimits)
    : TThread(true), FMessages(std::make_unique<TMessageOutbox>(FWake, messageLimits)) {
  Zmq();  // a missing library fails here, on the owner's thread, not later inside the protocol's loop
  FOutboxes.push_back(FMessages.get());
}

TZMQClientProtocol::~TZMQClientProtocol() {
  Shutdown();
}

void TZMQClientProtocol::StartProtocol() {
  if (Started()) return;
  try {
    Start();
  } catch (...) {
    // The constructor that started the thread fails with this: its outboxes are emptied while they still exist,
    // before the members that hold them go and this class's destructor would reach them.
    Shutdown();
    throw;
  }
}

void TZMQClientProtocol::AfterConstruction() {
  TThread::AfterConstruction();
  StartProtocol();
}

void TZMQClientProtocol::AddOutbox(TZMQOutbox& outbox) {
  FOutboxes.push_back(&outbox);
}

bool TZMQClientProtocol::Connect(const std::string& address, TZmqSocketType type) {
  if (OnProtocolThread()) throw EInvalidOperation("Connect cannot be called on the protocol's own thread");
  std::unique_lock lock(FLock);
  if (State() == TZMQState::Shutdown) return false;
  FAddress = address;
  FSocketType = type;
  ++FConnectRequest;
  FState.store(TZMQState::Connect);
  FWake.Signal();
  // The thread ends a request Connected, Idle (the address cannot be used) or Disconnected (it tries again later).
  FStateChanged.wait_for(lock, kConnectWait, [this] {
    const TZMQState state = State();
    return state == TZMQState::Connected || state == TZMQState::Idle || state == TZMQState::Disconnected ||
           state == TZMQState::Shutdown;
  });
  return State() == TZMQState::Connected;
}

void TZMQClientProtocol::Send(const std::string& service, TZmqMessage message) {
  const bool hasFrames = !message.Empty();
  message.PushString(service);  // refuses an empty service name before anything is queued
  if (!hasFrames) return;
  if (State() == TZMQState::Shutdown) {
    FMessages->CountDropped(1);
    return;
  }
  message.PushBytes(std::string(1, static_cast<char>(TZMQCommand::ClientMessage)));
  std::size_t weight = 0;
  for (const std::string& frame : message.Frames()) weight += frame.size();
  FMessages->Post(std::move(message), weight);
}

void TZMQClientProtocol::Shutdown() {
  StopAndWait();
  SetShutdown();
  DiscardOnce();
}

void TZMQClientProtocol::Drain(std::chrono::milliseconds limit) {
  if (OnProtocolThread()) return;
  FDrainDeadline.store((Clock::now() + limit).time_since_epoch().count());
  FDrainRequested.store(true);
  FWake.Signal();
  WaitFor();
  Shutdown();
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
  std::size_t count = 0;
  for (const TZMQOutbox* outbox : FOutboxes) count += outbox->Waiting();
  return count;
}

std::uint64_t TZMQClientProtocol::DroppedCount() const {
  std::uint64_t count = 0;
  for (const TZMQOutbox* outbox : FOutboxes) count += outbox->Dropped();
  return count;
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
    Report("Protocol thread stopped: " + CurrentExceptionMessage());
  }
  SetShutdown();
}

void TZMQClientProtocol::TerminatedSet() {
  FWake.Signal();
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
  std::lock_guard lock(FLock);
  if (!FState.compare_exchange_strong(from, to)) return false;
  FStateChanged.notify_all();
  return true;
}

void TZMQClientProtocol::SetShutdown() {
  std::lock_guard lock(FLock);
  FState.store(TZMQState::Shutdown);
  FStateChanged.notify_all();
}

// The outboxes are the protocol thread's; once it has ended (or when it never ran), the first Shutdown empties them,
// while a derived class's outboxes still exist.
void TZMQClientProtocol::DiscardOnce() {
  if (Started() && !Finished()) return;
  if (FDiscarded.exchange(true)) return;
  for (TZMQOutbox* outbox : FOutboxes) outbox->Discard();
}

}  // namespace rtl
