#include "logging/Watches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

#include "../common/TestSupport.h"
#include "BrokerFixture.h"
#include "logging/BrokerMessages.h"
#include "logging/LogTest.h"
#include "rtl/core/Classes.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Strings.h"

using namespace logging;
using namespace rtl;

namespace watchestest {

enum TMood { mdCalm, mdBusy };
RTL_ENUM(TMood, "x.WatchesTest", "mdCalm", "mdBusy")

class TWatched : public TPersistent {
  RTL_CLASS(TWatched, TPersistent, "x.WatchesTest")

 public:
  std::string Text = "abc";
  std::string Empty;
  int Small = 7;
  std::int64_t Big = 5'000'000'000LL;
  std::int64_t Negative = -5;
  double Ratio = 0.25;
  TDateTime When = EncodeDateTime(2024, 3, 1, 13, 45, 30, 0);
  TDateTime Never{0};
  bool Flag = true;
  TMood Mood = mdBusy;
  TObject* Child = nullptr;
  TObject* Missing = nullptr;
  TStringList* List = nullptr;
  char Letter = 'x';
  int Unmarked = 1;

  static void Describe(TClassBuilder<TWatched>& b) {
    b.published("Text", &TWatched::Text)
        .attr<TW>()
        .published("Empty", &TWatched::Empty)
        .attr<TW>()
        .published("Small", &TWatched::Small)
        .attr<TW>()
        .published("Big", &TWatched::Big)
        .attr<TW>()
        .published("Negative", &TWatched::Negative)
        .attr<TW>()
        .published("Ratio", &TWatched::Ratio)
        .attr<TW>()
        .published("When", &TWatched::When)
        .attr<TW>()
        .published("Never", &TWatched::Never)
        .attr<TW>()
        .published("Flag", &TWatched::Flag)
        .attr<TW>()
        .published("Mood", &TWatched::Mood)
        .attr<TW>()
        .published("Child", &TWatched::Child)
        .attr<TW>()
        .published("Missing", &TWatched::Missing)
        .attr<TW>()
        .published("List", &TWatched::List)
        .attr<TW>()
        .published("Letter", &TWatched::Letter)
        .attr<TW>()
        .published("Unmarked", &TWatched::Unmarked);
  }
};

// An object with a name of its own and one marked property.
class TNamed : public TPersistent {
  RTL_CLASS(TNamed, TPersistent, "x.WatchesTest")

 public:
  std::string FName = "alpha";
  int Count = 3;
  static void Describe(TClassBuilder<TNamed>& b) {
    b.published("Name", &TNamed::FName).published("Count", &TNamed::Count).attr<TW>();
  }
};

class TNamedChild : public TNamed {
  RTL_CLASS(TNamedChild, TNamed, "x.WatchesTest")

 public:
  int Extra = 4;
  static void Describe(TClassBuilder<TNamedChild>& b) { b.published("Extra", &TNamedChild::Extra).attr<TW>(); }
};

// Its marked property fails when read.
class TFaulty : public TPersistent {
  RTL_CLASS(TFaulty, TPersistent, "x.WatchesTest")

 public:
  int Broken() const { throw EConvertError("boom"); }
  static void Describe(TClassBuilder<TFaulty>& b) { b.published("Broken", &TFaulty::Broken).attr<TW>(); }
};

class TIPCHECKER : public TPersistent {
  RTL_CLASS(TIPCHECKER, TPersistent, "x.WatchesTest")

 public:
  int Value = 1;
  static void Describe(TClassBuilder<TIPCHECKER>& b) { b.published("Value", &TIPCHECKER::Value).attr<TW>(); }
};

// Its marked property runs what the test gives it, on the watch thread, within the pass.
class TMeddler : public TPersistent {
  RTL_CLASS(TMeddler, TPersistent, "x.WatchesTest")

 public:
  std::function<int()> OnRead;
  int Meddle() const { return OnRead ? OnRead() : 0; }
  static void Describe(TClassBuilder<TMeddler>& b) { b.published("Meddle", &TMeddler::Meddle).attr<TW>(); }
};

// Its name's getter runs what the test gives it, on the watch thread, within the pass.
class TSelfNamed : public TPersistent {
  RTL_CLASS(TSelfNamed, TPersistent, "x.WatchesTest")

 public:
  std::function<void()> OnName;
  int Count = 1;
  std::string GetName() const {
    if (OnName) OnName();
    return "";
  }
  static void Describe(TClassBuilder<TSelfNamed>& b) {
    b.published("Name", &TSelfNamed::GetName).published("Count", &TSelfNamed::Count).attr<TW>();
  }
};

// Its marked property throws something that is no exception class.
class TOddlyFaulty : public TPersistent {
  RTL_CLASS(TOddlyFaulty, TPersistent, "x.WatchesTest")

