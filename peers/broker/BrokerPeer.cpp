/*
 * Runs a loopback ZeroMQ ROUTER broker for tests on a thread of its own, held in a TSession that
 * Start creates and Stop destroys. Each round of Run first sends what SendRaw and its wrappers
 * queued, then waits up to 10 ms for input. In Record mode each incoming message is parsed, handed
 * to the receiver, stored and printed. In Count mode only per-service totals are kept. All state
 * shared with callers sits under FLock, and FChanged wakes the WaitFor family after each batch.
 */
#include "peers/broker/BrokerPeer.h"

#include "rtl/core/ZLib.h"

#include <zmq.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "peers/broker/ZmqHandles.h"

namespace peers {

namespace {

// Short enough that queued sends leave promptly and Stop is not kept waiting.
constexpr std::chrono::milliseconds kPollInterval{10};

// Two upper-case hex digits per byte, so bytes 0x05 0xAB give "05AB"; the buffer holds the two
// digits and snprintf's terminator.
std::string Hex(std::string_view bytes) {
  std::string out;
  char digits[3];
  for (const char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

// Quote, backslash, newline, CR and tab get named escapes; other control bytes and DEL become
// \xNN, so 0x01 gives \x01. The unsigned cast lets bytes 0x80 and above pass through unchanged,
// even where char is signed.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\\x" + Hex(std::string_view(&c, 1));
        } else {
          out += c;
        }
    }
  }
  return out;
}

int PortOf(const std::string& endpoint) {
  const auto colon = endpoint.rfind(':');
  int port = 0;
  const char* first = endpoint.data() + colon + 1;
  const char* last = endpoint.data() + endpoint.size();
  if (colon == std::string::npos || std::from_chars(first, last, port).ptr != last) {
    throw std::runtime_error("unexpected endpoint " + endpoint);
  }
  return port;
}

// Splits [identity][empty][ClientMessage][service][record] and decodes the record; anything else is kept with
// the reason it is not a client message.
TReceived Parse(std::vector<std::string> frames) {
  // Identity, Service and RawRecord are filled whenever those frames exist, so an undecodable
  // message still shows what it carried there.
  TReceived received;
  received.Identity = std::move(frames[0]);
  if (frames.size() > 3) received.Service = frames[3];
  if (frames.size() > 4) received.RawRecord = frames[4];

  const std::string clientMessage(1, static_cast<char>(TBrokerCommand::ClientMessage));
  // The checks run in order and the first that fails sets Error. For example, three frames in all
  // give "expected 4 frames after the identity, got 2".
  if (frames.size() != 5) {
    received.Error = "expected 4 frames after the identity, got " + std::to_string(frames.size() - 1);
  } else if (!frames[1].empty()) {
    received.Error = "delimiter frame is not empty (" + std::to_string(frames[1].size()) + " bytes)";
  } else if (frames[2] != clientMessage) {
    received.Error = "command frame is " + Hex(frames[2]) + ", expected 05 (ClientMessage)";
  } else if (frames[3].empty()) {
    received.Error = "service name is empty";
  } else if (std::string error; !DecodeLogRecord(received.RawRecord, received.Record, &error)) {
    received.Error = "record: " + error;
  } else {
    received.Decoded = true;
  }
  return received;
}

// Left alignment (0) adds nothing to the line; any value other than 0, 1 or 2 prints as "@?".
const char* AlignWord(int32_t align) {
  switch (align) {
    case 0:
      return "";
    case 1:
      return "@Center";
    case 2:
      return "@Right";
    default:
      return "@?";
  }
}

