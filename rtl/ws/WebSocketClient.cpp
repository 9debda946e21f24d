#include "rtl/ws/WebSocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <concepts>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/core/SysUtils.h"
#include "rtl/core/Threads.h"

namespace rtl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TErrorCode = beast::error_code;

namespace {

// The link from queued notifications back to the component. The component cuts it at teardown, so a notification
// still waiting in the main-thread queue then does nothing. Recursive: a handler may destroy the component.
struct TDelivery {
  std::recursive_mutex Lock;
  TWebSocketClientComponent* Owner = nullptr;
};

// One connection; touched only on the I/O thread once it has been handed over.
struct TConnection {
  explicit TConnection(asio::io_context& io) : Resolver(io), Ws(io), Deadline(io) {}

  tcp::resolver Resolver;
  websocket::stream<beast::tcp_stream> Ws;
  asio::steady_timer Deadline;
  beast::flat_buffer Buffer;
  std::deque<std::string> Outbox;
  TWebSocketConnection Info{GUIDToString(CreateGUID())};
  bool Connected = false;
  bool TimedOut = false;
  bool Writing = false;
  bool CloseWanted = false;  // close once the outbox is written
  bool Closing = false;      // our close frame is on its way
  bool Quiet = false;        // teardown: no notifications
  bool Finished = false;
  std::vector<std::function<void()>> OnFinished;
  // The caller of the connect waits on it; fulfilled once, when the handshake has succeeded or the attempt has failed.
  std::promise<void> Attempted;
  bool AttemptEnded = false;
};

using PConnection = std::shared_ptr<TConnection>;

void CloseSocket(TConnection& conn) {
  TErrorCode ignored;
  beast::get_lowest_layer(conn.Ws).socket().close(ignored);
}

void EndAttempt(TConnection& conn) {
  if (conn.AttemptEnded) return;
  conn.AttemptEnded = true;
  conn.Attempted.set_value();
}

}  // namespace

// The I/O thread and everything it owns.
class TWebSocketClientComponent::TTransport {
 public:
  explicit TTransport(TWebSocketClientComponent& owner)
      : FOwner(owner), FWork(asio::make_work_guard(FIo)), FDelivery(std::make_shared<TDelivery>()) {
    FDelivery->Owner = &owner;
    FThread = std::thread([this] { Serve(); });
  }

  ~TTransport() {
    {
      std::lock_guard lock(FDelivery->Lock);
      FDelivery->Owner = nullptr;
    }
    Close(true);
    FWork.reset();
    FIo.stop();
    FThread.join();
  }

  void Open() {
    const int timeout = FOwner.ConnectTimeout();
    const std::string host = FOwner.Host();
    const int port = FOwner.Port();
    const std::size_t maxSize = FOwner.MaxMessageSize();
    Deliver([](TWebSocketClientComponent& c) { c.OnBeforeConnect(&c); });
    auto conn = std::make_shared<TConnection>(FIo);
    std::future<void> ended = conn->Attempted.get_future();
    asio::post(FIo, [=, this] { Guard(conn, [&] { StartConnect(conn, host, port, timeout, maxSize); }); });
    // The I/O thread ends every attempt within the time-out (its deadline closes the socket), or at once when a step
    // of it throws.
    ended.wait();
  }

  // Closes the current connection and waits (bounded) until it has ended.
  void Close(bool quiet) {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> ended = closed->get_future();
    asio::post(FIo, [this, quiet, closed] {
      PConnection conn = FConn;
      if (!conn || conn->Finished) {
        closed->set_value();
        return;
      }
      Guard(conn, [&] {
        conn->Quiet = conn->Quiet || quiet;
        conn->OnFinished.push_back([closed] { closed->set_value(); });
        conn->CloseWanted = true;
        if (!conn->Writing) StartClose(conn);
      });
    });
    ended.wait_for(std::chrono::milliseconds(CloseTimeout + 1000));
  }

  void Write(std::string text) {
    asio::post(FIo, [this, text = std::move(text)]() mutable {
      PConnection conn = FConn;
      if (!conn || conn->Finished || conn->CloseWanted) return;
      Guard(conn, [&] {
        conn->Outbox.push_back(std::move(text));
        if (!conn->Writing) WriteNext(conn);
      });
    });
  }

 private:
  // The I/O thread's loop: run() returns once the transport stops it.
  void Serve() {
    for (;;) {
      try {
        FIo.run();
        return;
      } catch (...) {
        // Guard has already ended the connection that a throwing step belonged to; what still gets here is dropped,
        // and the thread goes on serving (run() may be called again after a handler threw).
      }
    }
  }

  // Runs one step of a connection's work: what it throws ends the connection as a failure with the exception's
  // message, instead of leaving the I/O thread.
  template <class Step>
  void Guard(const PConnection& conn, Step&& step) {
    try {
      step();
    } catch (...) {
      Failed(conn, CurrentExceptionMessage());
    }
  }

