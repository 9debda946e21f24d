/*
 * Tests the logger registry and tLogTest against the broker that the TBrokerTest fixture provides.
 * The checks cover which logger a lookup returns, when a configuration entry or the CloudLog level
 * filter lets a record out, how far each call moves the logger's, the process's and the watch's
 * counters, and what arrives: text, level, data format and compressed object dumps. LoggerTest
 * connects to the broker in SetUp, so its tests read arrivals through TextsUpToMarker, Received
 * and WaitForText. Several tests free a logger from its own handler, or while other threads log,
 * and check that the call returns, records arrive and counts stay exact. Tests that need a clock
 * change or an unused watch thread run in a child process.
 */
#include "logging/LogTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include "../common/TestSupport.h"
#include "BrokerFixture.h"
#include "logging/BrokerMessages.h"
#include "peers/broker/RecordCodec.h"
#include "rtl/core/Classes.h"
#include "rtl/core/Dialogs.h"
#include "rtl/core/Messaging.h"
#include "rtl/core/Threads.h"
#include "rtl/core/ZLib.h"

using namespace logging;
using namespace rtl;

namespace logtest {

// Publishes Title and, through Describe, Hidden as the private field FHidden, so a published-only
// dump shows just Title while a full dump also shows FHidden.
class TSubject : public TPersistent {
  RTL_CLASS(TSubject, TPersistent, "x.LogTest")

 public:
  std::string Title = "t";
  int Hidden = 4;
  static void Describe(TClassBuilder<TSubject>& b) {
    b.published("Title", &TSubject::Title).field("FHidden", &TSubject::Hidden, TMemberVisibility::mvPrivate);
  }
};

// Looked up by its own class name, so it gets a logger apart from TSubject's even though it
// derives from it.
class TDerivedSubject : public TSubject {
  RTL_CLASS(TDerivedSubject, TSubject, "x.LogTest")
};

// Differs from TSubject only in letter case, which lets the registry test show that lookup is
// case-sensitive while isMine is not.
class Tsubject : public TPersistent {
  RTL_CLASS(Tsubject, TPersistent, "x.LogTest")
};

// Used only by the threading test, so no other test moves this class's logger count.
class TThreadedSubject : public TPersistent {
  RTL_CLASS(TThreadedSubject, TPersistent, "x.LogTest")
};

// The three counters that every counted call moves.
struct TCounts {
  std::int64_t Logger;
  std::int32_t Global;
  std::int64_t Watch;
  // Calls createvorn first so the process-wide logger and the watch exist before their counters
  // are read; tests take one snapshot before a call and one after, and subtract.
  static TCounts Of(const tLogTest& logger) {
    createvorn();
    return {logger.msgcount(), VornGlobalMsgCount(), MsgWatch()->count()};
  }
  // Subtracts member by member, so one comparison checks all three counters, e.g. an
  // after-snapshot of {12,40,40} minus {10,38,38} gives {2,2,2}.
  TCounts operator-(const TCounts& o) const { return {Logger - o.Logger, Global - o.Global, Watch - o.Watch}; }
  bool operator==(const TCounts&) const = default;
};

// gtest picks this overload to print a TCounts in failure messages as {logger,global,watch}.
void PrintTo(const TCounts& c, std::ostream* os) { *os << "{" << c.Logger << "," << c.Global << "," << c.Watch << "}"; }

class LoggerTest : public testsupport::TBrokerTest {
 protected:
  // The base SetUp runs first so its broker exists before ConnectToBroker points the process at
  // it.
  void SetUp() override {
    TBrokerTest::SetUp();
    createvorn();
    ConnectToBroker();
  }

  // Looked up by name, since no class here is called TLoggerTestSubject; records from it carry
  // that name as LogClass.
  tLogTest& Logger() { return vornCFG("TLoggerTestSubject"); }
};

}  // namespace logtest

using namespace logtest;

TEST(LogRegistry, OneLoggerPerClassName) {
  TSubject a, b;
  TDerivedSubject derived;
  Tsubject otherCase;
  // Lookup goes by the exact class name: two objects of one class share a logger, a derived class
  // or a case variant gets another, and vornCFG with the same name finds the same one.
  EXPECT_EQ(&vorn(&a), &vorn(&b));
  EXPECT_NE(&vorn(&a), &vorn(&derived));
  EXPECT_EQ(&vorn(&a), &vornCFG("TSubject"));
  EXPECT_NE(&vorn(&a), &vorn(&otherCase)) << "names differing in letter case are different loggers";
  EXPECT_EQ(vorn(&a).OwnerClass(), "TSubject");
  EXPECT_TRUE(vorn(&a).isMine(&b));
  EXPECT_TRUE(vorn(&a).isMine(&otherCase)) << "isMine ignores letter case";
  EXPECT_FALSE(vorn(&a).isMine(&derived));
  // vorn() with no object is the process-wide logger, with an empty OwnerClass and no entry.
  EXPECT_FALSE(vorn().isMine(&a)) << "the process-wide logger has no configuration entry";
  EXPECT_TRUE(vorn(&a).Enabled()) << "a class without an entry in the file is enabled";
  EXPECT_EQ(vorn().OwnerClass(), "");
  EXPECT_EQ(vorn(&a).AppVer(), "");
}

