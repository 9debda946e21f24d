#include "logging/CloudLoggingProtocol.h"

#include <span>
#include <thread>
#include <utility>

#include "LogProtocol.pb.h"
#include "logging/BrokerMessages.h"
#include "logging/CloudLogging.h"
#include "logging/LogTest.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/Messaging.h"
#include "rtl/core/SysUtils.h"
#include "rtl/core/ZLib.h"
#include "rtl/os/Files.h"
#include "rtl/os/OSInfo.h"

namespace logging {

using namespace rtl;

std::atomic<bool> vornDebugMode{false};

namespace {

std::mutex gVornLogLock;
std::vector<std::string> gVornLog;

const std::string kClientMessage(1, static_cast<char>(TZMQCommand::ClientMessage));

// One log request on its way to the client's thread.
struct TLogItem {
  std::string Service;
  std::string Msg;
  std::string LogClass;
  TBytes Data;
  TBytes MessageData;
  double TimeStamp = 0;
  std::uint32_t ThreadId = 0;
  std::int32_t Level = 0;
  std::int32_t DataFormat = 0;

  std::size_t Weight() const {
    return Service.size() + Msg.size() + LogClass.size() + Data.size() + MessageData.size();
  }
};

// Text as UTF-8 for a field or a handler that takes text: each ill-formed part becomes U+FFFD. Valid text (the
// usual case) is returned as it is.
const std::string& ValidUtf8(const std::string& text, std::string& scratch) {
  if (IsValidUtf8(text)) return text;
  scratch = Utf16ToUtf8(Utf8ToUtf16(text));
  return scratch;
}

// Encodes records into one buffer that it keeps, so that encoding allocates nothing once the buffer has grown.
class TLogRecordEncoder {
 public:
  const std::string& Encode(const std::string& AMsg, std::int32_t ALevel, std::uint32_t AProcessId,
                            std::uint32_t AThreadId, const std::string& AAppName, double ATimeStamp,
                            std::int32_t ADataFormat, const TBytes& AData, const std::string& ALogClass,
                            double AClientID, const TBytes& AMessageData) {
    FRecord.Clear();
    FRecord.set_messagetext(ValidUtf8(AMsg, FScratch));
    FRecord.set_level(ALevel);
    FRecord.set_processid(AProcessId);
    FRecord.set_threadid(AThreadId);
    FRecord.set_appname(ValidUtf8(AAppName, FScratch));
    FRecord.set_timestamp(ATimeStamp);
    FRecord.set_dataformat(ADataFormat);
    if (!AData.empty()) FRecord.set_data(AData.data(), AData.size());
    FRecord.set_logclass(ValidUtf8(ALogClass, FScratch));
    FRecord.set_clientid(AClientID);
    if (!AMessageData.empty()) FRecord.set_messagedata(AMessageData.data(), AMessageData.size());
    FRecord.SerializeToString(&FBuffer);
    return FBuffer;
  }

 private:
  vorn::wire::TclLogMessageProtocol FRecord;
  std::string FBuffer;
  std::string FScratch;  // a text field made valid UTF-8
};

}  // namespace

std::vector<std::string> VornLog() {
  std::lock_guard lock(gVornLogLock);
  return gVornLog;
}

std::string EncodeLogRecord(const std::string& AMsg, std::int32_t ALevel, std::uint32_t AProcessId,
                            std::uint32_t AThreadId, const std::string& AAppName, double ATimeStamp,
                            std::int32_t ADataFormat, const TBytes& AData, const std::string& ALogClass,
                            double AClientID, const TBytes& AMessageData) {
  TLogRecordEncoder encoder;
  return encoder.Encode(AMsg, ALevel, AProcessId, AThreadId, AAppName, ATimeStamp, ADataFormat, AData, ALogClass,
                        AClientID, AMessageData);
}

// The client's records: encoded and sent on the client's thread, four frames each.
class TclCloudLogger::TRecordOutbox : public TZMQOutboxOf<TLogItem> {
 public:
  TRecordOutbox(TclCloudLogger& owner, TZmqWake& wake) : TZMQOutboxOf(wake, kOutboxLimits), FOwner(owner) {}

 protected:
  bool SendItem(TZmqSocket& socket, bool delimited, TLogItem& item) override {
    const std::string& record =
        FEncoder.Encode(item.Msg, item.Level, FOwner.FProcessId, item.ThreadId, FOwner.FAppName, item.TimeStamp,
                        item.DataFormat, item.Data, item.LogClass, FOwner.fClientID, item.MessageData);
    const std::string_view frames[] = {{}, kClientMessage, item.Service, record};
    return socket.Send(delimited ? std::span(frames) : std::span(frames).subspan(1), true);
  }

  bool ReportDropped(std::uint64_t count, TLogItem& report) override {
    report.Service = CloudLog::Service();
    if (report.Service.empty()) return false;
    report.Msg = "log records dropped = " + IntToStr(static_cast<std::int64_t>(count));
    report.Level = Warning;
    report.TimeStamp = Now();
    report.ThreadId = CurrentThreadId();
    report.LogClass = "TclCloudLogger";
    return true;
  }

