#include "logging/Watches.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "logging/LogTest.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/Exception.h"
#include "rtl/core/Strings.h"
#include "rtl/core/SysUtils.h"

namespace logging {

using namespace rtl;

// ---- the message watch ---------------------------------------------------------------------------------------------

void TMsgWatch::msg() {
  const double now = Now();
  // Read first: after the first message the flag is only ever read, so its line stays shared by every thread.
  if (!FDoneFirst.load(std::memory_order_relaxed) && !FDoneFirst.exchange(true)) FFirstMsg.store(now);
  FLastMsg[ThreadIndex() % FLastMsg.size()].Value.store(now, std::memory_order_relaxed);
  FCount.Add();
}

TDateTime TMsgWatch::LastMsg() const {
  double last = 0;
  for (const TLastStripe& stripe : FLastMsg) last = std::max(last, stripe.Value.load(std::memory_order_relaxed));
  return last;
}

void TMsgWatch::setLastMsg(TDateTime v) {
  for (TLastStripe& stripe : FLastMsg) stripe.Value.store(0, std::memory_order_relaxed);
  FLastMsg[0].Value.store(v, std::memory_order_relaxed);
}

void TMsgWatch::Describe(TClassBuilder<TMsgWatch>& b) {
  b.published("connected", &TMsgWatch::connected, &TMsgWatch::setconnected)
      .attr<TW>()
      .published("FirstMsg", &TMsgWatch::FirstMsg, &TMsgWatch::setFirstMsg)
      .attr<TW>()
      .published("LastMsg", &TMsgWatch::LastMsg, &TMsgWatch::setLastMsg)
      .attr<TW>()
      .published("count", &TMsgWatch::count, &TMsgWatch::setcount)
      .attr<TW>()
      .public_("donefirst", &TMsgWatch::donefirst);
}

// ---- the watch thread ----------------------------------------------------------------------------------------------

struct TWatch::TRegistry {
  struct TEntry {
    const TObject* Object;  // nullptr once removed during the pass in progress, which drops the entry at its end
    std::unique_ptr<TStringList> Values;  // property=value
  };

  TFairMutex Lock;
  // The watch thread while its pass holds Lock. The getters that the pass calls run there: whatever they call on
  // the watch finds the lock taken already and uses the registry as the pass has it.
  std::atomic<std::thread::id> PassThread{};
  std::vector<TEntry> Objects;  // in registration order, which is the pass's order
  std::unordered_map<std::string, std::vector<std::string>> Classes;
  TStringList AllValues;  // name=value, each with the sampled object
  std::unordered_map<std::string, int> Counts;
  std::unordered_set<const TObject*> Notified;  // objects that tell this registry when they are destroyed
  TStringList Ex;

