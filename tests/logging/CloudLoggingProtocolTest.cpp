// The broker's commands, sent by a real broker on an ephemeral port and answered by the client, byte for byte.
#include "logging/CloudLoggingProtocol.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../common/TestSupport.h"
#include "BrokerFixture.h"
#include "logging/BrokerMessages.h"
#include "logging/LogTest.h"
#include "logging/Watches.h"
#include "peers/broker/RecordCodec.h"
#include "rtl/core/Classes.h"
#include "rtl/core/Messaging.h"
#include "rtl/core/Threads.h"
#include "rtl/core/ZLib.h"
#include "rtl/os/OSInfo.h"

using namespace logging;
using namespace rtl;
using testsupport::Bytes;

namespace brokercommandstest {

// An object whose marked properties the watch thread samples, registered so that its class has a handle the
// memory-usage command accepts.
class TProbe : public TPersistent {
  RTL_CLASS(TProbe, TPersistent, "x.BrokerCommandsTest")

 public:
  std::string Name = "probe";
  int Level = 42;
  std::string Label = "ready";

  static void Describe(TClassBuilder<TProbe>& b) {
    b.published("Name", &TProbe::Name)
        .published("Level", &TProbe::Level)
        .attr<TW>()
        .published("Label", &TProbe::Label)
        .attr<TW>();
  }
};

// An object whose text-command handler holds the client's thread until clearing its hooks has begun, and a moment
// longer, so that a clearing that did not wait for it would return first.
class TSlowCommandHandler : public TObject {
  RTL_CLASS(TSlowCommandHandler, TObject, "x.BrokerCommandsTest")

 public:
  std::atomic<bool> Entered{false};
  std::atomic<bool> Clearing{false};
  std::atomic<bool> Left{false};

  void Handle(TObject*, const std::string&, std::string&) {
    Entered = true;
    testsupport::Eventually([&] { return Clearing.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Left = true;
  }
};

// A class that exists in the process but was never registered.
class TUnregistered : public TObject {
  RTL_CLASS(TUnregistered, TObject, "x.BrokerCommandsTest")
};

std::string Varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

std::string ZigZag64(std::int64_t value) {
  return Varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

std::string Delimited(int tag, const std::string& bytes) {
  return Varint(static_cast<std::uint64_t>(tag) << 3 | 2) + Varint(bytes.size()) + bytes;
}

// A live-watches reply as the wire carries it: one embedded record per watch.
std::string LiveWatchesBytes(const std::vector<peers::TLiveWatch>& watches) {
  std::string out;
  for (const peers::TLiveWatch& w : watches)
    out += Delimited(1, Delimited(1, w.Name) + Delimited(2, w.Value) + Bytes({0x18}) + Varint(w.Align));
  return out;
}

// The records that answer a command: an empty text and a data format from -6 to -2.
bool IsReply(const peers::TReceived& r) {
  return r.Decoded && r.Record.MessageText.empty() && r.Record.DataFormat <= -2 && r.Record.DataFormat >= -6;
}

// The broker's commands against a client whose text commands the fixture's logger answers; the filter is at Info.
class BrokerCommands : public testsupport::TBrokerTest {
 protected:
  void SetUp() override {
    TBrokerTest::SetUp();
    RegisterClass<TProbe>();
    SetLoggerInfoStr("");
    FLogger = std::make_unique<tLogTest>(true);  // made last: it answers the text commands of the next client
    CloudLog::Connect(Url(), "svc");
    FIdentity = WaitForText("connected").Identity;
    CloudLog::SetLogLevel(Info);
    FBroker->Clear();
  }

  void TearDown() override {
    CloudLog::Disconnect();
    FLogger.reset();
    TBrokerTest::TearDown();
  }

  // Waits, pumping the main thread (where the live watches are collected), until pred holds for what arrived.
  bool PumpUntil(const std::function<bool(const std::vector<peers::TReceived>&)>& pred) {
    return testsupport::Eventually([&] {
      CheckSynchronize(1);
      return FBroker->WaitFor(pred, std::chrono::milliseconds(0));
    });
  }

  // Sends a command message and gives the reply to it: the count-th reply so far. An empty record stands for none.
  peers::TReceived Ask(std::vector<std::string> frames) {
    const std::size_t count = Replies().size() + 1;
    FBroker->SendRaw(FIdentity, std::move(frames));
    const bool arrived = PumpUntil([&](const auto& all) {
      return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), IsReply)) >= count;
    });
    EXPECT_TRUE(arrived) << "no reply arrived";
    const auto replies = Replies();
    return arrived ? replies[count - 1] : peers::TReceived{};
  }

  peers::TReceived Ask(std::int32_t command, const std::string& args, const std::string& service = "svc") {
    return Ask({"", "\x05", service, peers::EncodeCommand(command, args)});
  }

  std::vector<peers::TReceived> Replies() const {
    std::vector<peers::TReceived> replies;
    for (const auto& r : FBroker->Received())
      if (IsReply(r)) replies.push_back(r);
    return replies;
  }

  // The texts of the records that are not replies.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& r : FBroker->Received())
      if (!IsReply(r)) lines.push_back(r.Record.MessageText);
    return lines;
  }