 public:
  int Odd() const { throw 42; }
  static void Describe(TClassBuilder<TOddlyFaulty>& b) { b.published("Odd", &TOddlyFaulty::Odd).attr<TW>(); }
};

// Counts the passes that read it.
class TCounted : public TPersistent {
  RTL_CLASS(TCounted, TPersistent, "x.WatchesTest")

 public:
  mutable std::atomic<int> Reads{0};
  int Read() const { return ++Reads; }
  static void Describe(TClassBuilder<TCounted>& b) { b.published("Read", &TCounted::Read).attr<TW>(); }
};

using testsupport::PumpUntil;

// Runs exactly one pass: enables the watch with a long pause, waits for the pass, then disables it and waits for
// the thread to end, so what the test reads afterwards was left by that one pass.
void RunOnePass(TWatch& watch) {
  watch.setinverval(600000);
  watch.setenabled(true);
  ASSERT_TRUE(PumpUntil([&] { return watch.LastUpdate() > 0; })) << "no pass ran";
  watch.setenabled(false);
  watch.WaitFor();
}

// A real broker for the watch's log lines, and fixed separators and time format, so the texts do not depend on the
// user's locale.
class Watches : public testsupport::TBrokerTest {
 protected:
  void SetUp() override {
    TBrokerTest::SetUp();
    FSaved = FormatSettings();
    TFormatSettings settings = TFormatSettings::EnUS();
    settings.DecimalSeparator = ",";
    settings.LongTimeFormat = "hh:nn:ss";
    SetFormatSettings(settings);
    ConnectToBroker();
    CloudLog::SetLogLevel(Info);
  }
  void TearDown() override {
    SetFormatSettings(FSaved);
    TBrokerTest::TearDown();
  }

  TFormatSettings FSaved;
};

}  // namespace watchestest

using namespace watchestest;

