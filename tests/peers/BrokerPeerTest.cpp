/*
 * Tests TBrokerPeer, which listens on a TCP port, decodes each client message into a TReceived and
 * sends commands back to a client by its identity. TDealer plays the client: it connects a DEALER
 * socket and sends the four frames that the peer checks after the identity. TLines collects the
 * printer's lines, which come from another thread. Each test starts a peer, drives it through a
 * dealer, and waits on the peer's counts within kPatience before it reads Received. The last test
 * calls FormatReceived alone, on TReceived values built by hand.
 */
#include "peers/broker/BrokerPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/broker/ZmqHandles.h"
#include "rtl/core/ZLib.h"

namespace {

using peers::TBrokerPeer;
using peers::TReceived;
using peers::TZmqContext;
using peers::TZmqSocket;
using testing::ElementsAre;
using testing::HasSubstr;

// Bounds a wait that should end much sooner; only a failing test ever waits this long.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(10);

// The one command byte that the peer accepts as a client message; the malformed cases show that
// any other byte, or two of them, is refused with a reason that names 05.
const std::string kClientMessage(1, '\x05');

// Loopback only, so the test peers are never reached from outside the machine.
std::string Endpoint(int port) {
  return "tcp://127.0.0.1:" + std::to_string(port);
}

// A record with a short text at level Error.
std::string ErrorRecord(const std::string& text) {
  // The text's length is stored as a single char, so only short texts fit; ErrorRecord("hello") is
  // 2 + 5 + 2 = 9 bytes.
  return std::string{'\x0A', static_cast<char>(text.size())} + text + std::string{'\x10', '\x06'};
}

// Keeps only each message's decoded text, in the order the peer received them.
std::vector<std::string> Texts(const std::vector<TReceived>& received) {
  std::vector<std::string> texts;
  for (const TReceived& r : received) texts.push_back(r.Record.MessageText);
  return texts;
}

// The client's end: a DEALER connected to the broker, as the logging runtime opens it.
class TDealer {
 public:
  // The routing id has to be set before Connect, because ZeroMQ applies it only to connections
  // made after it is set; with an empty identity the peer sees the one ZeroMQ makes up.
  explicit TDealer(int port, const std::string& identity = "") {
    if (!identity.empty()) Socket.SetOption(ZMQ_ROUTING_ID, identity);
    Socket.Connect(Endpoint(port));
  }

  // Never blocks: with no broker the message waits in the DEALER's queue for the connection.
  void Send(const std::vector<std::string>& frames) { ASSERT_EQ(Socket.Send(frames, ZMQ_DONTWAIT), 0); }
  void SendRecord(const std::string& service, const std::string& record) {
    // The empty first frame is the delimiter, then the command byte, the service and the record:
    // the four frames that the malformed cases count.
    Send({"", kClientMessage, service, record});
  }

  std::optional<std::vector<std::string>> Receive() {
    // Gives nullopt once kPatience passes with nothing to read, so a missing reply fails the
    // has_value check instead of hanging the test.
    if (!Socket.WaitReadable(kPatience)) return std::nullopt;
    return Socket.Receive(ZMQ_DONTWAIT);
  }

  // Context is declared before Socket, so it is made first and destroyed last, and the socket is
  // always gone before the context it came from.
  TZmqContext Context;
  TZmqSocket Socket{Context, ZMQ_DEALER};
};

// Collects the printer's lines, which arrive on the peer's thread.
class TLines {
 public:
  std::function<void(const std::string&)> Printer() {
    // The lambda captures this, so the TLines must outlive the peer; in the test it is declared
    // before the peer and is therefore destroyed after it.
    return [this](const std::string& line) {
      std::lock_guard lock(FLock);
      FLines.push_back(line);
      FChanged.notify_all();
    };
  }

