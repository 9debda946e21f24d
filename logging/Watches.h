// Property watches: the mark TW on properties worth sampling; the message watch that records when the process
// connected and when the first and last log messages were counted, and how many; and TWatch, the thread that
// samples the marked properties of registered objects into name=value texts that the broker's live-watch request
// reads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "rtl/core/Concurrency.h"
#include "rtl/core/Events.h"
#include "rtl/core/Object.h"
#include "rtl/core/Threads.h"
#include "rtl/core/Types.h"

namespace logging {

// Marks a property for sampling by the watch thread.
class TW : public rtl::TCustomAttribute {
  RTL_CLASS(TW, rtl::TCustomAttribute, "liblogtest")
};

// Counted from any thread that logs. Each thread counts and stamps its messages on a stripe of its own, so that
// threads logging at once do not pass one cache line around; the readers combine the stripes.
class TMsgWatch : public rtl::TObject {
  RTL_CLASS(TMsgWatch, rtl::TObject, "liblogtest")

 public:
  // Records one counted message: the first call sets FirstMsg, every call LastMsg and count (which stops at its
  // maximum rather than wrapping).
  void msg();

  rtl::TDateTime connected() const { return FConnected.load(); }
  void setconnected(rtl::TDateTime v) { FConnected.store(v); }
  rtl::TDateTime FirstMsg() const { return FFirstMsg.load(); }
  void setFirstMsg(rtl::TDateTime v) { FFirstMsg.store(v); }
  // The latest stamp of any thread.
  rtl::TDateTime LastMsg() const;
  void setLastMsg(rtl::TDateTime v);
  std::int64_t count() const { return FCount.Sum(); }
  void setcount(std::int64_t v) { FCount.Set(v); }
  bool donefirst() const { return FDoneFirst.load(); }

  static void Describe(rtl::TClassBuilder<TMsgWatch>& b);

 private:
  std::atomic<double> FConnected{0};
  std::atomic<double> FFirstMsg{0};
  struct alignas(rtl::kCacheLine) TLastStripe {
    std::atomic<double> Value{0};
  };
  std::array<TLastStripe, rtl::TStripedCounter::kStripes> FLastMsg;
  rtl::TStripedCounter FCount;
  std::atomic<bool> FDoneFirst{false};
};

// One entry of the combined value list: "<object's display name>.<property>" and the value text, with the object
// sampled (nullptr once that object has been destroyed).
struct TWatchValue {
  std::string Name;
  std::string Value;
  const rtl::TObject* Object = nullptr;
  bool operator==(const TWatchValue&) const = default;
};

// The watch thread. It is created suspended and starts when Enabled is first set; then, until Enabled is cleared or
// it is killed or destroyed, it runs a sampling pass over the registered objects, calls onUpdate on the main
// thread, and pauses for interval milliseconds (waking at once when asked to stop). A thread whose body has ended
// is not started again.
//
// The registry (objects with their value lists, the class property lists, the combined list) is guarded by one
// lock, held for a whole pass, by the readers below and by clear, so a reader sees one pass whole and clear never
// empties lists under a running pass. The lock serves its callers in the order they asked, so a reader or clear waits
// for at most about one pass, even while passes run back to back. A registered object that is destroyed leaves the
// registry (its entries in the combined list stay, with no object). The owner of an object must still not destroy it
// while a pass may be reading it on the watch thread: remove it first, as with any object shared between threads.
//
// The getters that a pass reads run on the watch thread within the pass, and may use the watch: there the lock is
// the pass's own, and the registry is as the pass has it. The readers see the values sampled so far; an object
// added is sampled by that pass too, unless the pass sampled it already (removed or cleared and added back, it takes
// its turn in the next pass: a pass samples each object once); an object removed (by RemoveObject, clear, or its
// destruction on the watch thread) is sampled no further. The other members work as anywhere else, except what waits
// for the thread: a getter must not destroy the watch or call WaitFor (no thread waits for itself), nor wait for
// another thread that uses the watch.
//
// Nothing that a getter, onUpdate or a hook of the log throws ends the thread: a getter's exception is logged and its
// object removed after the pass; an exception from onUpdate, or from a log hook on one of the watch's own lines, is
// logged ("twatch.onupdate exception", "twatch.log exception"), and the watch samples on.
class TWatch : public rtl::TThread {
  RTL_CLASS(TWatch, rtl::TThread, "liblogtest")

 public:
  // Suspended, with interval 4000 and "tIPCHecker" as the one excluded class; logs "Watches created".
  TWatch();
  // Stops the thread promptly (an onUpdate waiting for the main thread is withdrawn) and waits for it.
  ~TWatch() override;