TEST(LogRegistry, TheConfigurationEntryDecidesWhetherALoggerWrites) {
  tLogTest& logger = vornCFG("TSwitchedClass");
  tLogClassCFG* entry = oLog().GetClass("TSwitchedClass");
  ASSERT_EQ(logger.MyCFG(), entry);
  // Enabled reads the configuration entry, so setenabled(true) cannot turn a logger on whose entry
  // is switched off.
  entry->setenable(false);
  logger.setenabled(true);
  EXPECT_FALSE(logger.Enabled()) << "writing Enabled changes nothing while the entry says false";
  const TCounts before = TCounts::Of(logger);
  logger.error("x", xError);
  // Not even the logger's own counter moves, unlike records held back by the level filter, which
  // still count.
  EXPECT_EQ(TCounts::Of(logger) - before, (TCounts{0, 0, 0})) << "a disabled logger neither sends nor counts";
  entry->setenable(true);
  EXPECT_TRUE(logger.Enabled()) << "the switch takes effect at once";
}

TEST_F(LoggerTest, TheFilterDecidesWhatIsSentAndEveryCallCounts) {
  tLogTest& logger = Logger();
  // Each case holds a call, whether it gets through a Warning filter, and how far it moves each of
  // the three counters.
  struct Case {
    const char* name;
    std::function<void()> call;
    bool sentAtWarning;
    int counts;
  };
  // The shorthand info, error and warn calls count 2 on each counter, while Send and vs count 1,
  // so a table row's counts differ by call and not by level.
  const std::vector<Case> cases = {
      {"Send xNormal", [&] { logger.Send("normal", xNormal); }, false, 1},
      {"Send xinfo", [&] { logger.Send("information", xinfo); }, false, 1},
      {"Send xWarn", [&] { logger.Send("warning", xWarn); }, true, 1},
      {"Send xError", [&] { logger.Send("failure", xError); }, true, 1},
      {"info", [&] { logger.info("shorthand info"); }, false, 2},
      {"error", [&] { logger.error("x", 5, xError); }, true, 2},
      {"warn", [&] { logger.warn("careful"); }, true, 2},
      {"vs", [&] { logger.vs("value"); }, false, 1},
  };
  // texts[i] is what cases[i] makes arrive; error("x", 5, ...) arrives as "x = 5".
  const char* texts[] = {"normal", "information", "warning", "failure", "shorthand info", "x = 5", "careful", "value"};
  // Runs the table twice: at Warning only the xWarn and xError rows get through, at Info all eight
  // do, while the counts move the same in both rounds.
  for (TclLogLevel filter : {Warning, Info}) {
    CloudLog::SetLogLevel(filter);
    // Drops the previous round's records so this round's list starts empty.
    FBroker->Clear();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const TCounts before = TCounts::Of(logger);
      cases[i].call();
      const TCounts moved = TCounts::Of(logger) - before;
      EXPECT_EQ(moved, (TCounts{cases[i].counts, cases[i].counts, cases[i].counts}));
      if (filter == Info || cases[i].sentAtWarning) expected.push_back(texts[i]);
    }
    EXPECT_EQ(TextsUpToMarker(), expected);
  }
  // After the Info round the broker holds exactly the eight records in table order, so all[i]
  // matches cases[i]: xNormal arrives as FYI, xinfo as Info, xWarn as Warning and error() as
  // Error.
  const auto all = FBroker->Received();
  EXPECT_EQ(all[0].Record.Level, FYI);
  EXPECT_EQ(all[1].Record.Level, Info);
  EXPECT_EQ(all[2].Record.Level, Warning);
  EXPECT_EQ(all[5].Record.Level, Error);
  EXPECT_EQ(all[0].Record.LogClass, "TLoggerTestSubject");
}

