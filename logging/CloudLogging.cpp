#include "logging/CloudLogging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Concurrency.h"
#include "rtl/core/Strings.h"
#include "rtl/core/Threads.h"
#include "rtl/core/ZLib.h"
#include "rtl/json/JsonText.h"
#include "rtl/os/OSInfo.h"

namespace logging {

using namespace rtl;

namespace {

// The facade's class state. Made once and never torn down, so a thread still logging at exit finds it whole.
struct TCloudLogState {
  std::atomic<std::uint8_t> LogLevel{Warning};
  std::mutex TextLock;  // Broker, InfoStr, and the writers of Service and BrokerVersion
  std::string Broker = "tcp://localhost:7337";
  std::atomic<const std::string*> Service{&InternText("Default")};
  std::string InfoStr;
  // Broker changes are counted, so a record re-points the client only after a change, not by comparing texts.
  std::atomic<std::uint64_t> BrokerVersion{0};
  std::mutex HookLock;  // the two hooks and HookCalls
  tlogCreateEvent OnLoggerCreate;
  tlogsendevent OnSend;
  std::atomic<bool> HasOnSend{false};  // lets a record skip the hook's lock when no hook is set
  // The calls in progress of a hook bound to an object's method, by object and calling thread: ClearHooksOf waits
  // for them, so an object that goes away is not called while or after it goes.
  std::vector<std::pair<const TObject*, std::thread::id>> HookCalls;
  std::condition_variable HookCallEnded;
  std::mutex ClientLock;               // making, draining and freeing the client
  std::unique_ptr<TclCloudLogger> OwnedClient;
  std::atomic<TclCloudLogger*> Client{nullptr};  // OwnedClient, for sends, which take no lock
  std::uint32_t ClientProcess = 0;               // the process whose thread runs OwnedClient
  // Records dropped because no client could be made (no file descriptor, thread or memory to spare) or the creation
  // hook disconnected the one made; the next client made takes them over into its own count. Written under
  // ClientLock.
  std::atomic<std::uint64_t> Unqueued{0};
  // Clients that Disconnect could not free at once because the caller may not wait for their thread (see
  // MayWaitFor): stopped, each is freed once its thread has ended. Under ClientLock. ClearHooksOf shares one while it
  // reaches a handler still running there; the list's reference is always the last, so the client is freed only here.
  struct TRetired {
    std::uint32_t Process;  // whose thread runs it
    std::shared_ptr<TclCloudLogger> Client;
    bool Stopped;  // once the sends still using it are done and it is told to stop; only then may it be freed
  };
  std::vector<TRetired> Retired;
  std::mutex RePointLock;                        // one re-pointing at a time
  std::once_flag ExitDrainRegistered;
  std::mutex LoggerInfoLock;
  std::string LoggerInfo;
};

TCloudLogState& State() {
  static TCloudLogState* state = new TCloudLogState();
  return *state;
}

// Who may be using the client. Each thread marks, on a cache line of its own, while it is inside a send (the mark
// is a count, odd while inside); freeing the client first unpublishes it and then waits until every thread that was
// inside has left. A send thus shares no lock and no written cache line with other senders.
struct alignas(kCacheLine) TUserSlot {
  std::atomic<std::uint64_t> Seq{0};
  std::atomic<bool> Free{false};
};

struct TUserSlots {
  std::mutex Lock;
  std::vector<std::unique_ptr<TUserSlot>> All;  // never shrinks: a slot is handed on when its thread ends
};

TUserSlots& UserSlots() {
  static TUserSlots* slots = new TUserSlots();
  return *slots;
}

struct TMyUse {
  TUserSlot* Slot = nullptr;
  int Depth = 0;  // sends within sends (hooks that log) mark once
  ~TMyUse() {
    if (Slot) Slot->Free.store(true);
  }
};
thread_local TMyUse tMyUse;

TUserSlot& MySlot() {
  if (!tMyUse.Slot) {
    TUserSlots& slots = UserSlots();
    std::lock_guard lock(slots.Lock);
    for (const auto& slot : slots.All) {
      bool free = true;
      if (slot->Free.compare_exchange_strong(free, false)) {
        tMyUse.Slot = slot.get();
        break;
      }
    }
    if (!tMyUse.Slot) {
      slots.All.push_back(std::make_unique<TUserSlot>());
      tMyUse.Slot = slots.All.back().get();
    }
  }
  return *tMyUse.Slot;
}

// Marks the calling thread as using the client for its lifetime.
class TClientUse {
 public:
  TClientUse() {
    if (tMyUse.Depth++ != 0) return;
    TUserSlot& slot = MySlot();
    slot.Seq.store(slot.Seq.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
  }
  ~TClientUse() {
    if (--tMyUse.Depth != 0) return;
    TUserSlot& slot = *tMyUse.Slot;
    slot.Seq.store(slot.Seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  TClientUse(const TClientUse&) = delete;
  TClientUse& operator=(const TClientUse&) = delete;

  TclCloudLogger* Client() const { return State().Client.load(std::memory_order_seq_cst); }
};

// After the client was unpublished: waits until no other thread can still be using it.
void WaitForClientUsers() {
  std::vector<TUserSlot*> slots;
  {
    std::lock_guard lock(UserSlots().Lock);
    for (const auto& slot : UserSlots().All) slots.push_back(slot.get());
  }
  for (TUserSlot* slot : slots) {
    if (slot == tMyUse.Slot) continue;
    const std::uint64_t seq = slot->Seq.load(std::memory_order_seq_cst);
    if ((seq & 1) == 0) continue;
    while (slot->Seq.load(std::memory_order_acquire) == seq) std::this_thread::yield();
  }
}

// A child made by fork has the client's memory but not its thread, which must not be waited for there.
bool ClientThreadIsHere() {
  return State().ClientProcess == CurrentProcessId();
}

// Whether the calling thread may wait for the client's thread to end. Not on that thread itself (a handler of the
// broker's commands), nor on the main thread while it runs, further down its stack, a procedure that the client's
// thread waits for (a live-watch subscriber, or what a command's handler synchronized): the caller is part of it.
bool MayWaitFor(const TclCloudLogger& client) {
  return !client.OnProtocolThread() && !MainThreadRunsProcOf(client.ThreadID());
}

// Stops a retired client (Disconnect listed it while it unpublished it, so that ClearHooksOf reaches it from then
// on) once no send uses it: its thread ends once it has returned from the handler it is in, and a later call from
// another thread frees it (FreeRetired).
void StopRetired(const TclCloudLogger* client) {
  auto& s = State();
  std::lock_guard lock(s.ClientLock);
  for (auto& retired : s.Retired) {
    if (retired.Client.get() != client) continue;
    retired.Client->Terminate();
    retired.Stopped = true;
  }
}

// Frees the retired clients of this process whose thread has ended and, when waitForThreads, those whose thread the
// caller may wait for too. One that ClearHooksOf is reaching now stays for a later call.
void FreeRetired(bool waitForThreads) {
  auto& s = State();
  std::vector<std::shared_ptr<TclCloudLogger>> freed;
  {
    std::lock_guard lock(s.ClientLock);
    const std::uint32_t here = CurrentProcessId();
    for (auto it = s.Retired.begin(); it != s.Retired.end();) {
      const TclCloudLogger& client = *it->Client;
      if (it->Process == here && it->Stopped && it->Client.use_count() == 1 &&
          (client.Finished() || (waitForThreads && MayWaitFor(client)))) {
        freed.push_back(std::move(it->Client));
        it = s.Retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Freed outside the lock: a thread that stops may be logging through the facade.
  freed.clear();
}

// The retired clients of this process, shared for as long as the caller holds them.
std::vector<std::shared_ptr<TclCloudLogger>> RetiredClients() {
  std::vector<std::shared_ptr<TclCloudLogger>> clients;
  std::lock_guard lock(State().ClientLock);
  for (const auto& retired : State().Retired)
    if (retired.Process == CurrentProcessId()) clients.push_back(retired.Client);
  return clients;
}

// Delivers what the client holds, within the exit limit; the client stays, stopped, until it is freed. Not when the
// caller may not wait for the client's thread: the drain would wait for it.
void DrainClient() {
  std::lock_guard lock(State().ClientLock);
  const auto& client = State().OwnedClient;
  if (client && ClientThreadIsHere() && MayWaitFor(*client)) client->Drain(CloudLog::kExitDrainLimit);
}

// At a normal exit: ends and frees the retired clients as FinalizeClass does, so that no thread of the logging outlives
// the program, and then delivers what the client holds, also what a retired client's handler logged last.
void DrainAtExit() {
  FreeRetired(true);
  DrainClient();
}

// Calls a hook as it is set now, outside the lock (a hook may log, or set hooks), as a call that ClearHooksOf waits
// for when the hook is bound to an object.
template <class E, class... A>
void CallHook(E TCloudLogState::*hook, A&&... args) {
  auto& s = State();
  E handler;
  {
    std::lock_guard lock(s.HookLock);
    handler = s.*hook;
    if (!handler) return;
    if (handler.GetMethod().Data) s.HookCalls.emplace_back(handler.GetMethod().Data, std::this_thread::get_id());
  }
  struct TCallEnd {
    const TObject* Target;
    ~TCallEnd() {
      if (!Target) return;
      auto& s = State();
      {
        std::lock_guard lock(s.HookLock);
        const auto call = std::find(s.HookCalls.rbegin(), s.HookCalls.rend(),
                                    std::pair<const TObject*, std::thread::id>(Target, std::this_thread::get_id()));
        s.HookCalls.erase(std::next(call).base());
      }
      s.HookCallEnded.notify_all();
    }
  } end{handler.GetMethod().Data};
  handler(std::forward<A>(args)...);
}

// A client, or nothing when the process lacks what making one takes: its wake-up descriptor, its thread or memory.
std::unique_ptr<TclCloudLogger> MakeClient() {
  try {
    return New<TclCloudLogger>();
  } catch (const EOSError&) {
  } catch (const EThread&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

// The client, made (and announced to the creation hook) on first use; nullptr when none can be made now, or when the
// creation hook disconnected the client it was told of, and then the caller's record is counted as dropped (the next
// record tries again). The caller holds a TClientUse.
TclCloudLogger* AcquireClient(const TClientUse& use) {
  if (TclCloudLogger* client = use.Client()) return client;
  auto& s = State();
  TclCloudLogger* made = nullptr;
  {
    std::lock_guard lock(s.ClientLock);
    if (!s.OwnedClient) {
      s.OwnedClient = MakeClient();
      if (!s.OwnedClient) {
        ++s.Unqueued;
        return nullptr;
      }
      s.OwnedClient->CountDropped(s.Unqueued.exchange(0));
      s.ClientProcess = CurrentProcessId();
      made = s.OwnedClient.get();
      s.Client.store(made, std::memory_order_seq_cst);
    }
  }
  if (!made) return AcquireClient(use);
  FreeRetired(false);
  std::call_once(s.ExitDrainRegistered, [] { std::atexit(DrainAtExit); });
  CallHook(&TCloudLogState::OnLoggerCreate, nullptr, made);
  // The hook may have disconnected, which freed the client made here (the caller's own use is not waited for): the
  // record goes to the client there is now, if any.
  TclCloudLogger* current = use.Client();
  if (!current) {
    std::lock_guard lock(s.ClientLock);
    ++s.Unqueued;
  }
  return current;
}

// Points the client at the facade's broker when that changed since the client last followed it. Only after the
// connect has returned is the change marked as followed; the client's own thread never re-points (it cannot wait
// for itself), so a send from another thread does it later.
void FollowBroker(TclCloudLogger& client) {
  auto& s = State();
  if (client.BrokerVersion() == s.BrokerVersion.load() || client.OnProtocolThread()) return;
  std::lock_guard lock(s.RePointLock);
  std::string broker;
  std::uint64_t version;
  {
    std::lock_guard textLock(s.TextLock);
    broker = s.Broker;
    version = s.BrokerVersion.load();
  }
  if (client.BrokerVersion() == version) return;
  client.SetBroker(broker);
  client.SetBrokerVersion(version);
}

void SetService(const std::string& service) {
  State().Service.store(&InternText(service));
}

// The service of a record: the one it names, else the facade's. FinalizeClass leaves the facade none: a record that
// names none then gets the default service, as one sent before InitializeClass does, and waits with it for the broker
// that a later start names.
const std::string& RecordService(const std::string& service) {
  if (!service.empty()) return service;
  const std::string& facade = *State().Service.load();
  return facade.empty() ? InternText("Default") : facade;
}

bool Passes(TclLogLevel level) {
  return level >= State().LogLevel.load();
}

// The facade's numbers read the same in every locale: "." before the decimals, "," between thousands.
const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

TBytes BytesOfText(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

// Hands over the record whose text and data make makes, with a copy of messageData, unless they cannot be made
// (CloudLog::MakeRecord).
template <class Make>
void SendParts(std::uint8_t level, const std::string& service, std::int32_t format, const std::string& logClass,
               const TBytes& messageData, Make make) {
  std::string msg;
  TBytes data;
  TBytes ownMessageData;
  if (!CloudLog::MakeRecord([&] {
        make(msg, data);
        if (!messageData.empty()) ownMessageData = messageData;
      }))
    return;
  CloudLog::Send(std::move(msg), level, service, format, std::move(data), logClass, std::move(ownMessageData));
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
    } catch (const std::bad_alloc&) {
      throw;  // no dump at all: the record is dropped, rather than sent as if whole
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
  SetService("Default");
  ++s.BrokerVersion;
}

void CloudLog::FinalizeClass() {
  DrainClient();
  Disconnect();
  auto& s = State();
  std::lock_guard lock(s.TextLock);
  s.Broker.clear();
  SetService("");
  s.InfoStr.clear();
}

void CloudLog::Connect(const std::string& ABroker, const std::string& AService) {
  {
    std::lock_guard lock(State().TextLock);
    State().Broker = ABroker;
    SetService(AService.empty() ? "Default" : AService);
    ++State().BrokerVersion;
  }
  Send("connected", Error, AService, LOG_FORMAT_CONNECTED, {}, "", {});
}

void CloudLog::Disconnect() {
  auto& s = State();
  std::unique_ptr<TclCloudLogger> client;
  const TclCloudLogger* retired = nullptr;
  bool threadIsHere = true;
  {
    std::lock_guard lock(s.ClientLock);
    s.Client.store(nullptr, std::memory_order_seq_cst);
    client = std::move(s.OwnedClient);
    threadIsHere = ClientThreadIsHere();
    // A client the caller may not wait for is retired, listed here at once so that ClearHooksOf reaches the handler
    // still running there.
    if (client && threadIsHere && !MayWaitFor(*client)) {
      retired = client.get();
      s.Retired.push_back({CurrentProcessId(), std::shared_ptr<TclCloudLogger>(std::move(client)), false});
    }
  }
  WaitForClientUsers();
  // In a forked child the client is kept as it is, never freed: freeing it would wait for a thread that is not there.
  if (!threadIsHere) {
    static auto* kept = new std::vector<std::unique_ptr<TclCloudLogger>>();
    kept->push_back(std::move(client));
    return;
  }
  if (retired) StopRetired(retired);
  // Freed outside the lock: its thread may be logging through the facade while it stops.
  client.reset();
  FreeRetired(true);
}

bool CloudLog::Drain(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      const TClientUse use;
      const TclCloudLogger* client = use.Client();
      if (!client) return State().Unqueued.load() == 0;
      // A client whose thread has stopped delivers nothing more, nor reports what it dropped.
      if (client->State() == TZMQState::Shutdown) return client->QueuedCount() == 0 && client->DroppedCount() == 0;
      if (client->QueuedCount() == 0) return true;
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
  return *State().Service.load();
}

double CloudLog::GetClientID() {
  const TClientUse use;
  const TclCloudLogger* client = use.Client();
  return client ? client->clientID() : 0;
}

std::optional<TZMQState> CloudLog::ClientState() {
  const TClientUse use;
  const TclCloudLogger* client = use.Client();
  if (!client) return std::nullopt;
  return client->State();
}

std::size_t CloudLog::QueuedCount() {
  const TClientUse use;
  const TclCloudLogger* client = use.Client();
  return client ? client->QueuedCount() : 0;
}

std::uint64_t CloudLog::DroppedCount() {
  const TClientUse use;
  const TclCloudLogger* client = use.Client();
  return State().Unqueued.load() + (client ? client->DroppedCount() : 0);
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
  {
    auto& s = State();
    std::unique_lock lock(s.HookLock);
    if (s.OnLoggerCreate.GetMethod().Data == target) s.OnLoggerCreate.Clear();
    if (s.OnSend.GetMethod().Data == target) s.OnSend.Clear();
    s.HasOnSend.store(s.OnSend.Assigned());
    // A call of the target's hook on this thread is the caller's own: the target goes away from within its hook.
    const std::thread::id self = std::this_thread::get_id();
    s.HookCallEnded.wait(lock, [&] {
      return std::none_of(s.HookCalls.begin(), s.HookCalls.end(),
                          [&](const auto& call) { return call.first == target && call.second != self; });
    });
  }
  const TClientUse use;
  if (TclCloudLogger* client = use.Client()) client->ClearZk7CmdOf(target);
  // A client disconnected from within a handler may still be running that handler.
  for (const auto& client : RetiredClients()) client->ClearZk7CmdOf(target);
}

void CloudLog::Send(std::string AMsg, std::uint8_t ALevel, const std::string& AService, std::int32_t ADataFormat,
                    TBytes AData, const std::string& ALogClass, TBytes AMessageData) {
  auto& s = State();
  // The hook sees the record after it was handed over, so it gets copies.
  const bool hooked = s.HasOnSend.load();
  std::string hookedMsg;
  TBytes hookedData;
  if (hooked) {
    hookedMsg = AMsg;
    hookedData = AData;
  }
  {
    const TClientUse use;
    if (TclCloudLogger* client = AcquireClient(use)) {
      FollowBroker(*client);
      client->Send(RecordService(AService), std::move(AMsg), ALevel, ADataFormat, std::move(AData), ALogClass,
                   std::move(AMessageData));
    }
  }
  if (hooked) CallHook(&TCloudLogState::OnSend, hookedMsg, ALevel, AService, ADataFormat, hookedData);
}

void CloudLog::Send(std::string AMsg, TclLogLevel ALevel, const std::string& AService, const std::string& ALogClass,
                    const TBytes& AMessageData) {
  if (Passes(ALevel)) SendText(ALevel, AService, ALogClass, AMessageData, [&] { return std::move(AMsg); });
}

void CloudLog::Send(const std::string& AMsg, std::int32_t AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel))
    SendText(ALevel, AService, ALogClass, AMessageData, [&] { return AMsg + " = " + IntToStr(AValue); });
}

void CloudLog::Send(const std::string& AMsg, bool AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel))
    SendText(ALevel, AService, ALogClass, AMessageData, [&] { return AMsg + " = " + BoolToStr(AValue, true); });
}

void CloudLog::Send(const std::string& AMsg, const std::string& AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) SendText(ALevel, AService, ALogClass, AMessageData, [&] { return AMsg + " = " + AValue; });
}

void CloudLog::Send(const std::string& AMsg, const char* AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel))
    SendText(ALevel, AService, ALogClass, AMessageData, [&] { return AMsg + " = " + (AValue ? AValue : ""); });
}

void CloudLog::Send(const std::string& AMsg, double AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel)) {
    SendText(ALevel, AService, ALogClass, AMessageData,
             [&] { return AMsg + " = " + FloatToStr(AValue, PointSettings()); });
  }
}

void CloudLog::Send(const std::string& AMsg, std::initializer_list<TFormatArg> AArgs, TclLogLevel ALevel,
                    const std::string& AService, const std::string& ALogClass, const TBytes& AMessageData) {
  if (Passes(ALevel))
    SendText(ALevel, AService, ALogClass, AMessageData, [&] { return Format(AMsg, AArgs, PointSettings()); });
}

void CloudLog::Send(const std::string& AMsg, const void* AValue, std::int32_t ASize, TclLogLevel ALevel,
                    const std::string& AService, const std::string& ALogClass, const TBytes& AMessageData) {
  if (!Passes(ALevel) || !AValue || ASize <= 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(AValue);
  SendParts(ALevel, AService, LOG_FORMAT_MEMORY, ALogClass, AMessageData, [&](std::string& msg, TBytes& data) {
    msg = AMsg;
    data.assign(bytes, bytes + ASize);
  });
}

void CloudLog::Send(const std::string& AMsg, const TBytes& AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (!Passes(ALevel)) return;
  SendParts(ALevel, AService, LOG_FORMAT_MEMORY, ALogClass, AMessageData, [&](std::string& msg, TBytes& data) {
    msg = AMsg;
    data = AValue;
  });
}

void CloudLog::Send(const std::string& AMsg, const TObject* AValue, TMemberVisibility AMinFieldVisibility,
                    int AMaxNesting, TclLogLevel ALevel, const std::string& AService, const std::string& ALogClass,
                    const TBytes& AMessageData) {
  if (!Passes(ALevel) || !AValue) return;
  SendParts(ALevel, AService, LOG_FORMAT_OBJECT, ALogClass, AMessageData, [&](std::string& msg, TBytes& data) {
    msg = AMsg;
    const std::string dump = ObjectToJson(AValue, AMinFieldVisibility, AMaxNesting);
    if (!dump.empty()) data = ZCompress(dump);
  });
}

void CloudLog::Send(const std::string& AMsg, const TStrings* AValue, TclLogLevel ALevel, const std::string& AService,
                    const std::string& ALogClass, const TBytes& AMessageData) {
  if (!Passes(ALevel) || !AValue) return;
  SendParts(ALevel, AService, LOG_FORMAT_TSTRINGS, ALogClass, AMessageData, [&](std::string& msg, TBytes& data) {
    msg = AMsg;
    data = BytesOfText(AValue->CommaText());
  });
}

void CloudLog::EnterMethod(const std::string& AMethodName, const std::string& AService) {
  SendText(LOG_LEVEL_ENTER_METHOD, AService, "", {}, [&] { return AMethodName; });
}

void CloudLog::EnterMethod(const TObject* AInstance, const std::string& AMethodName, const std::string& AService) {
  SendText(LOG_LEVEL_ENTER_METHOD, AService, "", {}, [&] { return MethodText(AInstance, AMethodName); });
}

void CloudLog::ExitMethod(const std::string& AMethodName, const std::string& AService) {
  SendText(LOG_LEVEL_EXIT_METHOD, AService, "", {}, [&] { return AMethodName; });
}

void CloudLog::ExitMethod(const TObject* AInstance, const std::string& AMethodName, const std::string& AService) {
  SendText(LOG_LEVEL_EXIT_METHOD, AService, "", {}, [&] { return MethodText(AInstance, AMethodName); });
}

void CloudLog::CountUnmade() {
  // Under the lock, so that the count reaches the client there is, or the next one made.
  auto& s = State();
  std::lock_guard lock(s.ClientLock);
  if (s.OwnedClient)
    s.OwnedClient->CountDropped(1);
  else
    ++s.Unqueued;
}

std::string CloudLog::ObjectToJson(const TObject* AObject, TMemberVisibility AMinFieldVisibility, int AMaxNesting) {
  TObjectDumper dumper(AMinFieldVisibility, AMaxNesting);
  dumper.WriteObject(AObject, 1);
  return dumper.Text();
}

}  // namespace logging
