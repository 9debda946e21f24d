// The logger through which the whole system writes its log lines: one process-wide logger, vorn(), and one per
// class name, vorn(object) / vornCFG(name), enabled by the class's configuration entry. Each call maps its level,
// applies the filter, hands the record to the cloud-logging facade and counts.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "logging/CloudLogging.h"
#include "logging/LogConfig.h"
#include "logging/VariantText.h"
#include "logging/Watches.h"
#include "rtl/core/Concurrency.h"
#include "rtl/core/Events.h"
#include "rtl/core/Strings.h"
#include "rtl/core/Variant.h"

namespace rtl {
class TMessageBase;
}

namespace logging {

// The level argument of every logger call.
enum TLevel { xNormal = 0, xError = 1, xWarn = 2, xinfo = 3 };
TclLogLevel WireLevel(TLevel level);

using tLogTestSend = rtl::TEvent<void(const std::string& AMsg, const std::string& ALevel, const std::string& AService,
                                      std::int32_t ADataFormat, const rtl::TBytes& AData)>;
using tLogTestSendSimples = rtl::TEvent<void(const std::string& AMsg, const std::string& ALevel)>;
using tAppLogEvent = rtl::TEvent<void(const rtl::Variant& v, const std::string& aLevel)>;
using tEHEvent = rtl::TEvent<void(rtl::TObject* sender, const std::exception& E)>;
using tWatchEvent = rtl::TEvent<void(rtl::TStrings*& wl)>;
using tliblogevent = rtl::TEvent<void(rtl::TObject* sender, bool IsEnabled)>;

class tLogTest : public rtl::TObject {
  RTL_CLASS(tLogTest, rtl::TObject, "liblogtest")

 public:
  // The JSON writer with which the device facts are written (TObjectJson, LogInfo.h); the persistence library
  // installs its writer at start-up. Without one the facts are not gathered and the block has its four head lines
  // only.
  static void SetInfoWriter(std::function<std::string(rtl::TObject* aObject)> toJson);

  explicit tLogTest(bool aenabled = false);
  ~tLogTest() override;

  // ---- connection ----
  // Points the facade at "tcp://" + aserver + ":" + aport, announces the process, lowers the filter to Info,
  // enables this logger and sends the device information block.
  void Init(const std::string& aserver, const std::string& aservice, int aport);
  void init();
  void init(const std::string& aserver);
  void disConnect();
  bool isMine(const rtl::TObject* aObject) const;

  // ---- state ----
  // While bound to a configuration entry, the entry decides; writing only stores the flag.
  bool Enabled() const;
  void setenabled(bool v) { FEnabled.store(v); }
  const std::string& OwnerClass() const { return *FOwnerClass.load(); }
  void setownerclass(const std::string& v);
  tLogClassCFG* MyCFG() const { return FMyCFG.load(); }
  void setmyCFG(tLogClassCFG* v);
  std::string cpu() const;
  bool isDev() const;
  double Clientid() const { return CloudLog::GetClientID(); }
  bool Connected() const { return CloudLog::ClientState().has_value(); }
  // The transport's state; Idle while there is no transport.
  rtl::TZMQState State() const { return CloudLog::ClientState().value_or(rtl::TZMQState::Idle); }
  std::string AppVer() const { return ""; }
  std::string InfoStr() { return getInfoStr(); }
  void SetInfoStr(const std::string& v);
  // The fixed block when one was set, else the block the provider builds; stored as LoggerInfoStr either way.
  std::string getInfoStr();
  // "Ver: <AppVer> <user> <summary>", the summary naming the program, its version, the computer and the machine id.
  // Gathers the facts again, whether or not they were gathered before, and sends their JSON text at xNormal; an
  // error of the sending is logged with its message at xError. Returns an empty text. The block that getInfoStr
  // builds takes the new facts only when it is built next; a stored block stays as it is.
  std::string NewInfo();
  std::string GetDeviceInfo() const;
  void SendDeviceInfo();
  std::int64_t msgcount() const { return FMsgCount.Sum(); }
  bool logtoserver() const { return FLogToServer.load(); }
  void setlogtoserver(bool v) { FLogToServer.store(v); }
  bool logtodebug() const { return FLogToDebug.load(); }
  void setlogtodebug(bool v) { FLogToDebug.store(v); }
  bool EnableWatches() const { return FEnableWatches.load(); }
  // On: HandleLiveWatches is subscribed to the live-watch message, once however often it is switched on. Off:
  // unsubscribed at once (waiting for a call running on another thread).
  void SetEnableWatches(bool v);
  rtl::TDateTime DefaultTimer() const { return FDefaultTimer.load(); }
  // A copy of the name=value list that W writes.
  std::vector<std::string> WatchList() const;
  // The lists as reflection shows them.
  rtl::TStringList* watches() const { return const_cast<rtl::TStringList*>(&FWatches); }
  rtl::TStringList* GetDev() const { return const_cast<rtl::TStringList*>(&Dev); }