  std::vector<std::string> WaitForCount(std::size_t count) {
    std::unique_lock lock(FLock);
    // Returns after kPatience even when fewer lines came, so the caller's size check fails rather
    // than hanging; the copy is taken under the lock.
    FChanged.wait_for(lock, kPatience, [&] { return FLines.size() >= count; });
    return FLines;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
};

TEST(BrokerPeer, AClientMessageArrivesDecodedWithItsIdentity) {
  TBrokerPeer peer;
  peer.Start();
  TDealer dealer(peer.Port(), "client-1");
  dealer.SendRecord("log", ErrorRecord("hello"));

  // The record arrives on the peer's thread, so the test waits for the count before it reads
  // Received.
  ASSERT_TRUE(peer.WaitForCount(1, kPatience));
  const TReceived received = peer.Received().at(0);
  EXPECT_TRUE(received.Decoded) << received.Error;
  EXPECT_EQ(received.Error, "");
  EXPECT_EQ(received.Identity, "client-1");
  EXPECT_EQ(received.Service, "log");
  EXPECT_EQ(received.RawRecord, ErrorRecord("hello"));
  EXPECT_EQ(received.Record.MessageText, "hello");
  EXPECT_EQ(received.Record.Level, 3);
  EXPECT_THAT(peer.Identities(), ElementsAre("client-1"));
}

// Peers made with no port bind port zero, and Port then reads the port that the system picked; two
// live peers must get different ones.
TEST(BrokerPeer, PortZeroPicksAFreePortForEachPeer) {
  TBrokerPeer first;
  TBrokerPeer second;
  first.Start();
  second.Start();
  EXPECT_GT(first.Port(), 0);
  EXPECT_GT(second.Port(), 0);
  EXPECT_NE(first.Port(), second.Port());
}

TEST(BrokerPeer, StartOnAPortInUseThrows) {
  TBrokerPeer first;
  first.Start();
  TBrokerPeer second(first.Port());
  // The first peer still holds the port, so the second peer's bind fails and Start throws.
  EXPECT_THROW(second.Start(), peers::EZmqError);
}

TEST(BrokerPeer, SendsArriveAtTheDealerFrameByFrame) {
  TBrokerPeer peer;
  peer.Start();
  TDealer dealer(peer.Port(), "client-1");
  dealer.SendRecord("log", ErrorRecord("connected"));
  // The peer learns client-1's identity only from a message of its own, so one record is sent and
  // awaited before any command is routed to it; the printer test shows that a send to an unknown
  // identity fails.
  ASSERT_TRUE(peer.WaitForCount(1, kPatience));

  struct TCase {
    const char* Name;
    std::function<void()> Send;
    std::vector<std::string> Expected;
  };
  const std::string compressed = rtl::ZCompressText("status");
  const std::vector<TCase> cases = {
      {"alive",
       [&] { peer.SendCommand("client-1", "log", peers::lcAlive, ""); },
       {"", kClientMessage, "log", "\x08\x0B"}},
      {"text command",
       [&] { peer.SendCommand("client-1", "log", peers::lcTextCommand, compressed); },
       {"", kClientMessage, "log",
        std::string{'\x08', '\x07', '\x12', static_cast<char>(compressed.size())} + compressed}},
      {"memory usage",
       [&] { peer.SendCommand("client-1", "log", peers::lcMemoryUsage, ""); },
       {"", kClientMessage, "log", "\x08\x03"}},
      {"disconnect", [&] { peer.SendDisconnect("client-1"); }, {"", "\x03"}},
      {"raw ready",
       [&] {
         peer.SendRaw("client-1", {"", "\x01", "broker-7"});
       },
       {"", "\x01", "broker-7"}},
      {"raw heartbeat",
       [&] {
         peer.SendRaw("client-1", {"", "\x02"});
       },
       {"", "\x02"}},
  };
  // Each send is followed by one receive, so every reply has to arrive before the next case sends.
  // Commands come framed like a client message, while disconnect and raw sends carry only their
  // own frames.
  for (const TCase& c : cases) {
    c.Send();
    const auto frames = dealer.Receive();
    ASSERT_TRUE(frames.has_value()) << c.Name;
    EXPECT_EQ(*frames, c.Expected) << c.Name;
  }
}

TEST(BrokerPeer, MalformedMessagesAreKeptUndecodedAndThePeerGoesOn) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Frames;
    const char* Reason;
  };
  const std::string record = ErrorRecord("x");
  const std::vector<TCase> cases = {
      {"only a delimiter", {""}, "expected 4 frames after the identity, got 1"},
      {"no record", {"", kClientMessage, "log"}, "expected 4 frames after the identity, got 3"},
      {"a frame too many", {"", kClientMessage, "log", record, "more"}, "expected 4 frames after the identity, got 5"},
      {"no delimiter", {kClientMessage, "log", record, "more"}, "delimiter frame is not empty (1 bytes)"},
      {"heartbeat command byte", {"", "\x02", "log", record}, "command frame is 02, expected 05 (ClientMessage)"},
      {"two command bytes", {"", "\x05\x05", "log", record}, "command frame is 0505"},
      {"empty service", {"", kClientMessage, "", record}, "service name is empty"},
      {"record past its end",
       {"", kClientMessage, "log",
        "\x0A\x05"
        "ab"},
       "record: length 5 at offset 1"},
  };
  TBrokerPeer peer;
  peer.Start();
  TDealer dealer(peer.Port());
  // All the bad messages go out first and one good record goes last; waiting for cases.size() + 1
  // messages shows that the peer kept each bad one and still decoded the next.
  for (const TCase& c : cases) dealer.Send(c.Frames);
  dealer.SendRecord("log", ErrorRecord("still here"));