 private:
  TclCloudLogger& FOwner;
  TLogRecordEncoder FEncoder;
};

// The base protocol's own queue stays small: every record goes through the client's outbox.
TclCloudLogger::TclCloudLogger()
    : TZMQClientProtocol(TZmqOutboxLimits{.Capacity = 16}),
      FAppName(ChangeFileExt(ExtractFileName(ProgramFileName()), "")),
      FProcessId(CurrentProcessId()),
      fClientID(Now() + FProcessId),
      FRecords(std::make_unique<TRecordOutbox>(*this, Wake())) {
  AddOutbox(*FRecords);
  StartProtocol();
}

TclCloudLogger::~TclCloudLogger() { Shutdown(); }

std::string TclCloudLogger::Broker() const {
  std::lock_guard lock(FLock);
  return FBroker;
}

void TclCloudLogger::SetBroker(const std::string& value) {
  if (OnProtocolThread()) return;
  {
    std::lock_guard lock(FLock);
    // The same address does nothing while the client is on it; after a failed connect it is on none (Idle).
    if (value == FBroker && State() != TZMQState::Idle) return;
  }
  // A connect that failed for want of resources is tried again by the thread itself, which is on the address from
  // here; an address that cannot be used leaves the client on none (Idle).
  if (!Connect(value) && State() == TZMQState::Idle) return;
  std::lock_guard lock(FLock);
  FBroker = value;
}

void TclCloudLogger::CountDropped(std::uint64_t count) {
  if (count != 0) FRecords->CountDropped(count);
}

void TclCloudLogger::Send(const std::string& AService, std::string AMsg, std::int32_t ALevel, std::int32_t ADataFormat,
                          TBytes AData, const std::string& ALogClass, TBytes AMessageData) {
  TLogItem item;
  item.Service = AService.empty() ? CloudLog::Service() : AService;
  if (item.Service.empty()) throw ERangeError("A frame's text must not be empty");
  if (State() == TZMQState::Shutdown) {
    FRecords->CountDropped(1);
    return;
  }
  if (vornDebugMode.load()) {
    std::lock_guard lock(gVornLogLock);
    gVornLog.push_back(AMsg);
  }
  item.Msg = std::move(AMsg);
  item.LogClass = ALogClass;
  item.Data = std::move(AData);
  item.MessageData = std::move(AMessageData);
  item.TimeStamp = Now();
  item.ThreadId = CurrentThreadId();
  item.Level = ALevel;
  item.DataFormat = ADataFormat;
  const std::size_t weight = item.Weight();
  FRecords->Post(std::move(item), weight);
}

// A call of onZk7Cmd in progress: whose handler it runs, and on which thread, for ClearZk7CmdOf to wait for.
class TclCloudLogger::TZk7Call {
 public:
  explicit TZk7Call(TclCloudLogger& owner) : FOwner(owner) {
    std::lock_guard lock(owner.FZk7StateLock);
    FTarget = owner.FonZk7Cmd.GetMethod().Data;
    FOuter = std::exchange(owner.FZk7Calls, this);
  }
  ~TZk7Call() {
    {
      std::lock_guard lock(FOwner.FZk7StateLock);
      FOwner.FZk7Calls = FOuter;
    }
    FOwner.FZk7CallEnded.notify_all();
  }
  TZk7Call(const TZk7Call&) = delete;
  TZk7Call& operator=(const TZk7Call&) = delete;

  // Whether it runs a handler of target on another thread than the caller's.
  bool RunsElsewhere(const TObject* target) const { return FTarget == target && FThread != std::this_thread::get_id(); }
  const TZk7Call* Outer() const { return FOuter; }

