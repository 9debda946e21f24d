// BrokerPeer: a real log broker on 127.0.0.1 for the tests and the run script. A ZeroMQ ROUTER on its own thread
// records every message the clients send (decoded with RecordCodec, malformed ones kept with the reason), and sends
// the clients commands. It can be stopped and started again on the same port to play a broker outage. In its
// counting mode it only counts the messages per service, decoding and keeping nothing: the fastest a broker takes
// messages, against which the client's delivery is measured.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "peers/broker/RecordCodec.h"

namespace peers {

// The first byte after the delimiter frame, in both directions.
enum class TBrokerCommand : uint8_t { Ready = 1, Heartbeat = 2, Disconnect = 3, WorkerMessage = 4, ClientMessage = 5 };

// One message from a client. Decoded is true only for [empty][ClientMessage][service][record] with a record that
// decodes; otherwise Error says why, and Service and RawRecord hold what the message had in those places.
struct TReceived {
  std::string Identity;
  std::string Service;
  TLogRecord Record;
  std::string RawRecord;
  bool Decoded = false;
  std::string Error;
};

// The printer's line for one message:
//   service=<s> level=<n> text="<t>" format=<n> data=<size> class=<c>
// with the reply of a command decoded after it: reply="<text>" for liveness, information and text commands (the
// last inflated), watches=[<name>="<value>", ...] for live watches (a watch aligned other than left followed by
// @Center or @Right), allocated=<bytes> entries=[<class>(<handle>) count=<n> instances=["<caption>", ...], ...] for
// memory usage. For a message that did not decode:
//   undecodable service=<s> error="<e>"
// Control characters, quotes and backslashes in the strings are escaped, so each message stays one line.
std::string FormatReceived(const TReceived& received);

// Record keeps every message decoded (Received); Count only counts them (ReceivedCount).
enum class TBrokerMode { Record, Count };

class TBrokerPeer {
 public:
  // Port 0 lets the first Start pick a free port; later Starts reuse whichever port the peer is on.
  explicit TBrokerPeer(int port = 0, TBrokerMode mode = TBrokerMode::Record);
  ~TBrokerPeer();
  TBrokerPeer(const TBrokerPeer&) = delete;
  TBrokerPeer& operator=(const TBrokerPeer&) = delete;

  // Binds tcp://127.0.0.1:<port> and starts the peer's thread. Throws EZmqError when the port cannot be bound and
  // std::logic_error when already started. Start and Stop are for one controlling thread.
  void Start();
  // Closes the socket and joins the thread; received messages and queued sends are kept. Does nothing when stopped.
  void Stop();
  int Port() const;

  std::vector<TReceived> Received() const;
  // Waits until predicate, called under the peer's lock with everything received so far, returns true. The
  // predicate must not call the peer. Returns false when timeout passes first.
  bool WaitFor(std::function<bool(const std::vector<TReceived>&)> predicate, std::chrono::milliseconds timeout);
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout);
  // Forgets the received messages; the identities seen stay.
  void Clear();
  // Distinct client identities in the order they were first heard from.
  std::vector<std::string> Identities() const;
  // Keeps only the newest limit messages (0, the default, keeps all), for a long-running broker.
  void SetHistoryLimit(std::size_t limit);
  // Every message received so far (Clear does not reset it), and those whose service frame is service.
  std::uint64_t ReceivedCount() const;
  std::uint64_t ReceivedCount(const std::string& service) const;
  bool WaitForReceivedCount(const std::string& service, std::uint64_t count, std::chrono::milliseconds timeout);

  // Queue a message for the peer's thread, which sends it while running; sends queued while stopped wait for the
  // next Start. A message for an identity the ROUTER does not know is dropped and reported to the printer.
  void SendCommand(const std::string& identity, const std::string& service, int32_t command, std::string_view args);
  void SendRaw(const std::string& identity, std::vector<std::string> framesAfterIdentity);
  void SendDisconnect(const std::string& identity);
  // One message whose frame after the delimiter holds bytes bytes of filler: a frame past what a client takes.
  void SendOversized(const std::string& identity, std::size_t bytes);

  // Called on the peer's thread with one line per received message (see FormatReceived) and per failed send; in the
  // counting mode, "received <n> messages" at most once a second instead. Must not throw.
  void SetPrinter(std::function<void(const std::string&)> printer);
  // Called on the peer's thread with each message as it is recorded, so that a long stream can be checked as it
  // arrives (with a history limit, nothing piles up). Must not throw or call the peer.
  void SetReceiver(std::function<void(const TReceived&)> receiver);

 private:
  struct TSession;

  void Run(TSession& session, std::stop_token stop);
  void SendQueued(TSession& session);
  void ReceiveWaiting(TSession& session);
  void CountWaiting(TSession& session);
  void Record(TReceived received);
  void Print(const std::string& line);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TReceived> FReceived;
  std::vector<std::string> FIdentities;
  std::size_t FHistoryLimit = 0;
  std::deque<std::vector<std::string>> FOutgoing;
  std::function<void(const std::string&)> FPrinter;
  std::function<void(const TReceived&)> FReceiver;
  std::uint64_t FCount = 0;
  std::map<std::string, std::uint64_t, std::less<>> FServiceCounts;
  const TBrokerMode FMode;
  std::atomic<int> FPort;
  // Declared last: destroyed (thread joined, socket and context closed) before the state its thread uses.
  std::unique_ptr<TSession> FSession;
};

}  // namespace peers