  ASSERT_TRUE(peer.WaitForCount(cases.size() + 1, kPatience));
  const auto received = peer.Received();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    EXPECT_FALSE(received[i].Decoded) << c.Name;
    EXPECT_THAT(received[i].Error, HasSubstr(c.Reason)) << c.Name;
    // What sits where the service and the record belong is kept for the test to look at.
    EXPECT_EQ(received[i].Service, c.Frames.size() > 2 ? c.Frames[2] : "") << c.Name;
    EXPECT_EQ(received[i].RawRecord, c.Frames.size() > 3 ? c.Frames[3] : "") << c.Name;
  }
  EXPECT_TRUE(received.back().Decoded) << received.back().Error;
  EXPECT_EQ(received.back().Record.MessageText, "still here");
}

TEST(BrokerPeer, ADealerDeliversWhatItQueuedWhileTheBrokerWasDown) {
  TBrokerPeer peer;
  peer.Start();
  const int port = peer.Port();
  TDealer dealer(port);
  // The inproc endpoint works only inside one context, so the PAIR socket below uses the dealer's
  // context; only disconnect events are reported.
  ASSERT_EQ(zmq_socket_monitor(dealer.Socket.Handle(), "inproc://dealer-events", ZMQ_EVENT_DISCONNECTED), 0);
  TZmqSocket events(dealer.Context, ZMQ_PAIR);
  events.Connect("inproc://dealer-events");

  dealer.SendRecord("log", ErrorRecord("before"));
  ASSERT_TRUE(peer.WaitForCount(1, kPatience));

  peer.Stop();
  // Sent before the DEALER has seen the connection drop, a message could go into the dead connection; sent after,
  // it waits in the DEALER's queue for the reconnect.
  ASSERT_TRUE(events.WaitReadable(kPatience)) << "the DEALER never saw the broker go";
  const auto event = events.Receive(ZMQ_DONTWAIT);
  ASSERT_TRUE(event.has_value());
  ASSERT_GE(event->at(0).size(), 2u);
  // A monitor event's first frame starts with the event number as a little-endian 16-bit value, so
  // its two low bytes are combined before the comparison.
  EXPECT_EQ(static_cast<uint8_t>(event->at(0)[0]) | static_cast<uint8_t>(event->at(0)[1]) << 8, ZMQ_EVENT_DISCONNECTED);
  dealer.SendRecord("log", ErrorRecord("queued 1"));
  dealer.SendRecord("log", ErrorRecord("queued 2"));

  // Start after Stop binds the same port again, and the dealer reconnects to it; the expected
  // order shows that the queued records come after "before", in the order they were sent.
  peer.Start();
  EXPECT_EQ(peer.Port(), port);
  EXPECT_TRUE(peer.WaitForCount(3, kPatience));
  EXPECT_THAT(Texts(peer.Received()), ElementsAre("before", "queued 1", "queued 2"));
}