  // A reply is a record at level Error with an empty text and class, the command as its data format and its data,
  // which is left out when empty; it carries no message data.
  static void ExpectReply(const peers::TReceived& r, std::int32_t command, const std::string& data,
                          const std::string& service, const std::string& name) {
    EXPECT_TRUE(r.Decoded) << name << ": " << r.Error;
    EXPECT_EQ(r.Service, service) << name;
    EXPECT_EQ(r.Record.MessageText, "") << name;
    EXPECT_EQ(r.Record.Level, Error) << name;
    EXPECT_EQ(r.Record.DataFormat, command) << name;
    EXPECT_EQ(r.Record.Data, data) << name;
    EXPECT_EQ(r.Record.LogClass, "") << name;
    EXPECT_EQ(r.Record.ProcessId, CurrentProcessId()) << name;
    std::vector<int> tags = {1, 2, 3, 4, 5, 6, 7};
    if (!data.empty()) tags.push_back(8);
    tags.insert(tags.end(), {9, 10});
    EXPECT_EQ(r.Record.TagsPresent, tags) << name;
  }

  std::unique_ptr<tLogTest> FLogger;
  std::string FIdentity;
};

}  // namespace brokercommandstest

using namespace brokercommandstest;

TEST_F(BrokerCommands, EachCommandIsAnsweredWithItsRecordAndNoHook) {
  int hooked = 0;
  CloudLog::SetOnSend(tlogsendevent::FromCallable(
      [&](const std::string&, std::uint8_t, const std::string&, std::int32_t, const TBytes&) { ++hooked; }));
  struct TCase {
    const char* Name;
    std::string Service;  // the service frame; the reply goes to "svc" when it is empty
    std::int32_t Command;
    std::string Args;
    std::string Data;
  };
  const std::vector<TCase> cases = {
      {"liveness", "replyto", LOG_FORMAT_ALIVE, "", "AllGood"},
      {"liveness from no service", "", LOG_FORMAT_ALIVE, "", "AllGood"},
      {"information before any block", "svc", LOG_FORMAT_REQINIT, "", ""},
      {"text command", "svc", LOG_FORMAT_ZK7, ZCompressText("hello"), ZCompressText("All Good")},
      {"live watches with no subscriber", "svc", LOG_FORMAT_LIVE_WATCHES, "", ""},
  };
  for (const TCase& c : cases) {
    const peers::TReceived reply = Ask({"", "\x05", c.Service, peers::EncodeCommand(c.Command, c.Args)});
    ExpectReply(reply, c.Command, c.Data, c.Service.empty() ? "svc" : c.Service, c.Name);
  }
  EXPECT_NE(Replies()[0].RawRecord.find(Bytes({0x38, 0x0B, 0x42, 0x07}) + "AllGood"), std::string::npos)
      << "data format -6 is the ZigZag varint 11, then the seven bytes of the data";
  EXPECT_EQ(Lines(), std::vector<std::string>{"CommandIn hello"});
  EXPECT_EQ(hooked, 1) << "only the text command's own line passed the after-send hook";
}

TEST_F(BrokerCommands, TheInformationReplyIsTheBlockBuiltLastBeforeAndAfterInit) {
  ExpectReply(Ask(LOG_FORMAT_REQINIT, ""), LOG_FORMAT_REQINIT, "", "svc", "before Init");
  FLogger->Init("127.0.0.1", "svc", FBroker->Port());
  const std::string block = LoggerInfoStr();
  ASSERT_EQ(block.rfind("!n=" + DeviceName() + " (" + UserName() + ")\r\n", 0), 0u) << block;
  ExpectReply(Ask(LOG_FORMAT_REQINIT, ""), LOG_FORMAT_REQINIT, block, "svc", "after Init");
}

TEST_F(BrokerCommands, TextCommandsAreLoggedByTheBoundLoggerAndAnsweredAllGood) {
  struct TCase {
    const char* Command;
    bool Enabled;
    std::vector<std::string> Lines;  // regular expressions, one per line logged before the reply
  };
  const std::vector<TCase> cases = {
      {"hello", true, {"CommandIn hello"}},
      {"Init",
       true,
       {"CommandIn Init", R"(Timer Started \[GetInfoIf\])",
        R"(TIMER ENDED \[GetInfoIf\] ms: \d+\S\d\d s: \d+\S\d\d m: \d+\S\d\d)", "BLOCK"}},
      {"INIT by a disabled logger", false, {}},
  };
  for (const TCase& c : cases) {
    FBroker->Clear();
    SetLoggerInfoStr("");
    FLogger->setenabled(c.Enabled);
    const std::string text = std::string(c.Command).substr(0, std::string(c.Command).find(' '));
    ExpectReply(Ask(LOG_FORMAT_ZK7, ZCompressText(text)), LOG_FORMAT_ZK7, ZCompressText("All Good"), "svc", c.Command);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), c.Lines.size()) << c.Command << ": " << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.Lines[i] == "BLOCK")
        EXPECT_EQ(lines[i], LoggerInfoStr()) << c.Command;
      else
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.Lines[i]))) << c.Command << ": " << lines[i];
    }
    if (LowerCase(text) == "init") {
      EXPECT_NE(LoggerInfoStr(), "") << c.Command << ": the block is built either way";
    }
  }
}