TEST_F(LoggerTest, StringListsObjectDumpsAndTheirFilters) {
  tLogTest& logger = Logger();
  TStringList empty;
  TStringList items;
  items.Add("a");
  items.Add("b c");
  TSubject subject;
  logger.Send("list", &empty);  // held back: the filter is Warning
  const TCounts before = TCounts::Of(logger);
  // The cast picks the TStrings overload with a null list; the call still moves each counter by
  // one.
  logger.Send("nothing", static_cast<const TStrings*>(nullptr));
  EXPECT_EQ(TCounts::Of(logger) - before, (TCounts{1, 1, 1})) << "a missing list still counts";
  logger.vo(nullptr);
  EXPECT_EQ(TCounts::Of(logger) - before, (TCounts{1, 1, 1})) << "vo of nothing does nothing";
  // Lowering the filter to Info lets the list and object records below through.
  CloudLog::SetLogLevel(Info);
  logger.Send("list", &empty);
  logger.Send("items", &items);
  logger.Send("subject", &subject, xNormal);
  logger.vo(&subject);
  // A list's text gets its item count in parentheses, so the empty list arrives as "list (0)".
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"list (0)", "items (2)", "subject", "TSubject"}));
  const auto all = FBroker->Received();
  EXPECT_EQ(all[0].Record.DataFormat, LOG_FORMAT_TSTRINGS);
  EXPECT_TRUE(all[0].Record.Data.empty());
  // Items are joined by commas, and an item holding a space is quoted.
  EXPECT_EQ(all[1].Record.Data, "a,\"b c\"");
  EXPECT_EQ(all[2].Record.DataFormat, LOG_FORMAT_OBJECT);
  // Object data arrives zlib-compressed; this dump holds only published members, so FHidden is
  // left out.
  EXPECT_EQ(ZDecompress(all[2].Record.Data), R"({"@Class":"TSubject","Title":"t"})");
  EXPECT_EQ(all[3].Record.Level, Info);
  EXPECT_EQ(ZDecompress(all[3].Record.Data), R"({"@Class":"TSubject","FHidden":"4","Title":"t"})")
      << "the big dump shows every field";
}

TEST_F(LoggerTest, NameValueLinesColoursAndExceptionReports) {
  tLogTest& logger = Logger();
  CloudLog::SetLogLevel(Info);
  // A Variant value arrives as "name = value", and an array as its items in brackets, here [1,b].
  logger.Send("answer", Variant(42), xNormal);
  logger.Send("array", Variant::VarArrayOf({Variant(1), Variant("b")}), xNormal);
  EXPECT_THROW(logger.Send(Variant::VarArrayOf({Variant(1)}), xNormal), EVariantTypeCastError)
      << "the plain text of an array is an error";
  // The colour word picks the level: "red" arrives at Error and "blue" at Warning, while "RED"
  // matches neither and falls to Info.
  logger.Log("red", 1, "red", nullptr);
  logger.Log("blue", 2, "blue", nullptr);
  logger.Log("RED", 3, "RED", nullptr);
  // With logtoserver off, "off = 4" never reaches the broker, as the expected list shows.
  logger.setlogtoserver(false);
  logger.Log("off", 4, "red", nullptr);
  logger.setlogtoserver(true);
  std::vector<std::string> handled;
  // The handler is set on the process-wide logger yet sees reports made through this logger; a
  // non-null sender is marked with "+".
  vorn().setonEH(tEHEvent::FromCallable(
      [&](TObject* sender, const std::exception& e) { handled.push_back(std::string(e.what()) + (sender ? "+" : "")); }));
  TSubject subject;
  // The report reads "UNHANDLED EXCEPTION " plus what(), with the sender's class name in
  // parentheses when a sender is given.
  logger.EH(nullptr, std::runtime_error("boom"));
  logger.EH(&subject, std::runtime_error("bang"));
  // Clearing the handler matters: it captures the local vector by reference, which is gone once
  // the test returns.
  vorn().setonEH({});
  EXPECT_EQ(TextsUpToMarker(),
            (std::vector<std::string>{"answer = 42", "array = [1,b]", "red = 1", "blue = 2", "RED = 3",
                                      "UNHANDLED EXCEPTION boom", "UNHANDLED EXCEPTION bang(TSubject)"}));
  const auto all = FBroker->Received();
  EXPECT_EQ(all[2].Record.Level, Error);
  EXPECT_EQ(all[3].Record.Level, Warning);
  EXPECT_EQ(all[4].Record.Level, Info) << "colour words compare with letter case";
  EXPECT_EQ(handled, (std::vector<std::string>{"boom", "bang+"})) << "flog's handler sees every report";
}

TEST_F(LoggerTest, TimerLines) {
  tLogTest& logger = Logger();
  CloudLog::SetLogLevel(Info);
  logger.StartTimer("load");
  logger.EndTimer("load");
  // A logger that never started this timer measures from the date-time zero point, so its ms
  // figure runs to more than twelve digits.
  tLogTest fresh(true);
  fresh.EndTimer("never started");
  const auto texts = TextsUpToMarker();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Timer Started [load]");
  // ms, s and m each print with two decimals; only the digits before them vary.
  EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(TIMER ENDED \[load\] ms: \d+\.00 s: \d+\.00 m: \d+\.00)")))
      << texts[1];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(texts[2], m, std::regex(R"(TIMER ENDED \[never started\] ms: (\d+)\.00 .*)")));
  EXPECT_GT(m[1].str().size(), 12u) << "measured from the date-time zero point";
}