TEST(BrokerPeer, IdentitiesListEachClientOnceInOrderOfFirstMessage) {
  TBrokerPeer peer;
  peer.Start();
  TDealer alpha(peer.Port(), "alpha");
  TDealer beta(peer.Port(), "beta");
  alpha.SendRecord("log", ErrorRecord("1"));
  // Waiting after each send fixes the order of first messages, so alpha is listed before beta, and
  // alpha's second message does not list it again.
  ASSERT_TRUE(peer.WaitForCount(1, kPatience));
  beta.SendRecord("log", ErrorRecord("2"));
  ASSERT_TRUE(peer.WaitForCount(2, kPatience));
  alpha.SendRecord("log", ErrorRecord("3"));
  ASSERT_TRUE(peer.WaitForCount(3, kPatience));
  EXPECT_THAT(peer.Identities(), ElementsAre("alpha", "beta"));

  // Clear empties Received but keeps Identities, and the count starts again from zero, so
  // WaitForCount(1) waits for record 4.
  peer.Clear();
  EXPECT_TRUE(peer.Received().empty());
  EXPECT_THAT(peer.Identities(), ElementsAre("alpha", "beta"));
  beta.SendRecord("log", ErrorRecord("4"));
  ASSERT_TRUE(peer.WaitForCount(1, kPatience));
  EXPECT_THAT(Texts(peer.Received()), ElementsAre("4"));
}

TEST(BrokerPeer, ACountingPeerCountsEachServiceAndKeepsNothing) {
  TBrokerPeer peer(0, peers::TBrokerMode::Count);
  peer.Start();
  TDealer dealer(peer.Port());
  for (int i = 0; i < 3; ++i) dealer.SendRecord("a", ErrorRecord("x"));
  dealer.SendRecord("b", "not a record, and counted all the same");
  dealer.Send({"", kClientMessage});  // no service frame: counted under the empty name
  // Waits on the last message sent, the one with no service frame; the dealer's messages reach the
  // peer in order, so the other counts are complete by then: 3 + 1 + 1 = 5.
  ASSERT_TRUE(peer.WaitForReceivedCount("", 1, kPatience));
  EXPECT_EQ(peer.ReceivedCount("a"), 3u);
  EXPECT_EQ(peer.ReceivedCount("b"), 1u);
  EXPECT_EQ(peer.ReceivedCount(), 5u);
  EXPECT_TRUE(peer.Received().empty()) << "nothing is decoded or kept";
}

TEST(BrokerPeer, AHistoryLimitKeepsTheNewestMessages) {
  TBrokerPeer peer;
  // With a limit of 2 and three messages, the oldest is dropped; waiting until "3" is last shows
  // that all three were handled before Received is read.
  peer.SetHistoryLimit(2);
  peer.Start();
  TDealer dealer(peer.Port());
  for (const char* text : {"1", "2", "3"}) dealer.SendRecord("log", ErrorRecord(text));
  ASSERT_TRUE(peer.WaitFor(
      [](const std::vector<TReceived>& received) {
        return !received.empty() && received.back().Record.MessageText == "3";
      },
      kPatience));
  EXPECT_THAT(Texts(peer.Received()), ElementsAre("2", "3"));
}

TEST(BrokerPeer, ThePrinterGetsALinePerMessageAndPerFailedSend) {
  TLines lines;
  TBrokerPeer peer;
  peer.SetPrinter(lines.Printer());
  peer.Start();
  TDealer dealer(peer.Port());
  dealer.SendRecord("log", ErrorRecord("first"));
  ASSERT_EQ(lines.WaitForCount(1).size(), 1u);
  // No client has used the identity "gone", so the send fails, and the line gives the identity in
  // hex: 676F6E65.
  peer.SendCommand("gone", "log", peers::lcAlive, "");
  ASSERT_EQ(lines.WaitForCount(2).size(), 2u);
  // Only the record's first two bytes are sent, so its declared length of 5 runs past the end with
  // 0 bytes left.
  dealer.SendRecord("log", "\x0A\x05");

  EXPECT_THAT(lines.WaitForCount(3),
              ElementsAre("service=log level=3 text=\"first\" format=0 data=0 class=",
                          "send failed client=676F6E65 error=\"Host unreachable\"",
                          "undecodable service=log error=\"record: length 5 at offset 1 runs past the end (0 bytes "
                          "left)\""));
}

