// The broker client protocol: a thread that keeps one DEALER connection to a ZeroMQ ROUTER broker, sends queued
// service messages framed as [empty][command][service][...] and hands the broker's commands to DoRecv. The client's
// log transport derives from it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "rtl/core/Object.h"
#include "rtl/core/Threads.h"
#include "rtl/core/Types.h"
#include "rtl/zmq/ZmqApi.h"

namespace rtl {

// Ordinals are part of the protocol's contract.
enum class TZMQState { Idle, Bind, Connect, Connected, Disconnect, Disconnected, Shutdown };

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
// A Disconnect command from the broker drops the socket and reconnects to the same address after a pause: 500 ms,
// doubling up to 5 s while the broker keeps disconnecting without a word in between. A Connect call or any other
// command from the broker brings the pause back to 500 ms.
//
// Starting: the thread calls the virtual DoRecv, so it may only run once the most derived constructor has finished.
// That constructor calls StartProtocol() as its last statement; rtl::New<T>() also starts it (AfterConstruction), and
// a second start is ignored. Stopping: a class that overrides DoRecv calls Shutdown() in its own destructor, because
// by the time ~TZMQClientProtocol runs the override is gone.
class TZMQClientProtocol : public TThread {
  RTL_CLASS(TZMQClientProtocol, TThread, "ZeroMQ.Protocol")

 public:
  using TDiagnostics = std::function<void(const std::string&)>;

  // Raises EInvalidOperation when the ZeroMQ library has not been loaded (LoadZmq).
  TZMQClientProtocol();
  ~TZMQClientProtocol() override;

  void StartProtocol();
  void AfterConstruction() override;

  // Asks the thread to (re)connect to address with a new socket of the given type and waits, up to 5 s, until it
  // reports Connected or Idle (the connect call failed, e.g. a malformed address). Returns State() == Connected.
  // Not from DoRecv (EInvalidOperation): the thread would wait for itself. False at once after Shutdown, and after
  // the full wait before the thread was started.
  bool Connect(const std::string& address, TZmqSocketType type = TZmqSocketType::Dealer);

  // Queues message behind [empty delimiter (DEALER)][ClientMessage][service]; the queue owns it from here. Messages
  // leave in queue order, whenever the socket takes them: until then they wait, however long, and are discarded at
  // Shutdown. An empty service raises ERangeError and queues nothing; a message without frames is not queued.
  void Send(const std::string& service, TZmqMessage message);

  // Stops and joins the thread within one pass of its loop, whether or not a broker ever listened; the socket and
  // context are closed and the queue discarded. State() is Shutdown afterwards. Safe to call again.
  void Shutdown();

  TZMQState State() const { return FState.load(); }
  std::string Address() const;
  // The id the broker gave this client in its Ready command; empty until then.
  std::string ClientId() const;
  // When the broker's last Heartbeat arrived; 0 when none has.
  TDateTime LastHeartbeat() const;
  std::size_t QueuedCount() const;

  // Receives a line for each thing that went wrong on the protocol's thread (a dropped message, a failed connect or
  // send, an exception from DoRecv). Called on that thread; none by default. An exception it throws is ignored.
  void SetDiagnostics(TDiagnostics diagnostics);

 protected:
  // A broker command other than Ready, Heartbeat and Disconnect, with the rest of its message (service frame, then
  // record frame). Runs on the protocol's thread; an exception it throws drops the message and is reported.
  virtual void DoRecv(TZMQCommand command, TZmqMessage& rest);

  void Execute() override;

 private:
  class TLoop;

  void Report(const std::string& text);
  // Moves the state from `from` to `to` unless another thread changed it meanwhile.
  bool Advance(TZMQState from, TZMQState to);

  std::atomic<TZMQState> FState{TZMQState::Idle};

  mutable std::mutex FLock;  // everything below
  std::string FAddress;
  TZmqSocketType FSocketType = TZmqSocketType::Dealer;
  std::uint64_t FConnectRequest = 0;  // counts Connect calls, so the thread can tell a newer request from its own
  std::string FClientId;
  TDateTime FLastHeartbeat = 0;
  std::deque<TZmqMessage> FQueue;
  TDiagnostics FDiagnostics;
};

}  // namespace rtl