// What a command's reply says, decoded, for the printer's line; "" for a record that answers no command.
std::string ReplyText(const TLogRecord& record) {
  // Only the formats that answer a command add text; a failed decode yields a marker with the
  // decoder's error instead of throwing.
  std::string error;
  switch (record.DataFormat) {
    case lcAlive:
    case lcInfo:
      return " reply=\"" + Escaped(record.Data) + "\"";
    case lcTextCommand: {
      // Text-command replies arrive zlib-compressed and are inflated before printing.
      const auto reply = rtl::TryZDecompress(record.Data);
      return reply ? " reply=\"" + Escaped(*reply) + "\"" : std::string(" reply=<not a zlib stream>");
    }
    case lcLiveWatches: {
      std::vector<TLiveWatch> watches;
      if (!DecodeLiveWatches(record.Data, watches, &error)) return " watches=<undecodable: " + Escaped(error) + ">";
      std::string text = " watches=[";
      for (std::size_t i = 0; i < watches.size(); ++i) {
        text += (i ? ", " : "") + Escaped(watches[i].Name) + "=\"" + Escaped(watches[i].Value) + "\"" +
                AlignWord(watches[i].Align);
      }
      return text + "]";
    }
    case lcMemoryUsage: {
      TMemoryUsage usage;
      if (!DecodeMemoryUsage(record.Data, usage, &error)) return " memory=<undecodable: " + Escaped(error) + ">";
      std::string text = " allocated=" + std::to_string(usage.AllocatedBytes) + " entries=[";
      for (std::size_t i = 0; i < usage.Entries.size(); ++i) {
        const TMemoryUsage::TEntry& entry = usage.Entries[i];
        text += (i ? ", " : "") + Escaped(entry.ClassName) + "(" + std::to_string(entry.ClassHandle) +
                ") count=" + std::to_string(entry.InstanceCount) + " instances=[";
        for (std::size_t k = 0; k < entry.Instances.size(); ++k) {
          text += (k ? ", \"" : "\"") + Escaped(entry.Instances[k]) + "\"";
        }
        text += "]";
      }
      return text + "]";
    }
    default:
      return "";
  }
}

}  // namespace

std::string FormatReceived(const TReceived& received) {
  // Undecodable messages print only the service and the reason, because Record holds nothing valid
  // for them.
  if (!received.Decoded) {
    return "undecodable service=" + Escaped(received.Service) + " error=\"" + Escaped(received.Error) + "\"";
  }
  const TLogRecord& record = received.Record;
  std::string line = "service=" + Escaped(received.Service) + " level=" + std::to_string(record.Level) + " text=\"" +
                     Escaped(record.MessageText) + "\" format=" + std::to_string(record.DataFormat) +
                     " data=" + std::to_string(record.Data.size()) + " class=" + Escaped(record.LogClass);
  return line + ReplyText(record);
}

// Members in teardown order from the bottom up: the thread is joined before its socket closes, and the socket
// closes before its context terminates.
struct TBrokerPeer::TSession {
  TZmqContext Context;
  TZmqSocket Socket{Context, ZMQ_ROUTER};
  std::chrono::steady_clock::time_point LastCountLine{};
  // Destroying the jthread requests stop and joins it, so Run has ended before Socket and then
  // Context are closed.
  std::jthread Thread;
};

TBrokerPeer::TBrokerPeer(int port, TBrokerMode mode) : FMode(mode), FPort(port) {}

TBrokerPeer::~TBrokerPeer() {
  Stop();
}

void TBrokerPeer::Start() {
  // A second Start without Stop would replace a live session.
  if (FSession) throw std::logic_error("broker peer already started");
  auto session = std::make_unique<TSession>();
  // Report sends to identities that are gone instead of dropping them silently.
  session->Socket.SetOption(ZMQ_ROUTER_MANDATORY, 1);
  // Port 0 binds "*", and ZeroMQ picks a free port. Reading the bound endpoint back stores the
  // actual port in FPort, so a later Start rebinds that same port.
  const int port = FPort;
  session->Socket.Bind("tcp://127.0.0.1:" + (port == 0 ? std::string("*") : std::to_string(port)));
  FPort = PortOf(session->Socket.LastEndpoint());
  // Starting the thread is the memory barrier ZeroMQ asks for when a socket moves to another thread.
  session->Thread = std::jthread([this, &s = *session](std::stop_token stop) { Run(s, stop); });
  // The lambda captured a reference to the TSession object, not to the unique_ptr, so moving the
  // pointer here does not move what Run uses.
  FSession = std::move(session);
}

