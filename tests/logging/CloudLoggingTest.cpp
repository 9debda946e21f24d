#include "logging/CloudLogging.h"

#include <gtest/gtest.h>

#include "../common/TestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>

#include "BrokerFixture.h"
#include "logging/LogTest.h"
#include "peers/broker/RecordCodec.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Strings.h"
#include "rtl/core/ZLib.h"
#include "rtl/os/OSInfo.h"

using testsupport::Bytes;
using namespace logging;
using namespace rtl;
using testsupport::TBrokerTest;
using testsupport::UnusedPort;

namespace {

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += ' ';
  }
  return out;
}

std::string Fixed32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Fixed64(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

}  // namespace

// ---- the record's bytes
// ------------------------------------------------------------------------------------------------

TEST(LogRecord, FieldsAreWrittenInTagOrderWithTheirEncodings) {
  const std::string record =
      EncodeLogRecord("connected", Error, 0x01020304, 0x0A0B0C0D, "app", 1.5, LOG_FORMAT_CONNECTED, {}, "", 2.5, {});
  const std::string expected = Bytes({0x0A, 9}) + "connected" + Bytes({0x10, 0x06, 0x1D}) + Fixed32(0x01020304) +
                               Bytes({0x25}) + Fixed32(0x0A0B0C0D) + Bytes({0x2A, 3}) + "app" + Bytes({0x31}) +
                               Fixed64(1.5) + Bytes({0x38, 0x01, 0x4A, 0x00, 0x51}) + Fixed64(2.5);
  EXPECT_EQ(Hex(record), Hex(expected));
}

TEST(LogRecord, LevelsDataFormatsAndDataEncodeAsTheBrokerReadsThem) {
  struct Case {
    const char* name;
    std::uint8_t level;
    std::int32_t format;
    std::size_t dataSize;
    std::string levelBytes;
    std::string formatBytes;
    std::string dataKey;
  };
  const Case cases[] = {
      {"info", Info, LOG_FORMAT_NONE, 0, Bytes({0x10, 0x00}), Bytes({0x38, 0x00}), ""},
      {"error", Error, LOG_FORMAT_CONNECTED, 0, Bytes({0x10, 0x06}), Bytes({0x38, 0x01}), ""},
      {"fyi", FYI, LOG_FORMAT_ALIVE, 0, Bytes({0x10, 0x02}), Bytes({0x38, 0x0B}), ""},
      {"warning", Warning, LOG_FORMAT_OBJECT, 300, Bytes({0x10, 0x04}), Bytes({0x38, 0x06}), Bytes({0x42, 0xAC, 0x02})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = EncodeLogRecord("", c.level, 1, 2, "app", 0, c.format, TBytes(c.dataSize, 7), "", 3, {});
    EXPECT_EQ(Hex(record.substr(0, 4)), Hex(Bytes({0x0A, 0x00}) + c.levelBytes));
    EXPECT_NE(record.find(c.formatBytes), std::string::npos);
    EXPECT_EQ(Hex(record.substr(record.size() - 9)), Hex(Bytes({0x51}) + Fixed64(3)));
    const std::size_t dataAt = record.find(Bytes({0x42}), 20);
    if (c.dataKey.empty()) {
      peers::TLogRecord decoded;
      ASSERT_TRUE(peers::DecodeLogRecord(record, decoded, nullptr));
      EXPECT_EQ(std::count(decoded.TagsPresent.begin(), decoded.TagsPresent.end(), 8), 0) << "no data, no field";
    } else {
      ASSERT_NE(dataAt, std::string::npos);
      EXPECT_EQ(Hex(record.substr(dataAt, 3)), Hex(c.dataKey));
    }
  }
}

// ---- the facade and its client, against a real broker ---------------------------------------------------------------

TEST_F(TBrokerTest, TheAnnouncementArrivesAsTheFourFrameMessage) {
  CloudLog::Connect(Url(), "svc");
  const peers::TReceived r = WaitForText("connected");
  ASSERT_TRUE(r.Decoded) << r.Error;
  EXPECT_EQ(r.Service, "svc");
  EXPECT_EQ(r.Record.Level, Error);
  EXPECT_EQ(r.Record.DataFormat, LOG_FORMAT_CONNECTED);
  EXPECT_EQ(r.Record.AppName, "test_logging");
  EXPECT_EQ(r.Record.ProcessId, CurrentProcessId());
  EXPECT_EQ(r.Record.ThreadId, CurrentThreadId());
  EXPECT_EQ(r.Record.TagsPresent, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 9, 10}));
  EXPECT_DOUBLE_EQ(r.Record.ClientID, CloudLog::GetClientID());
  EXPECT_EQ(r.RawRecord, EncodeLogRecord("connected", Error, r.Record.ProcessId, r.Record.ThreadId, r.Record.AppName,
                                         r.Record.TimeStamp, LOG_FORMAT_CONNECTED, {}, "", r.Record.ClientID, {}))
      << "the wire carries exactly the encoder's bytes";
}