TEST(BrokerPeer, FormatReceivedKeepsEachMessageOnOneLine) {
  // Builds a decoded TReceived by hand, so FormatReceived is tested with no peer and no socket.
  const auto decoded = [](peers::TLogRecord record) {
    TReceived received;
    received.Service = "log";
    received.Decoded = true;
    received.Record = std::move(record);
    return received;
  };
  peers::TLogRecord plain;
  plain.MessageText = "hello";
  plain.Level = 2;
  plain.DataFormat = 2;
  plain.Data = "abc";
  plain.LogClass = "TMain";
  peers::TLogRecord control = plain;
  // Quotes, backslashes and control bytes are escaped, so the text stays on one line; the bytes 01
  // and 7F show as \x01 and \x7F.
  control.MessageText = std::string("a\nb\r\tc\"d\\e") + '\x01' + '\x7F';
  peers::TLogRecord reply;
  reply.DataFormat = peers::lcTextCommand;
  // The reply's data is compressed, and the line shows it expanded; badReply's plain data is shown
  // as not a zlib stream instead.
  reply.Data = rtl::ZCompressText("All Good\n");
  peers::TLogRecord badReply = reply;
  badReply.Data = "All Good";
  peers::TLogRecord alive;
  alive.Level = 3;
  alive.DataFormat = peers::lcAlive;
  alive.Data = "AllGood";
  peers::TLogRecord info = alive;
  info.DataFormat = peers::lcInfo;
  info.Data = "!n=PC1 (u)\r\ncpu=PC1\r\n";
  peers::TLogRecord watches = alive;
  watches.DataFormat = peers::lcLiveWatches;
  // The length of 12 keeps the embedded zero byte, where a plain literal would end the string.
  watches.Data = std::string(
                     "\x0A\x0A\x0A\x03"
                     "a.b\x12\x01"
                     "1\x18\x00",
                     12) +
                 "\x0A\x09\x0A\x01"
                 "c\x12\x02\"x\x18\x02";
  peers::TLogRecord noWatches = watches;
  noWatches.Data = "";
  peers::TLogRecord badWatches = watches;
  badWatches.Data = "\x08\x01";
  peers::TLogRecord memory = alive;
  memory.DataFormat = peers::lcMemoryUsage;
  memory.Data = "\x0A\x0E\x0A\x02TA\x10\x07\x18\x04\x22\x04\x0A\x02i1\x10\xC8\x01";
  TReceived undecoded;
  undecoded.Service = "log";
  undecoded.Error = "service name is \"odd\"\n";

  struct TCase {
    const char* Name;
    TReceived Received;
    std::string Line;
  };
  const std::vector<TCase> cases = {
      {"plain", decoded(plain), "service=log level=2 text=\"hello\" format=2 data=3 class=TMain"},
      {"control characters", decoded(control),
       "service=log level=2 text=\"a\\nb\\r\\tc\\\"d\\\\e\\x01\\x7F\" format=2 data=3 class=TMain"},
      {"text-command reply", decoded(reply),
       "service=log level=0 text=\"\" format=-4 data=" + std::to_string(reply.Data.size()) +
           " class= reply=\"All Good\\n\""},
      {"reply that is not zlib", decoded(badReply),
       "service=log level=0 text=\"\" format=-4 data=8 class= reply=<not a zlib stream>"},
      {"liveness reply", decoded(alive), "service=log level=3 text=\"\" format=-6 data=7 class= reply=\"AllGood\""},
      {"information reply", decoded(info),
       "service=log level=3 text=\"\" format=-5 data=21 class= reply=\"!n=PC1 (u)\\r\\ncpu=PC1\\r\\n\""},
      {"live-watches reply", decoded(watches),
       "service=log level=3 text=\"\" format=-3 data=23 class= watches=[a.b=\"1\", c=\"\\\"x\"@Right]"},
      {"empty live-watches reply", decoded(noWatches),
       "service=log level=3 text=\"\" format=-3 data=0 class= watches=[]"},
      {"live-watches reply that does not decode", decoded(badWatches),
       "service=log level=3 text=\"\" format=-3 data=2 class= watches=<undecodable: field 1 (Watches) at offset 0 has "
       "wire type 0, expected 2>"},
      {"memory reply", decoded(memory),
       "service=log level=3 text=\"\" format=-2 data=19 class= allocated=100 entries=[TA(7) count=2 "
       "instances=[\"i1\"]]"},
      {"undecodable", undecoded, "undecodable service=log error=\"service name is \\\"odd\\\"\\n\""},
  };
  // Each failure carries the case's name, so a mismatch points at the format that broke.
  for (const TCase& c : cases) EXPECT_EQ(peers::FormatReceived(c.Received), c.Line) << c.Name;
}

}  // namespace
