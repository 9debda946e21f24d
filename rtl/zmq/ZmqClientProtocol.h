// The broker client protocol: a thread that keeps one DEALER connection to a ZeroMQ ROUTER broker, sends queued
// service messages framed as [empty][command][service][...] and hands the broker's commands to DoRecv. The client's
// log transport derives from it and adds an outbox of its own records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/core/Object.h"
#include "rtl/core/Threads.h"
#include "rtl/core/TypeInfo.h"
#include "rtl/core/Types.h"
#include "rtl/zmq/ZmqApi.h"
#include "rtl/zmq/ZmqOutbox.h"

namespace rtl {

// Ordinals are part of the protocol's contract.
enum class TZMQState { Idle, Bind, Connect, Connected, Disconnect, Disconnected, Shutdown };
RTL_ENUM(TZMQState, "ZeroMQ.Protocol", "Idle", "Bind", "Connect", "Connected", "Disconnect", "Disconnected", "Shutdown")

// The command byte, the frame after the delimiter.
enum class TZMQCommand : std::uint8_t {
  Ready = 1,
  Heartbeat = 2,
  Disconnect = 3,
  WorkerMessage = 4,
  ClientMessage = 5
};

// Created without heartbeats of its own and without worker routing. The context and socket live on the protocol's
// thread alone, since ZeroMQ sockets are not thread-safe; other threads reach it through Connect, Send and the
// state, address and queue accessors, which are all safe from any thread.
//
// Sending: Send (and a derived class's own outbox) puts the message in a bounded queue and returns; nothing waits
// for the thread. The thread sleeps in zmq_poll on its socket and on a wake-up descriptor that senders signal only
// while it sleeps, takes everything queued in one step and hands it to ZeroMQ without blocking. The socket is made
// with ZMQ_IMMEDIATE, so ZeroMQ takes nothing before a broker is connected: until then messages wait in our queue,
// and they follow the client when Connect points it at another address. The thread takes a batch from the queue
// only while the socket can take messages, so with no broker exactly kOutboxLimits.Capacity messages wait; with a
// broker slower than the senders, at most kQueueLimit (the queue, the batch being sent and the drop report).
// Messages larger than 256 bytes share a budget of 16 MiB besides; past that, messages are dropped and counted
// (DroppedCount). Per outbox (the base class has one, the log transport adds its own).
//
// Receiving: a frame larger than kMaxIncomingFrame is never taken in. ZeroMQ drops the connection on it, before
// allocating it, and does not connect again after such an error, so the thread makes its socket anew for the same
// address when ZeroMQ has not said within 250 ms that it is connecting again; what waits in the queue is kept, what
// ZeroMQ had already taken for the dropped connection is lost.
//
// A Disconnect command from the broker drops the socket and reconnects to the same address after a pause: 500 ms,
// doubling up to 5 s while the broker keeps disconnecting without a word in between. A Connect call or any other
// command from the broker brings the pause back to 500 ms. A connect that fails for want of resources (the context,
// a socket or its monitor cannot be made: no file descriptor, no thread for ZeroMQ, or no memory) is tried again
// after the same pauses; what waits in the queue stays for it.
//
// Starting: the thread calls the virtual DoRecv, so it may only run once the most derived constructor has finished.
// That constructor calls StartProtocol() as its last statement; rtl::New<T>() also starts it (AfterConstruction), and
// a second start is ignored. A thread that cannot be made (EThread) shuts the client down before the error goes on
// to the constructor's caller, so the outboxes a derived constructor added are emptied while they exist. Stopping: a
// class that overrides DoRecv or adds an outbox calls Shutdown() in its own destructor, because by the time
// ~TZMQClientProtocol runs those parts are gone.
class TZMQClientProtocol : public TThread {
  RTL_CLASS(TZMQClientProtocol, TThread, "ZeroMQ.Protocol")

 public:
  using TDiagnostics = std::function<void(const std::string&)>;

  static constexpr TZmqOutboxLimits kOutboxLimits{};
  // The queue, the batch being sent, and the one message that reports drops.
  static constexpr std::size_t kQueueLimit = 2 * kOutboxLimits.Capacity + 1;
  // The largest frame the client takes from the broker (ZMQ_MAXMSGSIZE). The largest commands are a text command,
  // zlib data that inflates to at most 64 KiB (so some 64 KiB compressed), and a memory request whose handle list
  // takes at most 10 bytes per class handle; 1 MiB holds either many times over.
  static constexpr std::int64_t kMaxIncomingFrame = std::int64_t{1} << 20;

  // Raises EInvalidOperation when the ZeroMQ library has not been loaded (LoadZmq).
  TZMQClientProtocol() : TZMQClientProtocol(kOutboxLimits) {}
  ~TZMQClientProtocol() override;

