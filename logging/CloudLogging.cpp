#include "logging/CloudLogging.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include "rtl/core/Classes.h"
#include "rtl/core/Strings.h"
#include "rtl/core/ZLib.h"
#include "rtl/json/JsonText.h"

namespace logging {

using namespace rtl;

namespace {

// The facade's class state. Made once and never torn down, so a thread still logging at exit finds it whole.
struct TCloudLogState {
  std::atomic<std::uint8_t> LogLevel{Warning};
  std::mutex TextLock;  // Broker, Service, InfoStr
  std::string Broker = "tcp://localhost:7337";
  std::string Service = "Default";
  std::string InfoStr;
  std::mutex HookLock;  // the two hooks
  tlogCreateEvent OnLoggerCreate;
  tlogsendevent OnSend;
  std::atomic<bool> HasOnSend{false};  // lets a record skip the hook's lock when no hook is set
  // Broker changes are counted, so a record re-points the client only after a change, not by comparing texts.
  std::atomic<std::uint64_t> BrokerVersion{0};
  std::atomic<std::uint64_t> ClientBrokerVersion{~std::uint64_t{0}};
  // Sends hold it shared while they use the client; replacing or freeing the client holds it alone.
  std::shared_mutex ClientLock;
  std::unique_ptr<TclCloudLogger> Client;
  std::mutex LoggerInfoLock;
  std::string LoggerInfo;
};

TCloudLogState& State() {
  static TCloudLogState* state = new TCloudLogState();
  return *state;
}

bool Passes(TclLogLevel level) {
  return level >= State().LogLevel.load();
}

TFormatSettings PointSettings() {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = ".";
  return settings;
}

TBytes BytesOfText(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

// Writes the object dump: fields then published properties, own class first, each name once per object.
class TObjectDumper {
 public:
  TObjectDumper(TMemberVisibility minVisibility, int maxNesting) : FMin(minVisibility), FMax(maxNesting) {}

  void WriteObject(const TObject* obj, int level) {
    if (!obj || level > FMax) return;
    if (FVisited.count(obj)) {
      FWriter.WriteValue(Format("(%s @ %p)", {obj->ClassName(), static_cast<const void*>(obj)}));
      return;
    }
    FWriter.WriteStartObject();
    FWriter.WritePropertyName("@Class").WriteValue(obj->ClassName());
    FVisited.insert(obj);
    std::unordered_set<std::string> written{"@Class"};
    const TClassInfo* cls = obj->ClassType();
    for (const TFieldInfo* field : cls->Fields()) {
      if (field->Visibility < FMin) continue;
      WriteMember(
          written, field->Name, [&] { return field->GetValue(obj); }, level);
    }
    for (PPropInfo prop : cls->Properties()) {
      if (!prop->IsPublished() || !prop->IsReadable) continue;
      WriteMember(
          written, prop->Name, [&] { return prop->GetValue(obj); }, level);
    }
    FWriter.WriteEndObject();
  }

  std::string Text() const { return FWriter.Text(); }

 private:
  template <class Read>
  void WriteMember(std::unordered_set<std::string>& written, const std::string& name, Read read, int level) {
    if (written.count(name)) return;
    try {
      const TValue value = read();
      if (value.Kind() == tkClass) {
        TObject* member = value.AsObject();
        if (!member) {
          Pair(written, name, "(empty)");
        } else if (level < FMax) {
          written.insert(name);
          FWriter.WritePropertyName(name);
          WriteObject(member, level + 1);
        }
        return;
      }
      Pair(written, name, value.Kind() == tkSet ? SetText(value) : value.ToString());
    } catch (const std::exception&) {
      // A member that cannot be read is left out; the rest of the dump is written.
    }
  }

  static std::string SetText(const TValue& value) {
    PTypeInfo type = value.TypeInfo();
    std::string text = type->CompType ? type->SetToString(value.AsOrdinal()) : "";
    return text.empty() ? "[???]" : text;
  }

  void Pair(std::unordered_set<std::string>& written, const std::string& name, const std::string& text) {
    written.insert(name);
    FWriter.WritePropertyName(name).WriteValue(text);
  }

  TMemberVisibility FMin;
  int FMax;
  TJsonTextWriter FWriter;
  std::unordered_set<const TObject*> FVisited;
};

std::string MethodText(const TObject* instance, const std::string& method) {
  if (!instance) return method;
  if (const auto* component = dynamic_cast<const TComponent*>(instance))
    return instance->ClassName() + "(" + component->Name() + ")." + method;
  return instance->ClassName() + "." + method;
}

}  // namespace

std::string LoggerInfoStr() {
  std::lock_guard lock(State().LoggerInfoLock);
  return State().LoggerInfo;
}

void SetLoggerInfoStr(std::string block) {
  std::lock_guard lock(State().LoggerInfoLock);
  State().LoggerInfo = std::move(block);
}

void CloudLog::InitializeClass() {
  auto& s = State();
  s.LogLevel.store(Warning);
  std::lock_guard lock(s.TextLock);
  s.Broker = "tcp://localhost:7337";
  s.Service = "Default";
  ++s.BrokerVersion;
}

void CloudLog::FinalizeClass() {
  Disconnect();
  auto& s = State();
  {
    std::lock_guard lock(s.TextLock);
    s.Broker.clear();
    s.Service.clear();
    s.InfoStr.clear();
  }
}

void CloudLog::Connect(const std::string& ABroker, const std::string& AService) {
  {
    std::lock_guard lock(State().TextLock);
    State().Broker = ABroker;
    State().Service = AService;
    ++State().BrokerVersion;
  }
  Send("connected", Error, AService, LOG_FORMAT_CONNECTED, {}, "", {});
}

void CloudLog::Disconnect() {
  std::unique_ptr<TclCloudLogger> client;
  {
    std::unique_lock lock(State().ClientLock);
    client = std::move(State().Client);
  }
  // Freed outside the lock: its thread may be waiting to log through the facade.
}

bool CloudLog::Drain(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::shared_lock lock(State().ClientLock);
      const TclCloudLogger* client = State().Client.get();
      if (!client || client->QueuedCount() == 0) return true;
      if (client->State() != TZMQState::Connected || std::chrono::steady_clock::now() >= end) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void CloudLog::SetLogLevel(TclLogLevel ALevel) {
  State().LogLevel.store(ALevel);
}
TclLogLevel CloudLog::LogLevel() {
  return static_cast<TclLogLevel>(State().LogLevel.load());
}

std::string CloudLog::Broker() {
  std::lock_guard lock(State().TextLock);
  return State().Broker;
}

std::string CloudLog::Service() {
  std::lock_guard lock(State().TextLock);
  return State().Service;
}

double CloudLog::GetClientID() {
  std::shared_lock lock(State().ClientLock);
  return State().Client ? State().Client->clientID() : 0;
}

std::optional<TZMQState> CloudLog::ClientState() {
  std::shared_lock lock(State().ClientLock);
  if (!State().Client) return std::nullopt;
  return State().Client->State();
}

void CloudLog::SetOnLoggerCreate(tlogCreateEvent handler) {
  std::lock_guard lock(State().HookLock);
  State().OnLoggerCreate = std::move(handler);
}

void CloudLog::SetOnSend(tlogsendevent handler) {
  std::lock_guard lock(State().HookLock);
  State().OnSend = std::move(handler);
  State().HasOnSend.store(State().OnSend.Assigned());
}

void CloudLog::ClearHooksOf(const TObject* target) {
  std::lock_guard lock(State().HookLock);
  if (State().OnLoggerCreate.GetMethod().Data == target) State().OnLoggerCreate.Clear();
  if (State().OnSend.GetMethod().Data == target) State().OnSend.Clear();
  State().HasOnSend.store(State().OnSend.Assigned());
}

void CloudLog::Send(const std::string& AMsg, std::uint8_t ALevel, const std::string& AService, std::int32_t ADataFormat,
                    const TBytes& AData, const std::string& ALogClass, const TBytes& AMessageData) {
  auto& s = State();
  for (;;) {
    {
      std::shared_lock lock(s.ClientLock);
      if (TclCloudLogger* client = s.Client.get()) {
        const std::uint64_t version = s.BrokerVersion.load();
        if (s.ClientBrokerVersion.exchange(version) != version) client->SetBroker(Broker());
        client->Send(AService, AMsg, ALevel, ADataFormat, AData, ALogClass, AMessageData);
        break;
      }
    }
    bool created = false;
    {
      std::unique_lock lock(s.ClientLock);
      if (!s.Client) {
        s.Client = New<TclCloudLogger>();
        s.ClientBrokerVersion.store(~std::uint64_t{0});
        created = true;
      }
    }
    if (created) {
      tlogCreateEvent onCreate;
      {
        std::lock_guard lock(s.HookLock);
        onCreate = s.OnLoggerCreate;
      }
      std::shared_lock lock(s.ClientLock);
      if (s.Client) onCreate(nullptr, s.Client.get());
    }
  }
  if (!s.HasOnSend.load()) return;
  tlogsendevent onSend;
  {
    std::lock_guard lock(s.HookLock);
    onSend = s.OnSend;
  }
  onSend(AMsg, ALevel, AService, ADataFormat, AData);
}

void CloudLog::Send(const std::string& AMsg, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) Send(AMsg, ALevel, AService, LOG_FORMAT_NONE, {}, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, std::int32_t AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) Send(AMsg + " = " + IntToStr(AValue), ALevel, AService, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, bool AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) Send(AMsg + " = " + BoolToStr(AValue, true), ALevel, AService, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, const std::string& AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) Send(AMsg + " = " + AValue, ALevel, AService, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, const char* AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  Send(AMsg, std::string(AValue ? AValue : ""), ALevel, AService, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, double AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel))
    Send(AMsg + " = " + FloatToStr(AValue, PointSettings()), ALevel, AService, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, std::initializer_list<TFormatArg> AArgs, TclLogLevel ALevel,
                    const std::string& AService, const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) Send(Format(AMsg, AArgs, PointSettings()), ALevel, AService, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, const void* AValue, std::int32_t ASize, TclLogLevel ALevel,
                    const std::string& AService, const std::string& ALogClass, const TBytes& AMessageData) {
  if (!Passes(ALevel) || !AValue || ASize <= 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(AValue);
  Send(AMsg, ALevel, AService, LOG_FORMAT_MEMORY, TBytes(bytes, bytes + ASize), ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, const TBytes& AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) Send(AMsg, ALevel, AService, LOG_FORMAT_MEMORY, AValue, ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, const TObject* AValue, TMemberVisibility AMinFieldVisibility,
                    int AMaxNesting, TclLogLevel ALevel, const std::string& AService, const std::string& ALogClass,
                    const TBytes& AMessageData) {
  if (!Passes(ALevel) || !AValue) return;
  const std::string dump = ObjectToJson(AValue, AMinFieldVisibility, AMaxNesting);
  Send(AMsg, ALevel, AService, LOG_FORMAT_OBJECT, dump.empty() ? TBytes() : ZCompress(dump), ALogClass, AMessageData);
}

void CloudLog::Send(const std::string& AMsg, const TStrings* AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (!Passes(ALevel) || !AValue) return;
  Send(AMsg, ALevel, AService, LOG_FORMAT_TSTRINGS, BytesOfText(AValue->CommaText()), ALogClass, AMessageData);
}

void CloudLog::EnterMethod(const std::string& AMethodName, const std::string& AService) {
  Send(AMethodName, LOG_LEVEL_ENTER_METHOD, AService, LOG_FORMAT_NONE, {}, "", {});
}

void CloudLog::EnterMethod(const TObject* AInstance, const std::string& AMethodName, const std::string& AService) {
  EnterMethod(MethodText(AInstance, AMethodName), AService);
}

void CloudLog::ExitMethod(const std::string& AMethodName, const std::string& AService) {
  Send(AMethodName, LOG_LEVEL_EXIT_METHOD, AService, LOG_FORMAT_NONE, {}, "", {});
}

void CloudLog::ExitMethod(const TObject* AInstance, const std::string& AMethodName, const std::string& AService) {
  ExitMethod(MethodText(AInstance, AMethodName), AService);
}

std::string CloudLog::ObjectToJson(const TObject* AObject, TMemberVisibility AMinFieldVisibility, int AMaxNesting) {
  TObjectDumper dumper(AMinFieldVisibility, AMaxNesting);
  dumper.WriteObject(AObject, 1);
  return dumper.Text();
}

}  // namespace logging