  bool InPass() const { return PassThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  std::vector<TEntry>::iterator Find(const TObject* obj) {
    if (!obj) return Objects.end();
    return std::find_if(Objects.begin(), Objects.end(), [&](const TEntry& e) { return e.Object == obj; });
  }

  // During a pass, an entry is only marked: the pass goes on by position, and its getters may be reading.
  void Drop(std::vector<TEntry>::iterator it) {
    if (InPass())
      it->Object = nullptr;
    else
      Objects.erase(it);
  }
  void DropAll() {
    if (InPass())
      for (TEntry& e : Objects) e.Object = nullptr;
    else
      Objects.clear();
  }

  // Called from the destructor of a registered object.
  void Forget(const TObject* obj);

  // The lock for one use of the registry: taken, unless the caller runs within the pass in progress (a getter that
  // the pass called), whose thread holds it already.
  class TLock {
   public:
    explicit TLock(TRegistry& registry) : FLock(registry.InPass() ? nullptr : &registry.Lock) {
      if (FLock) FLock->lock();
    }
    ~TLock() {
      if (FLock) FLock->unlock();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TFairMutex* FLock;
  };
};

void TWatch::TRegistry::Forget(const TObject* obj) {
  const TLock lock(*this);
  if (auto it = Find(obj); it != Objects.end()) Drop(it);
  for (int i = 0; i < AllValues.Count(); ++i)
    if (AllValues.Objects(i) == obj) AllValues.SetObjects(i, nullptr);
  Notified.erase(obj);
}

namespace {

// Sets the entry "name=value" of a list, appending it when no entry has that name (letter case ignored); gives its
// index.
int SetEntry(TStringList& list, const std::string& name, const std::string& value) {
  const int index = list.IndexOfName(name);
  if (index < 0) return list.Add(name + "=" + value);
  list.SetStrings(index, name + "=" + value);
  return index;
}

// The names of a class's TW-marked properties.
std::vector<std::string> MarkedProperties(const TClassInfo* cls) {
  std::vector<std::string> marked;
  for (PPropInfo p : cls->Properties())
    if (p->Attribute<TW>()) marked.push_back(p->Name);
  return marked;
}

bool IsTextKind(TTypeKind kind) {
  return kind == tkString || kind == tkLString || kind == tkUString || kind == tkWString;
}

}  // namespace

TWatch::TWatch() : FRegistry(std::make_shared<TRegistry>()) {
  FRegistry->Ex.Add("tIPCHecker");
  vorn(this).Send(Variant("Watches created"), xNormal);
}

TWatch::~TWatch() {
  setkill(true);
  StopAndWait();
}

void TWatch::setenabled(bool v) {
  vorn(this).Send("Watches", Variant(v), xNormal);
  std::lock_guard lock(FStartLock);
  if (FEnabled.load() == v) return;
  FEnabled.store(v);
  if (!v)
    Wake();
  else if (!Started())
    Start();
}

void TWatch::setkill(bool v) {
  FKill.store(v);
  if (!v) return;
  FStop.request_stop();
  Wake();
}

TNotifyEvent TWatch::onUpdate() const {
  std::lock_guard lock(FHandlerLock);
  return FOnUpdate;
}

void TWatch::setonUpdate(TNotifyEvent handler) {
  std::lock_guard lock(FHandlerLock);
  FOnUpdate = std::move(handler);
}

void TWatch::TerminatedSet() {
  FStop.request_stop();
  Wake();
}

void TWatch::Wake() {
  // Taking the lock orders the state change before the sleeper's predicate check, so no wake is lost.
  { std::lock_guard lock(FWaitLock); }
  FWaitChanged.notify_all();
}

void TWatch::AddObject(TObject* aobject) {
  if (!aobject) return;
  try {
    // Everything under one turn of the lock, since each turn may wait for a pass.
    std::vector<std::string> marked = MarkedProperties(aobject->ClassType());
    const TRegistry::TLock lock(*FRegistry);
    if (FRegistry->Ex.IndexOf(aobject->ClassName()) >= 0) return;
    FRegistry->Classes.emplace(aobject->ClassType()->Name(), std::move(marked));
    if (FRegistry->Find(aobject) == FRegistry->Objects.end())
      FRegistry->Objects.push_back({aobject, std::make_unique<TStringList>()});
    if (FRegistry->Notified.insert(aobject).second) {
      aobject->AddFreeNotification([registry = std::weak_ptr<TRegistry>(FRegistry)](const TObject* freed) {
        if (auto alive = registry.lock()) alive->Forget(freed);
      });
    }
  } catch (const std::exception& e) {
    vorn(this).error("twatch.addobject exception", Variant(e.what()), xError);
  }
}

void TWatch::AddClass(const TObject* aobject) {
  if (!aobject) return;
  std::vector<std::string> marked = MarkedProperties(aobject->ClassType());
  const TRegistry::TLock lock(*FRegistry);
  FRegistry->Classes.emplace(aobject->ClassType()->Name(), std::move(marked));
}

bool TWatch::RemoveObject(const TObject* aobject) {
  const TRegistry::TLock lock(*FRegistry);
  const auto it = FRegistry->Find(aobject);
  if (it == FRegistry->Objects.end()) return false;
  FRegistry->Drop(it);
  return true;
}

void TWatch::clear(bool adisable) {
  // The lock waits for a pass in progress; a pass never waits for the main thread while holding it.
  if (adisable) setenabled(false);
  const TRegistry::TLock lock(*FRegistry);
  FRegistry->AllValues.Clear();
  FRegistry->DropAll();
}

std::string TWatch::GetObjName(const TObject* aobject) {
  TReports errors;
  std::string name;
  {
    const TRegistry::TLock lock(*FRegistry);
    if (FRegistry->InPass()) {
      // Asked by a getter during a pass: the pass's own numbering goes on as if it had not been asked.
      std::unordered_map<std::string, int> counts = FRegistry->Counts;
      name = ObjName(counts, aobject, errors);
    } else {
      name = ObjName(FRegistry->Counts, aobject, errors);
    }
  }
  for (const auto& [what, message] : errors) vorn(this).error(what, Variant(message), xError);
  return name;
}

std::string TWatch::ObjName(std::unordered_map<std::string, int>& counts, const TObject* aobject, TReports& errors) {
  if (!aobject) return "";
  // Read before the getter, which may destroy the object.
  const std::string className = aobject->ClassName();
  try {
    PPropInfo nameProp = aobject->ClassType()->FindProperty("name");
    if (nameProp && IsTextKind(nameProp->Kind())) {
      std::string name = nameProp->GetStr(aobject);
      if (!name.empty()) return name;
    }
  } catch (const std::exception& e) {
    errors.emplace_back("Watches get name", e.what());
  } catch (...) {
    errors.emplace_back("Watches get name", CurrentExceptionMessage());
  }
  const int count = ++counts[LowerCase(className)];
  return count == 1 ? className : className + IntToStr(count - 1);
}

std::string TWatch::Valstr(const TValue& v, const std::string& typeName) {
  std::string text;
  const PTypeInfo type = v.TypeInfo();
  if (!v.IsEmpty()) {
    switch (v.Kind()) {
      case tkString:
      case tkLString:
      case tkUString:
      case tkWString:
      case tkChar:
      case tkWChar:
        text = v.ToString();
        break;
      case tkInteger:
      case tkInt64: {
        const std::int64_t n = v.AsOrdinal();
        const bool unsignedHuge = v.Kind() == tkInt64 && type->OrdType == otULong && n < 0;
        if (!unsignedHuge && n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max())
          text = IntToStr(n);
        break;
      }
      case tkClass:
        if (const auto* list = dynamic_cast<const TStrings*>(v.AsObject()))
          text = list->Text();
        else
          text = "<" + v.AsObject()->ClassName() + ">";
        break;
      case tkEnumeration:
        text = type->GetEnumName(v.AsOrdinal());
        break;
      case tkFloat:
        text = FloatToStr(v.AsExtended());
        break;
      default:
        break;
    }
  }
  if (typeName.empty()) return text;
  if (typeName.find("tdatetime") != std::string::npos && v.Kind() == tkFloat)
    text = TimeToStr(TDateTime(v.AsExtended()));
  return text.empty() ? "(blank)" : text;
}

bool TWatch::SetVal(TObject* aobject, const std::string& aprop, const TValue& aval) {
  try {
    PPropInfo prop = aobject ? aobject->ClassType()->FindProperty(aprop) : nullptr;
    if (!prop) throw EPropertyError("Unknown property " + aprop);
    prop->SetValue(aobject, aval);
    return true;
  } catch (const std::exception&) {
    vorn(this).error(Variant("Cannot set val for " + aprop), xError);
    return false;
  }
}

bool TWatch::ResetVal(TObject* aobject, const std::string& aprop) {
  try {
    PPropInfo prop = aobject ? aobject->ClassType()->FindProperty(aprop) : nullptr;
    if (!prop) throw EPropertyError("Unknown property " + aprop);
    switch (prop->Kind()) {
      case tkInteger:
      case tkInt64:
        return SetVal(aobject, aprop, TValue::FromOrdinal(prop->PropType, 0));
      case tkFloat:
        return SetVal(aobject, aprop, TValue::FromFloat(prop->PropType, 0));
      default:
        if (IsTextKind(prop->Kind())) return SetVal(aobject, aprop, TValue::FromString(prop->PropType, ""));
        return false;
    }
  } catch (const std::exception&) {
    vorn(this).error(Variant("Cannot reset val for " + aprop), xError);
    return false;
  }
}

std::vector<TWatchValue> TWatch::allvalues() const {
  const TRegistry::TLock lock(*FRegistry);
  const TStringList& all = FRegistry->AllValues;
  std::vector<TWatchValue> values;
  values.reserve(static_cast<std::size_t>(all.Count()));
  for (int i = 0; i < all.Count(); ++i) values.push_back({all.Names(i), all.ValueFromIndex(i), all.Objects(i)});
  return values;
}

std::vector<std::string> TWatch::ValuesOf(const TObject* aobject) const {
  const TRegistry::TLock lock(*FRegistry);
  const auto it = FRegistry->Find(aobject);
  return it == FRegistry->Objects.end() ? std::vector<std::string>() : it->Values->ToStringArray();
}

std::vector<const TObject*> TWatch::objects() const {
  const TRegistry::TLock lock(*FRegistry);
  std::vector<const TObject*> all;
  for (const auto& entry : FRegistry->Objects)
    if (entry.Object) all.push_back(entry.Object);
  return all;
}

std::vector<std::string> TWatch::ClassProperties(const std::string& className) const {
  const TRegistry::TLock lock(*FRegistry);
  const auto it = FRegistry->Classes.find(className);
  return it == FRegistry->Classes.end() ? std::vector<std::string>() : it->second;
}

std::vector<std::string> TWatch::ex() const {
  const TRegistry::TLock lock(*FRegistry);
  return FRegistry->Ex.ToStringArray();
}

bool TWatch::Pass(TReports& errors, int& removals) {
  TRegistry& registry = *FRegistry;
  std::lock_guard lock(registry.Lock);
  if (registry.Objects.empty()) return false;
  // Declared after the lock, so the mark is gone before the lock is released.
  struct TPassMark {
    TRegistry& Registry;
    explicit TPassMark(TRegistry& r) : Registry(r) { Registry.PassThread.store(std::this_thread::get_id()); }
    ~TPassMark() { Registry.PassThread.store({}); }
  } mark(registry);
  FWorking.store(true);
  registry.Counts.clear();
  std::vector<const TObject*> failed;
  // Once each: an object that a getter removed or cleared and added back has a new entry, which waits for the next
  // pass; sampling it again here would let a getter that adds its own object back run the pass without end.
  std::unordered_set<const TObject*> sampled;
  // By position, and the entry read again after each getter: a getter may add objects (which moves the entries,
  // and the pass samples them too) or remove them (which marks their entries).
  for (std::size_t i = 0; i < registry.Objects.size(); ++i) {
    const TObject* obj = registry.Objects[i].Object;
    if (!obj) continue;
    try {
      if (!sampled.insert(obj).second) continue;
      // The class is read before the getters, which may destroy the object.
      const TClassInfo* cls = obj->ClassType();
      const std::string name = ObjName(registry.Counts, obj, errors);
      if (registry.Objects[i].Object != obj) continue;  // removed by the name's getter
      const auto props = registry.Classes.find(cls->Name());
      if (name.empty() || props == registry.Classes.end()) continue;
      // A class's list is never changed once made, and stays where it is while classes are added.
      const std::vector<std::string>& marked = props->second;
      for (const std::string& p : marked) {
        PPropInfo prop = cls->FindProperty(p);
        if (!prop) throw EPropertyError("Unknown property " + p);
        const std::string text = Valstr(prop->GetValue(obj), LowerCase(prop->PropType->QualifiedName()));
        const TRegistry::TEntry& entry = registry.Objects[i];
        if (entry.Object != obj) break;  // removed by the getter, or by an earlier one
        SetEntry(*entry.Values, p, text);
        const int index = SetEntry(registry.AllValues, name + "." + p, text);
        registry.AllValues.SetObjects(index, const_cast<TObject*>(obj));
      }
    } catch (const std::exception& e) {
      errors.emplace_back("twatche.execute", e.what());
      failed.push_back(obj);
    } catch (...) {
      errors.emplace_back("twatche.execute", CurrentExceptionMessage());
      failed.push_back(obj);
    }
  }
  removals = static_cast<int>(failed.size());
  std::erase_if(registry.Objects, [&](const TRegistry::TEntry& e) {
    return !e.Object || std::find(failed.begin(), failed.end(), e.Object) != failed.end();
  });
  return true;
}

namespace {

constexpr const char* kLogFailed = "twatch.log exception";

// Runs a step of the watch thread's loop that calls out, to onUpdate or to the log and its hooks: what it throws
// is logged with what, and the loop goes on. When that line throws in turn (a log hook that throws on every line),
// it is left at that: a line reaches the log before the hooks run, and reporting again would only throw again.
template <class Step>
void Survive(const TWatch* watch, const char* what, Step step) {
  std::string message;
  try {
    step();
    return;
  } catch (...) {
    message = CurrentExceptionMessage();
  }
  try {
    vorn(watch).error(what, Variant(message), xError);
  } catch (...) {
    // The line is in the log already; only a hook missed it.
  }
}

}  // namespace

void TWatch::Execute() {
  while (Running()) {
    TReports errors;
    int removals = 0;
    if (Pass(errors, removals)) {
      tLogTest& log = vorn(this);
      for (const auto& error : errors)
        Survive(this, kLogFailed, [&] { log.error(error.first, Variant(error.second), xError); });
      if (removals > 0) {
        Survive(this, kLogFailed, [&] { log.Send("Removals", Variant(removals), xNormal); });
        Survive(this, kLogFailed, [&] { log.Send(Variant("Done Removals"), xNormal); });
      }
      // The pass ends here, after its lines, as LastUpdate and working tell the readers.
      FLastUpdate.store(Now());
      FWorking.store(false);
    }
    // The handler is copied into the call, which may outlast this pass when the handler frees the watch.
    if (const TNotifyEvent handler = onUpdate()) {
      Survive(this, "twatch.onupdate exception",
              [&] { rtl::Synchronize([this, handler] { handler(this); }, FStop.get_token()); });
    }
    const int pause = interval();
    if (pause <= 0) continue;
    std::unique_lock lock(FWaitLock);
    FWaitChanged.wait_for(lock, std::chrono::milliseconds(pause), [&] { return !Running(); });
  }
}

void TWatch::Describe(TClassBuilder<TWatch>& b) {
  b.published("Enabled", &TWatch::Enabled, &TWatch::setenabled)
      .published("interval", &TWatch::interval, &TWatch::setinverval)
      .published("LastUpdate", &TWatch::LastUpdate)
      .published("nilcount", &TWatch::nilcount)
      .published("working", &TWatch::working)
      .published("EnableTV", &TWatch::EnableTV, &TWatch::setEnableTV)
      .published("CatTV", &TWatch::CatTV, &TWatch::setCatTV)
      .published("onUpdate", &TWatch::onUpdate, &TWatch::setonUpdate)
      .published("msgwatch", &TWatch::msgwatch)
      .public_("kill", &TWatch::kill, &TWatch::setkill);
}

// ---- wm ------------------------------------------------------------------------------------------------------------

namespace {

std::atomic<TWatch*> gWatchThread{nullptr};  // never freed: loggers on any thread may read its message watch

}  // namespace

TWatch& CreateWatchThread() {
  if (TWatch* made = gWatchThread.load()) return *made;
  // Made without a lock, because the constructor logs and logging may come back here; when two callers race, the
  // first to publish wins and the other's watch is dropped unstarted.
  std::unique_ptr<TWatch> watch = New<TWatch>();
  watch->setmsgwatch(New<TMsgWatch>());
  watch->AddObject(watch->msgwatch());
  TWatch* expected = nullptr;
  if (gWatchThread.compare_exchange_strong(expected, watch.get())) return *watch.release();
  return *expected;
}

TWatch* wm() {
  return gWatchThread.load();
}

void StopWatchThread() {
  if (TWatch* watch = wm()) {
    watch->setkill(true);
    watch->WaitFor();
  }
}

}  // namespace logging