// The record's text fields are UTF-8, which a broker may insist on: a text that is not (a file name or a reply read
// from elsewhere) goes out with U+FFFD for each ill-formed part; valid text keeps every byte.
TEST_F(TBrokerTest, TextFieldsThatAreNotUtf8GoOutAsValidUtf8) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Sent;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<TCase> cases = {
      {"valid text", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "gr\xFC\xDF", "gr" + r + r},
      {"a sequence cut short at the end", "ab\xE2\x9C", "ab" + r},
      {"a lone continuation byte", "a\x80z", "a" + r + "z"},
  };
  ConnectToBroker();
  for (const TCase& c : cases) {
    FBroker->Clear();
    CloudLog::Send(c.Text, Error, "", LOG_FORMAT_NONE, {}, c.Text, {});
    const peers::TReceived got = WaitForText(c.Sent);
    ASSERT_TRUE(got.Decoded) << c.Name << ": " << got.Error;
    EXPECT_EQ(got.Record.LogClass, c.Sent) << c.Name;
    EXPECT_TRUE(IsValidUtf8(got.RawRecord.substr(2, got.Record.MessageText.size()))) << c.Name;
  }
  EXPECT_EQ(Hex(EncodeLogRecord("\xFF", Error, 1, 2, "a\xC0", 0, LOG_FORMAT_NONE, {}, "", 0, {}).substr(0, 23)),
            Hex(Bytes({0x0A, 3}) + r + Bytes({0x10, 0x06, 0x1D}) + Fixed32(1) + Bytes({0x25}) + Fixed32(2) +
                Bytes({0x2A, 4}) + "a" + r))
      << "the encoder itself writes valid text";
}

TEST_F(TBrokerTest, AnEmptyServiceGoesOutAsTheFacadesService) {
  EXPECT_EQ(CloudLog::Service(), "Default");
  EXPECT_EQ(CloudLog::Broker(), "tcp://localhost:7337");
  EXPECT_EQ(CloudLog::GetClientID(), 0) << "no client before the first record";
  EXPECT_FALSE(CloudLog::ClientState().has_value());
  CloudLog::Connect(Url(), "svc1");
  CloudLog::Send("no service", Error, "", LOG_FORMAT_NONE, {}, "", {});
  EXPECT_EQ(WaitForText("no service").Service, "svc1");
}

TEST_F(TBrokerTest, TheFilterDropsRecordsBelowItsLevelAndTheirHook) {
  std::vector<std::string> hooked;
  CloudLog::SetOnSend(tlogsendevent::FromCallable([&](const std::string& msg, std::uint8_t, const std::string&,
                                                      std::int32_t, const TBytes&) { hooked.push_back(msg); }));
  CloudLog::Connect(Url(), "svc");
  CloudLog::Send("fyi dropped", FYI);
  CloudLog::Send("info dropped", Info);
  CloudLog::Send("warning passes", Warning);
  CloudLog::Send("fyi main send passes", FYI, "", LOG_FORMAT_NONE, {}, "", {});
  CloudLog::SetLogLevel(Info);
  CloudLog::Send("info passes", Info);
  WaitForText("info passes");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"connected", "warning passes", "fyi main send passes", "info passes"}));
  EXPECT_EQ(hooked, Texts());
}

TEST_F(TBrokerTest, TypedSendsWriteTheirValues) {
  CloudLog::Connect(Url(), "svc");
  SetFormatSettings([] {
    TFormatSettings s = TFormatSettings::EnUS();
    s.DecimalSeparator = ",";
    return s;
  }());
  TStringList list;
  list.Add("a");
  list.Add("b c");
  const std::uint8_t raw[3] = {1, 2, 3};
  CloudLog::Send("int", 5, Error);
  CloudLog::Send("bool", true, Error);
  CloudLog::Send("text", "x", Error);
  CloudLog::Send("float", 2.5, Error);
  CloudLog::Send("%d items at %.1f", {3, 2.5}, Error);
  CloudLog::Send("memory", raw, 3, Error);
  CloudLog::Send("no memory", raw, 0, Error);
  CloudLog::Send("bytes", TBytes{}, Error);
  CloudLog::Send("list", &list, Error);
  CloudLog::Send("no list", static_cast<const TStrings*>(nullptr), Error);
  CloudLog::Send("last", Error);
  SetFormatSettings(TFormatSettings::EnUS());
  WaitForText("last");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"connected", "int = 5", "bool = True", "text = x", "float = 2.5",
                                               "3 items at 2.5", "memory", "bytes", "list", "last"}));
  const auto all = FBroker->Received();
  EXPECT_EQ(all[6].Record.DataFormat, LOG_FORMAT_MEMORY);
  EXPECT_EQ(all[6].Record.Data, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(all[7].Record.DataFormat, LOG_FORMAT_MEMORY);
  EXPECT_TRUE(all[7].Record.Data.empty());
  EXPECT_EQ(all[8].Record.DataFormat, LOG_FORMAT_TSTRINGS);
  EXPECT_EQ(all[8].Record.Data, "a,\"b c\"");
  EXPECT_THROW(CloudLog::Send("100% sure", {}, Error), EConvertError) << "a bad format is an error, not a crash";
}