  bool Enabled() const { return FEnabled.load(); }
  // Logs "Watches = True|False"; a change to True starts a thread never started.
  void setenabled(bool v);
  int interval() const { return FInterval.load(); }
  // A negative interval counts as 0: passes back to back.
  void setinverval(int v) { FInterval.store(v); }
  rtl::TDateTime LastUpdate() const { return FLastUpdate.load(); }
  int nilcount() const { return FNilCount.load(); }
  bool working() const { return FWorking.load(); }
  bool kill() const { return FKill.load(); }
  // The stop request: the body ends after the pass in progress, and a pending onUpdate is dropped.
  void setkill(bool v);
  // Kept for the display, which is not built: no tree view exists here.
  bool EnableTV() const { return FEnableTV.load(); }
  void setEnableTV(bool v) { FEnableTV.store(v); }
  bool CatTV() const { return FCatTV.load(); }
  void setCatTV(bool v) { FCatTV.store(v); }
  rtl::TNotifyEvent onUpdate() const;
  void setonUpdate(rtl::TNotifyEvent handler);
  // The message watch, owned by the watch thread.
  TMsgWatch* msgwatch() const { return FMsgWatch.get(); }
  void setmsgwatch(std::unique_ptr<TMsgWatch> watch) { FMsgWatch = std::move(watch); }

  // Registers an object (nothing for nullptr or an excluded class) and its class's marked properties.
  void AddObject(rtl::TObject* aobject);
  // Records the names of the TW-marked properties of the object's class, once per class name; nothing for nullptr.
  void AddClass(const rtl::TObject* aobject);
  // False when the object was not registered. Its values in the combined list stay.
  bool RemoveObject(const rtl::TObject* aobject);
  // Empties the combined list and the registry (the class lists stay); with adisable also clears Enabled. A pass in
  // progress finishes first, unless one of its getters calls this.
  void clear(bool adisable);
  // The object's "name" property when it is a non-empty text, else its class name followed, from the second unnamed
  // object of the class in the current pass on, by a number.
  std::string GetObjName(const rtl::TObject* aobject);
  // The watch text of a value; typename is the lower-cased qualified name of the value's declared type.
  static std::string Valstr(const rtl::TValue& v, const std::string& typeName);
  bool SetVal(rtl::TObject* aobject, const std::string& aprop, const rtl::TValue& aval);
  // Integer and float properties become 0, text properties empty; false for any other kind.
  bool ResetVal(rtl::TObject* aobject, const std::string& aprop);

  // Copies taken under the lock.
  std::vector<TWatchValue> allvalues() const;
  std::vector<std::string> ValuesOf(const rtl::TObject* aobject) const;
  std::vector<const rtl::TObject*> objects() const;
  std::vector<std::string> ClassProperties(const std::string& className) const;
  std::vector<std::string> ex() const;

  static void Describe(rtl::TClassBuilder<TWatch>& b);

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  struct TRegistry;
  using TReports = std::vector<std::pair<std::string, std::string>>;  // (what, message) for the watch's logger

  bool Running() const { return FEnabled.load() && !FKill.load() && !Terminated(); }
  void Wake();
  // One sampling pass over the registry, false when it is empty. The lines it must log are collected, to be
  // written once the lock is released.
  bool Pass(TReports& errors, int& removals);
  // counts: how many unnamed objects of each class were named so far in the pass.
  static std::string ObjName(std::unordered_map<std::string, int>& counts, const rtl::TObject* aobject,
                             TReports& errors);

  std::shared_ptr<TRegistry> FRegistry;  // shared with the free notifications of the registered objects
  std::atomic<bool> FEnabled{false};
  std::atomic<int> FInterval{4000};
  std::atomic<double> FLastUpdate{0};
  std::atomic<int> FNilCount{0};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FKill{false};
  std::atomic<bool> FEnableTV{false};
  std::atomic<bool> FCatTV{false};
  std::unique_ptr<TMsgWatch> FMsgWatch;
  mutable std::mutex FHandlerLock;  // FOnUpdate
  rtl::TNotifyEvent FOnUpdate;
  std::mutex FStartLock;  // orders setenabled calls, so the thread is started once
  std::mutex FWaitLock;   // the pause between passes
  std::condition_variable FWaitChanged;
  std::stop_source FStop;
};

// The process-wide watch thread, wm: made on the first call, suspended, with its message watch registered. Its
// constructor logs, so call it with no logger lock held.
TWatch& CreateWatchThread();
// wm, or nullptr before CreateWatchThread.
TWatch* wm();
// For program exit: stops wm's thread, if any, and waits for it; wm itself stays until exit.
void StopWatchThread();

}  // namespace logging