// The command text comes off the network: bytes that are not UTF-8 must not reach the handler or go back out in the
// "CommandIn" line's text field, which a broker decodes as UTF-8.
TEST_F(BrokerCommands, ATextCommandThatIsNotUtf8ReachesTheHandlerAndTheLineAsValidText) {
  struct TCase {
    const char* Name;
    std::string Sent;
    std::string Read;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<TCase> cases = {
      {"valid text stays as it is", "h\xC3\xA9llo \xE2\x9C\x93", "h\xC3\xA9llo \xE2\x9C\x93"},
      {"two stray bytes", "\xFF\xFE", r + r},
      {"a sequence cut short", "caf\xC3", "caf" + r},
      {"an overlong slash", "a\xC0\xAFz", "a" + r + r + "z"},
      {"an encoded surrogate", "\xED\xA0\x80", r + r + r},
  };
  std::mutex handledLock;  // the handler runs on the client's thread
  std::vector<std::string> handled;
  const auto takeHandled = [&] {
    std::lock_guard lock(handledLock);
    return std::exchange(handled, {});
  };
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger* client) {
    client->SetonZk7Cmd(tclCommandInEvent::FromCallable([&](TObject*, const std::string& acmd, std::string&) {
      std::lock_guard lock(handledLock);
      handled.push_back(acmd);
    }));
  }));
  const auto reconnect = [this] {
    CloudLog::Disconnect();
    CloudLog::Connect(Url(), "svc");
    FIdentity = WaitForText("connected").Identity;
    FBroker->Clear();
  };
  reconnect();
  for (const TCase& c : cases) {
    ExpectReply(Ask(LOG_FORMAT_ZK7, ZCompressText(c.Sent)), LOG_FORMAT_ZK7, ZCompressText("All Good"), "svc", c.Name);
    EXPECT_EQ(takeHandled(), std::vector<std::string>{c.Read}) << c.Name;
  }
  // The logger's own handler echoes the text in its line.
  CloudLog::SetOnLoggerCreate({});
  FLogger = std::make_unique<tLogTest>(true);
  reconnect();
  for (const TCase& c : cases) {
    FBroker->Clear();
    ExpectReply(Ask(LOG_FORMAT_ZK7, ZCompressText(c.Sent)), LOG_FORMAT_ZK7, ZCompressText("All Good"), "svc", c.Name);
    EXPECT_EQ(Lines(), std::vector<std::string>{"CommandIn " + c.Read}) << c.Name;
  }
}

TEST_F(BrokerCommands, ALoggerThatWentAwayNoLongerAnswersTheTextCommands) {
  FLogger.reset();
  ExpectReply(Ask(LOG_FORMAT_ZK7, ZCompressText("hello")), LOG_FORMAT_ZK7, ZCompressText("All Good"), "svc",
              "no handler");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(BrokerCommands, LiveWatchesAreTheWatchThreadsValuesCollectedOnTheMainThread) {
  TWatch& watch = CreateWatchThread();
  if (watch.Started() || watch.kill())
    return testsupport::RunInAProcessOfItsOwn("the process-wide watch thread already ran in this process");
  ExpectReply(Ask(LOG_FORMAT_LIVE_WATCHES, ""), LOG_FORMAT_LIVE_WATCHES, "", "svc", "watches off");

  TProbe probe;
  watch.AddObject(&probe);
  watch.setinverval(600000);  // one pass, then the values stand still
  watch.setenabled(true);
  ASSERT_TRUE(testsupport::Eventually([&] { return watch.LastUpdate() != 0; }));
  FLogger->SetEnableWatches(true);
  const peers::TReceived reply = Ask(LOG_FORMAT_LIVE_WATCHES, "");

  std::vector<peers::TLiveWatch> decoded;
  std::string error;
  ASSERT_TRUE(peers::DecodeLiveWatches(reply.Record.Data, decoded, &error)) << error;
  std::vector<peers::TLiveWatch> expected;
  for (const TWatchValue& v : watch.allvalues()) expected.push_back({v.Name, v.Value, 0});
  EXPECT_EQ(decoded, expected);
  EXPECT_NE(std::find(decoded.begin(), decoded.end(), peers::TLiveWatch{"probe.Level", "42", 0}), decoded.end());
  EXPECT_NE(std::find(decoded.begin(), decoded.end(), peers::TLiveWatch{"probe.Label", "ready", 0}), decoded.end());
  ExpectReply(reply, LOG_FORMAT_LIVE_WATCHES, LiveWatchesBytes(expected), "svc", "watches on");

  FLogger->SetEnableWatches(false);
  ExpectReply(Ask(LOG_FORMAT_LIVE_WATCHES, ""), LOG_FORMAT_LIVE_WATCHES, "", "svc", "switched off again");
  StopWatchThread();
}

TEST_F(BrokerCommands, ALiveWatchRequestWaitingForTheMainThreadDoesNotHoldUpDisconnect) {
  testsupport::TSignal waiting;
  SetWakeMainThread([&] { waiting.Set(); });
  FBroker->SendCommand(FIdentity, "svc", LOG_FORMAT_LIVE_WATCHES, "");
  waiting.Wait();  // the client's thread now waits for the main thread, which this test never lets pump
  SetWakeMainThread({});
  auto disconnected = std::async(std::launch::async, [] { CloudLog::Disconnect(); });
  EXPECT_EQ(disconnected.wait_for(kWait), std::future_status::ready) << "the request was withdrawn";
  EXPECT_TRUE(Replies().empty());
}

namespace {

// The threads this process runs now.
int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

}  // namespace

// A handler of the broker's requests may decide to stop logging to the broker, on the client's own thread (a text
// command, a memory-usage subscriber) or on the main thread while the client's thread waits for it (a live-watch
// subscriber): the disconnect stands at once, the client's threads end once the handler has returned, and the next
// record makes a new client.
TEST_F(BrokerCommands, AHandlerOfABrokerRequestThatDisconnectsEndsTheClientAndTheNextRecordMakesANewOne) {
  struct TCase {
    const char* Name;
    std::int32_t Command;
    std::string Args;
    std::function<void()> Disconnect;
  };
  const std::vector<TCase> cases = {
      {"a text command handler", LOG_FORMAT_ZK7, ZCompressText("stop logging"), [] { CloudLog::Disconnect(); }},
      {"a text command handler, through the main thread", LOG_FORMAT_ZK7, ZCompressText("stop logging"),
       [] { rtl::Synchronize([] { CloudLog::Disconnect(); }); }},
      {"a memory-usage subscriber", LOG_FORMAT_MEMORY_USAGE, "", [] { CloudLog::Disconnect(); }},
      {"a live-watch subscriber", LOG_FORMAT_LIVE_WATCHES, "", [this] { FLogger->disConnect(); }},
      {"a live-watch subscriber through the facade", LOG_FORMAT_LIVE_WATCHES, "", [] { CloudLog::Disconnect(); }},
  };
  std::atomic<const TCase*> current{nullptr};
  std::atomic<const TCase*> handled{nullptr};
  // Each handler disconnects when the request is the current case's.
  const auto handle = [&](std::int32_t command) {
    const TCase* c = current.load();
    if (!c || c->Command != command || handled.load() == c) return;
    c->Disconnect();
    handled.store(c);
  };
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger* client) {
    client->SetonZk7Cmd(
        tclCommandInEvent::FromCallable([&](TObject*, const std::string&, std::string&) { handle(LOG_FORMAT_ZK7); }));
  }));
  TMessageManager& manager = TMessageManager::DefaultManager();
  const int memory = manager.SubscribeToMessage(TclGetInstancesMessage::StaticClass(),
                                                [&](TObject*, TMessageBase&) { handle(LOG_FORMAT_MEMORY_USAGE); });
  const int watches = manager.SubscribeToMessage(TclLiveWatchesMessage::StaticClass(),
                                                 [&](TObject*, TMessageBase&) { handle(LOG_FORMAT_LIVE_WATCHES); });
  CloudLog::Disconnect();
  const int threadsWithoutClient = ThreadCount();
  for (const TCase& c : cases) {
    FBroker->Clear();
    CloudLog::Connect(Url(), "svc");
    const peers::TReceived connected = WaitForText("connected");
    current.store(&c);
    FBroker->SendCommand(connected.Identity, "svc", c.Command, c.Args);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return handled.load() == &c; })) << c.Name << ": not handled";
    EXPECT_FALSE(CloudLog::ClientState().has_value()) << c.Name << ": the disconnect stands";
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ThreadCount() == threadsWithoutClient; }))
        << c.Name << ": the client's threads end; " << ThreadCount() << " threads, " << threadsWithoutClient
        << " without a client";

    const std::string after = std::string("after ") + c.Name;
    CloudLog::Send(after, Error);
    EXPECT_NE(WaitForText(after).Record.ClientID, connected.Record.ClientID) << c.Name << ": a new client sent it";
    CloudLog::Disconnect();
  }
  manager.Unsubscribe(TclGetInstancesMessage::StaticClass(), memory);
  manager.Unsubscribe(TclLiveWatchesMessage::StaticClass(), watches);
}