TEST_F(TBrokerTest, NumbersReadAsUnderTheCLocaleWhateverTheUsersSettings) {
  ConnectToBroker();
  struct TCase {
    std::string format;
    double value;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"%n", 1234567.891, "1,234,567.89"}, {"%m", 1234567.891, "1,234,567.89"}, {"%.1n", -1234.56, "-1,234.6"},
      {"%.2f", 1234567.891, "1234567.89"}, {"%.3e", 1234567.891, "1.23E+006"},  {"%g", 0.5, "0.5"},
  };
  for (const char* settings : {"en_US", "de_DE"}) {
    std::optional<testsupport::TGermanLocale> german;
    if (std::string(settings) == "de_DE") german.emplace();
    FBroker->Clear();
    for (const TCase& c : cases) CloudLog::Send("value " + c.format + " | " + c.format, {c.value, c.value}, Error);
    CloudLog::Send("float", 1234567.891, Error);
    CloudLog::Send("last", Error);
    WaitForText("last");
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), cases.size() + 2) << settings;
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(texts[i], "value " + cases[i].expected + " | " + cases[i].expected)
          << settings << " settings, " << cases[i].format;
    EXPECT_EQ(texts[cases.size()], "float = 1234567.891") << settings << " settings";
  }
}

TEST_F(TBrokerTest, MethodEntryAndExitNameTheInstance) {
  CloudLog::Connect(Url(), "svc");
  TComponent named;
  named.SetName("Panel1");
  TStringList plain;
  CloudLog::EnterMethod("Run");
  CloudLog::EnterMethod(&named, "Show");
  CloudLog::ExitMethod(&plain, "Clear");
  CloudLog::ExitMethod(nullptr, "Done");
  WaitForText("Done");
  const auto all = FBroker->Received();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].Record.Level, LOG_LEVEL_ENTER_METHOD);
  EXPECT_EQ(all[2].Record.MessageText, "TComponent(Panel1).Show");
  EXPECT_EQ(all[3].Record.MessageText, "TStringList.Clear");
  EXPECT_EQ(all[3].Record.Level, LOG_LEVEL_EXIT_METHOD);
}

TEST_F(TBrokerTest, TheObjectSendCarriesTheCompressedDump) {
  CloudLog::Connect(Url(), "svc");
  TComponent component;
  component.SetName("Box");
  CloudLog::Send("dump", &component, TMemberVisibility::mvPublished, 5, Error);
  CloudLog::Send("empty dump", &component, TMemberVisibility::mvPublished, 0, Error);
  CloudLog::Send("no object", static_cast<const TObject*>(nullptr), TMemberVisibility::mvPublished, 5, Error);
  CloudLog::Send("last", Error);
  WaitForText("last");
  const auto all = FBroker->Received();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].Record.DataFormat, LOG_FORMAT_OBJECT);
  EXPECT_EQ(ZDecompress(all[1].Record.Data), R"({"@Class":"TComponent","Name":"Box","Tag":"0"})");
  EXPECT_EQ(all[2].Record.DataFormat, LOG_FORMAT_OBJECT);
  EXPECT_TRUE(all[2].Record.Data.empty()) << "an empty dump sends no data";
}

TEST_F(TBrokerTest, RecordsSentBeforeTheBrokerIsUpArriveInOrder) {
  FBroker->Stop();
  CloudLog::Connect(Url(), "svc");
  for (int i = 0; i < 50; ++i) CloudLog::Send("queued " + std::to_string(i), Error, "", LOG_FORMAT_NONE, {}, "", {});
  FBroker->Start();
  ASSERT_TRUE(FBroker->WaitForCount(51, kWait));
  const auto texts = Texts();
  EXPECT_EQ(texts.front(), "connected");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(texts[i + 1], "queued " + std::to_string(i));
}

TEST_F(TBrokerTest, DisconnectDropsWhatIsQueuedAndTheNextRecordMakesANewClient) {
  std::atomic<int> created = 0;
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject* sender, TclCloudLogger* client) {
    EXPECT_EQ(sender, nullptr);
    EXPECT_NE(client, nullptr);
    ++created;
  }));
  FBroker->Stop();
  CloudLog::Connect(Url(), "svc");
  CloudLog::Send("dropped", Error, "", LOG_FORMAT_NONE, {}, "", {});
  const double firstId = CloudLog::GetClientID();
  CloudLog::Disconnect();
  EXPECT_EQ(CloudLog::GetClientID(), 0);
  FBroker->Start();
  CloudLog::Send("after", Error, "", LOG_FORMAT_NONE, {}, "", {});
  const peers::TReceived after = WaitForText("after");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"after"}));
  EXPECT_NE(after.Record.ClientID, firstId);
  EXPECT_EQ(created.load(), 2);
}

// A new-client hook may decide that the process logs to no broker after all: the send that made the client goes on
// without it and counts its record as dropped, and the next record makes a client as usual, which reports the drop.
TEST_F(TBrokerTest, ANewClientHookThatDisconnectsDropsTheRecordAndTheNextRecordMakesANewClient) {
  int created = 0;
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger*) {
    if (++created == 1) CloudLog::Disconnect();
  }));
  const std::uint64_t droppedBefore = CloudLog::DroppedCount();
  CloudLog::Send("first record", Error);
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(CloudLog::ClientState().has_value()) << "the hook's disconnect stands";
  EXPECT_EQ(CloudLog::DroppedCount(), droppedBefore + 1);

  CloudLog::Connect(Url(), "svc");
  EXPECT_EQ(created, 2);
  WaitForText("connected");
  WaitForText("log records dropped = " + std::to_string(droppedBefore + 1));
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "first record"), 0);
}