TEST_F(Watches, ValueTexts) {
  TWatched object;
  TStringList list;
  list.Add("a");
  list.Add("b");
  struct Case {
    const char* name;
    TValue value;
    std::string typeName;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text", TValue::From(std::string("abc")), "system.string", "abc"},
      {"empty text", TValue::From(std::string()), "system.string", "(blank)"},
      {"empty text without a type name", TValue::From(std::string()), "", ""},
      {"character", TValue::From('x'), "system.ansichar", "x"},
      {"integer", TValue::From(-7), "system.integer", "-7"},
      {"64-bit integer that fits 32 bits", TValue::From<std::int64_t>(2147483647), "system.int64", "2147483647"},
      {"64-bit integer beyond 32 bits", TValue::From<std::int64_t>(2147483648LL), "system.int64", "(blank)"},
      {"unsigned 64-bit integer beyond 32 bits", TValue::From<std::uint64_t>(~0ULL), "system.uint64", "(blank)"},
      {"object", TValue::From(&object), "x.watchestest.twatched", "<TWatched>"},
      {"missing object", TValue::From<TWatched*>(nullptr), "x.watchestest.twatched", "(blank)"},
      {"string list", TValue::From(&list), "system.classes.tstringlist", "a\nb\n"},
      {"Boolean", TValue::From(false), "system.boolean", "False"},
      {"enumeration", TValue::From(mdCalm), "x.watchestest.tmood", "mdCalm"},
      {"float", TValue::From(1234.5), "system.double", "1234,5"},
      {"date and time reads as its time of day", TValue::From(EncodeDateTime(2024, 3, 1, 13, 45, 30, 0)),
       "system.tdatetime", "13:45:30"},
      {"date and time zero", TValue::From(TDateTime(0)), "system.tdatetime", "00:00:00"},
      {"a date alone is a number", TValue::From(TDate(2.5)), "system.tdate", "2,5"},
      {"anything else", TValue::From(std::vector<int>{1}), "system.tarray<system.integer>", "(blank)"},
      {"nothing at all", TValue(), "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TWatch::Valstr(c.value, c.typeName), c.text) << c.name;
}

TEST_F(Watches, APassGivesEachMarkedPropertyItsText) {
  TWatched first, second;
  TNamed named;
  TStringList lines;
  lines.Add("one");
  first.Child = &named;
  first.List = &lines;
  TWatch watch;
  EXPECT_EQ(watch.interval(), 4000);
  EXPECT_EQ(watch.ex(), std::vector<std::string>{"tIPCHecker"});
  watch.AddObject(&first);
  watch.AddObject(&second);
  watch.AddObject(&named);
  watch.AddObject(&first);  // registered once
  EXPECT_EQ(watch.objects(), (std::vector<const TObject*>{&first, &second, &named}));
  EXPECT_EQ(watch.ClassProperties("TWatched"),
            (std::vector<std::string>{"Text", "Empty", "Small", "Big", "Negative", "Ratio", "When", "Never", "Flag",
                                      "Mood", "Child", "Missing", "List", "Letter"}));
  RunOnePass(watch);

  EXPECT_EQ(watch.ValuesOf(&first),
            (std::vector<std::string>{"Text=abc", "Empty=(blank)", "Small=7", "Big=(blank)", "Negative=-5",
                                      "Ratio=0,25", "When=13:45:30", "Never=00:00:00", "Flag=True", "Mood=mdBusy",
                                      "Child=<TNamed>", "Missing=(blank)", "List=one\n", "Letter=x"}));
  const std::vector<TWatchValue> all = watch.allvalues();
  ASSERT_EQ(all.size(), 29u);
  EXPECT_EQ(all[0], (TWatchValue{"TWatched.Text", "abc", &first}));
  EXPECT_EQ(all[14], (TWatchValue{"TWatched1.Text", "abc", &second})) << "the second unnamed object gets a number";
  EXPECT_EQ(all[28], (TWatchValue{"alpha.Count", "3", &named})) << "a named object goes by its name";
  EXPECT_EQ(watch.GetObjName(&named), "alpha");
  EXPECT_EQ(watch.GetObjName(nullptr), "");
  EXPECT_EQ(watch.nilcount(), 0);
  EXPECT_FALSE(watch.working());
}

TEST_F(Watches, InheritedMarksCountAndNamingStartsAfreshEachPass) {
  TNamedChild child;
  child.FName = "";
  TWatch watch;
  watch.AddObject(&child);
  EXPECT_EQ(watch.ClassProperties("TNamedChild"), (std::vector<std::string>{"Extra", "Count"}))
      << "own properties first, then the parent's";
  RunOnePass(watch);
  EXPECT_EQ(watch.GetObjName(&child), "TNamedChild1") << "the pass named it TNamedChild; this is the next one";
  EXPECT_EQ(watch.allvalues(),
            (std::vector<TWatchValue>{{"TNamedChild.Extra", "4", &child}, {"TNamedChild.Count", "3", &child}}));
}

TEST_F(Watches, ExcludedUnknownAndRemovedObjects) {
  TIPCHECKER excluded;
  TWatched object;
  TWatch watch;
  watch.AddObject(&excluded);
  watch.AddObject(nullptr);
  EXPECT_TRUE(watch.objects().empty()) << "the excluded class is matched in any letter case";
  EXPECT_TRUE(watch.ClassProperties("TIPCHECKER").empty());
  EXPECT_FALSE(watch.RemoveObject(&object)) << "never added";
  watch.AddObject(&object);
  RunOnePass(watch);
  EXPECT_TRUE(watch.RemoveObject(&object));
  EXPECT_TRUE(watch.objects().empty());
  EXPECT_EQ(watch.allvalues().size(), 14u) << "the values already sampled stay";
}

// The calls that register an object or its class take nullptr as no object: they do nothing, and the watch is as
// before. Before, AddClass read the class of nullptr and the test binary died of a segmentation fault.
TEST_F(Watches, ANullObjectGivenToTheRegisteringCallsChangesNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TWatch&)> Call;
  };
  const std::vector<TCase> cases = {
      {"AddObject", [](TWatch& w) { w.AddObject(nullptr); }},
      {"AddClass", [](TWatch& w) { w.AddClass(nullptr); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWatched object;
    TWatch watch;
    watch.AddObject(&object);
    c.Call(watch);
    EXPECT_EQ(watch.objects(), std::vector<const TObject*>{&object});
    EXPECT_EQ(watch.ClassProperties("TWatched").size(), 14u);
    TNamed named;
    watch.AddClass(&named);
    EXPECT_EQ(watch.ClassProperties("TNamed"), std::vector<std::string>{"Count"}) << "the watch works on";
  }
}

TEST_F(Watches, ADestroyedObjectLeavesTheLists) {
  TWatch watch;
  auto doomed = std::make_unique<TWatched>();
  const TObject* address = doomed.get();
  TNamed kept;
  watch.AddObject(doomed.get());
  watch.AddObject(&kept);
  watch.RemoveObject(doomed.get());
  watch.AddObject(doomed.get());  // registered again: told of its end once
  RunOnePass(watch);
  doomed.reset();
  EXPECT_EQ(watch.objects(), std::vector<const TObject*>{&kept});
  for (const TWatchValue& v : watch.allvalues())
    EXPECT_NE(v.Object, address) << v.Name << " still points at the destroyed object";
  for (const TWatchValue& v : watch.allvalues())
    EXPECT_EQ(v.Object, v.Name == "alpha.Count" ? static_cast<const TObject*>(&kept) : nullptr) << v.Name;

  auto outlived = std::make_unique<TWatched>();
  {
    TWatch shortLived;
    shortLived.AddObject(outlived.get());
  }
  outlived.reset();  // its notification finds the watch gone and does nothing
}

TEST_F(Watches, ClearEmptiesTheListsButKeepsTheClasses) {
  TWatched object;
  TWatch watch;
  watch.AddObject(&object);
  RunOnePass(watch);
  watch.clear(false);
  EXPECT_TRUE(watch.objects().empty());
  EXPECT_TRUE(watch.allvalues().empty());
  EXPECT_EQ(watch.ClassProperties("TWatched").size(), 14u);
}

TEST_F(Watches, SettingAndResettingValuesByName) {
  TWatched object;
  TWatch watch;
  EXPECT_TRUE(watch.SetVal(&object, "small", TValue::From(42)));
  EXPECT_EQ(object.Small, 42);
  EXPECT_FALSE(watch.SetVal(&object, "NoSuch", TValue::From(1)));
  EXPECT_FALSE(watch.SetVal(&object, "Small", TValue::From(std::string("x")))) << "a value of the wrong kind";
  struct Case {
    const char* prop;
    bool result;
  };
  for (const Case& c : {Case{"Small", true}, Case{"Big", true}, Case{"Ratio", true}, Case{"Text", true},
                        Case{"Flag", false}, Case{"Child", false}, Case{"NoSuch", false}})
    EXPECT_EQ(watch.ResetVal(&object, c.prop), c.result) << c.prop;
  EXPECT_EQ(object.Small, 0);
  EXPECT_EQ(object.Big, 0);
  EXPECT_EQ(object.Ratio, 0);
  EXPECT_EQ(object.Text, "");
  EXPECT_TRUE(object.Flag);
}

TEST_F(Watches, OnUpdateRunsOnTheMainThreadAfterEachPass) {
  TWatched object;
  TWatch watch;
  watch.AddObject(&object);
  std::vector<std::thread::id> ranOn;
  std::vector<bool> workingThen;
  watch.setonUpdate(TNotifyEvent::FromCallable([&](TObject* sender) {
    EXPECT_EQ(sender, &watch);
    ranOn.push_back(std::this_thread::get_id());
    workingThen.push_back(watch.working());
  }));
  watch.setinverval(0);
  watch.setenabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ranOn.size() >= 3; }));
  watch.setenabled(false);
  watch.WaitFor();
  for (std::size_t i = 0; i < ranOn.size(); ++i) {
    EXPECT_EQ(ranOn[i], std::this_thread::get_id());
    EXPECT_FALSE(workingThen[i]) << "the pass has ended when its update runs";
  }
}

