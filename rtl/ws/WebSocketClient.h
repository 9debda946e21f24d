// The WebSocket client component: one plain ws:// connection at a time to Host:Port. Connecting blocks the caller
// until the handshake has ended or the connect time-out has passed; from then on one I/O thread owns the stream,
// reads frames and writes what WriteData queued. Every notification reaches the main thread through the
// main-thread queue, in the order the I/O thread raised it. Whatever the I/O thread's own work throws (the system
// refusing a thread that Asio's resolver needs, say) ends that connect or connection as a failure with the exception's
// message, reported like any other, and the I/O thread goes on serving.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "rtl/core/Events.h"

namespace rtl {

// The connection a notification is about. Guid is the component's own identifier of one connection.
struct TWebSocketConnection {
  std::string Guid;
};

class TWebSocketClientComponent;

using TWebSocketNotifyEvent = TEvent<void(TObject* Sender)>;
using TWebSocketConnectEvent = TEvent<void(TObject* Sender, const TWebSocketConnection& Connection)>;
using TWebSocketDisconnectEvent = TEvent<void(TObject* Sender, const TWebSocketConnection& Connection, int CloseCode)>;
// Errors of an open connection (a frame too large, a frame that is not text, a broken stream).
using TWebSocketErrorEvent =
    TEvent<void(TObject* Sender, const TWebSocketConnection& Connection, const std::string& Error)>;
// A connect that failed; the message says why.
using TWebSocketExceptionEvent =
    TEvent<void(TObject* Sender, const TWebSocketConnection& Connection, const std::string& Message)>;
using TWebSocketMessageEvent =
    TEvent<void(TObject* Sender, const TWebSocketConnection& Connection, const std::string& Text)>;

class TWebSocketClientComponent : public TObject {
  RTL_CLASS(TWebSocketClientComponent, TObject, "WebSocket.Client")

 public:
  static constexpr int DefaultConnectTimeout = 60000;
  // The largest incoming message; a larger one closes the connection with an error.
  static constexpr std::size_t DefaultMaxMessageSize = 4 * 1024 * 1024;
  // How long closing (and the quiet stop at teardown) waits for the server's answer.
  static constexpr int CloseTimeout = 2000;

  TWebSocketClientComponent();
  // The quiet stop: closes the connection without notifications, drops the ones not yet delivered and joins the
  // I/O thread. Destroy the component on the main thread, where its notifications run.
  ~TWebSocketClientComponent() override;

  std::string Host() const;
  void SetHost(const std::string& value);
  int Port() const { return FPort.load(); }
  void SetPort(int value) { FPort.store(value); }
  // Bounds the TCP connect and the WebSocket handshake together; an open connection has no idle time-out.
  int ConnectTimeout() const { return FConnectTimeout.load(); }
  void SetConnectTimeout(int ms) { FConnectTimeout.store(ms); }
  std::size_t MaxMessageSize() const { return FMaxMessageSize.load(); }
  void SetMaxMessageSize(std::size_t bytes) { FMaxMessageSize.store(bytes); }

  // True while connected.
  bool Active() const { return FActive.load(); }
  // True connects (when not connected) and returns once the handshake has succeeded or failed; a failure is
  // reported through OnException only. False closes an open connection (OnDisconnect follows) and does nothing
  // otherwise.
  void SetActive(bool value);
  // Queues the text as one text frame. False when not connected: nothing is queued then.
  bool WriteData(const std::string& text);

  TWebSocketNotifyEvent OnBeforeConnect;
  TWebSocketConnectEvent OnConnect;
  TWebSocketDisconnectEvent OnDisconnect;
  TWebSocketErrorEvent OnError;
  TWebSocketExceptionEvent OnException;
  TWebSocketMessageEvent OnMessage;

  static void Describe(TClassBuilder<TWebSocketClientComponent>& b);

 private:
  class TTransport;
  friend class TTransport;

  void Open();
  void Close();

  mutable std::mutex FLock;  // FHost
  std::string FHost = "127.0.0.1";
  std::atomic<int> FPort{80};
  std::atomic<int> FConnectTimeout{DefaultConnectTimeout};
  std::atomic<std::size_t> FMaxMessageSize{DefaultMaxMessageSize};
  std::atomic<bool> FActive{false};
  // Declared last: stopped and joined before the members its thread reads.
  std::unique_ptr<TTransport> FTransport;
};

}  // namespace rtl