TEST_F(TBrokerTest, EachRecordCarriesTheSendingThreadsId) {
  CloudLog::Connect(Url(), "svc");
  std::uint32_t workerId = 0;
  std::thread([&] {
    workerId = CurrentThreadId();
    CloudLog::Send("from a worker", Error, "", LOG_FORMAT_NONE, {}, "", {});
  }).join();
  EXPECT_EQ(WaitForText("from a worker").Record.ThreadId, workerId);
  EXPECT_NE(workerId, CurrentThreadId());
}

TEST(CloudLogDefaults, BeforeConnectRecordsGoToTheLocalBrokerAsTheDefaultService) {
  LoadZmq();
  peers::TBrokerPeer broker(7337);
  try {
    broker.Start();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "port 7337 is taken here: " << e.what();
  }
  CloudLog::Disconnect();
  CloudLog::InitializeClass();
  CloudLog::Send("first", Error, "", LOG_FORMAT_NONE, {}, "", {});
  ASSERT_TRUE(broker.WaitForCount(1, std::chrono::seconds(10)));
  EXPECT_EQ(broker.Received()[0].Service, "Default");
  CloudLog::Disconnect();
}

TEST_F(TBrokerTest, WithNoBrokerTheConnectionIsMadeWithoutWaitingForIt) {
  const std::string url = "tcp://127.0.0.1:" + std::to_string(UnusedPort());
  CloudLog::Connect(url, "svc");
  EXPECT_EQ(CloudLog::ClientState(), TZMQState::Connected)
      << "the wait ended on the socket's connect, not on the 5 s limit";
}