  std::string server;
  std::string service;
  std::string LogURI;
  bool loglocal = false;
  bool EnableST = true;
  bool EnableFullSTSend = true;
  rtl::TStringList Dev;
  rtl::TStringList* IPs = nullptr;  // carried; nothing makes or reads it
  rtl::TStringList LC;

  // ---- hooks ----
  // onLogSent, onLogSentSimples and onWatches may free their own logger (a one-shot logger, say): the call that ran
  // the handler touches the logger no more and does the rest of its work as if the logger had been freed just after
  // it. The record sent is delivered and counted for the process; a live-watch request is answered.
  tLogTestSend onLogSent() const;
  void setOnLogSent(tLogTestSend handler);
  tLogTestSendSimples onLogSentSimples() const;
  void SetOnLogSentSimples(tLogTestSendSimples handler);
  // Called on the process-wide logger, these also set the handler on every logger in the registry.
  tAppLogEvent onAppLog() const;
  void SetOnAppLog(tAppLogEvent handler);
  tEHEvent onEH() const;
  void setonEH(tEHEvent handler);
  tWatchEvent onWatches() const;
  void SetOnWatches(tWatchEvent handler);
  tliblogevent OnENabledChange() const;
  void SetOnENabledChange(tliblogevent handler);

  // ---- operations ----
  // The object overloads take only pointers to objects, so that a literal 0 given as a value is sent as the value
  // (through the name = value overloads) rather than taken for a missing object. The calls that log a record (Send,
  // SendBig, error, warn, info, vs, vo, Log, EH and the timers) make it without throwing for want of memory: a record
  // whose text or data cannot be made is dropped and counted (CloudLog::MakeRecord), and Log leaves out its debug line
  // then.
  void Send(const rtl::Variant& v, TLevel aLevel);
  void Send(const std::string& s, const rtl::Variant& v, TLevel aLevel);
  template <std::derived_from<rtl::TObject> T>
  void Send(const rtl::Variant& v, const T* aobject, TLevel aLevel) {
    SendObject(v, aobject, aLevel);
  }
  void Send(const std::string& s, const rtl::TStrings* v);
  void SendBig(const rtl::Variant& v, const rtl::TObject* aobject);
  void error(const rtl::Variant& v, TLevel aLevel = xError);
  template <std::derived_from<rtl::TObject> T>
  void error(const rtl::Variant& v, const T* aobject, TLevel aLevel = xError) {
    ErrorObject(v, aobject, aLevel);
  }
  void error(const std::string& s, const rtl::Variant& v, TLevel aLevel = xError);
  void warn(const rtl::Variant& v, TLevel aLevel = xWarn);
  template <std::derived_from<rtl::TObject> T>
  void warn(const rtl::Variant& v, const T* aobject, TLevel aLevel = xWarn) {
    ErrorObject(v, aobject, aLevel);
  }
  void warn(const std::string& s, const rtl::Variant& v, TLevel aLevel = xWarn);
  void info(const rtl::Variant& v);
  void vs(const rtl::Variant& v);
  void vo(const rtl::TObject* aobject);
  void Log(const std::string& adesc, const rtl::Variant& aval, const std::string& acol, const rtl::TObject* aobject);
  void EH(rtl::TObject* sender, const std::exception& E);
  void StartTimer(const std::string& aName);
  void EndTimer(const std::string& aname);
  void AppLog(const rtl::Variant& v, TLevel aLevel);
  void W(const std::string& aname, const std::string& aval);
  void W(const std::string& aname, const char* aval) { W(aname, std::string(aval)); }
  void W(const std::string& aname, bool aval);
  void W(const std::string& aname, int aval);
  void W(const std::string& aname, double aval);
  // The live-watch subscriber: adds the watch thread's values to a TclLiveWatchesMessage, once the watch thread has
  // been started and while this logger is enabled.
  void HandleLiveWatches(rtl::TObject* sender, rtl::TMessageBase& M);
  // The facade's hook for a new broker client, which every logger's constructor binds (the last one made wins):
  // this logger answers that client's text commands.
  void AfterLoggerCreate(rtl::TObject* Sender, TclCloudLogger* client);
  // The text-command handler, on the broker client's thread: logs "CommandIn <acmd>". "quit" (any letter case) logs
  // "Killing <executable>", asks the other processes of this user running this executable file to end and ends
  // this one with exit code 0 at once, so what it logged is not delivered; "init" builds the device information
  // block and sends it. The answer r stays as it is.
  void zk7CmdIn(rtl::TObject* sender, const std::string& acmd, std::string& r);
  // The facade's after-send hook: passes each record to onLogSent and onLogSentSimples.
  void gSent(const std::string& AMsg, std::uint8_t ALevel, const std::string& AService, std::int32_t ADataFormat,
             const rtl::TBytes& AData);
  // Looks for the client executable beside the program and in a fixed folder; starts nothing.
  void RunClient();

  template <class T>
  static std::string Enum(T Value) {
    return txC<T>::EnumerationToString(Value);
  }