// A Disconnect on the main thread, outside any handler, while the client's thread answers a command there, frees the
// client as ever: it returns once the handler has ended and the client's thread with it. The handler takes a moment
// after it saw the disconnect, so that a Disconnect that did not wait would return first.
TEST_F(BrokerCommands, ADisconnectWhileTheClientAnswersACommandOnItsOwnThreadWaitsForTheHandler) {
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  TMessageManager& manager = TMessageManager::DefaultManager();
  const int memory = manager.SubscribeToMessage(TclGetInstancesMessage::StaticClass(), [&](TObject*, TMessageBase&) {
    entered = true;
    while (CloudLog::ClientState().has_value()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left = true;
  });
  const int threadsWithClient = ThreadCount();
  FBroker->SendCommand(FIdentity, "svc", LOG_FORMAT_MEMORY_USAGE, "");
  ASSERT_TRUE(testsupport::Eventually([&] { return entered.load(); }));
  CloudLog::Disconnect();
  EXPECT_TRUE(left.load()) << "Disconnect returned while the handler still ran";
  EXPECT_LT(ThreadCount(), threadsWithClient) << "the client's threads have ended";
  manager.Unsubscribe(TclGetInstancesMessage::StaticClass(), memory);
}

// Clearing the hooks of an object whose text-command handler runs on the client's thread waits for that call, so that
// the object may be freed once the clearing returns.
TEST_F(BrokerCommands, ClearingTheHooksOfAnObjectWaitsForItsTextCommandHandlerRunningOnTheClientsThread) {
  TSlowCommandHandler handler;
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger* client) {
    client->SetonZk7Cmd(tclCommandInEvent(&handler, &TSlowCommandHandler::Handle));
  }));
  CloudLog::Disconnect();
  CloudLog::Connect(Url(), "svc");
  FBroker->SendCommand(WaitForText("connected").Identity, "svc", LOG_FORMAT_ZK7, ZCompressText("hold"));
  ASSERT_TRUE(testsupport::Eventually([&] { return handler.Entered.load(); }));
  handler.Clearing = true;
  CloudLog::ClearHooksOf(&handler);
  EXPECT_TRUE(handler.Left.load()) << "ClearHooksOf returned while the handler still ran";
}