TEST(CloudLogExit, AProcessThatHasLoggedExitsAtOnceWithNoBroker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string url = "tcp://127.0.0.1:" + std::to_string(UnusedPort());
  EXPECT_EXIT(
      {
        LoadZmq();
        CloudLog::Connect(url, "svc");
        for (int i = 0; i < 1000; ++i) CloudLog::Send("pending", Error, "", LOG_FORMAT_NONE, TBytes(100), "", {});
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        LoadZmq();
        CloudLog::Connect(url, "svc");
        for (int i = 0; i < 1000; ++i) CloudLog::Send("pending", Error, "", LOG_FORMAT_NONE, TBytes(100), "", {});
        CloudLog::FinalizeClass();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// ---- the transport: calls that never wait, nothing lost at exit, bounded memory ---------------------------------

namespace {

// The process's resident memory.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

TEST_F(TBrokerTest, AProgramThatLogsAndReturnsFromMainDeliversEveryRecord) {
  constexpr int kRecords = 1000;
  const testsupport::TChildRun run = testsupport::RunChild({LOG_AND_RETURN, Url(), std::to_string(kRecords)});
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  ASSERT_TRUE(FBroker->WaitForReceivedCount("child", kRecords + 1, kWait))
      << FBroker->ReceivedCount("child") << " of " << kRecords + 1 << " arrived";
  const auto texts = Texts();
  EXPECT_EQ(texts.front(), "connected");
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(texts[i + 1], "child record " + std::to_string(i));
}

// A program whose handler of the broker's requests disconnects (a text command's, on the client's thread, or a
// live-watch subscriber, on the main thread) and that then returns from main without finalizing the logging: the exit
// ends and joins the client retired there, as FinalizeClass does, and delivers what its handler logged last. The
// program checks at its exit that no thread of the logging is left (code 4 otherwise). That sees the last case in any
// build: its handler still waits for the main thread when main returns. In the others the retired client's thread has
// mostly ended by itself, but unjoined, which only ThreadSanitizer reports (a thread leak, code 66).
TEST_F(TBrokerTest, AProgramThatDisconnectsFromAHandlerAndReturnsFromMainEndsTheRetiredClientsThread) {
  struct TCase {
    const char* How;
    std::int32_t Command;
    std::string Args;
  };
  const std::vector<TCase> cases = {
      {"disconnect", LOG_FORMAT_ZK7, ZCompressText("stop logging")},
      {"disconnect-from-a-live-watch-subscriber", LOG_FORMAT_LIVE_WATCHES, ""},
      {"disconnect-then-wait-for-the-main-thread", LOG_FORMAT_ZK7, ZCompressText("stop logging")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.How);
    FBroker->Clear();
    const std::optional<int> status = RunHandleOneRequest(c.How, c.Command, c.Args);
    if (!status) {
      ADD_FAILURE() << "hung";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << " (exit code 4: a thread of the logging still ran at exit; 66: ThreadSanitizer "
        << "reported one)";
    WaitForText("handler went on");
  }
}

TEST_F(TBrokerTest, FinalizeClassDeliversWhatWaitsBeforeItFreesTheClient) {
  CloudLog::Connect(Url(), "svc");
  for (int i = 0; i < 2000; ++i) CloudLog::Send("waiting " + std::to_string(i), Error, "", LOG_FORMAT_NONE, {}, "", {});
  CloudLog::FinalizeClass();
  EXPECT_FALSE(CloudLog::ClientState().has_value());
  EXPECT_TRUE(FBroker->WaitForReceivedCount("svc", 2001, kWait)) << FBroker->ReceivedCount("svc") << " arrived";
}

// A program that ends within the quarter second after an oversized frame from the broker dropped its connection,
// before the client would connect again by itself. What it logged after the frame is delivered over a new connection;
// only what ZeroMQ had taken for the dropped connection may be lost.
class OversizedFrameAtExit : public TBrokerTest {
 protected:
  // A program connected to the broker: how it logs a record, and how it ends, delivering what waits.
  struct TProgram {
    std::string Identity;  // under which the broker heard its announcement
    std::function<void(const std::string&)> Log;
    std::function<void()> End;
  };

  // The broker drops the program's connection with an oversized frame; the program logs "late 0", "late 1", ...
  // (streaming: already while the frame arrives; otherwise only once the broker has lost the connection), then
  // 100 more, and ends at once.
  void DropConnectionThenEnd(const TProgram& program, bool streaming) {
    int logged = 0;
    const auto logNext = [&] { program.Log("late " + std::to_string(logged++)); };
    ASSERT_TRUE(AwaitDropAfterOversizedFrame(program.Identity, streaming ? logNext : std::function<void()>()))
        << "the broker kept the connection";
    const int loggedWhileDropping = logged;
    for (int i = 0; i < 100; ++i) logNext();
    program.End();
    ExpectDeliveredAroundTheDrop(program.Identity, logged, loggedWhileDropping);
  }

 private:
  // Sends identity a frame past what the client takes and waits until the broker has lost that connection: a send
  // to the identity then fails. Calls between() about every millisecond meanwhile.
  bool AwaitDropAfterOversizedFrame(const std::string& identity, const std::function<void()>& between) {
    constexpr std::size_t kFrame = std::size_t{2} << 20;
    static_assert(kFrame > static_cast<std::size_t>(TZMQClientProtocol::kMaxIncomingFrame));
    // Shared with the printer, which the broker's thread may still be calling once the wait is over.
    const auto gone = std::make_shared<std::atomic<bool>>(false);
    FBroker->SetPrinter([gone](const std::string& line) {
      if (line.rfind("send failed", 0) == 0) gone->store(true);
    });
    FBroker->SendOversized(identity, kFrame);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (int pass = 0; !gone->load() && std::chrono::steady_clock::now() < deadline; ++pass) {
      // A message behind the frame, which the client never reads; sent to an identity that is gone, it fails.
      if (pass % 20 == 0)
        FBroker->SendRaw(identity, {"", std::string(1, static_cast<char>(peers::TBrokerCommand::Heartbeat))});
      if (between) between();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FBroker->SetPrinter({});
    return gone->load();
  }

  // The dropped connection carried the first "late" records, in order, and none logged once the broker had lost it;
  // one new connection carried the last ones, in order, up to the last. Missing: only what lies between them.
  void ExpectDeliveredAroundTheDrop(const std::string& dropped, int logged, int loggedWhileDropping) {
    const std::string last = "late " + std::to_string(logged - 1);
    const bool arrived = FBroker->WaitFor(
        [&](const std::vector<peers::TReceived>& all) {
          return std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.Record.MessageText == last; });
        },
        kWait);
    std::vector<int> overDropped;
    std::vector<int> overNew;
    std::set<std::string> newIdentities;
    for (const peers::TReceived& r : FBroker->Received()) {
      if (r.Record.MessageText.rfind("late ", 0) != 0) continue;
      const int index = std::stoi(r.Record.MessageText.substr(5));
      if (r.Identity == dropped) {
        overDropped.push_back(index);
      } else {
        overNew.push_back(index);
        newIdentities.insert(r.Identity);
      }
    }
    const std::string figures = std::to_string(overDropped.size() + overNew.size()) + " of " + std::to_string(logged) +
                                " arrived, " + std::to_string(overNew.size()) + " over a new connection";
    ASSERT_TRUE(arrived) << "the last record never arrived: " << figures;
    std::vector<int> first(overDropped.size());
    std::iota(first.begin(), first.end(), 0);
    EXPECT_EQ(overDropped, first) << figures;
    EXPECT_LE(overDropped.size(), static_cast<std::size_t>(loggedWhileDropping)) << figures;
    std::vector<int> rest(overNew.size());
    std::iota(rest.begin(), rest.end(), logged - static_cast<int>(overNew.size()));
    EXPECT_EQ(overNew, rest) << figures;
    EXPECT_EQ(newIdentities.size(), 1u) << figures;
  }
};

TEST_F(OversizedFrameAtExit, FinalizeClassDeliversWhatWasLoggedAfterTheFrame) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "logging while the frame arrives" : "logging once the connection is dropped");
    FBroker->Clear();
    CloudLog::InitializeClass();
    CloudLog::Connect(Url(), "svc");
    DropConnectionThenEnd(
        {WaitForText("connected").Identity,
         [](const std::string& text) { CloudLog::Send(text, Error, "", LOG_FORMAT_NONE, {}, "", {}); },
         [] { CloudLog::FinalizeClass(); }},
        streaming);
  }
}

TEST_F(OversizedFrameAtExit, AProgramThatReturnsFromMainDeliversWhatItLoggedAfterTheFrame) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "logging while the frame arrives" : "logging once the connection is dropped");
    FBroker->Clear();
    testsupport::TChildProcess child({LOG_AND_RETURN, Url(), "0", "lines"}, true);
    ASSERT_TRUE(child.Started());
    DropConnectionThenEnd(
        {WaitForText("connected").Identity, [&](const std::string& text) { child.Write(text + "\n"); },
         [&] {
           child.CloseInput();
           const std::optional<int> status = child.WaitForExit(kWait);
           EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
         }},
        streaming);
  }
}

