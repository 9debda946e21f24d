// The process's one connection to the log broker: a ZeroMQ client-protocol thread that turns each log request into
// a four-frame message with a Protocol Buffers record, and hands the broker's commands to the command handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// While set, every message text that Send queues is also kept in VornLog.
extern std::atomic<bool> vornDebugMode;
std::vector<std::string> VornLog();

// Sending costs the caller the record's hand-over, nothing more: Send fills in the thread id and the time and puts
// the request in the client's bounded outbox; the client's thread encodes each request into one reused buffer and
// hands it to ZeroMQ. At most rtl::TZMQClientProtocol::kQueueLimit records wait; a record that finds no room is
// dropped and counted, and once delivery resumes one record at level Warning, "log records dropped = <n>", tells
// the broker how many were lost.
class TclCloudLogger : public rtl::TZMQClientProtocol {
  RTL_CLASS(TclCloudLogger, rtl::TZMQClientProtocol, "x.CloudLogging.Protocol")

 public:
  // Answers one broker command (its arguments in args) by filling reply; false means no reply. Runs on the
  // client's thread.
  using TCommandHandler =
      std::function<bool(TclCloudLogger& client, std::int32_t command, const std::string& args, std::string& reply)>;

  // The thread starts at once, idle until SetBroker names a broker.
  TclCloudLogger();
  ~TclCloudLogger() override;

  std::string Broker() const;
  // Points the client at another broker and waits (at most 5000 ms) for its socket; the address it is on does
  // nothing. The address is kept only once the connect has succeeded, so a failed one is tried again by the next
  // call. On the client's own thread it does nothing: the thread cannot wait for itself.
  void SetBroker(const std::string& value);
  double clientID() const { return fClientID; }
  const std::string& AppName() const { return FAppName; }

  // Builds one record and queues it, without waiting. An empty service goes out as the facade's default service;
  // when that is empty too, ERangeError is raised and nothing is queued.
  void Send(const std::string& AService, std::string AMsg, std::int32_t ALevel, std::int32_t ADataFormat,
            rtl::TBytes AData, const std::string& ALogClass, rtl::TBytes AMessageData);

  void SetCommandHandler(TCommandHandler handler);

  // Which of the facade's broker addresses the client follows (the facade counts its changes).
  std::uint64_t BrokerVersion() const { return FBrokerVersion.load(); }
  void SetBrokerVersion(std::uint64_t version) { FBrokerVersion.store(version); }

 protected:
  void DoRecv(rtl::TZMQCommand command, rtl::TZmqMessage& rest) override;

 private:
  class TRecordOutbox;

  mutable std::mutex FLock;  // FBroker, FCommandHandler
  std::string FBroker;
  std::string FAppName;
  std::uint32_t FProcessId = 0;
  double fClientID = 0;
  TCommandHandler FCommandHandler;
  std::atomic<std::uint64_t> FBrokerVersion{~std::uint64_t{0}};
  std::unique_ptr<TRecordOutbox> FRecords;
};

// The record of a log request, encoded; the client's thread sends exactly these bytes.
std::string EncodeLogRecord(const std::string& AMsg, std::int32_t ALevel, std::uint32_t AProcessId,
                            std::uint32_t AThreadId, const std::string& AAppName, double ATimeStamp,
                            std::int32_t ADataFormat, const rtl::TBytes& AData, const std::string& ALogClass,
                            double AClientID, const rtl::TBytes& AMessageData);

}  // namespace logging
