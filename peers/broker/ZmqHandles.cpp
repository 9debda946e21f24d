/*
 * Wraps ZeroMQ contexts, sockets and received frames in owning classes that turn a failed call
 * into an EZmqError. Sockets are made from a context and set to linger 0 before use. A context's
 * destructor waits in zmq_ctx_term, so its sockets must be closed first. Receive and ReceiveFrame
 * read every frame of one multipart message, with only the first receive honouring the caller's
 * flags. Send marks every frame but the last with ZMQ_SNDMORE.
 */
#include "peers/broker/ZmqHandles.h"

#include <zmq.h>

#include <array>
#include <cerrno>

namespace peers {

namespace {

// zmq_errno is read first, before building the message text can run anything that overwrites it.
[[noreturn]] void ThrowZmq(const std::string& call) {
  const int error = zmq_errno();
  throw EZmqError(call, error);
}

// A received frame's buffer, released however the receive ends.
class TZmqMessage {
 public:
  TZmqMessage() { zmq_msg_init(&FMessage); }
  ~TZmqMessage() { zmq_msg_close(&FMessage); }
  TZmqMessage(const TZmqMessage&) = delete;
  TZmqMessage& operator=(const TZmqMessage&) = delete;

  zmq_msg_t* Get() { return &FMessage; }
  // Copies the frame's bytes, so the string stays valid after the message is closed.
  std::string Text() { return std::string(static_cast<const char*>(zmq_msg_data(&FMessage)), zmq_msg_size(&FMessage)); }

 private:
  zmq_msg_t FMessage;
};

}  // namespace

EZmqError::EZmqError(const std::string& what, int error)
    : std::runtime_error(what + ": " + zmq_strerror(error)), FError(error) {}

TZmqContext::TZmqContext() : FHandle(zmq_ctx_new()) {
  if (FHandle == nullptr) ThrowZmq("zmq_ctx_new");
}

TZmqContext::~TZmqContext() {
  // Only EINTR makes zmq_ctx_term return before the sockets are closed; it is safe to call again.
  while (zmq_ctx_term(FHandle) != 0 && zmq_errno() == EINTR) {
  }
}

// Delegating: once the inner constructor has taken the handle, a throw from here on still runs the destructor.
TZmqSocket::TZmqSocket(TZmqContext& context, int type) : TZmqSocket(zmq_socket(context.Handle(), type)) {
  // With linger 0, closing the socket drops unsent messages at once instead of holding up
  // zmq_ctx_term.
  SetOption(ZMQ_LINGER, 0);
}

TZmqSocket::TZmqSocket(void* handle) : FHandle(handle) {
  if (FHandle == nullptr) ThrowZmq("zmq_socket");
}

TZmqSocket::~TZmqSocket() {
  zmq_close(FHandle);
}

void TZmqSocket::SetOption(int option, int value) {
  if (zmq_setsockopt(FHandle, option, &value, sizeof value) != 0) {
    ThrowZmq("zmq_setsockopt(" + std::to_string(option) + ")");
  }
}

void TZmqSocket::SetOption(int option, const std::string& value) {
  if (zmq_setsockopt(FHandle, option, value.data(), value.size()) != 0) {
    ThrowZmq("zmq_setsockopt(" + std::to_string(option) + ")");
  }
}

void TZmqSocket::Bind(const std::string& endpoint) {
  if (zmq_bind(FHandle, endpoint.c_str()) != 0) ThrowZmq("zmq_bind(" + endpoint + ")");
}

void TZmqSocket::Connect(const std::string& endpoint) {
  if (zmq_connect(FHandle, endpoint.c_str()) != 0) ThrowZmq("zmq_connect(" + endpoint + ")");
}

std::string TZmqSocket::LastEndpoint() const {
  // The buffer's size goes in and the written size comes back in size; the result is read up to
  // the terminating NUL that ZeroMQ writes.
  std::array<char, 256> endpoint{};
  std::size_t size = endpoint.size();
  if (zmq_getsockopt(FHandle, ZMQ_LAST_ENDPOINT, endpoint.data(), &size) != 0) {
    ThrowZmq("zmq_getsockopt(ZMQ_LAST_ENDPOINT)");
  }
  return std::string(endpoint.data());
}

int TZmqSocket::Send(const std::vector<std::string>& frames, int flags) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Every frame but the last carries ZMQ_SNDMORE so the peer receives them as one message; the
    // errno of the first failed frame is returned.
    const int more = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
    if (zmq_send(FHandle, frames[i].data(), frames[i].size(), flags | more) < 0) return zmq_errno();
  }
  return 0;
}

std::optional<std::vector<std::string>> TZmqSocket::Receive(int flags) {
  std::vector<std::string> frames;
  int more = 0;
  do {
    TZmqMessage frame;
    // Once the first frame is in, the rest of the message is already here: only the first receive may wait.
    if (zmq_msg_recv(frame.Get(), FHandle, frames.empty() ? flags : 0) < 0) {
      // A failure before any frame arrives, such as EAGAIN under ZMQ_DONTWAIT or an interrupt,
      // means no message; a failure after that would split the message, so it throws.
      if (frames.empty()) return std::nullopt;
      ThrowZmq("zmq_msg_recv");
    }
    frames.push_back(frame.Text());
    more = zmq_msg_more(frame.Get());
  } while (more != 0);
  return frames;
}

std::size_t TZmqSocket::ReceiveFrame(int flags, std::size_t index, std::string& frame) {
  TZmqMessage part;
  std::size_t count = 0;
  int more = 0;
  do {
    if (zmq_msg_recv(part.Get(), FHandle, count == 0 ? flags : 0) < 0) {
      if (count == 0) return 0;
      ThrowZmq("zmq_msg_recv");
    }
    // One zmq_msg_t is reused for every frame; only the frame at index is copied, and the others
    // are discarded.
    if (count == index) frame.assign(static_cast<const char*>(zmq_msg_data(part.Get())), zmq_msg_size(part.Get()));
    ++count;
    more = zmq_msg_more(part.Get());
  } while (more != 0);
  return count;
}

bool TZmqSocket::WaitReadable(std::chrono::milliseconds timeout) {
  zmq_pollitem_t item{FHandle, 0, ZMQ_POLLIN, 0};
  const int ready = zmq_poll(&item, 1, static_cast<long>(timeout.count()));
  // An interrupted poll is not an error: ready is negative, so the socket is reported as not
  // readable.
  if (ready < 0 && zmq_errno() != EINTR) ThrowZmq("zmq_poll");
  return ready > 0 && (item.revents & ZMQ_POLLIN) != 0;
}

}  // namespace peers