  // A completion handler that runs its step under Guard. It takes only what its step takes, so that Asio can tell
  // the completion signatures it accepts.
  template <class Step>
  struct TGuarded {
    TTransport* Transport;
    PConnection Conn;
    Step Run;

    template <class... Args>
    requires std::invocable<Step&, Args...>
    void operator()(Args&&... args) {
      Transport->Guard(Conn, [&] { Run(std::forward<Args>(args)...); });
    }
  };

  template <class Step>
  TGuarded<Step> Guarded(const PConnection& conn, Step step) {
    return {this, conn, std::move(step)};
  }

  // A connect that has not succeeded yet fails as any connect does (OnException); an open connection ends as a
  // broken one (OnError, then OnDisconnect). A connection that has already ended is not reported again.
  void Failed(const PConnection& conn, const std::string& message) {
    if (conn->Connected)
      Finish(conn, int(websocket::close_code::abnormal), message);
    else if (!conn->Finished)
      ConnectFailed(conn, message);
    EndAttempt(*conn);
  }

  // Queues a notification for the main thread.
  void Deliver(std::function<void(TWebSocketClientComponent&)> notify) {
    Queue([link = std::weak_ptr<TDelivery>(FDelivery), notify = std::move(notify)] {
      const std::shared_ptr<TDelivery> delivery = link.lock();
      if (!delivery) return;
      std::lock_guard lock(delivery->Lock);
      if (delivery->Owner) notify(*delivery->Owner);
    });
  }

  void StartConnect(const PConnection& conn, const std::string& host, int port, int timeout, std::size_t maxSize) {
    FConn = conn;
    conn->Deadline.expires_after(std::chrono::milliseconds(timeout));
    conn->Deadline.async_wait(Guarded(conn, [conn](TErrorCode ec) {
      if (ec || conn->Connected || conn->Finished) return;
      conn->TimedOut = true;
      conn->Resolver.cancel();
      CloseSocket(*conn);
    }));
    const auto failed = [=, this](TErrorCode ec) {
      const std::string message = conn->TimedOut ? "Connecting to " + host + ":" + std::to_string(port) +
                                                       " timed out after " + std::to_string(timeout) + " ms"
                                                 : ec.message();
      ConnectFailed(conn, message);
    };
    conn->Resolver.async_resolve(
        host, std::to_string(port), Guarded(conn, [=, this](TErrorCode ec, const tcp::resolver::results_type& results) {
          if (ec || conn->TimedOut) return failed(ec);
          beast::get_lowest_layer(conn->Ws).async_connect(
              results, Guarded(conn, [=, this](TErrorCode ec, const tcp::endpoint&) {
                if (ec || conn->TimedOut) return failed(ec);
                // Chat frames are small and interactive: no waiting to fill a segment.
                TErrorCode ignored;
                beast::get_lowest_layer(conn->Ws).socket().set_option(tcp::no_delay(true), ignored);
                // The deadline bounds connect and handshake; a quiet open connection is never timed out.
                conn->Ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                                    websocket::stream_base::none(), false});
                conn->Ws.read_message_max(maxSize);
                conn->Ws.async_handshake(
                    host + ":" + std::to_string(port), "/", Guarded(conn, [=, this](TErrorCode ec) {
                      if (ec || conn->TimedOut) return failed(ec);
                      conn->Deadline.cancel();
                      conn->Connected = true;
                      FOwner.FActive.store(true);
                      Deliver([info = conn->Info](TWebSocketClientComponent& c) { c.OnConnect(&c, info); });
                      EndAttempt(*conn);
                      Read(conn);
                    }));
              }));
        }));
  }

  void ConnectFailed(const PConnection& conn, const std::string& message) {
    conn->Deadline.cancel();
    CloseSocket(*conn);
    conn->Finished = true;
    if (FConn == conn) FConn.reset();
    if (!conn->Quiet)
      Deliver([info = conn->Info, message](TWebSocketClientComponent& c) { c.OnException(&c, info, message); });
    EndAttempt(*conn);
  }

  void Read(const PConnection& conn) {
    const auto read = [this, conn](TErrorCode ec, std::size_t) {
      if (ec) return ReadEnded(conn, ec);
      std::string text = beast::buffers_to_string(conn->Buffer.data());
      conn->Buffer.consume(conn->Buffer.size());
      if (conn->Ws.got_text()) {
        Deliver(
            [info = conn->Info, text = std::move(text)](TWebSocketClientComponent& c) { c.OnMessage(&c, info, text); });
      } else if (!conn->Quiet) {
        Deliver([info = conn->Info, size = text.size()](TWebSocketClientComponent& c) {
          c.OnError(&c, info, "A binary frame of " + std::to_string(size) + " bytes was ignored");
        });
      }
      Read(conn);
    };
    conn->Ws.async_read(conn->Buffer, Guarded(conn, read));
  }

  void ReadEnded(const PConnection& conn, TErrorCode ec) {
    const int code = conn->Ws.reason().code != websocket::close_code::none ? conn->Ws.reason().code
                                                                           : int(websocket::close_code::abnormal);
    if (conn->Closing || conn->Finished || ec == websocket::error::closed) return Finish(conn, code, "");
    Finish(conn, code, ec.message());
  }

  void WriteNext(const PConnection& conn) {
    conn->Writing = true;
    conn->Ws.text(true);
    const auto written = [this, conn](TErrorCode ec, std::size_t) {
      conn->Outbox.pop_front();
      conn->Writing = false;
      if (ec) {
        if (!conn->Closing) Finish(conn, int(websocket::close_code::abnormal), ec.message());
        return;
      }
      if (conn->Finished) return;
      if (!conn->Outbox.empty()) return WriteNext(conn);
      if (conn->CloseWanted) StartClose(conn);
    };
    conn->Ws.async_write(asio::buffer(conn->Outbox.front()), Guarded(conn, written));
  }

  void StartClose(const PConnection& conn) {
    if (conn->Closing || conn->Finished) return;
    conn->Closing = true;
    // Bounds the close handshake, so a server that never answers cannot hold the caller.
    conn->Ws.set_option(websocket::stream_base::timeout{std::chrono::milliseconds(CloseTimeout),
                                                        websocket::stream_base::none(), false});
    const auto closed = [this, conn](TErrorCode) { Finish(conn, int(websocket::close_code::normal), ""); };
    conn->Ws.async_close(websocket::close_code::normal, Guarded(conn, closed));
  }

  void Finish(const PConnection& conn, int code, const std::string& error) {
    if (conn->Finished) return;
    conn->Finished = true;
    CloseSocket(*conn);
    if (FConn == conn) {
      FConn.reset();
      FOwner.FActive.store(false);
    }
    if (!conn->Quiet) {
      if (!error.empty())
        Deliver([info = conn->Info, error](TWebSocketClientComponent& c) { c.OnError(&c, info, error); });
      Deliver([info = conn->Info, code](TWebSocketClientComponent& c) { c.OnDisconnect(&c, info, code); });
    }
    for (auto& finished : conn->OnFinished) finished();
    conn->OnFinished.clear();
  }

  TWebSocketClientComponent& FOwner;
  asio::io_context FIo;
  asio::executor_work_guard<asio::io_context::executor_type> FWork;
  std::shared_ptr<TDelivery> FDelivery;
  PConnection FConn;  // I/O thread only
  std::thread FThread;
};

