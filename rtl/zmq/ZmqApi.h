// The ZeroMQ binding: libzmq is loaded at run time (LoadZmq at start-up) and reached through the function table
// Zmq(); TZmqContext, TZmqSocket and TZmqMessage own the library's handles, so no caller ever closes one by hand.
// zmq.h is included for its constants and types only: nothing here links against libzmq.
#pragma once

#include <zmq.h>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/core/Exception.h"
#include "rtl/core/Types.h"

namespace rtl {

// Every libzmq function the binding uses; LoadZmq resolves them in this order.
#define RTL_ZMQ_FUNCTIONS(X) \
  X(zmq_ctx_new)             \
  X(zmq_ctx_term)            \
  X(zmq_ctx_shutdown)        \
  X(zmq_socket)              \
  X(zmq_close)               \
  X(zmq_setsockopt)          \
  X(zmq_getsockopt)          \
  X(zmq_connect)             \
  X(zmq_bind)                \
  X(zmq_disconnect)          \
  X(zmq_msg_init)            \
  X(zmq_msg_data)            \
  X(zmq_msg_size)            \
  X(zmq_msg_close)           \
  X(zmq_msg_recv)            \
  X(zmq_send)                \
  X(zmq_socket_monitor)      \
  X(zmq_msg_more)            \
  X(zmq_poll)                \
  X(zmq_errno)               \
  X(zmq_strerror)            \
  X(zmq_version)

// The resolved functions, named and typed as zmq.h declares them.
struct TZmqApi {
#define RTL_ZMQ_MEMBER(name) decltype(&::name) name = nullptr;
  RTL_ZMQ_FUNCTIONS(RTL_ZMQ_MEMBER)
#undef RTL_ZMQ_MEMBER
};

// Loads the library and resolves every function. Raises Exception "Load <file> failed.  You must deploy the library
// with your module." followed by the loader's reason (a file not found, not a library, of another architecture, no
// memory) when the file cannot be loaded, and "<function> is not found" when it lacks a function. Safe to
// call from any thread and again: the first library loaded stays in use (and loaded) until the process exits; a
// later call with the same name returns at once, one with another name still checks that file and reports the
// same errors.
void LoadZmq(const std::string& fileName = "libzmq.so.5");
bool ZmqLoaded();
// Raises EInvalidOperation when LoadZmq has not succeeded yet.
const TZmqApi& Zmq();
// "major.minor.patch" of the loaded library.
std::string ZmqVersion();

// A failed libzmq call: the message names the call and carries zmq_strerror; Error() is the zmq_errno value
// (ETERM once the context has ended).
class EZmqError : public Exception {
 public:
  EZmqError(std::string message, int error) : Exception(std::move(message)), FError(error) {}
  int Error() const noexcept { return FError; }
  const char* ClassName() const noexcept override { return "EZmqError"; }

 private:
  int FError;
};

// Waits up to timeoutMs (-1: no limit) for any of the items (sockets or plain file descriptors) and fills their
// revents; a wait interrupted by a signal goes on for the time left. Returns the number of items that are ready.
int ZmqPoll(std::span<zmq_pollitem_t> items, long timeoutMs);

// The socket types, with libzmq's values.
enum class TZmqSocketType : int {
  Pair = ZMQ_PAIR,
  Pub = ZMQ_PUB,
  Sub = ZMQ_SUB,
  Req = ZMQ_REQ,
  Rep = ZMQ_REP,
  Dealer = ZMQ_DEALER,
  Router = ZMQ_ROUTER,
  Pull = ZMQ_PULL,
  Push = ZMQ_PUSH,
  XPub = ZMQ_XPUB,
  XSub = ZMQ_XSUB,
  Stream = ZMQ_STREAM
};

// A multi-part message: frames in order, each a byte string. Text frames refuse empty text with ERangeError, as the
// class library's frame layer does; an empty frame (such as a DEALER's delimiter) is pushed as empty bytes.
class TZmqMessage {
 public:
  std::size_t FrameCount() const { return FFrames.size(); }
  bool Empty() const { return FFrames.empty(); }
  const std::vector<std::string>& Frames() const { return FFrames; }
  void Clear() { FFrames.clear(); }

  void PushString(std::string_view text);  // in front
  void PushBytes(std::string_view bytes);
  void PushBytes(const TBytes& bytes);
  void Add(std::string_view text);  // at the back
  void AddBytes(std::string_view bytes);
  void AddBytes(const TBytes& bytes);
  // Takes over a string the caller is done with, without a copy.
  template <class S>
    requires std::same_as<S, std::string>
  void AddBytes(S&& bytes) {
    FFrames.push_back(std::move(bytes));
  }
  // Room for this many frames, so building a message of known size allocates once.
  void Reserve(std::size_t frames) { FFrames.reserve(frames); }
  // Take the first frame; EListError when there is none.
  std::string PopString();
  TBytes PopBytes();