void TBrokerPeer::Stop() {
  // Received messages, counts and the outgoing queue live in the peer, not the session, so they
  // outlive a stop.
  FSession.reset();
}

int TBrokerPeer::Port() const {
  return FPort;
}

void TBrokerPeer::Run(TSession& session, std::stop_token stop) {
  // Sending comes first in each round, so queued commands leave within about one poll interval
  // even when no client is sending.
  while (!stop.stop_requested()) {
    SendQueued(session);
    // On timeout the loop goes round to check the stop request and the outgoing queue again.
    if (!session.Socket.WaitReadable(kPollInterval)) continue;
    if (FMode == TBrokerMode::Count) {
      CountWaiting(session);
    } else {
      ReceiveWaiting(session);
    }
  }
}

void TBrokerPeer::SendQueued(TSession& session) {
  std::deque<std::vector<std::string>> outgoing;
  {
    std::lock_guard lock(FLock);
    // Swapping under the lock lets sends run without holding FLock; anything queued meanwhile goes
    // out next round.
    outgoing.swap(FOutgoing);
  }
  for (const auto& frames : outgoing) {
    // A failed message is reported and dropped, not re-queued; frames[0] is the routing identity,
    // printed in hex.
    if (const int error = session.Socket.Send(frames, ZMQ_DONTWAIT); error != 0) {
      Print("send failed client=" + Hex(frames[0]) + " error=\"" + zmq_strerror(error) + "\"");
    }
  }
}

void TBrokerPeer::ReceiveWaiting(TSession& session) {
  while (auto frames = session.Socket.Receive(ZMQ_DONTWAIT)) Record(Parse(std::move(*frames)));
}

// Counts per service frame what is waiting (a few thousand at most, so that a steady stream is published as it
// goes), then publishes the counts once for the lot.
void TBrokerPeer::CountWaiting(TSession& session) {
  // Caps one batch so that a steady stream still publishes counts and returns to sending.
  constexpr std::uint64_t kMostAtOnce = 4096;
  std::map<std::string, std::uint64_t, std::less<>> counts;
  std::uint64_t total = 0;
  std::string service;
  while (total < kMostAtOnce) {
    // Returns how many frames the message had, 0 when nothing is waiting. A message of fewer than
    // four frames has no service frame and is counted under the empty name.
    const std::size_t frames = session.Socket.ReceiveFrame(ZMQ_DONTWAIT, 3, service);
    if (frames == 0) break;
    if (frames < 4) service.clear();
    ++counts[service];
    ++total;
  }
  std::function<void(const std::string&)> printer;
  std::uint64_t now = 0;
  {
    std::lock_guard lock(FLock);
    FCount += total;
    now = FCount;
    for (const auto& [name, count] : counts) FServiceCounts[name] += count;
    // The printer is copied under the lock and called outside it, so SetPrinter can swap it at any
    // time.
    printer = FPrinter;
  }
  FChanged.notify_all();
  // A line at most once a second: a printer per message would be the slowest part of a counting broker.
  const auto clock = std::chrono::steady_clock::now();
  // LastCountLine starts at the clock's epoch, so the first batch always prints.
  if (printer && clock - session.LastCountLine >= std::chrono::seconds(1)) {
    session.LastCountLine = clock;
    printer("received " + std::to_string(now) + " messages");
  }
}