TEST_F(LoggerTest, ATimerAcrossAChangeOfTheLocalClockGivesTheTimeThatPassed) {
  // The child starts the timer shortly before its local clock moves an hour ahead and ends it after that; a run in
  // which the timer started only after the change (exit code 3) is made again.
  testsupport::TChildRun run;
  do {
    run = testsupport::RunChild({TIMER_ACROSS_CLOCK_CHANGE, Url()});
  } while (run.ExitedWith(3));
  ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
  // Waits for the child's wall-clock line, since the timer line is read from the same received
  // records.
  const auto wallClockLogged = [](const std::vector<peers::TReceived>& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const peers::TReceived& r) { return r.Record.MessageText.starts_with("wall clock ms: "); });
  };
  ASSERT_TRUE(FBroker->WaitFor(wallClockLogged, kWait)) << "the child's records did not arrive";
  const std::vector<std::string> texts = Texts();
  std::smatch timer;
  const auto ended = std::find_if(texts.begin(), texts.end(), [&](const std::string& text) {
    return std::regex_match(text, timer,
                            std::regex(R"(TIMER ENDED \[across the change\] ms: (\d+)\.00 s: (\d+)\.00 m: (\d+)\.00)"));
  });
  ASSERT_NE(ended, texts.end()) << testing::PrintToString(texts);
  const auto wall = std::find_if(texts.begin(), texts.end(),
                                 [](const std::string& text) { return text.starts_with("wall clock ms: "); });
  // The wall-clock figure follows its fixed prefix, so the digits after it are parsed directly.
  const std::int64_t wallMs = std::stoll(wall->substr(std::string("wall clock ms: ").size()));
  const std::int64_t ms = std::stoll(timer[1]);
  // The timer must report the time that really passed, not the clock jump: e.g. a wall difference
  // of 3602500 allows at most 3500 ms.
  EXPECT_GE(wallMs, 3600000) << "the child's local clock moved an hour ahead while the timer ran";
  EXPECT_LT(ms, 3600000) << *ended;
  EXPECT_LE(ms, wallMs - 3600000 + 1000) << *ended << " against " << *wall;
  // s and m are whole divisions of ms, e.g. ms 3500 gives s 3 and m 0.
  EXPECT_EQ(std::stoll(timer[2]), ms / 1000) << *ended;
  EXPECT_EQ(std::stoll(timer[3]), ms / 60000) << *ended;
}

TEST_F(LoggerTest, TheAfterSendHookSeesEveryRecordAndSurvivesAFailingHandler) {
  tLogTest& logger = Logger();
  CloudLog::SetLogLevel(Info);
  std::vector<std::string> seen;
  // The hook gets the message text and a level name; xNormal passes an empty level name, as
  // "plain|" shows.
  logger.SetOnLogSentSimples(tLogTestSendSimples::FromCallable([&](const std::string& msg, const std::string& level) {
    seen.push_back(msg + "|" + level);
    // The throw makes the logger report "gsent = handler failed" at Error, and that report passes
    // through the hook once more without throwing, giving four entries.
    if (msg == "explode") throw Exception("handler failed");
  }));
  logger.Send("plain", xNormal);
  logger.Send("bad", xError);
  logger.Send("explode", xWarn);
  logger.SetOnLogSentSimples({});
  EXPECT_EQ(seen, (std::vector<std::string>{"plain|", "bad|Error", "explode|Warning", "gsent = handler failed|Error"}))
      << "the failure is reported once, through the hook once more";
  const auto texts = TextsUpToMarker();
  EXPECT_EQ(texts, (std::vector<std::string>{"plain", "bad", "explode", "gsent = handler failed"}));

  // This hook throws on every call, its own failure report included; no expectation follows, as
  // the Send only has to return.
  logger.SetOnLogSentSimples(tLogTestSendSimples::FromCallable(
      [&](const std::string&, const std::string&) { throw Exception("always"); }));
  logger.Send("again", xNormal);
  logger.SetOnLogSentSimples({});
  // The facade's send hook is cleared too, so no handler capturing this test's locals stays
  // installed.
  CloudLog::SetOnSend({});
}

TEST_F(LoggerTest, WhateverTheAfterSendHookThrowsTheLogCallReturnsAndTheFailureIsLogged) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
  };
  // Each kind of throw ends up as a "gsent = " report at Error; a thrown value that is no
  // exception is reported as "unknown exception".
  const Case cases[] = {
      {"library exception", [] { throw EConvertError("not a number"); }, "not a number"},
      {"standard exception", [] { throw std::out_of_range("index 9 past the end"); }, "index 9 past the end"},
      {"value that is no exception", [] { throw 7; }, "unknown exception"},
  };
  tLogTest& logger = Logger();
  CloudLog::SetLogLevel(Info);
  for (const Case& c : cases) {
    // The handler captures c by reference and is cleared before the next round.
    logger.setOnLogSent(tLogTestSend::FromCallable(
        [&](const std::string& msg, const std::string&, const std::string&, std::int32_t, const TBytes&) {
          if (msg == "explode") c.raise();
        }));
    EXPECT_NO_THROW(logger.Send("explode", xWarn)) << c.name;
    logger.setOnLogSent({});
    // WaitForText blocks until the failure report has arrived, so the comparison below sees both
    // records.
    EXPECT_EQ(WaitForText("gsent = " + c.message).Record.Level, Error) << c.name;
    EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"explode", "gsent = " + c.message})) << c.name;
    // Clearing keeps one case's records out of the next case's list.
    FBroker->Clear();
  }
  CloudLog::SetOnSend({});
}