// A text command's handler that hands work to the main thread waits for it there while it runs. When that work frees
// a logger (UI code closing a form), after a disconnect or without one, the free does not wait for the handler, which
// is not the logger's, and both go on. The logger's hooks are not called once it is freed, not even a text-command
// handler of its that the running handler bound just before. The program runs as a child process, so that a hang ends
// with the bound.
TEST_F(BrokerCommands, ALoggerFreedOnTheMainThreadWhileACommandsHandlerWaitsForThatThreadDoesNotWaitForTheHandler) {
  for (const char* how :
       {"free-a-logger-through-the-main-thread", "disconnect-and-free-a-logger-through-the-main-thread",
        "bind-and-free-a-logger-through-the-main-thread"}) {
    SCOPED_TRACE(how);
    FBroker->Clear();
    const std::optional<int> status = RunHandleOneRequest(how, LOG_FORMAT_ZK7, ZCompressText("close the form"));
    if (!status) {
      ADD_FAILURE() << "hung";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    WaitForText("handler went on");
    WaitForText("handled");
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "CommandIn again"), 0) << "the freed logger answered";
  }
}

// A text command's handler whose procedure on the main thread pumps the main thread's queue again (a modal loop), in
// which another thread's synchronized procedure disconnects: the client's thread waits for a procedure further down
// the main thread's stack, so the disconnect does not wait for it; it stands, and the next record makes a new client.
// The program runs as a child process, so that a hang ends with the bound.
TEST_F(BrokerCommands, ADisconnectFromAPumpNestedInACommandHandlersMainThreadProcedureDoesNotWaitForTheClient) {
  const std::optional<int> status =
      RunHandleOneRequest("disconnect-from-a-pump-nested-in-the-main-thread", LOG_FORMAT_ZK7, ZCompressText("stop"));
  ASSERT_TRUE(status.has_value()) << "hung";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_NE(WaitForText("handler went on").Record.ClientID, WaitForText("ready").Record.ClientID)
      << "a new client sent it: the disconnect stood";
}