void TBrokerPeer::Record(TReceived received) {
  std::function<void(const std::string&)> printer;
  std::function<void(const TReceived&)> receiver;
  {
    std::lock_guard lock(FLock);
    printer = FPrinter;
    receiver = FReceiver;
  }
  // The receiver sees each message before Received includes it and before the count rises, and it
  // runs without FLock held.
  if (receiver) receiver(received);
  // Formatted only for a printer: a test streaming many records has none.
  const std::string line = printer ? FormatReceived(received) : std::string();
  {
    std::lock_guard lock(FLock);
    ++FCount;
    ++FServiceCounts[received.Service];
    // A linear search keeps identities in first-heard order without duplicates.
    if (std::find(FIdentities.begin(), FIdentities.end(), received.Identity) == FIdentities.end()) {
      FIdentities.push_back(received.Identity);
    }
    FReceived.push_back(std::move(received));
    // The oldest messages are dropped: with a limit of 100 and 101 stored, the first one goes.
    if (FHistoryLimit != 0 && FReceived.size() > FHistoryLimit) {
      FReceived.erase(FReceived.begin(), FReceived.end() - static_cast<std::ptrdiff_t>(FHistoryLimit));
    }
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  FChanged.notify_all();
  if (printer) printer(line);
}

void TBrokerPeer::Print(const std::string& line) {
  std::function<void(const std::string&)> printer;
  {
    std::lock_guard lock(FLock);
    printer = FPrinter;
  }
  if (printer) printer(line);
}

std::vector<TReceived> TBrokerPeer::Received() const {
  std::lock_guard lock(FLock);
  return FReceived;
}

bool TBrokerPeer::WaitFor(std::function<bool(const std::vector<TReceived>&)> predicate,
                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(FLock);
  // The predicate is checked before any wait, so an already-true condition returns at once. It
  // runs under FLock, which is not recursive, so calling the peer from it deadlocks.
  return FChanged.wait_for(lock, timeout, [&] { return predicate(FReceived); });
}

bool TBrokerPeer::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
  return WaitFor([count](const std::vector<TReceived>& received) { return received.size() >= count; }, timeout);
}

// FCount, the per-service counts and the identities are kept.
void TBrokerPeer::Clear() {
  std::lock_guard lock(FLock);
  FReceived.clear();
}

std::vector<std::string> TBrokerPeer::Identities() const {
  std::lock_guard lock(FLock);
  return FIdentities;
}

void TBrokerPeer::SetHistoryLimit(std::size_t limit) {
  std::lock_guard lock(FLock);
  FHistoryLimit = limit;
}

void TBrokerPeer::SendCommand(const std::string& identity, const std::string& service, int32_t command,
                              std::string_view args) {
  // The frames follow what Parse expects back: an empty delimiter, the ClientMessage byte, the
  // service, then the encoded command.
  SendRaw(identity, {"", std::string(1, static_cast<char>(TBrokerCommand::ClientMessage)), service,
                     EncodeCommand(command, args)});
}

void TBrokerPeer::SendRaw(const std::string& identity, std::vector<std::string> framesAfterIdentity) {
  // The identity goes first because a ROUTER uses the first frame to choose the connection.
  framesAfterIdentity.insert(framesAfterIdentity.begin(), identity);
  std::lock_guard lock(FLock);
  FOutgoing.push_back(std::move(framesAfterIdentity));
}

void TBrokerPeer::SendDisconnect(const std::string& identity) {
  SendRaw(identity, {"", std::string(1, static_cast<char>(TBrokerCommand::Disconnect))});
}

void TBrokerPeer::SendOversized(const std::string& identity, std::size_t bytes) {
  // There is no command byte: the frame after the delimiter is filler of the requested size.
  SendRaw(identity, {"", std::string(bytes, 'x')});
}

void TBrokerPeer::SetPrinter(std::function<void(const std::string&)> printer) {
  std::lock_guard lock(FLock);
  FPrinter = std::move(printer);
}

void TBrokerPeer::SetReceiver(std::function<void(const TReceived&)> receiver) {
  std::lock_guard lock(FLock);
  FReceiver = std::move(receiver);
}

std::uint64_t TBrokerPeer::ReceivedCount() const {
  std::lock_guard lock(FLock);
  return FCount;
}

std::uint64_t TBrokerPeer::ReceivedCount(const std::string& service) const {
  std::lock_guard lock(FLock);
  const auto it = FServiceCounts.find(service);
  // A service never seen counts as 0.
  return it == FServiceCounts.end() ? 0 : it->second;
}

bool TBrokerPeer::WaitForReceivedCount(const std::string& service, std::uint64_t count,
                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(FLock);
  // This reads the same counters that CountWaiting and Record update before they notify FChanged.
  return FChanged.wait_for(lock, timeout, [&] {
    const auto it = FServiceCounts.find(service);
    return it != FServiceCounts.end() && it->second >= count;
  });
}

}  // namespace peers
