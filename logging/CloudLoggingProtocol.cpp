#include "logging/CloudLoggingProtocol.h"

#include "LogProtocol.pb.h"
#include "logging/CloudLogging.h"
#include "rtl/core/DateUtils.h"
#include "rtl/os/Files.h"
#include "rtl/os/OSInfo.h"

namespace logging {

using namespace rtl;

std::atomic<bool> vornDebugMode{false};

namespace {

std::mutex gVornLogLock;
std::vector<std::string> gVornLog;

std::string AsBytes(const TBytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

std::vector<std::string> VornLog() {
  std::lock_guard lock(gVornLogLock);
  return gVornLog;
}

std::string EncodeLogRecord(const std::string& AMsg, std::int32_t ALevel, std::uint32_t AProcessId,
                            std::uint32_t AThreadId, const std::string& AAppName, double ATimeStamp,
                            std::int32_t ADataFormat, const TBytes& AData, const std::string& ALogClass,
                            double AClientID, const TBytes& AMessageData) {
  // One record per thread, cleared for each use: its strings keep their buffers from record to record.
  thread_local vorn::wire::TclLogMessageProtocol record;
  record.Clear();
  record.set_messagetext(AMsg);
  record.set_level(ALevel);
  record.set_processid(AProcessId);
  record.set_threadid(AThreadId);
  record.set_appname(AAppName);
  record.set_timestamp(ATimeStamp);
  record.set_dataformat(ADataFormat);
  if (!AData.empty()) record.set_data(AsBytes(AData));
  record.set_logclass(ALogClass);
  record.set_clientid(AClientID);
  if (!AMessageData.empty()) record.set_messagedata(AsBytes(AMessageData));
  return record.SerializeAsString();
}

TclCloudLogger::TclCloudLogger()
    : FAppName(ChangeFileExt(ExtractFileName(ProgramFileName()), "")),
      FProcessId(CurrentProcessId()),
      fClientID(Now() + FProcessId) {
  StartProtocol();
}

TclCloudLogger::~TclCloudLogger() { Shutdown(); }

std::string TclCloudLogger::Broker() const {
  std::lock_guard lock(FLock);
  return FBroker;
}

void TclCloudLogger::SetBroker(const std::string& value) {
  {
    std::lock_guard lock(FLock);
    if (value == FBroker) return;
    FBroker = value;
  }
  Connect(value);
}

void TclCloudLogger::Send(const std::string& AService, const std::string& AMsg, std::int32_t ALevel,
                          std::int32_t ADataFormat, const TBytes& AData, const std::string& ALogClass,
                          const TBytes& AMessageData) {
  TZmqMessage message;
  message.Reserve(4);  // the record, then the service, the command and the delimiter in front of it
  message.AddBytes(EncodeLogRecord(AMsg, ALevel, FProcessId, CurrentThreadId(), FAppName,
                              Now(), ADataFormat, AData, ALogClass, fClientID, AMessageData));
  TZMQClientProtocol::Send(AService.empty() ? CloudLog::Service() : AService, std::move(message));
  if (vornDebugMode.load()) {
    std::lock_guard lock(gVornLogLock);
    gVornLog.push_back(AMsg);
  }
}

void TclCloudLogger::SetCommandHandler(TCommandHandler handler) {
  std::lock_guard lock(FLock);
  FCommandHandler = std::move(handler);
}

void TclCloudLogger::DoRecv(TZMQCommand, TZmqMessage& rest) {
  const std::string service = rest.Empty() ? std::string() : rest.PopString();
  vorn::wire::TclLogCommandProtocol command;
  if (!rest.Empty() && !command.ParseFromString(rest.PopString()))
    throw EConvertError("The broker's command record cannot be read");
  TCommandHandler handler;
  {
    std::lock_guard lock(FLock);
    handler = FCommandHandler;
  }
  std::string reply;
  if (!handler || !handler(*this, command.command(), command.args(), reply)) return;
  Send(service, "", Error, command.command(), TBytes(reply.begin(), reply.end()), "", {});
}

}  // namespace logging
