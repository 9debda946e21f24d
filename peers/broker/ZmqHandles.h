// ZmqHandles: the one owner of each ZeroMQ context, socket and message the broker peer (and its tests) use, with
// multipart send and receive on top. Every socket lingers 0, so closing one never waits for a peer that is gone.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace peers {

// A failed ZeroMQ call that the caller cannot carry on from; the text names the call and ZeroMQ's reason.
class EZmqError : public std::runtime_error {
 public:
  EZmqError(const std::string& what, int error);
  int Error() const { return FError; }

 private:
  int FError;
};

// zmq_ctx_term waits for the context's sockets to close, so a context must outlive every socket made from it.
class TZmqContext {
 public:
  TZmqContext();
  ~TZmqContext();
  TZmqContext(const TZmqContext&) = delete;
  TZmqContext& operator=(const TZmqContext&) = delete;

  void* Handle() const { return FHandle; }

 private:
  void* FHandle;
};

class TZmqSocket {
 public:
  TZmqSocket(TZmqContext& context, int type);
  ~TZmqSocket();
  TZmqSocket(const TZmqSocket&) = delete;
  TZmqSocket& operator=(const TZmqSocket&) = delete;

  void* Handle() const { return FHandle; }

  void SetOption(int option, int value);
  void SetOption(int option, const std::string& value);
  void Bind(const std::string& endpoint);
  void Connect(const std::string& endpoint);
  std::string LastEndpoint() const;

  // Sends frames as one message. Returns 0, or the errno of the failed send (EAGAIN with ZMQ_DONTWAIT when the
  // message cannot leave now, EHOSTUNREACH from a ROUTER with ZMQ_ROUTER_MANDATORY for an unknown identity).
  int Send(const std::vector<std::string>& frames, int flags = 0);

  // Receives one whole message; empty when nothing is waiting (with ZMQ_DONTWAIT) or the receive was interrupted.
  std::optional<std::vector<std::string>> Receive(int flags = 0);

  // Receives one whole message and keeps only the frame at `index` (copied into frame, which is left alone when the
  // message is shorter): the cheapest way to take a message. Returns the number of frames; 0 when nothing is
  // waiting (with ZMQ_DONTWAIT) or the receive was interrupted.
  std::size_t ReceiveFrame(int flags, std::size_t index, std::string& frame);

  // True when a message can be received within timeout.
  bool WaitReadable(std::chrono::milliseconds timeout);

 private:
  explicit TZmqSocket(void* handle);

  void* FHandle;
};

}  // namespace peers