TEST_F(Watches, ASecondEnablingDoesNotStartTheThreadAgain) {
  TWatched object;
  TWatch watch;
  watch.AddObject(&object);
  RunOnePass(watch);
  const double lastUpdate = watch.LastUpdate();
  EXPECT_TRUE(watch.Finished());
  object.Small = 99;
  watch.setenabled(true);
  EXPECT_TRUE(watch.Enabled()) << "the flag is stored";
  EXPECT_TRUE(watch.Finished()) << "but the body that ended is not run again";
  EXPECT_EQ(watch.LastUpdate(), lastUpdate);
  EXPECT_EQ(watch.ValuesOf(&object)[2], "Small=7");
}

TEST_F(Watches, TheThreadStopsAtOnceWhenDestroyedMidPause) {
  TWatched object;
  auto watch = std::make_unique<TWatch>();
  watch->AddObject(&object);
  watch->setinverval(24 * 3600 * 1000);
  watch->setenabled(true);
  ASSERT_TRUE(PumpUntil([&] { return watch->LastUpdate() > 0; }));
  watch.reset();  // would hang here for a day if the pause were a plain sleep
}

TEST_F(Watches, AnUpdateWaitingForTheMainThreadDoesNotHoldUpDestructionOnAnotherThread) {
  testsupport::TSignal queued;
  SetWakeMainThread([&] { queued.Set(); });
  TWatched object;
  auto watch = std::make_unique<TWatch>();
  bool updated = false;
  watch->AddObject(&object);
  watch->setonUpdate(TNotifyEvent::FromCallable([&](TObject*) { updated = true; }));
  watch->setenabled(true);
  queued.Wait();
  // The main thread does not pump: the update can only be withdrawn.
  std::thread([&] { watch.reset(); }).join();
  SetWakeMainThread({});
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_FALSE(updated);
}

// One-shot sampling: an onUpdate handler that frees its watch. The free stops the watch's thread and returns, and the
// handler runs to its end with what it captured. Before, it hung for ever: the thread waited in Synchronize for the
// handler, the handler in the destructor for the thread.
TEST_F(Watches, AnUpdateHandlerThatFreesItsWatchEndsItsThreadAndGoesOn) {
  TWatched object;
  auto watch = std::make_unique<TWatch>();
  watch->AddObject(&object);
  const std::string captured(40, 'c');
  std::string readAfterFree;
  int updates = 0;
  watch->setonUpdate(TNotifyEvent::FromCallable([&, captured](TObject* sender) {
    EXPECT_EQ(sender, watch.get());
    ++updates;
    watch.reset();
    readAfterFree = captured;
  }));
  watch->setinverval(0);
  watch->setenabled(true);
  ASSERT_TRUE(PumpUntil([&] { return watch == nullptr; }, std::chrono::minutes(5)));
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(readAfterFree, captured);
}

