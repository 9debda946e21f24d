// The process's one connection to the log broker: a ZeroMQ client-protocol thread that turns each log request into
// a four-frame message with a Protocol Buffers record, and answers the broker's commands on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "rtl/core/Events.h"
#include "rtl/zmq/ZmqClientProtocol.h"

namespace logging {

// The level a record carries.
enum TclLogLevel : std::uint8_t { Info = 0, FYI = 1, Warning = 2, Error = 3 };
inline constexpr std::uint8_t LOG_LEVEL_ENTER_METHOD = 4;
inline constexpr std::uint8_t LOG_LEVEL_EXIT_METHOD = 5;

// What a record's data holds.
inline constexpr std::int32_t LOG_FORMAT_NONE = 0;
inline constexpr std::int32_t LOG_FORMAT_TSTRINGS = 1;
inline constexpr std::int32_t LOG_FORMAT_MEMORY = 2;
inline constexpr std::int32_t LOG_FORMAT_OBJECT = 3;
inline constexpr std::int32_t LOG_FORMAT_CONNECTED = -1;
inline constexpr std::int32_t LOG_FORMAT_MEMORY_USAGE = -2;
inline constexpr std::int32_t LOG_FORMAT_LIVE_WATCHES = -3;
inline constexpr std::int32_t LOG_FORMAT_ZK7 = -4;
inline constexpr std::int32_t LOG_FORMAT_REQINIT = -5;
inline constexpr std::int32_t LOG_FORMAT_ALIVE = -6;

// The text-command handler: it receives the command in acmd and may change the answer r.
using tclCommandInEvent = rtl::TEvent<void(rtl::TObject* sender, const std::string& acmd, std::string& r)>;

// While set, every message text that Send queues is also kept in VornLog.
extern std::atomic<bool> vornDebugMode;
std::vector<std::string> VornLog();

// Sending costs the caller the record's hand-over, nothing more: Send fills in the thread id and the time and puts
// the request in the client's bounded outbox; the client's thread encodes each request into one reused buffer and
// hands it to ZeroMQ. With no broker, rtl::TZMQClientProtocol::kOutboxLimits.Capacity records wait for one; with a
// broker slower than the logging, at most rtl::TZMQClientProtocol::kQueueLimit. A record that finds no room is
// dropped and counted, and once delivery resumes one record at level Warning, "log records dropped = <n>", tells
// the broker how many were lost.
//
// The broker's commands are answered on the client's thread, one at a time, each with a record at level Error with
// an empty text, the command as its data format and the answer as its data, sent to the service the command named
// (the facade's service when it named none); no level filter and no after-send hook apply to it:
//   -6  "AllGood"
//   -5  LoggerInfoStr(), the device information block built last
//   -4  "All Good" compressed; the text command (zlib data in Args, at most kCommandTextLimit bytes inflated,
//       decoded as UTF-8 with U+FFFD for what is not) goes to onZk7Cmd, which may change that answer
//   -3  the live watches that the message's subscribers add on the main thread, encoded
//   -2  the memory-usage record: what the subscribers of TclGetInstancesMessage add for the classes named by the
//       handles in Args (an encoded handle array), and the working set in bytes
// Any other command, and a message without a command record, gets no answer. A command that cannot be carried out
// (a record that does not decode, Args that are not what the command takes, a handle that names no registered
// class, a subscriber that throws) gets no answer either: it is reported once, as the line
// "Broker command <n> dropped = <reason>" of this class's logger, and the thread goes on with the next message.
class TclCloudLogger : public rtl::TZMQClientProtocol {
  RTL_CLASS(TclCloudLogger, rtl::TZMQClientProtocol, "x.CloudLogging.Protocol")

 public:
  // The most a text command may inflate to; a larger one is dropped unread.
  static constexpr std::size_t kCommandTextLimit = 64 * 1024;

  // The thread starts at once, idle until SetBroker names a broker.
  TclCloudLogger();
  ~TclCloudLogger() override;