TWebSocketClientComponent::TWebSocketClientComponent() : FTransport(std::make_unique<TTransport>(*this)) {}

TWebSocketClientComponent::~TWebSocketClientComponent() {
  FTransport.reset();
}

std::string TWebSocketClientComponent::Host() const {
  std::lock_guard lock(FLock);
  return FHost;
}

void TWebSocketClientComponent::SetHost(const std::string& value) {
  std::lock_guard lock(FLock);
  FHost = value;
}

void TWebSocketClientComponent::SetActive(bool value) {
  if (value == Active()) return;
  if (value)
    Open();
  else
    Close();
}

void TWebSocketClientComponent::Open() {
  FTransport->Open();
}
void TWebSocketClientComponent::Close() {
  FTransport->Close(false);
}

bool TWebSocketClientComponent::WriteData(const std::string& text) {
  if (!Active()) return false;
  FTransport->Write(text);
  return true;
}

void TWebSocketClientComponent::Describe(TClassBuilder<TWebSocketClientComponent>& b) {
  b.published("Host", &TWebSocketClientComponent::Host, &TWebSocketClientComponent::SetHost)
      .published("Port", &TWebSocketClientComponent::Port, &TWebSocketClientComponent::SetPort)
      .published("ConnectTimeout", &TWebSocketClientComponent::ConnectTimeout,
                 &TWebSocketClientComponent::SetConnectTimeout)
      .published("Active", &TWebSocketClientComponent::Active, &TWebSocketClientComponent::SetActive)
      .published("OnBeforeConnect", &TWebSocketClientComponent::OnBeforeConnect)
      .published("OnConnect", &TWebSocketClientComponent::OnConnect)
      .published("OnDisconnect", &TWebSocketClientComponent::OnDisconnect)
      .published("OnError", &TWebSocketClientComponent::OnError)
      .published("OnException", &TWebSocketClientComponent::OnException)
      .published("OnMessage", &TWebSocketClientComponent::OnMessage);
}

}  // namespace rtl