// Sampling passes back to back, readers of the lists and clear at once: the lists are never seen half made.
TEST_F(Watches, PassesReadersAndClearRaceSafely) {
  std::vector<std::unique_ptr<TWatched>> objects;
  for (int i = 0; i < 8; ++i) objects.push_back(std::make_unique<TWatched>());
  TNamed named;
  TMsgWatch counted;  // its values change meanwhile; they are atomic, as a watched object's must be
  TWatch watch;
  for (auto& o : objects) watch.AddObject(o.get());
  watch.AddObject(&named);
  watch.AddObject(&counted);
  watch.setinverval(0);
  watch.setenabled(true);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (const TWatchValue& v : watch.allvalues()) {
        if (v.Name.empty() || v.Value.empty()) ADD_FAILURE() << "a torn entry";
      }
      watch.ValuesOf(objects[0].get());
      watch.GetObjName(&named);
      ++reads;
    }
  });
  std::thread clearer([&] {
    for (int round = 0; round < 300; ++round) {
      watch.clear(false);
      for (auto& o : objects) watch.AddObject(o.get());
      watch.AddObject(&counted);
      counted.msg();
    }
  });
  clearer.join();
  ASSERT_TRUE(PumpUntil([&] { return reads.load() > 50; }));
  stop = true;
  reader.join();
  watch.clear(true);
  EXPECT_FALSE(watch.Enabled());
  watch.WaitFor();
  EXPECT_TRUE(watch.objects().empty());
}

// The process-wide watch sampling back to back, the broker's live-watch read handed from another thread to the main
// thread, and clear with new registrations, all at once: every value read is whole.
TEST_F(Watches, APassALiveWatchReadAndClearRaceSafely) {
  TWatch& watch = CreateWatchThread();
  if (watch.Started() || watch.kill())
    return testsupport::RunInAProcessOfItsOwn("the process-wide watch thread already ran in this process");
  std::vector<std::unique_ptr<TWatched>> objects;
  for (int i = 0; i < 8; ++i) objects.push_back(std::make_unique<TWatched>());
  for (auto& o : objects) watch.AddObject(o.get());
  tLogTest logger(true);
  logger.SetEnableWatches(true);
  watch.setinverval(0);
  watch.setenabled(true);

  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::stop_source stopReading;
  std::thread reader([&] {
    while (!stopReading.stop_requested()) {
      for (const TclLiveWatch& w : CollectLiveWatches(stopReading.get_token())) {
        if (w.Name.empty() || w.Value.empty()) ++torn;
      }
      ++reads;
    }
  });
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    for (int round = 0; round < 300; ++round) {
      watch.clear(false);
      for (auto& o : objects) watch.AddObject(o.get());
      watch.AddObject(watch.msgwatch());
    }
    cleared = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return cleared.load() && reads.load() > 50; }));
  stopReading.request_stop();
  clearer.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  StopWatchThread();
}

TEST_F(Watches, TheWatchReportsItsStepsThroughItsOwnLogger) {
  TFaulty faulty;
  TWatched fine;
  {
    TWatch watch;
    watch.setenabled(false);  // never enabled: only the line
    EXPECT_FALSE(watch.Started());
    watch.AddObject(&faulty);
    watch.AddObject(&fine);
    RunOnePass(watch);
    EXPECT_EQ(watch.objects(), std::vector<const TObject*>{&fine}) << "the failing object is removed after the pass";
    EXPECT_FALSE(watch.SetVal(&fine, "Nope", TValue::From(1)));
    EXPECT_FALSE(watch.ResetVal(&fine, "Nope"));
  }
  EXPECT_EQ(TextsUpToMarker(),
            (std::vector<std::string>{"Watches created", "Watches = False", "Watches = True", "twatche.execute = boom",
                                      "Removals = 1", "Done Removals", "Watches = False", "Cannot set val for Nope",
                                      "Cannot reset val for Nope"}));
  for (const auto& r : FBroker->Received()) {
    if (r.Record.MessageText != "marker") {
      EXPECT_EQ(r.Record.LogClass, "TWatch") << r.Record.MessageText;
    }
  }
}

TEST_F(Watches, TheProcessWideWatchIsMadeOnceWithItsMessageWatchRegistered) {
  const bool fresh = wm() == nullptr;  // another test of this process may have made it already
  TWatch& made = CreateWatchThread();
  EXPECT_EQ(&CreateWatchThread(), &made);
  EXPECT_EQ(wm(), &made);
  ASSERT_NE(made.msgwatch(), nullptr);
  EXPECT_EQ(made.objects(), std::vector<const TObject*>{made.msgwatch()});
  EXPECT_EQ(made.ClassProperties("TMsgWatch"), (std::vector<std::string>{"connected", "FirstMsg", "LastMsg", "count"}));
  if (fresh) {
    EXPECT_FALSE(made.Started()) << "created suspended";
    EXPECT_EQ(made.interval(), 4000);
  }
  StopWatchThread();
}