 private:
  TclCloudLogger& FOwner;
  const TObject* FTarget = nullptr;
  std::thread::id FThread = std::this_thread::get_id();
  const TZk7Call* FOuter = nullptr;
};

tclCommandInEvent TclCloudLogger::onZk7Cmd() const {
  std::lock_guard lock(FZk7Lock);
  std::lock_guard state(FZk7StateLock);
  return FonZk7Cmd;
}

void TclCloudLogger::SetonZk7Cmd(tclCommandInEvent handler) {
  // The handler let go of is freed once the locks are released: what it holds may clear handlers as it goes.
  tclCommandInEvent old;
  std::lock_guard lock(FZk7Lock);
  std::lock_guard state(FZk7StateLock);
  old = std::exchange(FonZk7Cmd, std::move(handler));
}

void TclCloudLogger::ClearZk7CmdOf(const TObject* target) {
  tclCommandInEvent old;  // freed once the lock is released, as above
  std::unique_lock state(FZk7StateLock);
  FZk7CallEnded.wait(state, [&] {
    for (const TZk7Call* call = FZk7Calls; call; call = call->Outer())
      if (call->RunsElsewhere(target)) return false;
    return true;
  });
  // A handler of target held now runs on no other thread: a call there runs another handler, which it took before
  // target's was set, so target's may be let go of while that call goes on.
  if (FonZk7Cmd.GetMethod().Data != target) return;
  old = std::move(FonZk7Cmd);
  FonZk7Cmd.Clear();
}

void TclCloudLogger::TerminatedSet() {
  FStop.request_stop();
  TZMQClientProtocol::TerminatedSet();
}

std::string TclCloudLogger::ZK7CMD(const std::string& Args) {
  const std::optional<std::string> command = TryZDecompress(Args, kCommandTextLimit);
  if (!command) {
    throw EConvertError("The text command is not zlib data of at most " + IntToStr(std::int64_t{kCommandTextLimit}) +
                        " bytes");
  }
  // The bytes are decoded as UTF-8: what is not UTF-8 becomes U+FFFD, so the text that the handler gets, and that
  // its log lines send back in a text field, is valid.
  std::string scratch;
  const std::string& text = ValidUtf8(*command, scratch);
  std::string answer = "All Good";
  {
    // Held through the call, so that the handler cannot be replaced under it; ClearZk7CmdOf waits for the call when
    // the object going away is the handler's.
    std::lock_guard lock(FZk7Lock);
    const TZk7Call call(*this);
    FonZk7Cmd(this, text, answer);
  }
  return ZCompressText(answer);
}

std::string TclCloudLogger::GetLiveWatches() {
  vorn::wire::TclLogLiveWatchesProtocol record;
  std::string scratch;
  for (const TclLiveWatch& watch : CollectLiveWatches(FStop.get_token())) {
    vorn::wire::TclLiveWatch* entry = record.add_watches();
    entry->set_name(ValidUtf8(watch.Name, scratch));
    entry->set_value(ValidUtf8(watch.Value, scratch));
    entry->set_valuealign(static_cast<vorn::wire::TclWatchAlign>(watch.ValueAlign));
  }
  return record.SerializeAsString();
}

std::string TclCloudLogger::GetMemoryUsage(const std::string& Args) {
  std::vector<TClass> classes;
  if (!Args.empty()) {
    vorn::wire::TclHandleArray handles;
    if (!handles.ParseFromString(Args)) throw EConvertError("The class handles cannot be read");
    for (const std::uint64_t handle : handles.handles()) {
      const TClass cls = FindClassByHandle(handle);
      if (!cls) throw EConvertError(UIntToStr(handle) + " is not the handle of a registered class");
      classes.push_back(cls);
    }
  }
  TclGetInstancesMessage message(std::move(classes));
  TMessageManager::DefaultManager().SendMessage(nullptr, message);
  message.Protocol.AllocatedBytes = WorkingSetSize();

  vorn::wire::TclLogMemoryUsageProtocol record;
  std::string scratch;
  for (const TclLogMemoryUsageProtocol::TEntry& entry : message.Protocol.Entries) {
    vorn::wire::TclLogMemoryUsageProtocol::TEntry* out = record.add_entries();
    out->set_classname(ValidUtf8(entry.ClassName, scratch));
    out->set_classhandle(entry.ClassHandle);
    out->set_instancecount(entry.InstanceCount);
    for (const TclLogMemoryUsageProtocol::TInstance& instance : entry.Instances)
      out->add_instances()->set_caption(ValidUtf8(instance.Caption, scratch));
  }
  record.set_allocatedbytes(message.Protocol.AllocatedBytes);
  return record.SerializeAsString();
}

std::optional<std::string> TclCloudLogger::Answer(std::int32_t command, const std::string& args) {
  switch (command) {
    case LOG_FORMAT_ALIVE:
      return std::string("AllGood");
    case LOG_FORMAT_REQINIT:
      return LoggerInfoStr();
    case LOG_FORMAT_ZK7:
      return ZK7CMD(args);
    case LOG_FORMAT_LIVE_WATCHES:
      return GetLiveWatches();
    case LOG_FORMAT_MEMORY_USAGE:
      return GetMemoryUsage(args);
    default:
      return std::nullopt;
  }
}

void TclCloudLogger::DoRecv(TZMQCommand, TZmqMessage& rest) {
  const std::string service = rest.Empty() ? std::string() : rest.PopString();
  // Without a command record the command counts as 0, which is not answered.
  if (rest.Empty()) return;
  std::optional<std::int32_t> command;
  std::optional<std::string> reply;
  try {
    vorn::wire::TclLogCommandProtocol record;
    if (!record.ParseFromString(rest.PopString())) throw EConvertError("The command record cannot be read");
    command = record.command();
    reply = Answer(*command, record.args());
  } catch (const std::exception& e) {
    // An answer would mislead the broker: the command is dropped, and said so once.
    const std::string what = command ? "Broker command " + IntToStr(*command) + " dropped" : "Broker command dropped";
    vorn(this).error(what, Variant(std::string(e.what())), xError);
    return;
  }
  if (reply) Send(service, "", Error, *command, TBytes(reply->begin(), reply->end()), "", {});
}

}  // namespace logging