TEST_F(TBrokerTest, RecordsFromEightThreadsArriveCompleteAndInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kEach = 50000;
  // Checked as they arrive, so that the broker keeps nothing.
  std::mutex lock;
  std::map<std::uint32_t, int> next;
  std::vector<std::string> faults;
  FBroker->SetHistoryLimit(1);
  FBroker->SetReceiver([&](const peers::TReceived& r) {
    if (r.Record.DataFormat == LOG_FORMAT_CONNECTED) return;
    std::lock_guard guard(lock);
    int& expected = next[r.Record.ThreadId];
    if (!r.Decoded || r.Record.MessageText != std::to_string(expected)) {
      if (faults.size() < 10)
        faults.push_back("thread " + std::to_string(r.Record.ThreadId) + ": expected " + std::to_string(expected) +
                         ", got \"" + r.Record.MessageText + "\"");
    }
    ++expected;
  });
  CloudLog::Connect(Url(), "svc");
  tLogTest& logger = vornCFG("TEightThreads");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < kEach; ++i) {
        // The threads keep within the documented bound, so that nothing may be dropped.
        if (i % 256 == 0) {
          while (CloudLog::QueuedCount() > TZMQClientProtocol::kQueueLimit / 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        logger.Send(Variant(std::to_string(i)), xError);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(FBroker->WaitForReceivedCount("svc", kThreads * kEach + 1, std::chrono::minutes(2)))
      << FBroker->ReceivedCount("svc") << " arrived";
  EXPECT_EQ(CloudLog::DroppedCount(), 0u);
  FBroker->SetReceiver({});
  std::lock_guard guard(lock);
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
  EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, count] : next) EXPECT_EQ(count, kEach) << "thread " << thread;
}

// The README's promise: with no broker, 16,384 records wait for one, the client's announcement among them; the rest
// are dropped, and the broker hears how many once it listens.
TEST_F(TBrokerTest, WithNoBrokerTheStatedNumberOfRecordsWaitsAndTheDropsAreReportedOnceOneListens) {
  constexpr std::size_t kWaiting = 16384;
  ASSERT_EQ(kWaiting, TZMQClientProtocol::kOutboxLimits.Capacity);
  constexpr int kRecords = 300000;
  FBroker->Stop();
  CloudLog::Connect(Url(), "svc");
  const std::size_t before = ResidentBytes();
  const std::string text(100, 'x');
  for (int i = 0; i < kRecords; ++i) vorn().Send(Variant(text), xError);
  const std::size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  EXPECT_EQ(CloudLog::QueuedCount(), kWaiting);
  const std::uint64_t dropped = CloudLog::DroppedCount();
  EXPECT_EQ(dropped, kRecords + 1 - kWaiting);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers keep freed memory aside, so only a plain build measures it. What the bound allows: the waiting
  // records' places and texts (up to 256 bytes each are not budgeted) and the budget of larger ones, with room for
  // the allocator's rounding.
  constexpr std::size_t kMemoryBound = std::size_t{40} << 20;
  EXPECT_LT(grown, kMemoryBound) << "grown by " << grown / 1024 << " KiB";
#else
  (void)grown;
#endif

  FBroker->Start();
  const std::string report = "log records dropped = " + std::to_string(kRecords + 1 - kWaiting);
  const peers::TReceived r = WaitForText(report);
  EXPECT_EQ(r.Record.Level, Warning);
  EXPECT_EQ(r.Service, "svc");
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), kWaiting + 1) << "the records that waited, then the report";
  EXPECT_EQ(texts.front(), "connected");
  EXPECT_EQ(static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text)), kWaiting - 1);
  EXPECT_EQ(texts.back(), report);
}

TEST_F(TBrokerTest, RecordsWaitingForABrokerFollowTheClientToANewAddress) {
  const std::string nowhere = "tcp://127.0.0.1:" + std::to_string(UnusedPort());
  CloudLog::Connect(nowhere, "svc");
  for (int i = 0; i < 100; ++i) CloudLog::Send("waiting " + std::to_string(i), Error, "", LOG_FORMAT_NONE, {}, "", {});
  CloudLog::Connect(Url(), "svc");
  ASSERT_TRUE(FBroker->WaitForCount(102, kWait)) << testing::PrintToString(Texts()) << CloudLog::QueuedCount();
  const auto texts = Texts();
  EXPECT_EQ(texts.front(), "connected");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(texts[i + 1], "waiting " + std::to_string(i));
  EXPECT_EQ(texts.back(), "connected");
}

TEST_F(TBrokerTest, ALogCallOnTheClientsOwnThreadLeavesTheRePointingToTheNextCall) {
  peers::TBrokerPeer second(0);
  second.Start();
  const std::string secondUrl = "tcp://127.0.0.1:" + std::to_string(second.Port());
  std::atomic<bool> handled = false;
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger* client) {
    client->SetonZk7Cmd(tclCommandInEvent::FromCallable([&](TObject*, const std::string&, std::string&) {
      // On the client's own thread: names a new broker and logs there, which cannot wait for the connect.
      CloudLog::Connect(secondUrl, "svc");
      handled = true;
    }));
  }));
  CloudLog::Connect(Url(), "svc");
  FBroker->SendCommand(WaitForText("connected").Identity, "svc", LOG_FORMAT_ZK7, ZCompressText("move"));
  ASSERT_TRUE(testsupport::Eventually([&] { return handled.load(); }));
  CloudLog::Send("after", Error, "", LOG_FORMAT_NONE, {}, "", {});
  EXPECT_TRUE(second.WaitFor(
      [](const std::vector<peers::TReceived>& all) {
        return std::any_of(all.begin(), all.end(), [](const auto& r) { return r.Record.MessageText == "after"; });
      },
      kWait))
      << "the next call from another thread moved the client to the new broker";
}