// A status object whose watched property reads the watch: the pass finishes, and the getter sees the registry as the
// pass has it, while a reader on another thread, started from the getter, waits for the pass to end and sees it
// whole.
TEST_F(Watches, AGetterThatReadsTheWatchSeesThePassInProgress) {
  TNamed named;
  TMeddler status;
  TWatched later;
  TWatch watch;
  watch.AddObject(&named);
  watch.AddObject(&status);
  watch.AddObject(&later);
  std::vector<const TObject*> objectsThen;
  std::vector<TWatchValue> valuesThen;
  std::vector<std::string> namedValuesThen, laterValuesThen, classThen;
  std::string nameThen;
  std::vector<TWatchValue> valuesElsewhere;
  std::thread elsewhere;
  status.OnRead = [&] {
    objectsThen = watch.objects();
    valuesThen = watch.allvalues();
    namedValuesThen = watch.ValuesOf(&named);
    laterValuesThen = watch.ValuesOf(&later);
    classThen = watch.ClassProperties("TNamed");
    nameThen = watch.GetObjName(&named);
    if (!elsewhere.joinable()) elsewhere = std::thread([&] { valuesElsewhere = watch.allvalues(); });
    return static_cast<int>(watch.objects().size());
  };
  RunOnePass(watch);
  ASSERT_TRUE(elsewhere.joinable()) << "the getter never ran";
  elsewhere.join();
  EXPECT_EQ(watch.ValuesOf(&status), std::vector<std::string>{"Meddle=3"});
  EXPECT_EQ(objectsThen, (std::vector<const TObject*>{&named, &status, &later}));
  EXPECT_EQ(valuesThen, (std::vector<TWatchValue>{{"alpha.Count", "3", &named}})) << "what the pass sampled so far";
  EXPECT_EQ(namedValuesThen, std::vector<std::string>{"Count=3"});
  EXPECT_TRUE(laterValuesThen.empty()) << "not sampled yet";
  EXPECT_EQ(classThen, std::vector<std::string>{"Count"});
  EXPECT_EQ(nameThen, "alpha");
  EXPECT_EQ(valuesElsewhere, watch.allvalues()) << "another thread sees the pass whole";
  EXPECT_EQ(valuesElsewhere.size(), 16u);
  EXPECT_FALSE(watch.working());
}