 private:
  // A handful of frames at most: a vector (one allocation) beats a deque even with inserts at the front.
  std::vector<std::string> FFrames;
};

// Owns a libzmq context. Its destructor ends the context (zmq_ctx_term), which returns at once because every
// TZmqSocket sets linger 0; the context must outlive its sockets. Making one needs a free file descriptor (EZmqError
// with EMFILE when there is none); its first socket starts it, which needs a few more and two threads (see
// NewSocket).
class TZmqContext {
 public:
  TZmqContext();
  TZmqContext(const TZmqContext&) = delete;
  TZmqContext& operator=(const TZmqContext&) = delete;

  void* Handle() const { return FHandle.get(); }
  // Wakes every blocking call on this context's sockets, on any thread, with ETERM; the sockets still need closing.
  void Shutdown();

 private:
  friend class TZmqSocket;
  // A new socket of this context. libzmq aborts the process when it cannot start a context for want of file
  // descriptors or of threads, so until a socket has been made, what starting needs is looked for first: the
  // descriptors (without them, EZmqError with EMFILE) and the two threads, which are made and end at once (without
  // them, EZmqError with EAGAIN); either way nothing is started. Looking and starting are one step in the process:
  // while one context starts, this binding makes no other context, socket or monitor, so two contexts started at once
  // on two threads both start when there is room for both. No lock covers other code that opens files or makes
  // threads in the same moment (the program's own, other processes of the same user, or libzmq's threads making
  // connections): a start that they leave short still aborts.
  void* NewSocket(TZmqSocketType type);

  struct TTerm {
    const TZmqApi* Api;
    void operator()(void* context) const;
  };
  const TZmqApi& FApi;
  std::unique_ptr<void, TTerm> FHandle;
  std::atomic<bool> FStarted{false};
};

// Owns a libzmq socket, created with linger 0 so that closing it or ending its context never waits for unsent
// messages. Like the socket it wraps, it is used by one thread at a time. Failures raise EZmqError; a call
// interrupted by a signal (EINTR) is retried.
class TZmqSocket {
 public:
  TZmqSocket(TZmqContext& context, TZmqSocketType type);
  TZmqSocket(const TZmqSocket&) = delete;
  TZmqSocket& operator=(const TZmqSocket&) = delete;

  void* Handle() const { return FHandle.get(); }
  TZmqSocketType SocketType() const { return FType; }

  void Bind(const std::string& endpoint);
  void Connect(const std::string& endpoint);
  void Disconnect(const std::string& endpoint);
  void SetOption(int option, int value);
  // For the options that take a 64-bit value (ZMQ_MAXMSGSIZE).
  void SetOption64(int option, std::int64_t value);
  // ZMQ_ROUTING_ID (ZMQ_IDENTITY): the name a ROUTER peer sees; set before Connect.
  void SetRoutingId(std::string_view id);
  // ZMQ_LAST_ENDPOINT: what Bind with a wildcard port actually bound, e.g. "tcp://127.0.0.1:41234".
  std::string LastEndpoint() const;

  // Sends every frame as one message. On success the frames have left and message is emptied. With dontWait, a
  // message that cannot leave now (EAGAIN: no peer, or the high-water mark reached) returns false and is kept
  // whole; libzmq queues a multi-part message atomically, so it never leaves in part.
  bool Send(TZmqMessage& message, bool dontWait);
  // The same for frames the caller keeps: each is copied into ZeroMQ, nothing is allocated here.
  bool Send(std::span<const std::string_view> frames, bool dontWait);
  // Replaces out with the next whole message. flags are zmq_msg_recv's (ZMQ_DONTWAIT); false when ZMQ_DONTWAIT was
  // given and nothing is waiting.
  bool Receive(TZmqMessage& out, int flags = 0);
  // Waits up to timeoutMs (-1: no limit) for the events (ZMQ_POLLIN, ZMQ_POLLOUT) and returns those that are ready.
  short Poll(short events, long timeoutMs);
  // Publishes this socket's connection events (ZMQ_EVENT_*) on an inproc PAIR endpoint (zmq_socket_monitor), until
  // StopMonitor. ZeroMQ waits while an event cannot be written, so a reader must be connected for as long.
  void Monitor(const std::string& endpoint, int events);
  void StopMonitor();

 private:
  void SetOptionBytes(int option, const void* value, std::size_t size);

  struct TClose {
    const TZmqApi* Api;
    void operator()(void* socket) const;
  };
  const TZmqApi& FApi;
  std::unique_ptr<void, TClose> FHandle;
  TZmqSocketType FType;
};

}  // namespace rtl