// A live-watch subscriber that ends the client whose request it answers, while that client's thread waits for the
// subscribers: the other subscribers still fill a whole message, which nothing reads or frees under them. Finalizing
// the facade (a program that ends from within the subscriber) waits for nothing, not even for the delivery of what
// waits, so the client's thread still waits for the others. Freeing a client of the program's own ends its thread at
// once (see TThread), which no longer waits for them: the message they fill is no longer that thread's, and the
// address sanitizer reports a write to it once it is freed. A first subscriber adds a watch, so that the message has
// storage of its own by then.
TEST_F(BrokerCommands, ALiveWatchSubscriberThatEndsTheClientLeavesTheOthersAWholeMessage) {
  TclCloudLogger* facadeClient = nullptr;
  CloudLog::SetOnLoggerCreate(
      tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger* client) { facadeClient = client; }));
  CloudLog::Disconnect();
  CloudLog::Connect(Url(), "svc");
  const std::string facadeIdentity = WaitForText("connected").Identity;
  std::unique_ptr<TclCloudLogger> own = New<TclCloudLogger>();
  own->SetBroker(Url());
  own->Send("svc", "from a client of its own", Error, LOG_FORMAT_NONE, {}, "", {});
  const std::string ownIdentity = WaitForText("from a client of its own").Identity;

  struct TCase {
    const char* Name;
    std::string Identity;
    TclCloudLogger* Client;
    std::function<void()> End;
    bool StillWaited;  // whether the client's thread still waits for the subscribers after the end
  };
  const std::vector<TCase> cases = {
      {"finalizing the facade", facadeIdentity, facadeClient, [] { CloudLog::FinalizeClass(); }, true},
      {"freeing a client of the program's own", ownIdentity, own.get(), [&] { own.reset(); }, false},
  };
  const TCase* current = nullptr;
  std::thread::id clientThread;
  bool ended = false;
  bool stillWaited = false;
  int added = 0;
  TMessageManager& manager = TMessageManager::DefaultManager();
  const int first = manager.SubscribeToMessage(TclLiveWatchesMessage::StaticClass(), [&](TObject*, TMessageBase& M) {
    static_cast<TclLiveWatchesMessage&>(M).Add("early", "value");
  });
  const int second = manager.SubscribeToMessage(TclLiveWatchesMessage::StaticClass(), [&](TObject*, TMessageBase&) {
    clientThread = current->Client->ThreadID();
    current->End();
    ended = true;
  });
  const int third = manager.SubscribeToMessage(TclLiveWatchesMessage::StaticClass(), [&](TObject*, TMessageBase& M) {
    stillWaited = MainThreadRunsProcOf(clientThread);
    auto& message = static_cast<TclLiveWatchesMessage&>(M);
    for (int i = 0; i < 100; ++i) message.Add("late" + std::to_string(i), "value");
    added = 100;
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    current = &c;
    ended = false;
    added = 0;
    FBroker->SendCommand(c.Identity, "svc", LOG_FORMAT_LIVE_WATCHES, "");
    if (!testsupport::PumpUntil([&] { return added == 100; }, std::chrono::minutes(5))) {
      ADD_FAILURE() << "the subscribers never ran";
      break;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(stillWaited, c.StillWaited) << "the client's thread waits for the subscribers after the end";
  }
  EXPECT_FALSE(CloudLog::ClientState().has_value());
  EXPECT_EQ(own, nullptr);
  manager.Unsubscribe(TclLiveWatchesMessage::StaticClass(), first);
  manager.Unsubscribe(TclLiveWatchesMessage::StaticClass(), second);
  manager.Unsubscribe(TclLiveWatchesMessage::StaticClass(), third);
}

TEST_F(BrokerCommands, TheMemoryReplyCarriesTheWorkingSetAndWhatSubscribersReportOnTheNamedClasses) {
  const std::int64_t before = WorkingSetSize();
  peers::TReceived reply = Ask(LOG_FORMAT_MEMORY_USAGE, "");
  peers::TMemoryUsage usage;
  std::string error;
  ASSERT_TRUE(peers::DecodeMemoryUsage(reply.Record.Data, usage, &error)) << error;
  EXPECT_TRUE(usage.Entries.empty());
  EXPECT_GE(usage.AllocatedBytes, before / 2);
  EXPECT_LE(usage.AllocatedBytes, WorkingSetSize() * 2);
  ExpectReply(reply, LOG_FORMAT_MEMORY_USAGE, Bytes({0x10}) + ZigZag64(usage.AllocatedBytes), "svc", "no classes");

  TMessageManager& manager = TMessageManager::DefaultManager();
  std::vector<TClass> asked;
  const int subscription =
      manager.SubscribeToMessage(TclGetInstancesMessage::StaticClass(), [&](TObject*, TMessageBase& M) {
        auto& message = dynamic_cast<TclGetInstancesMessage&>(M);
        asked = message.Classes();
        for (const TClass cls : message.Classes())
          message.Protocol.Entries.push_back({cls->Name(), ClassHandle(cls), 2, {{"first"}, {"second"}}});
      });
  const std::uint64_t handle = ClassHandle(TProbe::StaticClass());
  reply = Ask(LOG_FORMAT_MEMORY_USAGE, peers::EncodeHandleArray({handle}));
  manager.Unsubscribe(TclGetInstancesMessage::StaticClass(), subscription);
  EXPECT_EQ(asked, std::vector<TClass>{TProbe::StaticClass()});
  ASSERT_TRUE(peers::DecodeMemoryUsage(reply.Record.Data, usage, &error)) << error;
  ASSERT_EQ(usage.Entries.size(), 1u);
  EXPECT_EQ(usage.Entries[0], (peers::TMemoryUsage::TEntry{"TProbe", handle, 2, {"first", "second"}}));
  const std::string entry = Delimited(1, "TProbe") + Bytes({0x10}) + Varint(handle) + Bytes({0x18, 0x04}) +
                            Delimited(4, Delimited(1, "first")) + Delimited(4, Delimited(1, "second"));
  ExpectReply(reply, LOG_FORMAT_MEMORY_USAGE, Delimited(1, entry) + Bytes({0x10}) + ZigZag64(usage.AllocatedBytes),
              "svc", "one class");
}

// What subscribers put into the replies' text fields reaches the broker as UTF-8, U+FFFD for what is not.
TEST_F(BrokerCommands, TheRepliesTextFieldsAreValidUtf8WhateverTheSubscribersAdd) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  TMessageManager& manager = TMessageManager::DefaultManager();
  const int watches = manager.SubscribeToMessage(TclLiveWatchesMessage::StaticClass(), [](TObject*, TMessageBase& M) {
    auto& message = dynamic_cast<TclLiveWatchesMessage&>(M);
    message.Add("gr\xFC\xDF", "ok \xC3\xA9");
    message.Add("cut", "ab\xE2\x9C", TclWatchAlign::Right);
  });
  const int instances =
      manager.SubscribeToMessage(TclGetInstancesMessage::StaticClass(), [](TObject*, TMessageBase& M) {
        auto& message = dynamic_cast<TclGetInstancesMessage&>(M);
        for (const TClass cls : message.Classes())
          message.Protocol.Entries.push_back({"T\x80", ClassHandle(cls), 1, {{"cap\xFF"}, {"fine"}}});
      });
  const peers::TReceived watchReply = Ask(LOG_FORMAT_LIVE_WATCHES, "");
  const std::uint64_t handle = ClassHandle(TProbe::StaticClass());
  const peers::TReceived memoryReply = Ask(LOG_FORMAT_MEMORY_USAGE, peers::EncodeHandleArray({handle}));
  manager.Unsubscribe(TclLiveWatchesMessage::StaticClass(), watches);
  manager.Unsubscribe(TclGetInstancesMessage::StaticClass(), instances);

  std::vector<peers::TLiveWatch> live;
  std::string error;
  ASSERT_TRUE(peers::DecodeLiveWatches(watchReply.Record.Data, live, &error)) << error;
  EXPECT_EQ(live, (std::vector<peers::TLiveWatch>{{"gr" + r + r, "ok \xC3\xA9", 0}, {"cut", "ab" + r, 2}}));
  peers::TMemoryUsage usage;
  ASSERT_TRUE(peers::DecodeMemoryUsage(memoryReply.Record.Data, usage, &error)) << error;
  ASSERT_EQ(usage.Entries.size(), 1u);
  EXPECT_EQ(usage.Entries[0], (peers::TMemoryUsage::TEntry{"T" + r, handle, 1, {"cap" + r, "fine"}}));
}