// A getter that changes the registry in the middle of a pass: the pass goes on over what is registered then.
TEST_F(Watches, AGetterThatChangesTheWatchShapesThePassInProgress) {
  struct TScene {
    TNamed Before, Newcomer;
    TMeddler Meddler;
    std::unique_ptr<TNamed> After = std::make_unique<TNamed>();
    TWatch Watch;
  };
  struct TCase {
    const char* Name;
    std::function<void(TScene&)> Act;
    std::vector<std::string> Objects;  // by label, in registration order
    std::vector<std::string> Values;   // the combined list, name=value
  };
  const std::vector<TCase> cases = {
      {"reads only",
       [](TScene&) {},
       {"before", "meddler", "after"},
       {"before.Count=1", "TMeddler.Meddle=0", "after.Count=2"}},
      {"adds an object, which the pass samples too",
       [](TScene& s) { s.Watch.AddObject(&s.Newcomer); },
       {"before", "meddler", "after", "newcomer"},
       {"before.Count=1", "TMeddler.Meddle=0", "after.Count=2", "newcomer.Count=4"}},
      {"removes a later object",
       [](TScene& s) { EXPECT_TRUE(s.Watch.RemoveObject(s.After.get())); },
       {"before", "meddler"},
       {"before.Count=1", "TMeddler.Meddle=0"}},
      {"removes an earlier object, whose values stay",
       [](TScene& s) { EXPECT_TRUE(s.Watch.RemoveObject(&s.Before)); },
       {"meddler", "after"},
       {"before.Count=1", "TMeddler.Meddle=0", "after.Count=2"}},
      {"removes its own object",
       [](TScene& s) {
         EXPECT_TRUE(s.Watch.RemoveObject(&s.Meddler));
         EXPECT_FALSE(s.Watch.RemoveObject(&s.Meddler)) << "already removed";
       },
       {"before", "after"},
       {"before.Count=1", "after.Count=2"}},
      {"clears the watch", [](TScene& s) { s.Watch.clear(false); }, {}, {}},
      {"clears and disables the watch", [](TScene& s) { s.Watch.clear(true); }, {}, {}},
      {"destroys a later object",
       [](TScene& s) { s.After.reset(); },
       {"before", "meddler"},
       {"before.Count=1", "TMeddler.Meddle=0"}},
      {"sets a later object's value",
       [](TScene& s) { EXPECT_TRUE(s.Watch.SetVal(s.After.get(), "Count", TValue::From(9))); },
       {"before", "meddler", "after"},
       {"before.Count=1", "TMeddler.Meddle=0", "after.Count=9"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene scene;
    scene.Before.FName = "before";
    scene.Before.Count = 1;
    scene.After->FName = "after";
    scene.After->Count = 2;
    scene.Newcomer.FName = "newcomer";
    scene.Newcomer.Count = 4;
    scene.Watch.AddObject(&scene.Before);
    scene.Watch.AddObject(&scene.Meddler);
    scene.Watch.AddObject(scene.After.get());
    bool acted = false;
    scene.Meddler.OnRead = [&] {
      if (!std::exchange(acted, true)) c.Act(scene);
      return 0;
    };
    const std::map<const TObject*, std::string> labels = {{&scene.Before, "before"},
                                                          {&scene.Meddler, "meddler"},
                                                          {scene.After.get(), "after"},
                                                          {&scene.Newcomer, "newcomer"}};
    const TObject* after = scene.After.get();
    RunOnePass(scene.Watch);
    EXPECT_TRUE(acted);
    std::vector<std::string> objects;
    for (const TObject* o : scene.Watch.objects()) objects.push_back(labels.at(o));
    EXPECT_EQ(objects, c.Objects);
    std::vector<std::string> values;
    for (const TWatchValue& v : scene.Watch.allvalues()) {
      values.push_back(v.Name + "=" + v.Value);
      if (v.Object == after) {
        EXPECT_TRUE(scene.After) << v.Name << " points at the destroyed object";
      }
    }
    EXPECT_EQ(values, c.Values);
    EXPECT_FALSE(scene.Watch.working());
  }
}

// Getters that do what a pass least expects: one of the name destroys its own object (the pass samples it no further
// and reads nothing of it), one throws something that is no exception class (logged, its object removed, the pass
// ends), and one asks for an object's name (the pass's own numbering goes on as if it had not asked). Before,
// the sanitizer build saw a read of the destroyed object, the thread ended with working() stuck, and the object after
// the one asked about was numbered as the third of its class.
TEST_F(Watches, AGetterThatDestroysItsObjectThrowsAnythingOrAsksForANameLeavesThePassWhole) {
  TWatch watch;
  auto* doomed = new TSelfNamed();
  doomed->OnName = [&doomed] {
    TSelfNamed* const self = std::exchange(doomed, nullptr);
    delete self;  // frees this closure too: nothing of it is read afterwards
  };
  TOddlyFaulty odd;
  TWatched first, second;
  TMeddler asking;
  std::string asked;
  asking.OnRead = [&] {
    if (asked.empty()) asked = watch.GetObjName(&first);
    return 0;
  };
  for (TObject* o : std::initializer_list<TObject*>{doomed, &odd, &first, &asking, &second}) watch.AddObject(o);
  RunOnePass(watch);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_FALSE(watch.working());
  EXPECT_EQ(watch.FatalException(), "");
  EXPECT_EQ(watch.objects(), (std::vector<const TObject*>{&first, &asking, &second}));
  EXPECT_EQ(asked.rfind("TWatched", 0), 0u) << asked;
  std::vector<std::string> names;
  for (const TWatchValue& v : watch.allvalues())
    if (v.Name.ends_with(".Small")) names.push_back(v.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"TWatched.Small", "TWatched1.Small"}));
}