  static void Describe(rtl::TClassBuilder<tLogTest>& b);

 private:
  // A call of a logger in progress on the calling thread. A handler that it runs may free the logger; the destructor
  // then marks the call, which touches the logger no more. The calls of a thread form a list through the stack, so
  // that marking one takes no lock and making one no allocation.
  class TCall {
   public:
    explicit TCall(tLogTest* logger) : FLogger(logger), FOuter(tInnermostCall) { tInnermostCall = this; }
    ~TCall() { tInnermostCall = FOuter; }
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;
    // The logger, or nullptr once a handler freed it.
    tLogTest* Logger() const { return FLogger; }

   private:
    friend class tLogTest;
    tLogTest* FLogger;
    TCall* FOuter;
  };
  static inline thread_local TCall* tInnermostCall = nullptr;

  void SendObject(const rtl::Variant& v, const rtl::TObject* aobject, TLevel aLevel);
  // The counted operation of a record whose text make gives. The text is made only for a record that passes the
  // filter, and a record that cannot be made for want of memory is dropped and counted (CloudLog::MakeRecord): the
  // call does not throw for it.
  template <class Make>
  void SendText(TLevel aLevel, Make make);
  // The same with the dump of aobject as the record's data; no record for nullptr.
  template <class Make>
  void SendDump(TLevel aLevel, const rtl::TObject* aobject, rtl::TMemberVisibility minVisibility, int maxNesting,
                Make make);
  void ErrorObject(const rtl::Variant& v, const rtl::TObject* aobject, TLevel aLevel);
  // Counts a record sent: on the call's logger unless a handler freed it, and for the process and its watch.
  static void After(const TCall& call);
  // error and warn count their record once more while the logger is enabled; one that a handler freed was, for the
  // record it sent.
  static void AfterError(const TCall& call);
  // The common frame of the counted operations: nothing when disabled; otherwise send, then count.
  template <class F>
  void Frame(TLevel aLevel, F send) {
    if (!Enabled()) return;
    const TCall call(this);
    send(WireLevel(aLevel), OwnerClass());
    After(call);
  }
  void InstallSentHook();
  template <class E>
  E GetHook(E tLogTest::*hook) const;
  template <class E>
  void SetHook(E tLogTest::*hook, E handler);
  // Sets a hook on this logger and, when this is the process-wide logger, on every logger in the registry.
  template <class E>
  void SetOnEveryLogger(E tLogTest::*hook, const E& handler);

  std::atomic<bool> FEnabled;
  std::atomic<tLogClassCFG*> FMyCFG{nullptr};
  std::atomic<const std::string*> FOwnerClass;  // an interned text: read on every call without a lock
  rtl::TStripedCounter FMsgCount;
  std::atomic<bool> FLogToServer{true};
  std::atomic<bool> FLogToDebug{false};
  std::atomic<bool> FEnableWatches{false};
  std::atomic<double> FDefaultTimer{0};  // the wall-clock time of the last StartTimer
  // The same moment on the steady clock, which EndTimer measures on: a change of the wall clock (daylight saving, a
  // clock that is set) does not move it. kTimerNotStarted until the first StartTimer.
  static constexpr std::chrono::steady_clock::time_point kTimerNotStarted =
      std::chrono::steady_clock::time_point::min();
  std::atomic<std::chrono::steady_clock::time_point> FTimerStart{kTimerNotStarted};
  std::mutex FWatchSubscriptionLock;  // FWatchSubscription; never held while HandleLiveWatches runs
  int FWatchSubscription = 0;         // the message manager's id; 0 while not subscribed

  mutable std::mutex FLock;  // everything below
  std::string FInfoStr;
  rtl::TStringList FWatches;
  tLogTestSend FOnLogSent;
  tLogTestSendSimples FOnLogSentSimples;
  tAppLogEvent FOnAppLog;
  tEHEvent FOnEH;
  tWatchEvent FOnWatches;
  tliblogevent FOnEnabledChange;
};

// ---- the registry --------------------------------------------------------------------------------------------------

// The process-wide logger (the same object serves as flog). Once the loggers exist, vorn(), vorn(obj) and vornCFG
// take no lock: they read a snapshot of the registry that is replaced, never changed, when a logger is added.
tLogTest& vorn();
// The logger of an object's run-time class, made on first use.
tLogTest& vorn(const rtl::TObject* obj);
// The logger registered under a class name (letter case significant), made on first use.
tLogTest& vornCFG(const std::string& className);
// Makes the registry and the configuration, and loads the configuration, once.
void createLogList();
// Makes the watch thread (suspended, with its message watch) and the process-wide logger, once.
void createvorn();
tLogCFG& oLog();
// The watch thread's message watch; nullptr before createvorn.
TMsgWatch* MsgWatch();
std::int32_t VornGlobalMsgCount();
// The logging module's start-up step.
void InitializeLogTestModule();
// Its final step: stops the watch thread (which stays, stopped, until exit).
void FinalizeLogTestModule();

}  // namespace logging