TEST_F(TBrokerTest, AFailedConnectKeepsTheOldAddressSoThatItIsTriedAgain) {
  TclCloudLogger* made = nullptr;
  CloudLog::SetOnLoggerCreate(tlogCreateEvent::FromCallable([&](TObject*, TclCloudLogger* client) { made = client; }));
  CloudLog::Connect(Url(), "svc");
  ASSERT_NE(made, nullptr);
  made->SetBroker("nonsense");
  EXPECT_EQ(made->Broker(), Url());
  EXPECT_EQ(made->State(), TZMQState::Idle);
  made->SetBroker(Url());
  EXPECT_EQ(made->State(), TZMQState::Connected) << "the same address as before is connected again";
}

// ---- the client when the process is short of file descriptors or interrupted by signals -------------------------

namespace {

// The texts received, in arrival order, that start with one of the prefixes.
std::vector<std::string> TextsStartingWith(const std::vector<peers::TReceived>& received,
                                           const std::vector<std::string>& prefixes) {
  std::vector<std::string> texts;
  for (const auto& r : received) {
    const std::string& text = r.Record.MessageText;
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return text.rfind(p, 0) == 0; }))
      texts.push_back(text);
  }
  return texts;
}

constexpr std::chrono::seconds kArrival{10};  // bounds a failure only

// Waits until count texts that start with one of the prefixes have arrived; gives them.
std::vector<std::string> AwaitTexts(peers::TBrokerPeer& broker, const std::vector<std::string>& prefixes,
                                    std::size_t count) {
  EXPECT_TRUE(
      broker.WaitFor([&](const auto& all) { return TextsStartingWith(all, prefixes).size() >= count; }, kArrival))
      << count << " records were awaited";
  return TextsStartingWith(broker.Received(), prefixes);
}

std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(prefix + " " + std::to_string(i));
  return texts;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A strained-client run that logged 5 records while the process was held short of what the client needs ("short"),
// then 5 more once it was not ("back"): without a client (made = false) the short ones are counted and the broker is
// told; with one, whose connect waited, every record arrives.
void ExpectDeliveredAfterShortage(peers::TBrokerPeer& broker, const testsupport::TChildRun& run, bool made) {
  ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.Last("drained"), "1") << run.Describe();
  const std::vector<std::string> expected =
      made ? Joined({{"connected"}, Numbered("short", 5), Numbered("back", 5)}) : Numbered("back", 5);
  const std::vector<std::string> report =
      made ? std::vector<std::string>{} : std::vector<std::string>{"log records dropped = 6"};
  EXPECT_EQ(run.Last("dropped"), made ? "0" : "6") << run.Describe();
  EXPECT_EQ(AwaitTexts(broker, {"connected", "short", "back"}, expected.size()), expected);
  EXPECT_EQ(AwaitTexts(broker, {"log records dropped"}, report.size()), report);
}

}  // namespace

TEST_F(TBrokerTest, AConnectInterruptedBySignalsIsTriedAgainAndDeliveryGoesOn) {
  // Reconnects while every thread of the process receives a signal every 20 us.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string rounds = "500";  // each takes many times longer under a sanitizer
#else
  const std::string rounds = "2000";
#endif
  const testsupport::TChildRun run = testsupport::RunStrainedClient({"signals", Url(), rounds});
  ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.Last("failed-connects"), "0") << run.Describe();
  EXPECT_EQ(run.Last("drained"), "1") << run.Describe();
  EXPECT_EQ(AwaitTexts(*FBroker, {"after "}, 10), Numbered("after", 10));
}

TEST_F(TBrokerTest, AClientStartedShortOfDescriptorsNeitherAbortsNorThrowsAndDeliversOnceTheyAreBack) {
  if (!testsupport::kExactDescriptorCounts) GTEST_SKIP() << testsupport::kNoExactDescriptorCounts;
  // Free descriptors: 0, where no client can be made; 1, where its context cannot; 3 to 5, where libzmq would abort
  // while starting the context.
  for (const int free : {0, 1, 3, 4, 5}) {
    SCOPED_TRACE(std::to_string(free) + " descriptor(s) free");
    FBroker->Clear();
    ExpectDeliveredAfterShortage(*FBroker, testsupport::RunStrainedClient({"descriptors", Url(), std::to_string(free)}),
                                 free != 0);
  }
}

TEST_F(TBrokerTest, AClientStartedShortOfDescriptorsEndsWithoutAbortingWhileTheyAreStillShort) {
  if (!testsupport::kExactDescriptorCounts) GTEST_SKIP() << testsupport::kNoExactDescriptorCounts;
  // Whichever step of the connect the descriptors run out at (8 free: the socket's monitor), the client's context
  // ends with nothing left over that it would need a descriptor to finish.
  for (int free = 0; free <= 12; ++free) {
    SCOPED_TRACE(std::to_string(free) + " descriptor(s) free");
    const testsupport::TChildRun run = testsupport::RunStrainedClient({"ends-short", Url(), std::to_string(free)});
    EXPECT_TRUE(run.ExitedWith(0) && run.Last("ended") == "1") << run.Describe();
  }
}