// A one-shot logger frees itself from its own after-send handler once its record went out: the record arrives, the
// process and the watch count the call as they count any, and the call touches the freed logger no more.
TEST_F(LoggerTest, ALoggerFreedByItsOwnAfterSendHandlerDeliversItsRecordAndIsNotTouchedAgain) {
  struct TCase {
    const char* Name;
    std::function<void(tLogTest&)> Call;
    bool Throws;                     // the handler throws once it has freed the logger
    std::vector<std::string> Texts;  // what arrives
    std::int32_t Counted;            // how far the process's and the watch's counts move
  };
  TSubject subject;
  // Counted follows the earlier table: Send counts 1, error, warn and info count 2, and the
  // coloured Log line counts 0; the throwing case adds 2 for its Error failure report to the 1 of
  // its Send.
  const std::vector<TCase> cases = {
      {"Send", [](tLogTest& l) { l.Send(Variant("one shot"), xError); }, false, {"one shot"}, 1},
      {"Send name = value", [](tLogTest& l) { l.Send("n", Variant(1), xWarn); }, false, {"n = 1"}, 1},
      {"an object", [&](tLogTest& l) { l.Send(Variant("dump"), &subject, xError); }, false, {"dump"}, 1},
      {"error", [](tLogTest& l) { l.error(Variant("failed")); }, false, {"failed"}, 2},
      {"warn name = value", [](tLogTest& l) { l.warn("w", Variant(2)); }, false, {"w = 2"}, 2},
      {"warn about an object", [&](tLogTest& l) { l.warn(Variant("about"), &subject); }, false, {"about"}, 2},
      {"info", [](tLogTest& l) { l.info(Variant("note")); }, false, {"note"}, 2},
      {"a coloured line", [](tLogTest& l) { l.Log("line", Variant(3), "red", nullptr); }, false, {"line = 3"}, 0},
      {"a handler that throws once it has freed the logger",
       [](tLogTest& l) { l.Send(Variant("then throws"), xError); },
       true,
       {"then throws", "gsent = gone"},
       1 + 2},
  };
  CloudLog::SetLogLevel(Info);
  for (const TCase& c : cases) {
    // Made with new and not owned by any smart pointer, because the handler deletes it and nothing
    // else may free it again.
    tLogTest* logger = new tLogTest(true);
    int freed = 0;
    logger->setOnLogSent(tLogTestSend::FromCallable(
        [&](const std::string&, const std::string&, const std::string&, std::int32_t, const TBytes&) {
          delete logger;
          ++freed;
          if (c.Throws) throw Exception("gone");
        }));
    // Counts are read through vorn(), since the logger itself is gone after the call; its own
    // counter is not compared.
    const TCounts before = TCounts::Of(vorn());
    c.Call(*logger);
    const TCounts moved = TCounts::Of(vorn()) - before;
    // The handler ran exactly once, so the logger was deleted exactly once.
    EXPECT_EQ(freed, 1) << c.Name;
    EXPECT_EQ(moved.Global, c.Counted) << c.Name;
    EXPECT_EQ(moved.Watch, c.Counted) << c.Name;
    EXPECT_EQ(TextsUpToMarker(), c.Texts) << c.Name;
    FBroker->Clear();
  }
  CloudLog::SetOnSend({});
}

TEST_F(LoggerTest, InitAnnouncesTheProcessAndLowersTheFilter) {
  tLogTest logger(false);
  // Init takes host, service and port; afterwards LogURI matches the broker's Url, the filter
  // drops to Info, and a "connected" record arrives under the given service.
  logger.Init("127.0.0.1", "initsvc", FBroker->Port());
  EXPECT_EQ(logger.LogURI, Url());
  EXPECT_EQ(logger.service, "initsvc");
  EXPECT_EQ(CloudLog::LogLevel(), Info);
  EXPECT_TRUE(logger.Enabled());
  EXPECT_TRUE(logger.Connected());
  EXPECT_EQ(logger.State(), TZMQState::Connected);
  EXPECT_GT(MsgWatch()->connected(), 0);
  const peers::TReceived announced = WaitForText("connected");
  EXPECT_EQ(announced.Service, "initsvc");
  // After disConnect the logger reads as disabled and disconnected, and its state as Idle.
  logger.disConnect();
  EXPECT_FALSE(logger.Enabled());
  EXPECT_FALSE(logger.Connected());
  EXPECT_EQ(logger.State(), TZMQState::Idle) << "no transport reads as idle";
}

