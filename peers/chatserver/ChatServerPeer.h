// ChatServerPeer: a real WebSocket chat server on 127.0.0.1 for the tests and the run script. It answers "mkinit"
// with "mkGuid" (a new guid per client announcement), echoes "mktext" back as a server message, records every
// frame it receives, and can be told to misbehave so that tests see how the client copes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace peers {

enum class TChatMisbehaviour {
  None,
  Refuse,          // answers the upgrade request with 403 Forbidden
  StallHandshake,  // accepts the TCP connection and never answers the upgrade request
  Close,           // closes the connection (code 1000) in answer to "mkinit"
  GarbageFrame,    // after "mkGuid", a text frame that is not a message
  OversizeFrame,   // after "mkGuid", a text frame of OversizeFrameBytes
  BinaryFrame,     // after "mkGuid", a binary frame
  EmptyGuid,       // "mkGuid" with an empty guid
  SecondGuid,      // two "mkGuid" messages, each with a new guid
  GuidWithCrLf,    // "mkGuid" with a guid holding CR and LF
};

// One frame a client sent.
struct TChatFrame {
  int Session = 0;  // 1 for the first connection accepted, and so on
  bool Binary = false;
  std::string Text;
  // Read from the text when it is a message; empty otherwise.
  std::string Kind;
  std::string Guid;
  std::string DataString;
};

// The server's own form of a message: the members a client reads, in its member order.
std::string ChatMessageJson(const std::string& kind, const std::string& dataString);
// The members of a received message; false when the text is not a JSON object.
bool ParseChatMessage(const std::string& text, TChatFrame& frame);

class TChatServerPeer {
 public:
  static constexpr std::size_t OversizeFrameBytes = 8 * 1024 * 1024;

  // Port 0 lets Start pick a free port.
  explicit TChatServerPeer(int port = 0);
  ~TChatServerPeer();
  TChatServerPeer(const TChatServerPeer&) = delete;
  TChatServerPeer& operator=(const TChatServerPeer&) = delete;

  // Binds 127.0.0.1:<port> and starts the server's thread; throws std::runtime_error when the port cannot be bound.
  void Start();
  // Closes every connection and joins the thread. Does nothing when stopped.
  void Stop();
  int Port() const;

  // Applies to connections accepted, and "mkinit" messages received, from now on.
  void SetMisbehaviour(TChatMisbehaviour misbehaviour);
  // Sends one server message to every open connection.
  void SendToAll(const std::string& kind, const std::string& dataString);
  // Closes every open connection from the server's side (code 1000).
  void CloseAll();

  std::vector<TChatFrame> Received() const;
  // The guids handed out, in order.
  std::vector<std::string> Guids() const;
  int Accepted() const;
  // Waits until predicate, called under the peer's lock with the frames so far, returns true.
  bool WaitFor(const std::function<bool(const std::vector<TChatFrame>&)>& predicate,
               std::chrono::milliseconds timeout) const;
  void Clear();

  // Called on the server's thread with one line per event. Must not throw.
  void SetPrinter(std::function<void(const std::string&)> printer);

 private:
  class TServer;
  friend class TServer;

  TChatMisbehaviour Misbehaviour() const;
  int CountAccepted();
  void Record(TChatFrame frame);
  void Assigned(const std::string& guid);
  void Print(const std::string& line);

  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TChatFrame> FReceived;
  std::vector<std::string> FGuids;
  int FAccepted = 0;
  int FPort;
  TChatMisbehaviour FMisbehaviour = TChatMisbehaviour::None;
  std::function<void(const std::string&)> FPrinter;
  // Declared last: stopped before the state its thread uses.
  std::unique_ptr<TServer> FServer;
};

}  // namespace peers