// A getter that takes its own object, or one the pass sampled before it, out of the watch and adds it back: the pass
// samples each object once, and the object added back takes its turn in the next pass. Before, the pass sampled the
// object added back again, and a getter that added its own object back ran without end, the pass holding the
// registry all along; here the getter stops meddling after kMeddles reads, so that such a pass ends and the count
// shows it.
TEST_F(Watches, AnObjectAddedBackDuringAPassIsSampledOnceThenAndAgainInTheNextPass) {
  constexpr int kMeddles = 100;
  struct TScene {
    TCounted Counted;
    TMeddler Meddler;
    TWatch Watch;
  };
  using TReads = std::pair<int, int>;  // the counted object's reads and the meddler's, in one pass
  struct TCase {
    const char* Name;
    std::function<void(TScene&)> Act;
    std::vector<TReads> Passes;  // the reads of the first two passes
    std::vector<std::string> Objects;
  };
  const std::vector<TCase> cases = {
      {"clears the watch and adds its own object back",
       [](TScene& s) {
         s.Watch.clear(false);
         s.Watch.AddObject(&s.Meddler);
       },
       {{1, 1}, {0, 1}},
       {"meddler"}},
      {"removes its own object and adds it back",
       [](TScene& s) {
         EXPECT_TRUE(s.Watch.RemoveObject(&s.Meddler));
         s.Watch.AddObject(&s.Meddler);
       },
       {{1, 1}, {1, 1}},
       {"counted", "meddler"}},
      {"clears the watch and adds back the object sampled before it",
       [](TScene& s) {
         s.Watch.clear(false);
         s.Watch.AddObject(&s.Counted);
       },
       {{1, 1}, {1, 0}},
       {"counted"}},
      {"removes the object sampled before it and adds it back",
       [](TScene& s) {
         EXPECT_TRUE(s.Watch.RemoveObject(&s.Counted));
         s.Watch.AddObject(&s.Counted);
       },
       {{1, 1}, {1, 1}},
       {"meddler", "counted"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene scene;
    scene.Watch.AddObject(&scene.Counted);
    scene.Watch.AddObject(&scene.Meddler);
    std::atomic<int> meddlerReads{0};
    scene.Meddler.OnRead = [&] {
      if (++meddlerReads <= kMeddles) c.Act(scene);
      return 0;
    };
    // The watch thread waits for each update, so the reads counted there are those of the pass just ended.
    std::vector<TReads> passes;
    TReads before{0, 0};
    scene.Watch.setonUpdate(TNotifyEvent::FromCallable([&](TObject*) {
      const TReads now{scene.Counted.Reads.load(), meddlerReads.load()};
      passes.emplace_back(now.first - before.first, now.second - before.second);
      before = now;
      if (passes.size() == c.Passes.size()) scene.Watch.setenabled(false);
    }));
    scene.Watch.setinverval(0);
    scene.Watch.setenabled(true);
    ASSERT_TRUE(PumpUntil([&] { return passes.size() == c.Passes.size(); }, std::chrono::minutes(2)))
        << "the passes did not end: the getter ran " << meddlerReads.load() << " times";
    scene.Watch.WaitFor();
    EXPECT_EQ(passes, c.Passes);
    const std::map<const TObject*, std::string> labels = {{&scene.Counted, "counted"}, {&scene.Meddler, "meddler"}};
    std::vector<std::string> objects;
    for (const TObject* o : scene.Watch.objects()) objects.push_back(labels.at(o));
    EXPECT_EQ(objects, c.Objects);
    EXPECT_FALSE(scene.Watch.working());
  }
}

TEST_F(Watches, AThrowingOnUpdateIsLoggedAndTheWatchSamplesOn) {
  TWatched object;
  TWatch watch;
  watch.AddObject(&object);
  int calls = 0;
  watch.setonUpdate(TNotifyEvent::FromCallable([&](TObject*) {
    if (++calls == 1) throw EConvertError("update failed");
  }));
  watch.setinverval(0);
  watch.setenabled(true);
  ASSERT_TRUE(PumpUntil([&] { return calls >= 3; })) << "the updates stopped at the throw: " << watch.FatalException();
  EXPECT_FALSE(watch.Finished());
  watch.setenabled(false);
  watch.WaitFor();
  EXPECT_EQ(watch.FatalException(), "");
  EXPECT_FALSE(watch.working());
  WaitForText("twatch.onupdate exception = update failed");
}

// A log hook that throws on the watch's own lines: each line still reaches the broker, the hook's exception is
// logged once (and no more when that line throws too), and the watch samples on.
TEST_F(Watches, ALogHookThatThrowsOnTheWatchsLinesIsLoggedAndTheWatchSamplesOn) {
  struct TCase {
    const char* Name;
    bool EveryLine;  // else only on the pass's error line
    std::vector<std::string> Texts;
  };
  const std::vector<TCase> cases = {
      {"on the pass's error line",
       false,
       {"Watches created", "Watches = True", "twatche.execute = boom", "twatch.log exception = hook failed",
        "Removals = 1", "Done Removals", "Watches = False"}},
      {"on every line of the watch thread",
       true,
       {"Watches created", "Watches = True", "twatche.execute = boom", "twatch.log exception = hook failed",
        "Removals = 1", "twatch.log exception = hook failed", "Done Removals", "twatch.log exception = hook failed",
        "Watches = False"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBroker->Clear();
    TFaulty faulty;
    TCounted counted;
    TWatch watch;
    std::atomic<int> hooked{0};
    struct THookReset {
      ~THookReset() { CloudLog::SetOnSend({}); }
    } hookReset;
    CloudLog::SetOnSend(tlogsendevent::FromCallable(
        [&](const std::string& msg, std::uint8_t, const std::string&, std::int32_t, const TBytes&) {
          if (std::this_thread::get_id() != watch.ThreadID()) return;
          ++hooked;
          if (c.EveryLine || msg == "twatche.execute = boom") throw EConvertError("hook failed");
        }));
    watch.AddObject(&faulty);
    watch.AddObject(&counted);
    watch.setinverval(0);
    watch.setenabled(true);
    ASSERT_TRUE(PumpUntil([&] { return counted.Reads.load() >= 3; }))
        << "sampling stopped at the throw: " << watch.FatalException();
    watch.setenabled(false);
    watch.WaitFor();
    EXPECT_EQ(watch.FatalException(), "");
    EXPECT_FALSE(watch.working());
    EXPECT_EQ(hooked.load(), c.EveryLine ? 6 : 4);
    EXPECT_EQ(TextsUpToMarker(), c.Texts);
  }
}