TEST(LoggerState, WatchListAppLogAndClientLookup) {
  tLogTest logger(true);
  logger.W("k", 1);
  logger.W("K", 2);
  logger.W("flag", true);
  logger.W("ratio", 0.5);
  logger.W("text", "v");
  // The list is expected to hold one "name=value" line per name regardless of case, the later
  // value replacing the earlier in place, with booleans as True and doubles as 0.5.
  EXPECT_EQ(logger.WatchList(), (std::vector<std::string>{"K=2", "flag=True", "ratio=0.5", "text=v"}));

  std::vector<std::string> words;
  // Set on the process-wide logger, this hook still sees this logger's AppLog calls; xNormal adds
  // no level word, the other levels add Warning, Error or Info.
  vorn().SetOnAppLog(
      tAppLogEvent::FromCallable([&](const Variant& v, const std::string& level) { words.push_back(VarToStr(v) + level); }));
  logger.AppLog("a", xNormal);
  logger.AppLog("b", xWarn);
  logger.AppLog("c", xError);
  logger.AppLog("d", xinfo);
  vorn().SetOnAppLog({});
  EXPECT_EQ(words, (std::vector<std::string>{"a", "bWarning", "cError", "dInfo"}));

  std::string shown;
  // RunClient finds no client here and shows its message through this handler, which is cleared
  // again because it captures a local.
  SetShowMessageHandler([&](const std::string& text) { shown = text; });
  logger.RunClient();
  SetShowMessageHandler({});
  EXPECT_EQ(shown, "Cannot find client");
}

TEST(LogRegistry, ThreadsLookingUpAndCountingAtOnceShareOneLoggerAndLoseNoCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  CloudLog::SetLogLevel(Warning);  // the calls below are counted, not sent
  createvorn();
  const std::int32_t globalBefore = VornGlobalMsgCount();
  const std::int64_t watchBefore = MsgWatch()->count();
  std::vector<tLogTest*> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread makes its own subject on its stack and looks up and logs through its logger
    // concurrently with the others.
    threads.emplace_back([&found, t] {
      const TThreadedSubject subject;
      found[t] = &vorn(&subject);
      for (int i = 0; i < kEach; ++i) found[t]->Send("counted", xinfo);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every thread got the same logger, registered under the subject's class name.
  for (tLogTest* logger : found) EXPECT_EQ(logger, found[0]);
  EXPECT_EQ(found[0], &vornCFG("TThreadedSubject"));
  // The logger stays registered for the life of the process, with its count: each round of this test adds its calls.
  static std::int64_t counted = 0;
  // The static total lets the test run repeatedly in one process: e.g. a second round expects
  // 80000 from msgcount.
  counted += kThreads * kEach;
  EXPECT_EQ(found[0]->msgcount(), counted);
  // The process and watch counts moved by exactly 8 × 5000, so no concurrent increment was lost.
  EXPECT_EQ(VornGlobalMsgCount() - globalBefore, kThreads * kEach);
  EXPECT_EQ(MsgWatch()->count() - watchBefore, kThreads * kEach);
}

// Loggers made and freed on one thread while others log: each logger's after-send hook takes over the facade's
// hook, so the other threads call into the logger until it is freed, and maybe while it is being freed.
class LoggerThreads : public LoggerTest {
 protected:
  static constexpr int kProducers = 4;
  // Producer threads logging numbered records "p<thread> <n>" at Error through the test's logger.
  std::unique_ptr<testsupport::TPacedLogging> StartProducers() {
    CloudLog::SetLogLevel(Info);
    tLogTest& logger = Logger();
    // The lambda holds a reference to the registry's logger, which outlives the producers.
    return std::make_unique<testsupport::TPacedLogging>(
        kProducers, "p", [&logger](int, const std::string& text) { logger.Send(Variant(text), xError); });
  }
};

TEST_F(LoggerThreads, ALoggerWithAnAfterSendHookIsFreedWhileOtherThreadsLogAndEveryRecordArrives) {
  constexpr int kLoggers = 40;
  const auto producers = StartProducers();
  std::atomic<int> calls{0};
  std::atomic<int> malformed{0};
  for (int k = 0; k < kLoggers; ++k) {
    // Each hooked logger replaces the previous one's hook, so producers switch from one hook to
    // the next forty times.
    auto hooked = New<tLogTest>(true);
    hooked->setOnLogSent(tLogTestSend::FromCallable(
        [&](const std::string& msg, const std::string& level, const std::string&, std::int32_t, const TBytes&) {
          // Any record reaching the hook that is not a producer's Error record counts as
          // malformed.
          if (msg.empty() || msg[0] != 'p' || level != "Error") malformed.fetch_add(1);
          calls.fetch_add(1);
        }));
    // Freed once the other threads have called its hook, while they go on calling it.
    const int before = calls.load();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (calls.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GT(calls.load(), before) << "logger " << k;
    // Freed while producers go on logging, which may call into the hook during the free.
    hooked.reset();
  }
  // Stopping the producers first fixes how many records each one sent before arrivals are counted.
  producers->Stop();
  EXPECT_EQ(malformed.load(), 0);
  const std::vector<std::string> texts = TextsUpToMarker();
  // Each producer's records all arrived despite the hook changes.
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(producers->Arrived(texts, p), producers->Sent(p)) << "producer " << p;
}

TEST_F(LoggerThreads, ALoggerAnnouncedToANewClientIsFreedWhileAnotherThreadMakesTheClient) {
  constexpr int kRounds = 30;
  const auto producers = StartProducers();
  for (int k = 0; k < kRounds; ++k) {
    // The newest logger takes the creation hook; the next record makes a client, on a producer's thread, and
    // announces it to the logger while the logger is being freed.
    auto announced = New<tLogTest>(true);
    // Dropping the client makes the next producer record create a new one on that producer's
    // thread.
    CloudLog::Disconnect();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!CloudLog::ClientState() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(CloudLog::ClientState().has_value()) << "round " << k;
    announced.reset();
  }
  producers->Stop();
  // Delivery goes on through the client made last.
  EXPECT_FALSE(TextsUpToMarker().empty());
}

TEST(LoggerReflection, EveryPublishedPropertyIsDescribedInDeclarationOrderAndDumped) {
  // Expected in declaration order, which PublishedProperties is checked to keep.
  const std::vector<std::string> expected = {
      "EnableWatches", "server",           "service",   "watches",   "Enabled", "logtoserver", "loglocal",
      "logtodebug",    "LogURI",           "onWatches", "cpu",       "Dev",     "isDev",       "OnENabledChange",
      "OwnerClass",    "msgcount",         "MyCFG",     "IPs",       "InfoStr", "EnableST",    "EnableFullSTSend",
      "onLogSent",     "onLogSentSimples", "Clientid",  "Connected", "State",   "AppVer",      "onEH",
      "onAppLog"};
  tLogTest logger(false);
  std::vector<std::string> names;
  for (PPropInfo prop : logger.ClassType()->PublishedProperties()) names.push_back(prop->Name);
  EXPECT_EQ(names, expected);
  // Dumped at published visibility with a nesting limit of 2; each name must appear as a JSON key.
  const std::string dump = CloudLog::ObjectToJson(&logger, TMemberVisibility::mvPublished, 2);
  for (const std::string& name : expected) EXPECT_NE(dump.find("\"" + name + "\":"), std::string::npos) << name;
  // An unconnected logger shows State as "Idle", and IPs, holding nothing, as "(empty)".
  EXPECT_NE(dump.find(R"("State":"Idle")"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"x("IPs":"(empty)")x"), std::string::npos) << dump;
}

TEST_F(LoggerTest, ALiteralZeroIsSentAsAValueNotTakenForAMissingObject) {
  tLogTest& logger = Logger();
  const TCounts before = TCounts::Of(logger);
  // A literal 0 must pick the value overload, not a null object pointer; Send counts 1 and error
  // and warn 2 each, giving 5 on every counter.
  logger.Send("n", 0, xError);
  logger.error("e", 0);
  logger.warn("w", 0);
  EXPECT_EQ(TCounts::Of(logger) - before, (TCounts{5, 5, 5}));
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"n = 0", "e = 0", "w = 0"}));
}