// Each bad command is dropped without a reply and reported once; a liveness command after it is still answered.
TEST_F(BrokerCommands, MalformedCommandsAreDroppedReportedOnceAndTheClientGoesOn) {
  int subscriberCalls = 0;
  TMessageManager& manager = TMessageManager::DefaultManager();
  const int subscription = manager.SubscribeToMessage(TclGetInstancesMessage::StaticClass(),
                                                      [&](TObject*, TMessageBase&) { ++subscriberCalls; });
  struct TCase {
    const char* Name;
    std::vector<std::string> Frames;
    std::string Report;  // the one line logged for it, "" for none
  };
  const auto command = [](std::int32_t code, const std::string& args) {
    return std::vector<std::string>{"", "\x05", "svc", peers::EncodeCommand(code, args)};
  };
  const std::string bomb = ZCompressText(std::string(8 << 20, 'a'));
  const std::string notRegistered = std::to_string(ClassHandle(TUnregistered::StaticClass()));
  const std::vector<TCase> cases = {
      {"not a record",
       {"", "\x05", "svc", "\xFF\xFF\xFF"},
       "Broker command dropped = The command record cannot be read"},
      {"a record cut short",
       {"", "\x05", "svc", Bytes({0x08, 0x07, 0x12, 0x05, 'a'})},
       "Broker command dropped = The command record cannot be read"},
      {"no command record", {"", "\x05", "svc"}, ""},
      {"unknown command -1", command(-1, ""), ""},
      {"unknown command 0", command(0, ""), ""},
      {"unknown command 7", command(7, "x"), ""},
      {"unknown command -7", command(-7, ""), ""},
      {"text that is not zlib", command(LOG_FORMAT_ZK7, "hello"),
       "Broker command -4 dropped = The text command is not zlib data of at most 65536 bytes"},
      {"a text command without text", command(LOG_FORMAT_ZK7, ""),
       "Broker command -4 dropped = The text command is not zlib data of at most 65536 bytes"},
      {"a decompression bomb", command(LOG_FORMAT_ZK7, bomb),
       "Broker command -4 dropped = The text command is not zlib data of at most 65536 bytes"},
      {"handles that do not decode", command(LOG_FORMAT_MEMORY_USAGE, Bytes({0x0A, 0x05, 0x01})),
       "Broker command -2 dropped = The class handles cannot be read"},
      {"a handle that names nothing", command(LOG_FORMAT_MEMORY_USAGE, peers::EncodeHandleArray({12345})),
       "Broker command -2 dropped = 12345 is not the handle of a registered class"},
      {"a handle of a class never registered",
       command(LOG_FORMAT_MEMORY_USAGE, peers::EncodeHandleArray({ClassHandle(TUnregistered::StaticClass())})),
       "Broker command -2 dropped = " + notRegistered + " is not the handle of a registered class"},
  };
  for (const TCase& c : cases) {
    FBroker->Clear();
    FBroker->SendRaw(FIdentity, c.Frames);
    ExpectReply(Ask(LOG_FORMAT_ALIVE, ""), LOG_FORMAT_ALIVE, "AllGood", "svc", c.Name);
    ASSERT_EQ(Replies().size(), 1u) << c.Name << ": no reply but the liveness one";
    const std::vector<std::string> expected =
        c.Report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Report};
    EXPECT_EQ(Lines(), expected) << c.Name;
  }
  manager.Unsubscribe(TclGetInstancesMessage::StaticClass(), subscription);
  EXPECT_EQ(subscriberCalls, 0) << "no command with a bad handle reached the subscribers";
  for (const auto& r : FBroker->Received()) {
    if (!IsReply(r)) {
      EXPECT_EQ(r.Record.LogClass, "TclCloudLogger") << "reported through the client's own logger";
    }
  }
}

TEST_F(BrokerCommands, QuitEndsEveryProcessOfThisExecutableAndNothingElse) {
  testsupport::TChildProcess quitting({AWAIT_COMMANDS, Url(), "childA"});
  testsupport::TChildProcess sibling({AWAIT_COMMANDS, Url(), "childB"});
  testsupport::TChildProcess outsider({"sleep", "60"});
  ASSERT_TRUE(quitting.Started() && sibling.Started() && outsider.Started());
  std::string identity;
  const auto ready = [](const std::string& service) {
    return [service](const std::vector<peers::TReceived>& all) {
      return std::any_of(all.begin(), all.end(),
                         [&](const auto& r) { return r.Service == service && r.Record.MessageText == "ready"; });
    };
  };
  ASSERT_TRUE(FBroker->WaitFor(ready("childA"), kWait));
  ASSERT_TRUE(FBroker->WaitFor(ready("childB"), kWait));
  for (const auto& r : FBroker->Received()) {
    if (r.Service == "childA") identity = r.Identity;
  }

  FBroker->SendCommand(identity, "childA", LOG_FORMAT_ZK7, ZCompressText("QUIT"));
  const std::optional<int> ended = quitting.WaitForExit(kWait);
  ASSERT_TRUE(ended.has_value()) << "the process that got quit still runs";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "it ends with exit code 0, status " << *ended;
  const std::optional<int> siblingEnded = sibling.WaitForExit(kWait);
  ASSERT_TRUE(siblingEnded.has_value()) << "the other process of the same executable still runs";
  EXPECT_TRUE(WIFSIGNALED(*siblingEnded) && WTERMSIG(*siblingEnded) == SIGTERM) << "status " << *siblingEnded;
  EXPECT_FALSE(outsider.WaitForExit(std::chrono::milliseconds(200)).has_value())
      << "a process of another executable is left alone";
  for (const auto& r : FBroker->Received())
    EXPECT_NE(r.Record.DataFormat, LOG_FORMAT_ZK7) << "the process ended before it could answer";
}