  void StartProtocol();
  void AfterConstruction() override;

  // Asks the thread to (re)connect to address with a new socket of the given type and waits, up to 5 s, until it
  // reports Connected, Idle (an address that cannot be used: malformed, of an unknown transport, or an ipc:// path too
  // long for the system) or Disconnected (the connect failed otherwise, e.g. no file descriptor was free: the thread
  // tries the same address again after the reconnect pause, by itself, until it succeeds or another Connect comes).
  // Returns State() == Connected.
  // Messages waiting for a broker go to the new address. Not from the protocol's own thread (EInvalidOperation):
  // the thread would wait for itself. False at once after Shutdown, and after the full wait before the thread was
  // started.
  bool Connect(const std::string& address, TZmqSocketType type = TZmqSocketType::Dealer);

  // Queues message behind [empty delimiter (DEALER)][ClientMessage][service]; the queue owns it from here and the
  // call never waits. Messages leave in queue order once a broker takes them, and arrive in that order per
  // connection: once the socket is made anew, a slow broker may read messages from the new connection before the
  // rest from the old. A message past the queue's limit, or sent once the thread has stopped, is dropped and counted.
  // An empty service raises ERangeError and queues nothing; a message without frames is not queued.
  void Send(const std::string& service, TZmqMessage message);

  // Stops and joins the thread within one pass of its loop, whether or not a broker ever listened; the socket and
  // context are closed and the queue discarded. State() is Shutdown afterwards. Safe to call again.
  void Shutdown();
  // Delivers what waits, for at most limit, then stops as Shutdown does. Delivery goes on only while a broker is
  // connected or a connection to one is being made: with no broker it stops at once. A connection that ZeroMQ
  // dropped on an oversized frame counts as one being made: the socket is made anew when that is due, as it would
  // be without the drain. Messages handed to ZeroMQ get what is left of the limit to reach the broker. Does nothing
  // on the protocol's own thread.
  void Drain(std::chrono::milliseconds limit);

  TZMQState State() const { return FState.load(); }
  std::string Address() const;
  // The id the broker gave this client in its Ready command; empty until then.
  std::string ClientId() const;
  // When the broker's last Heartbeat arrived; 0 when none has.
  TDateTime LastHeartbeat() const;
  // Messages waiting to leave, a moment ago.
  std::size_t QueuedCount() const;
  // Messages dropped because the queue was full or the thread had stopped, since the client was made.
  std::uint64_t DroppedCount() const;
  bool OnProtocolThread() const { return CurrentThreadID() == ThreadID(); }

  // Receives a line for each thing that went wrong on the protocol's thread (a dropped message, a failed connect or
  // send, an exception from DoRecv). Called on that thread; none by default. An exception it throws is ignored.
  void SetDiagnostics(TDiagnostics diagnostics);

 protected:
  // For a derived class that sends through an outbox of its own: messageLimits bound the queue of Send.
  explicit TZMQClientProtocol(TZmqOutboxLimits messageLimits);

  // A broker command other than Ready, Heartbeat and Disconnect, with the rest of its message (service frame, then
  // record frame). Runs on the protocol's thread; an exception it throws drops the message and is reported.
  virtual void DoRecv(TZMQCommand command, TZmqMessage& rest);

  void Execute() override;
  void TerminatedSet() override;

  // A derived class with items of its own registers their outbox here, in its constructor; the outbox posts through
  // Wake(), so that the thread wakes for them.
  void AddOutbox(TZMQOutbox& outbox);
  TZmqWake& Wake() { return FWake; }
  void Report(const std::string& text);

 private:
  class TLoop;
  class TMessageOutbox;

  // Moves the state from `from` to `to` unless another thread changed it meanwhile.
  bool Advance(TZMQState from, TZMQState to);
  void SetShutdown();
  void DiscardOnce();

  std::atomic<TZMQState> FState{TZMQState::Idle};
  std::atomic<bool> FDrainRequested{false};
  std::atomic<std::int64_t> FDrainDeadline{0};  // steady clock, nanoseconds
  std::atomic<bool> FDiscarded{false};
  TZmqWake FWake;
  std::unique_ptr<TMessageOutbox> FMessages;
  std::vector<TZMQOutbox*> FOutboxes;  // fixed before the thread starts

  mutable std::mutex FLock;  // everything below
  std::condition_variable FStateChanged;
  std::string FAddress;
  TZmqSocketType FSocketType = TZmqSocketType::Dealer;
  std::uint64_t FConnectRequest = 0;  // counts Connect calls, so the thread can tell a newer request from its own
  std::string FClientId;
  TDateTime FLastHeartbeat = 0;
  TDiagnostics FDiagnostics;
};

}  // namespace rtl
