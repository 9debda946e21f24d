/*
 * Implements the logger, its hooks and its process-wide registry. Each send method runs through
 * Frame, which supplies the wire level and the log class, and builds its text only when the
 * broker's level lets the record through. After and AfterError count the message on the logger and
 * in a global counter. A TCall on the stack names its logger, and the destructor clears it, so
 * after any call that can run foreign handlers the code checks call.Logger() before touching
 * members. Lookups read a published snapshot without a lock; Register creates loggers under
 * Globals().Lock and publishes a new snapshot.
 */
#include "logging/LogTest.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "logging/BrokerMessages.h"
#include "logging/LogInfo.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/Dialogs.h"
#include "rtl/core/SysUtils.h"
#include "rtl/os/Files.h"
#include "rtl/os/OSInfo.h"

namespace logging {

using namespace rtl;

namespace {

// What a lookup reads without the lock: the registry's loggers by class name and by class. A new logger brings a
// new snapshot; an old one is kept, since a lookup on another thread may still be reading it.
struct TRegistrySnapshot {
  // Filled by vornCFG by class name and by vorn(object) by run-time class. Register always adds
  // the name entry, and adds the class entry only when it is given a class.
  std::unordered_map<std::string, tLogTest*> ByName;
  std::unordered_map<const TClassInfo*, tLogTest*> ByClass;
};

// The module's globals. Made once and never torn down: loggers outlive every thread that may still log at exit.
// Each owner is paired with an atomic view of it, which the calls read without the lock once it is set.
struct TLogGlobals {
  std::mutex Lock;  // the owners and the snapshots, InfoWriter
  std::unordered_map<std::string, std::unique_ptr<tLogTest>> Registry;
  // Every snapshot ever published stays here until exit, so a pointer read from Current never
  // dangles.
  std::vector<std::unique_ptr<const TRegistrySnapshot>> Snapshots;
  // Null until the first Register; Lookup then returns nullptr and the caller takes the slow path.
  std::atomic<const TRegistrySnapshot*> Current{nullptr};
  std::unique_ptr<tLogCFG> Config;
  std::atomic<tLogCFG*> ConfigRef{nullptr};
  std::unique_ptr<tLogTest> Vorn;
  std::atomic<tLogTest*> VornRef{nullptr};
  TObjectJson InfoWriter;
  // Counts every message that reaches After, whichever logger sent it. InitializeLogTestModule
  // resets it, and VornGlobalMsgCount reads it clamped.
  TStripedCounter GlobalMsgCount;
  // Makes the configuration's Load run at most once, even though it runs outside the lock.
  std::once_flag ConfigLoaded;
};

TLogGlobals& Globals() {
  // Allocated on the heap and never deleted, so no destructor runs at exit while another thread
  // may still log.
  static TLogGlobals* globals = new TLogGlobals();
  return *globals;
}

// Set while a failing after-send handler is being reported, so that the report's own record, which passes the
// hook again, cannot start another report.
thread_local bool tReportingSentFailure = false;

// The word handed to the after-send handlers; FYI and any unknown byte give an empty string.
const char* LevelWord(std::uint8_t wire) {
  switch (wire) {
    case Info: return "Info";
    case Warning: return "Warning";
    case Error: return "Error";
    default: return "";
  }
}

// The word passed to onAppLog; xNormal and any other level give an empty string.
const char* AppLevelWord(TLevel level) {
  switch (level) {
    case xWarn: return "Warning";
    case xError: return "Error";
    case xinfo: return "Info";
    default: return "";
  }
}

TBytes TextBytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// The logger of a run-time class, made on first use (vorn(object)).
tLogTest& LoggerOfClass(const TClassInfo* cls);

}  // namespace

// Any level other than xError, xWarn and xinfo, xNormal included, goes out as FYI.
TclLogLevel WireLevel(TLevel level) {
  switch (level) {
    case xError: return Error;
    case xWarn: return Warning;
    case xinfo: return Info;
    default: return FYI;
  }
}

// ---- the logger ------------------------------------------------------------------------------------------------------

void tLogTest::SetInfoWriter(TObjectJson toJson) {
  // Guarded because InfoWriter() copies it on whichever thread builds the device block.
  std::lock_guard lock(Globals().Lock);
  Globals().InfoWriter = std::move(toJson);
}

namespace {

// Returns a copy, so the writer runs with no lock held; it is empty until the persistence library
// sets one.
TObjectJson InfoWriter() {
  std::lock_guard lock(Globals().Lock);
  return Globals().InfoWriter;
}

}  // namespace

// Dev names the machines for which isDev is true. The create hook gives each broker client created
// afterwards this logger's command handler.
tLogTest::tLogTest(bool aenabled) : FEnabled(aenabled), FOwnerClass(&InternText("")) {
  Dev.Add("VORN-DEV1");
  Dev.Add("VORN-DEV2");
  CloudLog::SetOnLoggerCreate(tlogCreateEvent(this, &tLogTest::AfterLoggerCreate));
}

tLogTest::~tLogTest() {
  // Freed from a handler that one of its calls ran: that call, below us on this thread's stack, is told so.
  for (TCall* call = tInnermostCall; call; call = call->FOuter)
    if (call->FLogger == this) call->FLogger = nullptr;
  // Loggers of the registry live until exit; one made elsewhere must not leave the facade or the broker client
  // pointing at it.
  CloudLog::ClearHooksOf(this);
  // Drops the live-watch subscription, whose lambda captures this.
  SetEnableWatches(false);
}

void tLogTest::Init(const std::string& aserver, const std::string& aservice, int aport) {
  const std::string uri = "tcp://" + aserver + ":" + IntToStr(aport);
  const TCall call(this);
  CloudLog::Connect(uri, aservice);
  if (call.Logger()) {
    LogURI = uri;
    server = aserver;
    service = aservice;
  }
  CloudLog::SetLogLevel(Info);
  if (call.Logger()) {
    setenabled(true);
    Send(Variant(InfoStr()), xNormal);
  }
  // MsgWatch is global, so the connect time is recorded even when this logger was freed.
  if (TMsgWatch* watch = MsgWatch()) watch->setconnected(Now());
}

// Defaults: server localhost, service "test", port 7337.
void tLogTest::init() { Init("localhost", "test", 7337); }

void tLogTest::init(const std::string& aserver) { Init(aserver, "test", 7337); }

void tLogTest::disConnect() {
  CloudLog::Disconnect();
  {
    std::lock_guard lock(FLock);
    // An empty stored block makes the next getInfoStr build a new one.
    FInfoStr.clear();
  }
  setenabled(false);
}

// Case-insensitive: owner class "TForm1" matches an object whose class name is "tform1". False
// with no configuration or a null object.
bool tLogTest::isMine(const TObject* aObject) const {
  tLogClassCFG* cfg = MyCFG();
  return cfg && aObject && LowerCase(cfg->OwnerClass()) == LowerCase(aObject->ClassName());
}

bool tLogTest::Enabled() const {
  tLogClassCFG* cfg = FMyCFG.load();
  // A bound class configuration's enable flag overrides the logger's own.
  return cfg ? cfg->enable() : FEnabled.load();
}

void tLogTest::setownerclass(const std::string& v) {
  // Interned so the stored pointer stays valid. An empty name unbinds the configuration, and a
  // non-empty one asks oLog, which may create the configuration first.
  FOwnerClass.store(&InternText(v));
  setmyCFG(v.empty() ? nullptr : oLog().GetClass(v));
}

void tLogTest::setmyCFG(tLogClassCFG* v) {
  FMyCFG.store(v);
  // The flag is copied so that Enabled keeps the configured value if the configuration is later
  // unbound.
  if (v) FEnabled.store(v->enable());
}

std::string tLogTest::cpu() const { return UpperCase(DeviceName()); }

// cpu is the upper-cased device name, so a machine named "vorn-dev1" matches "VORN-DEV1".
bool tLogTest::isDev() const { return Dev.IndexOf(cpu()) != -1; }

void tLogTest::SetInfoStr(const std::string& v) {
  std::lock_guard lock(FLock);
  FInfoStr = v;
}

std::string tLogTest::getInfoStr() {
  // One lock over building and storing, so LoggerInfoStr is always the block built last.
  std::lock_guard infoLock(InfoLock());
  std::string block;
  {
    std::lock_guard lock(FLock);
    // A block set through SetInfoStr is reused. Otherwise nothing is stored here, so every read
    // builds the block again.
    block = FInfoStr;
  }
  if (block.empty()) block = DeviceInfoBlock(*this, InfoWriter());
  SetLoggerInfoStr(block);
  return block;
}

// Calls GetInfo, not GetInfoIf, so the facts are always gathered again. The JSON is copied under
// the lock and sent outside it; a failing send is reported as an error. The result is always
// empty.
std::string tLogTest::NewInfo() {
  std::string json;
  {
    std::lock_guard infoLock(InfoLock());
    logInfo().GetInfo(InfoWriter());
    json = logInfo().Json();
  }
  try {
    Send(Variant(json), xNormal);
  } catch (...) {
    error(Variant(CurrentExceptionMessage()), xError);
  }
  return "";
}

// Gives "Ver: <AppVer> <user> <app name> Version: , Device: <device> (<machine id>)".
std::string tLogTest::GetDeviceInfo() const {
  const std::string summary = logInfo().AppName() + " Version: , Device: " + DeviceName() + " (" + MachineId() + ")";
  return "Ver: " + AppVer() + " " + UserName() + " " + summary;
}

void tLogTest::SendDeviceInfo() {
  if (Enabled()) Send(Variant(GetDeviceInfo()), xNormal);
}

// ---- broker commands ------------------------------------------------------------------------------------------------

void tLogTest::AfterLoggerCreate(TObject*, TclCloudLogger* client) {
  // A null client is ignored.
  if (client) client->SetonZk7Cmd(tclCommandInEvent(this, &tLogTest::zk7CmdIn));
}

// Every command is echoed first; the comparison is case-insensitive, so "QUIT" and "quit" act
// alike.
void tLogTest::zk7CmdIn(TObject*, const std::string& acmd, std::string&) {
  const TCall call(this);
  Send(Variant("CommandIn " + acmd), xNormal);
  const std::string command = LowerCase(acmd);
  if (command == "quit") {
    const std::string exe = ProgramFileName();
    if (call.Logger()) Send(Variant("Killing " + ExtractFileName(exe)), xNormal);
    // Ends the other processes of the same executable, then this one with code 0, so nothing after
    // this runs for "quit".
    TerminateOtherProcessesOfExecutable(exe);
    HaltProcess(0);
  }
  // Skipped when the echo's handlers freed this logger.
  if (command == "init" && call.Logger()) {
    // Built even when this logger is disabled, so LoggerInfoStr is fresh either way.
    const std::string block = getInfoStr();
    Send(Variant(block), xNormal);
  }
}

// ---- live watches ---------------------------------------------------------------------------------------------------

void tLogTest::SetEnableWatches(bool v) {
  // The flag is stored before the lock. Id 0 means not subscribed, so enabling twice subscribes
  // once and disabling twice unsubscribes once.
  FEnableWatches.store(v);
  std::lock_guard lock(FWatchSubscriptionLock);
  TMessageManager& manager = TMessageManager::DefaultManager();
  if (v && FWatchSubscription == 0) {
    FWatchSubscription =
        manager.SubscribeToMessage(TclLiveWatchesMessage::StaticClass(),
                                   [this](TObject* sender, TMessageBase& M) { HandleLiveWatches(sender, M); });
  } else if (!v && FWatchSubscription != 0) {
    manager.Unsubscribe(TclLiveWatchesMessage::StaticClass(), FWatchSubscription);
    FWatchSubscription = 0;
  }
}

void tLogTest::HandleLiveWatches(TObject*, TMessageBase& M) {
  const TWatch* watch = wm();
  // Nothing is added to the message while the logger is disabled or the watch is missing or not
  // started.
  if (!Enabled() || !watch || !watch->Started()) return;
  auto* message = dynamic_cast<TclLiveWatchesMessage*>(&M);
  // Any other message class arriving on this subscription throws.
  if (!message) throw EInvalidCast("Invalid class typecast");
  tWatchEvent onWatches;
  TStringList own;
  {
    std::lock_guard lock(FLock);
    onWatches = FOnWatches;
    own.Assign(&FWatches);
  }
  if (onWatches) {
    // The handler works on a copy, since W may write the list meanwhile; what it leaves becomes the list, unless the
    // handler freed the logger.
    TStrings* list = &own;
    const TCall call(this);
    onWatches(list);
    if (call.Logger() && list) {
      std::lock_guard lock(FLock);
      FWatches.Assign(list);
    }
  }
  // The watch's values are added after the handler has run, each left-aligned.
  for (const TWatchValue& value : watch->allvalues()) message->Add(value.Name, value.Value, TclWatchAlign::Left);
}

std::vector<std::string> tLogTest::WatchList() const {
  std::lock_guard lock(FLock);
  return FWatches.ToStringArray();
}

// ---- hooks -----------------------------------------------------------------------------------------------------------

void tLogTest::InstallSentHook() { CloudLog::SetOnSend(tlogsendevent(this, &tLogTest::gSent)); }

// The handler is copied out under FLock so the caller invokes it without the lock; a handler that
// logs can then take FLock again.
template <class E>
E tLogTest::GetHook(E tLogTest::*hook) const {
  std::lock_guard lock(FLock);
  return this->*hook;
}

template <class E>
void tLogTest::SetHook(E tLogTest::*hook, E handler) {
  std::lock_guard lock(FLock);
  this->*hook = std::move(handler);
}

tLogTestSend tLogTest::onLogSent() const {
  return GetHook(&tLogTest::FOnLogSent);
}
tLogTestSendSimples tLogTest::onLogSentSimples() const {
  return GetHook(&tLogTest::FOnLogSentSimples);
}
tAppLogEvent tLogTest::onAppLog() const {
  return GetHook(&tLogTest::FOnAppLog);
}
tEHEvent tLogTest::onEH() const {
  return GetHook(&tLogTest::FOnEH);
}
tWatchEvent tLogTest::onWatches() const {
  return GetHook(&tLogTest::FOnWatches);
}
tliblogevent tLogTest::OnENabledChange() const {
  return GetHook(&tLogTest::FOnEnabledChange);
}
void tLogTest::SetOnENabledChange(tliblogevent handler) {
  SetHook(&tLogTest::FOnEnabledChange, std::move(handler));
}

// Each setter routes CloudLog's after-send notification to this logger's gSent.
void tLogTest::setOnLogSent(tLogTestSend handler) {
  SetHook(&tLogTest::FOnLogSent, std::move(handler));
  InstallSentHook();
}

void tLogTest::SetOnLogSentSimples(tLogTestSendSimples handler) {
  SetHook(&tLogTest::FOnLogSentSimples, std::move(handler));
  InstallSentHook();
}

// Only the default logger pushes the handler into every logger registered at that moment. Locks
// are taken in the order global lock, then each logger's FLock.
template <class E>
void tLogTest::SetOnEveryLogger(E tLogTest::*hook, const E& handler) {
  SetHook(hook, handler);
  if (this != &vorn()) return;
  std::lock_guard lock(Globals().Lock);
  for (auto& [name, logger] : Globals().Registry) {
    std::lock_guard loggerLock(logger->FLock);
    logger.get()->*hook = handler;
  }
}

void tLogTest::SetOnAppLog(tAppLogEvent handler) { SetOnEveryLogger(&tLogTest::FOnAppLog, handler); }

void tLogTest::setonEH(tEHEvent handler) { SetOnEveryLogger(&tLogTest::FOnEH, handler); }

void tLogTest::SetOnWatches(tWatchEvent handler) {
  SetHook(&tLogTest::FOnWatches, std::move(handler));
}

// ---- operations ----------------------------------------------------------------------------------------------------

void tLogTest::After(const TCall& call) {
  // The logger is counted only while it is alive; the global count and the message watch are
  // updated either way.
  if (tLogTest* logger = call.Logger()) logger->FMsgCount.Add();
  Globals().GlobalMsgCount.Add();
  if (TMsgWatch* watch = MsgWatch()) watch->msg();
}

void tLogTest::AfterError(const TCall& call) {
  const tLogTest* logger = call.Logger();
  // A disabled logger that is still alive does not count its errors; a freed one does.
  if (!logger || logger->Enabled()) After(call);
}

template <class Make>
void tLogTest::SendText(TLevel aLevel, Make make) {
  Frame(aLevel, [&](TclLogLevel wire, const std::string& logClass) {
    // The text is built lazily: with the broker at Warning, an xinfo call maps to Info, fails the
    // filter, and make never runs.
    if (wire >= CloudLog::LogLevel()) CloudLog::SendText(wire, "", logClass, {}, make);
  });
}

template <class Make>
void tLogTest::SendDump(TLevel aLevel, const TObject* aobject, TMemberVisibility minVisibility, int maxNesting,
                        Make make) {
  Frame(aLevel, [&](TclLogLevel wire, const std::string& logClass) {
    std::string text;
    // A null object sends nothing. The text is made inside MakeRecord, and the record is sent only
    // when MakeRecord reports success.
    if (aobject && wire >= CloudLog::LogLevel() && CloudLog::MakeRecord([&] { text = make(); }))
      CloudLog::Send(text, aobject, minVisibility, maxNesting, wire, "", logClass);
  });
}

void tLogTest::Send(const Variant& v, TLevel aLevel) {
  SendText(aLevel, [&] { return VarToStr(v); });
}

void tLogTest::Send(const std::string& s, const Variant& v, TLevel aLevel) {
  SendText(aLevel, [&] { return s + " = " + VariantToStr(v, false); });
}

void tLogTest::SendObject(const Variant& v, const TObject* aobject, TLevel aLevel) {
  SendDump(aLevel, aobject, TMemberVisibility::mvPublished, 5, [&] { return VarToStr(v); });
}

void tLogTest::Send(const std::string& s, const TStrings* v) {
  Frame(xinfo, [&](TclLogLevel, const std::string& logClass) {
    // A list is sent only when the broker's level is exactly Info. The text carries the count,
    // e.g. "items (3)", and the comma text is the payload.
    if (CloudLog::LogLevel() != Info || !v) return;
    std::string text;
    TBytes items;
    if (CloudLog::MakeRecord([&] {
          text = s + " (" + IntToStr(v->Count()) + ")";
          items = TextBytes(v->CommaText());
        }))
      CloudLog::Send(std::move(text), Info, "", LOG_FORMAT_TSTRINGS, std::move(items), logClass, {});
  });
}

void tLogTest::SendBig(const Variant& v, const TObject* aobject) {
  SendDump(xinfo, aobject, TMemberVisibility::mvPrivate, 10, [&] { return VarToStr(v); });
}

// warn and info also end here; only the level given tells them apart.
void tLogTest::error(const Variant& v, TLevel aLevel) {
  const TCall call(this);
  Send(v, aLevel);
  AfterError(call);
}

void tLogTest::ErrorObject(const Variant& v, const TObject* aobject, TLevel aLevel) {
  const TCall call(this);
  SendObject(v, aobject, aLevel);
  AfterError(call);
}

void tLogTest::error(const std::string& s, const Variant& v, TLevel aLevel) {
  const TCall call(this);
  Send(s, v, aLevel);
  AfterError(call);
}

void tLogTest::warn(const Variant& v, TLevel aLevel) {
  error(v, aLevel);
}
void tLogTest::warn(const std::string& s, const Variant& v, TLevel aLevel) { error(s, v, aLevel); }
void tLogTest::info(const Variant& v) { error(v, xinfo); }
// vs sends at xNormal and, unlike error, counts nothing.
void tLogTest::vs(const Variant& v) { Send(v, xNormal); }

void tLogTest::vo(const TObject* aobject) {
  // The class name is the text; the dump goes down to private members, nested up to 10 deep.
  if (aobject) SendDump(xinfo, aobject, TMemberVisibility::mvPrivate, 10, [&] { return aobject->ClassName(); });
}

void tLogTest::Log(const std::string& adesc, const Variant& aval, const std::string& acol, const TObject*) {
  if (!Enabled()) return;
  const TCall call(this);
  // One text serves the record and the debug line.
  std::string text;
  bool made = false;
  // Colour picks the level: "red" gives Error when the filter is at most Error, "blue" gives
  // Warning when it is at most Warning, and anything else gives Info only when the filter is
  // exactly Info. So with the filter at Warning, a plain colour sends no record.
  if (logtoserver()) {
    const TclLogLevel filter = CloudLog::LogLevel();
    std::optional<TclLogLevel> level;
    if (acol == "red") {
      if (filter <= Error) level = Error;
    } else if (acol == "blue") {
      if (filter <= Warning) level = Warning;
    } else if (filter == Info) {
      level = Info;
    }
    std::string record;
    if (level && CloudLog::MakeRecord([&] {
          text = VarToStr(aval);
          made = true;
          record = adesc + " = " + text;
        }))
      CloudLog::Send(std::move(record), *level, "", LOG_FORMAT_NONE, {}, OwnerClass(), {});
  }
  // The debug line is skipped when sending freed this logger.
  if (!call.Logger() || !logtodebug()) return;
  try {
    // Reuses the text the record made, so the value is converted once.
    if (!made) text = VarToStr(aval);
    std::clog << adesc << " " << text << std::endl;
  } catch (const std::bad_alloc&) {
    // Memory ran short: the debug line is left out, as the record would be.
  }
}

void tLogTest::EH(TObject* sender, const std::exception& E) {
  if (!Enabled()) return;
  SendText(xNormal, [&] {
    std::string text = "UNHANDLED EXCEPTION " + std::string(E.what());
    if (sender) text += "(" + sender->ClassName() + ")";
    return text;
  });
  // The handler is always the default logger's, whichever logger reported the exception.
  vorn().onEH()(sender, E);
}

void tLogTest::StartTimer(const std::string& aName) {
  // The steady clock is used for the elapsed time; DefaultTimer keeps the wall-clock start.
  FTimerStart.store(std::chrono::steady_clock::now());
  FDefaultTimer.store(Now());
  SendText(xNormal, [&] { return "Timer Started [" + aName + "]"; });
}

void tLogTest::EndTimer(const std::string& aname) {
  // One reading of the clock gives the three figures, in whole milliseconds, seconds and minutes. A timer that was
  // never started counts from DefaultTimer's zero point, the date-time zero.
  const auto start = FTimerStart.load();
  // Integer division truncates: 125000 ms gives "ms: 125000.00 s: 125.00 m: 2.00".
  const std::int64_t ms =
      start == kTimerNotStarted
          ? MilliSecondsBetween(Now(), DefaultTimer())
          : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto figure = [](std::int64_t whole) { return Format("%.2f", {static_cast<double>(whole)}); };
  SendText(xNormal, [&] {
    return "TIMER ENDED [" + aname + "] ms: " + figure(ms) + " s: " + figure(ms / 1000) + " m: " + figure(ms / 60000);
  });
}

void tLogTest::AppLog(const Variant& v, TLevel aLevel) {
  // This logger is not consulted; the default logger's onAppLog receives the value and the level
  // word.
  vorn().onAppLog()(v, AppLevelWord(aLevel));
}

void tLogTest::W(const std::string& aname, const std::string& aval) {
  std::lock_guard lock(FLock);
  const std::string entry = aname + "=" + aval;
  // Entries are keyed by name, so W("speed", 3) twice leaves one line, "speed=3".
  const int index = FWatches.IndexOfName(aname);
  if (index < 0) FWatches.Add(entry);
  else FWatches.SetStrings(index, entry);
}

void tLogTest::W(const std::string& aname, bool aval) { W(aname, BoolToStr(aval, true)); }
void tLogTest::W(const std::string& aname, int aval) { W(aname, IntToStr(aval)); }
void tLogTest::W(const std::string& aname, double aval) { W(aname, FloatToStr(aval)); }

void tLogTest::gSent(const std::string& AMsg, std::uint8_t ALevel, const std::string& AService,
                     std::int32_t ADataFormat, const TBytes& AData) {
  const TClassInfo* cls = ClassType();  // for a failure's report, once a handler may have freed this logger
  const tLogTestSend onSent = onLogSent();
  // Both handlers are copied before any runs, so a handler that resets them does not change this
  // call.
  const tLogTestSendSimples onSimples = onLogSentSimples();
  const std::string word = LevelWord(ALevel);
  try {
    onSent(AMsg, word, AService, ADataFormat, AData);
    onSimples(AMsg, word);
  } catch (...) {
    // Whatever a handler throws ends here: a log call never fails because of what its after-send hook did.
    if (tReportingSentFailure) return;
    const std::string message = CurrentExceptionMessage();
    tReportingSentFailure = true;
    try {
      // Reported through the registry's logger for the class captured earlier, which stays valid
      // even if a handler freed this one.
      LoggerOfClass(cls).error("gsent", Variant(message), xError);
    } catch (...) {
      // The flag is cleared before rethrowing so the thread can report later failures.
      tReportingSentFailure = false;
      throw;
    }
    tReportingSentFailure = false;
  }
}

void tLogTest::RunClient() {
  // Searches next to the program, then a fixed path, and tells the user when neither holds the
  // client.
  std::string client = PathCombine(ProgramFolder(), "vorn.exe");
  if (!FileExists(client)) client = "/opt/vorn/vorn.exe";
  if (!FileExists(client)) ShowMessage("Cannot find client");
}

void tLogTest::Describe(TClassBuilder<tLogTest>& b) {
  // Publishes the properties to the class system; reading "InfoStr" builds the device block
  // through getInfoStr.
  b.published("EnableWatches", &tLogTest::EnableWatches, &tLogTest::SetEnableWatches)
      .published("server", &tLogTest::server)
      .published("service", &tLogTest::service)
      .published("watches", &tLogTest::watches)
      .published("Enabled", &tLogTest::Enabled, &tLogTest::setenabled)
      .published("logtoserver", &tLogTest::logtoserver, &tLogTest::setlogtoserver)
      .published("loglocal", &tLogTest::loglocal)
      .published("logtodebug", &tLogTest::logtodebug, &tLogTest::setlogtodebug)
      .published("LogURI", &tLogTest::LogURI)
      .published("onWatches", &tLogTest::onWatches, &tLogTest::SetOnWatches)
      .published("cpu", &tLogTest::cpu)
      .published("Dev", &tLogTest::GetDev)
      .published("isDev", &tLogTest::isDev)
      .published("OnENabledChange", &tLogTest::OnENabledChange, &tLogTest::SetOnENabledChange)
      .published("OwnerClass", &tLogTest::OwnerClass, &tLogTest::setownerclass)
      .attr<TW>()
      .published("msgcount", &tLogTest::msgcount)
      .published("MyCFG", &tLogTest::MyCFG, &tLogTest::setmyCFG)
      .published("IPs", &tLogTest::IPs)
      .published("InfoStr", &tLogTest::getInfoStr, &tLogTest::SetInfoStr)
      .published("EnableST", &tLogTest::EnableST)
      .published("EnableFullSTSend", &tLogTest::EnableFullSTSend)
      .published("onLogSent", &tLogTest::onLogSent, &tLogTest::setOnLogSent)
      .published("onLogSentSimples", &tLogTest::onLogSentSimples, &tLogTest::SetOnLogSentSimples)
      .published("Clientid", &tLogTest::Clientid)
      .published("Connected", &tLogTest::Connected)
      .published("State", &tLogTest::State)
      .published("AppVer", &tLogTest::AppVer)
      .published("onEH", &tLogTest::onEH, &tLogTest::setonEH)
      .published("onAppLog", &tLogTest::onAppLog, &tLogTest::SetOnAppLog)
      .public_("DefaultTimer", &tLogTest::DefaultTimer);
}

// ---- the registry --------------------------------------------------------------------------------------------------

void createLogList() {
  auto& g = Globals();
  // Fast path for when the configuration already exists. Only the thread that created it goes on
  // to load it.
  if (g.ConfigRef.load(std::memory_order_acquire)) return;
  bool made = false;
  {
    std::lock_guard lock(g.Lock);
    if (!g.Config) {
      g.Config = std::make_unique<tLogCFG>();
      g.ConfigRef.store(g.Config.get(), std::memory_order_release);
      made = true;
    }
  }
  // Loaded outside the lock: a failing load logs through a per-class logger, which looks the registry up again.
  if (made) std::call_once(g.ConfigLoaded, [&] { g.Config->Load(); });
}

tLogCFG& oLog() {
  createLogList();
  return *Globals().ConfigRef.load(std::memory_order_acquire);
}

void createvorn() {
  auto& g = Globals();
  if (g.VornRef.load(std::memory_order_acquire)) return;
  createLogList();
  // Before the lock: the watch thread's constructor logs through a per-class logger, which takes the lock.
  CreateWatchThread();
  std::lock_guard lock(g.Lock);
  if (!g.Vorn) {
    g.Vorn = std::make_unique<tLogTest>(true);
    g.VornRef.store(g.Vorn.get(), std::memory_order_release);
  }
}

tLogTest& vorn() {
  // Lock-free once the default logger exists; otherwise creates it along with the configuration.
  if (tLogTest* logger = Globals().VornRef.load(std::memory_order_acquire)) return *logger;
  createvorn();
  return *Globals().VornRef.load(std::memory_order_acquire);
}

namespace {

tLogTest* Lookup(const std::string& className, const TClassInfo* cls) {
  const TRegistrySnapshot* snapshot = Globals().Current.load(std::memory_order_acquire);
  if (!snapshot) return nullptr;
  // With a class given, only ByClass is searched and the name is ignored.
  if (cls) {
    const auto it = snapshot->ByClass.find(cls);
    return it == snapshot->ByClass.end() ? nullptr : it->second;
  }
  const auto it = snapshot->ByName.find(className);
  return it == snapshot->ByName.end() ? nullptr : it->second;
}

// The slow path of a lookup: makes the logger when the registry has none under the name, and publishes a snapshot
// that finds it by name and, when cls is given, by class.
tLogTest& Register(const std::string& className, const TClassInfo* cls) {
  auto& g = Globals();
  std::unique_ptr<tLogTest> made;
  {
    std::lock_guard lock(g.Lock);
    // The existence check and the emplace take the lock separately. If another thread registers
    // the name in between, emplace keeps the existing logger and the one made here is discarded.
    if (g.Registry.find(className) == g.Registry.end()) made = std::make_unique<tLogTest>(false);
  }
  // Bound outside the lock: binding asks the configuration, which may log through another per-class logger.
  if (made) made->setownerclass(className);
  std::lock_guard lock(g.Lock);
  tLogTest* logger = g.Registry.emplace(className, std::move(made)).first->second.get();
  const TRegistrySnapshot* current = g.Current.load(std::memory_order_relaxed);
  // No new snapshot is published when the current one already finds the logger by every key asked
  // for.
  if (current && current->ByName.count(className) && (!cls || current->ByClass.count(cls))) return *logger;
  // Copy-on-write: readers of the old snapshot are never disturbed.
  auto next = current ? std::make_unique<TRegistrySnapshot>(*current) : std::make_unique<TRegistrySnapshot>();
  next->ByName[className] = logger;
  if (cls) next->ByClass[cls] = logger;
  g.Current.store(next.get(), std::memory_order_release);
  g.Snapshots.push_back(std::move(next));
  return *logger;
}

tLogTest& LoggerOfClass(const TClassInfo* cls) {
  createLogList();
  if (tLogTest* logger = Lookup("", cls)) return *logger;
  // The class name is the registry key, so vornCFG with the same name returns the same logger.
  return Register(cls->Name(), cls);
}

}  // namespace

tLogTest& vornCFG(const std::string& className) {
  createLogList();
  if (tLogTest* logger = Lookup(className, nullptr)) return *logger;
  return Register(className, nullptr);
}

tLogTest& vorn(const TObject* obj) {
  // obj must not be null; its run-time class selects the logger.
  return LoggerOfClass(obj->ClassType());
}

TMsgWatch* MsgWatch() {
  const TWatch* watch = wm();
  return watch ? watch->msgwatch() : nullptr;
}

std::int32_t VornGlobalMsgCount() {
  // Clamped, so a sum above 2147483647 reads as 2147483647.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(Globals().GlobalMsgCount.Sum(), std::numeric_limits<std::int32_t>::max()));
}

void InitializeLogTestModule() {
  // Resets the counter before the configuration and the default logger are created.
  Globals().GlobalMsgCount.Set(0);
  createLogList();
  createvorn();
}

// Only the watch thread is stopped; the loggers and globals live until exit.
void FinalizeLogTestModule() { StopWatchThread(); }

}  // namespace logging