TEST_F(LoggerTest, InitWithAnEmptyServiceLogsToTheDefaultService) {
  tLogTest logger(false);
  logger.Init("127.0.0.1", "", FBroker->Port());
  // An empty service sends records under "Default", while the logger's service field stays empty.
  EXPECT_EQ(WaitForText("connected").Service, "Default");
  EXPECT_NO_THROW(logger.error("later", 1));
  EXPECT_EQ(WaitForText("later = 1").Service, "Default");
  EXPECT_EQ(logger.service, "");
  logger.disConnect();
}

TEST(LiveWatches, SwitchingWatchesOnTwiceSubscribesOnce) {
  TMessageManager& manager = TMessageManager::DefaultManager();
  const TClass liveWatches = TclLiveWatchesMessage::StaticClass();
  // Counted before the logger exists, so only this logger's subscription is measured.
  const int before = manager.SubscriptionCount(liveWatches);
  {
    tLogTest logger(true);
    logger.SetEnableWatches(true);
    logger.SetEnableWatches(true);
    EXPECT_TRUE(logger.EnableWatches());
    // The second enable adds no second subscription.
    EXPECT_EQ(manager.SubscriptionCount(liveWatches), before + 1);
    logger.SetEnableWatches(false);
    EXPECT_EQ(manager.SubscriptionCount(liveWatches), before);
    logger.SetEnableWatches(true);
  }
  // The logger is destroyed with watches on, and its subscription goes with it.
  EXPECT_EQ(manager.SubscriptionCount(liveWatches), before) << "a logger that goes away takes its subscription along";
}