TEST_F(TBrokerTest, AClientStartedShortOfThreadsNeitherCrashesNorAbortsAndDeliversOnceTheyAreBack) {
  // More threads allowed: 0, where the client's own thread cannot be made; 1 and 2, where libzmq cannot make the two
  // threads that start its context; 3, where all can be made.
  for (const int more : {0, 1, 2, 3}) {
    SCOPED_TRACE(std::to_string(more) + " more thread(s) allowed");
    FBroker->Clear();
    const testsupport::TChildRun run = testsupport::RunStrainedClient({"threads", Url(), std::to_string(more)});
    if (run.ExitedWith(4)) GTEST_SKIP() << "the child cannot be held to a number of threads: " << run.Describe();
    ExpectDeliveredAfterShortage(*FBroker, run, more != 0);
  }
}

TEST_F(TBrokerTest, APointingElsewhereThatFailedForWantOfDescriptorsIsTriedAgain) {
  if (!testsupport::kExactDescriptorCounts) GTEST_SKIP() << testsupport::kNoExactDescriptorCounts;
  peers::TBrokerPeer second(0);
  second.Start();
  const std::string secondUrl = "tcp://127.0.0.1:" + std::to_string(second.Port());
  for (const int free : {0, 1}) {
    SCOPED_TRACE(std::to_string(free) + " descriptor(s) free");
    FBroker->Clear();
    second.Clear();
    const testsupport::TChildRun run =
        testsupport::RunStrainedClient({"repoint", Url(), secondUrl, std::to_string(free)});
    ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.Last("drained"), "1") << run.Describe();
    const std::vector<std::string> expected = Joined({{"connected"}, Numbered("short", 5), Numbered("back", 5)});
    EXPECT_EQ(AwaitTexts(second, {"connected", "short", "back"}, expected.size()), expected);
    EXPECT_EQ(AwaitTexts(*FBroker, {"connected", "on the first"}, 2),
              (std::vector<std::string>{"connected", "on the first"}));
  }
}

TEST_F(TBrokerTest, AnEmptyServiceNameStandsForTheDefaultService) {
  CloudLog::Connect(Url(), "");
  EXPECT_EQ(WaitForText("connected").Service, "Default");
  CloudLog::Send("later", Error, "", LOG_FORMAT_NONE, {}, "", {});
  EXPECT_EQ(WaitForText("later").Service, "Default");
}

// Logging late in shutdown, from a destructor or an exit handler: a record sent after FinalizeClass, which cleared the
// facade's broker and service, neither throws nor is lost. It waits, as one sent before InitializeClass does, with the
// default service, and goes out once a later start names a broker.
TEST_F(TBrokerTest, ARecordSentAfterFinalizeClassWaitsForALaterStartAsOneSentBeforeInitializeClass) {
  struct TCase {
    const char* Name;
    std::function<void()> Send;
    std::string Text;  // what arrives
  };
  const std::vector<TCase> cases = {
      {"the main send", [] { CloudLog::Send("main", Error, "", LOG_FORMAT_NONE, {}, "", {}); }, "main"},
      {"a filtered send", [] { CloudLog::Send(std::string("filtered"), Error); }, "filtered"},
      {"a send of a value", [] { CloudLog::Send("value", 42, Error); }, "value = 42"},
      {"a method's entry", [] { CloudLog::EnterMethod("entered"); }, "entered"},
      {"a logger's error", [] { tLogTest(true).error(Variant("logger")); }, "logger"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBroker->Clear();
    CloudLog::InitializeClass();
    CloudLog::FinalizeClass();
    EXPECT_NO_THROW(c.Send());
    CloudLog::InitializeClass();
    CloudLog::Connect(Url(), "svc");
    EXPECT_EQ(WaitForText(c.Text).Service, "Default");
  }
}

TEST_F(TBrokerTest, TheExitDrainDeliversWhatIsQueuedAndIsBoundedWithoutABroker) {
  CloudLog::Connect(Url(), "svc");
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) CloudLog::Send("queued at exit", Error, "", LOG_FORMAT_NONE, {}, "", {});
  EXPECT_TRUE(CloudLog::Drain(5000));
  CloudLog::FinalizeClass();
  EXPECT_TRUE(FBroker->WaitForCount(kRecords + 1, kWait)) << "the announcement and every record arrive";

  CloudLog::InitializeClass();
  CloudLog::Connect("tcp://127.0.0.1:" + std::to_string(UnusedPort()), "svc");
  for (int i = 0; i < kRecords; ++i) CloudLog::Send("nobody listens", Error, "", LOG_FORMAT_NONE, {}, "", {});
  const auto start = std::chrono::steady_clock::now();
  CloudLog::Drain(300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the drain keeps to its bound";
}

TEST_F(TBrokerTest, AChildMadeByForkEndsWithoutWaitingForItsParentsTransport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak check at the child's exit counts what only the parent's threads still hold";
#endif
  CloudLog::Connect(Url(), "svc");
  WaitForText("connected");
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child has the client's memory but not its thread: logging, finalising and exit must not wait for it.
  EXPECT_EXIT(
      {
        CloudLog::Send("from the child", Error, "", LOG_FORMAT_NONE, {}, "", {});
        CloudLog::FinalizeClass();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}