namespace {

// The most this process has had resident (VmHWM), in bytes; 0 when it cannot be read.
std::size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Starts the peak over from what is resident now, where the kernel allows it.
void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

// The broker program sends a frame far past what the client takes: the client's memory stays where it was, the
// client connects again by itself, answers the next command, and what it logs before and after arrives in order.
TEST_F(BrokerCommands, AFramePastTheLimitIsNotTakenInAndTheClientConnectsAgainAndGoesOn) {
  constexpr std::size_t kFrame = std::size_t{128} << 20;
  static_assert(kFrame > static_cast<std::size_t>(TZMQClientProtocol::kMaxIncomingFrame));
  const int port = testsupport::UnusedPort();
  testsupport::TChildProcess broker({VORN_BROKER, "--port", std::to_string(port)}, true);
  ASSERT_TRUE(broker.Started());
  CloudLog::Connect("tcp://127.0.0.1:" + std::to_string(port), "svc");
  std::vector<std::string> texts;  // the texts of the records the broker printed, in order
  bool answered = false;
  // Reads what the broker prints until a line holds part; false when none came within wait.
  const auto readUntil = [&](const std::string& part, std::chrono::milliseconds wait) {
    for (;;) {
      const std::optional<std::string> line = broker.ReadLine(wait, [] { CheckSynchronize(0); });
      if (!line) return false;
      const std::size_t start = line->find("text=\"");
      const std::size_t end = line->find("\" format=");
      if (start != std::string::npos && end != std::string::npos && end > start + 6)
        texts.push_back(line->substr(start + 6, end - start - 6));
      if (line->find("format=-6") != std::string::npos && line->find("reply=\"AllGood\"") != std::string::npos)
        answered = true;
      if (line->find(part) != std::string::npos) return true;
    }
  };
  const auto log = [](const std::string& text) { CloudLog::Send(text, Error, "", LOG_FORMAT_NONE, {}, "", {}); };
  ASSERT_TRUE(readUntil("text=\"connected\"", kWait));
  for (int i = 0; i < 100; ++i) log("before " + std::to_string(i));
  ASSERT_TRUE(readUntil("text=\"before 99\"", kWait));

  ResetPeakResident();
  const std::size_t peakBefore = PeakResidentBytes();
  broker.Write("oversize " + std::to_string(kFrame) + "\n");
  // The broker sends its commands to the client heard from last: once a record has come over the new connection,
  // the next -6 reaches the client, and its answer shows that the client is back.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int i = 0; !answered && std::chrono::steady_clock::now() < deadline; ++i) {
    log("probe " + std::to_string(i));
    broker.Write("alive\n");
    readUntil("format=-6", std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(answered) << "no -6 was answered after the oversized frame";
  for (int i = 0; i < 100; ++i) log("after " + std::to_string(i));
  ASSERT_TRUE(readUntil("text=\"after 99\"", kWait));
  const std::size_t peakAfter = PeakResidentBytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Taking the frame in would have cost at least its size.
  EXPECT_LT(peakAfter - std::min(peakBefore, peakAfter), std::size_t{32} << 20)
      << "peak resident grew from " << peakBefore / 1024 << " KiB to " << peakAfter / 1024 << " KiB";
#else
  (void)peakBefore;
  (void)peakAfter;
#endif

  // Every record logged before and after arrived, in order; a probe may have been in flight on the dropped
  // connection, the others keep their order.
  std::vector<std::string> expected = {"connected"};
  for (int i = 0; i < 100; ++i) expected.push_back("before " + std::to_string(i));
  std::vector<std::string> got;
  int lastProbe = -1;
  for (const std::string& text : texts) {
    if (text.rfind("probe ", 0) == 0) {
      const int probe = std::stoi(text.substr(6));
      EXPECT_GT(probe, lastProbe) << "probes keep their order";
      lastProbe = probe;
    } else if (!text.empty()) {
      got.push_back(text);
    }
  }
  for (int i = 0; i < 100; ++i) expected.push_back("after " + std::to_string(i));
  EXPECT_EQ(got, expected);
  broker.Write("quit\n");
  EXPECT_TRUE(broker.WaitForExit(kWait).has_value());
}

// The broker program driven as a person would: a command typed on its standard input, the reply printed decoded.
TEST_F(BrokerCommands, TheBrokerProgramPrintsEachReplyDecoded) {
  const int port = testsupport::UnusedPort();
  testsupport::TChildProcess broker({VORN_BROKER, "--port", std::to_string(port)}, true);
  ASSERT_TRUE(broker.Started());
  SetLoggerInfoStr("!n=PC1 (user1)\r\ncpu=PC1\r\n");
  CloudLog::Connect("tcp://127.0.0.1:" + std::to_string(port), "svc");
  // Waits for a line that contains all of parts; gives it, or "" when none came.
  const auto lineWith = [&](const std::vector<std::string>& parts) {
    for (;;) {
      const std::optional<std::string> line = broker.ReadLine(kWait, [] { CheckSynchronize(0); });
      if (!line) return std::string();
      if (std::all_of(parts.begin(), parts.end(), [&](const auto& p) { return line->find(p) != std::string::npos; }))
        return *line;
    }
  };
  ASSERT_NE(lineWith({"text=\"connected\""}), "");
  struct TCase {
    const char* Typed;
    std::vector<std::string> Printed;
  };
  const std::vector<TCase> cases = {
      {"alive", {"format=-6", "reply=\"AllGood\""}},
      {"info", {"format=-5", "reply=\"!n=PC1 (user1)\\r\\ncpu=PC1\\r\\n\""}},
      {"cmd hello", {"format=-4", "reply=\"All Good\""}},
      {"watches", {"format=-3", "watches=[]"}},
      {"memory", {"format=-2", "allocated=", "entries=[]"}},
      {"memory 12345", {"text=\"Broker command -2 dropped = 12345 is not the handle of a registered class\""}},
  };
  for (const TCase& c : cases) {
    broker.Write(std::string(c.Typed) + "\n");
    EXPECT_NE(lineWith(c.Printed), "") << c.Typed;
  }
  broker.Write("quit\n");
  const std::optional<int> ended = broker.WaitForExit(kWait);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
}