TEST_F(LoggerTest, LiveWatchesCarryTheWatchThreadsValuesOnceItHasStarted) {
  TWatch& watch = CreateWatchThread();  // made by the fixture's createvorn, as at start-up
  // The test needs a watch thread that has never run, so otherwise it reruns itself in a process
  // of its own.
  if (watch.Started() || watch.kill())
    return testsupport::RunInAProcessOfItsOwn("the process-wide watch thread already ran in this process");
  tLogTest logger(true);
  logger.SetEnableWatches(true);
  // Before the watch thread starts, collecting live watches gives nothing even with watches
  // enabled.
  EXPECT_TRUE(CollectLiveWatches({}).empty()) << "a watch thread never started contributes nothing";

  // A long interval gives one pass, after which the values stand still, so they can be compared.
  watch.setinverval(600000);
  watch.setenabled(true);
  while (watch.LastUpdate() == 0) CheckSynchronize(5);
  logger.W("k", 1);
  std::vector<std::string> handed;
  logger.SetOnWatches(tWatchEvent::FromCallable([&](TStrings*& wl) {
    handed = wl->ToStringArray();
    wl->Add("seen=1");
  }));
  const std::vector<TclLiveWatch> watches = CollectLiveWatches({});
  std::vector<TclLiveWatch> expected;
  // Expected entries are the watch thread's values, left-aligned; in this process there are four,
  // from TMsgWatch.connected to TMsgWatch.count.
  for (const TWatchValue& v : watch.allvalues()) expected.push_back({v.Name, v.Value, TclWatchAlign::Left});
  EXPECT_EQ(watches, expected);
  ASSERT_EQ(watches.size(), 4u);
  EXPECT_EQ(watches[0].Name, "TMsgWatch.connected");
  EXPECT_EQ(watches[3].Name, "TMsgWatch.count");
  EXPECT_EQ(handed, std::vector<std::string>{"k=1"}) << "onWatches gets the logger's own list";
  EXPECT_EQ(logger.WatchList(), (std::vector<std::string>{"k=1", "seen=1"})) << "and what it leaves there stays";

  // Disabling the logger removes its contribution altogether.
  logger.setenabled(false);
  EXPECT_TRUE(CollectLiveWatches({}).empty()) << "a disabled logger contributes nothing";
  StopWatchThread();
}

// A logger may free itself from its own watch handler while it answers the broker's live-watch request: the request
// is answered as if the logger had been freed just after it, and nothing touches the logger once its handler returns.
TEST_F(LoggerTest, ALoggerFreedByItsOwnWatchHandlerIsNotTouchedAgainAndTheRequestIsAnswered) {
  TWatch& watch = CreateWatchThread();  // made by the fixture's createvorn, as at start-up
  if (watch.Started() || watch.kill())
    return testsupport::RunInAProcessOfItsOwn("the process-wide watch thread already ran in this process");
  watch.setinverval(600000);  // one pass, then the values stand still
  watch.setenabled(true);
  while (watch.LastUpdate() == 0) CheckSynchronize(5);
  TMessageManager& manager = TMessageManager::DefaultManager();
  // Counted before the logger subscribes, so the count afterwards shows whether its subscription
  // left with it.
  const int subscribed = manager.SubscriptionCount(TclLiveWatchesMessage::StaticClass());

  // Made with new and owned by nothing else, because its own watch handler deletes it.
  tLogTest* logger = new tLogTest(true);
  logger->SetEnableWatches(true);
  logger->W("k", 1);
  int freed = 0;
  logger->SetOnWatches(tWatchEvent::FromCallable([&](TStrings*& wl) {
    wl->Add("seen=1");
    delete logger;
    ++freed;
  }));
  CloudLog::SetLogLevel(Info);
  // The broker asks the newest connection, this process, for its live watches.
  FBroker->SendCommand(FBroker->Identities().back(), "svc", LOG_FORMAT_LIVE_WATCHES, "");
  const auto replied = [](const std::vector<peers::TReceived>& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const peers::TReceived& r) { return r.Record.DataFormat == LOG_FORMAT_LIVE_WATCHES; });
  };
  // Polls the broker without waiting on each check until a live-watches reply has arrived.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return FBroker->WaitFor(replied, std::chrono::milliseconds(0)); }));
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(manager.SubscriptionCount(TclLiveWatchesMessage::StaticClass()), subscribed)
      << "the freed logger's subscription went with it";

  std::vector<peers::TLiveWatch> expected;
  for (const TWatchValue& v : watch.allvalues()) expected.push_back({v.Name, v.Value, 0});
  for (const peers::TReceived& r : FBroker->Received()) {
    if (r.Record.DataFormat != LOG_FORMAT_LIVE_WATCHES) continue;
    std::vector<peers::TLiveWatch> answered;
    std::string error;
    ASSERT_TRUE(peers::DecodeLiveWatches(r.Record.Data, answered, &error)) << error;
    // The reply holds exactly the watch thread's values, none of the freed logger's own lines.
    EXPECT_EQ(answered, expected) << "the watch thread's values, which the logger adds after its handler";
  }
  StopWatchThread();
}