  std::string Broker() const;
  // Points the client at another broker and waits (at most 5000 ms) for its socket; the address it is on does nothing.
  // A connect that fails for want of resources (no file descriptor free, no thread for ZeroMQ) is tried again by the
  // client's thread until it succeeds, and the client is on that address from here. An address that cannot be used
  // (malformed, or an ipc:// path too long) is not kept, so the next call tries it again. On the client's own thread it
  // does nothing: the thread cannot wait for itself.
  void SetBroker(const std::string& value);
  double clientID() const { return fClientID; }
  const std::string& AppName() const { return FAppName; }

  // Builds one record and queues it, without waiting. An empty service goes out as the facade's default service;
  // when that is empty too, ERangeError is raised and nothing is queued. A record that finds the thread stopped is
  // dropped and counted.
  void Send(const std::string& AService, std::string AMsg, std::int32_t ALevel, std::int32_t ADataFormat,
            rtl::TBytes AData, const std::string& ALogClass, rtl::TBytes AMessageData);
  // Counts records that never reached the client as dropped, so that its drop report tells the broker of them too.
  void CountDropped(std::uint64_t count);

  // The text commands' handler, called on the client's thread with this client, the command text and the answer.
  // Reading or setting it from another thread waits for a call in progress, so a handler must not wait for a thread
  // that sets it.
  tclCommandInEvent onZk7Cmd() const;
  void SetonZk7Cmd(tclCommandInEvent handler);
  // Clears onZk7Cmd when it calls a method of target, which is going away; once this returns, target is not called.
  // It waits for a call of target's handler in progress on another thread (so that handler must not wait for a thread
  // that frees target), never for a call of another object's handler: that one may be waiting for the caller (a
  // handler that hands work to the main thread, where a logger is freed).
  void ClearZk7CmdOf(const rtl::TObject* target);

  // The answers, as the commands above describe them; each throws when its command cannot be carried out.
  std::string ZK7CMD(const std::string& Args);
  std::string GetLiveWatches();
  std::string GetMemoryUsage(const std::string& Args);

  // Which of the facade's broker addresses the client follows (the facade counts its changes).
  std::uint64_t BrokerVersion() const { return FBrokerVersion.load(); }
  void SetBrokerVersion(std::uint64_t version) { FBrokerVersion.store(version); }

 protected:
  void DoRecv(rtl::TZMQCommand command, rtl::TZmqMessage& rest) override;
  void TerminatedSet() override;

 private:
  class TRecordOutbox;
  class TZk7Call;

  // The answer's data, or nothing for a command outside the table.
  std::optional<std::string> Answer(std::int32_t command, const std::string& args);

  mutable std::mutex FLock;  // FBroker
  std::string FBroker;
  std::string FAppName;
  std::uint32_t FProcessId = 0;
  double fClientID = 0;
  mutable std::recursive_mutex FZk7Lock;  // held while FonZk7Cmd is called, read or set
  // FonZk7Cmd and FZk7Calls, held briefly: ClearZk7CmdOf takes only this, so it never waits for a handler that is not
  // its target's.
  mutable std::mutex FZk7StateLock;
  std::condition_variable FZk7CallEnded;
  tclCommandInEvent FonZk7Cmd;
  const TZk7Call* FZk7Calls = nullptr;  // the calls of FonZk7Cmd in progress, innermost first
  std::stop_source FStop;  // withdraws a live-watch request waiting for the main thread when the thread stops
  std::atomic<std::uint64_t> FBrokerVersion{~std::uint64_t{0}};
  std::unique_ptr<TRecordOutbox> FRecords;
};

// The record of a log request, encoded; the client's thread sends exactly these bytes. Text fields are UTF-8: text
// that is not goes out with U+FFFD for each ill-formed part.
std::string EncodeLogRecord(const std::string& AMsg, std::int32_t ALevel, std::uint32_t AProcessId,
                            std::uint32_t AThreadId, const std::string& AAppName, double ATimeStamp,
                            std::int32_t ADataFormat, const rtl::TBytes& AData, const std::string& ALogClass,
                            double AClientID, const rtl::TBytes& AMessageData);

}  // namespace logging
