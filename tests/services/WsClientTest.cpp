/*
 * Runs TwsClient against the chat server that TChatTest starts, and checks what the client does
 * from three sides: the frames and guids the server recorded, the events a TRecorder saw on the
 * client's bus, and the lines that reached the log broker. Events reach the recorder only while
 * the test pumps the main thread with PumpUntil or PumpFor, so every check on the recorder follows
 * a pump. The second fixture, WsModuleClient, works on the module-wide client reached through
 * wsClient, SetwsClient and FreewsClient. It checks that a handler which frees or replaces that
 * client ends the notification at that handler.
 */
#include "services/WsClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "ChatFixture.h"

namespace {

using namespace services;
using peers::TChatMisbehaviour;
using testsupport::PumpFor;
using testsupport::PumpUntil;

// What the event bus saw, in order.
struct TSeen {
  // Kind and DataString are empty when the event carried no message, so an empty Kind alone does
  // not tell a missing message from a message whose kind was empty.
  twcEventType Event;
  std::string Kind;
  std::string DataString;
  std::string Text;
};

// Copies the kind and text out of each message while the event runs instead of keeping the
// pointer, so Seen can be read after the event is over.
class TRecorder : public rtl::TObject {
  RTL_CLASS(TRecorder, rtl::TObject, "tests")

 public:
  void ClientEvent(twcEventType aEvent, twsMessage* aMsg, const std::string& aString) {
    Seen.push_back({aEvent, aMsg ? aMsg->Kind : "", aMsg ? aMsg->DataString : "", aString});
  }
  std::size_t Count(twcEventType event) const {
    std::size_t n = 0;
    // The comparison yields 1 or 0 for each entry, so the sum counts the entries of that one event
    // type.
    for (const TSeen& s : Seen) n += s.Event == event;
    return n;
  }
  std::vector<TSeen> Seen;
};

class WsClient : public testsupport::TChatTest {
 protected:
  void SetUp() override {
    TChatTest::SetUp();
    // The port is set before any connect, and the recorder is registered before any event can
    // fire, so Seen[0] is the first event the client raised.
    FClient = rtl::New<TwsClient>();
    FClient->Client()->SetPort(FChat->Port());
    FClient->EventWatch(twcEvent(&FRecorder, &TRecorder::ClientEvent));
  }

  void TearDown() override {
    // Resetting the client first means it is gone before the base tear-down runs.
    FClient.reset();
    TChatTest::TearDown();
  }

  // Connects and waits for the server's guid.
  void ConnectAndWaitForGuid() {
    // The client is expected to be active as soon as connect returns, while the guid arrives later
    // as a pumped mkGuid message.
    FClient->connect();
    ASSERT_TRUE(FClient->Client()->Active());
    ASSERT_TRUE(PumpUntil([&] { return !FClient->guid().empty(); })) << "no guid arrived";
  }

  // FClient is declared after FRecorder, so it is destroyed first and never outlives the listener
  // it calls.
  TRecorder FRecorder;
  std::unique_ptr<TwsClient> FClient;
};

TEST_F(WsClient, ConnectSendsMkinitBeforeTheConnectEventThenTakesTheGuid) {
  ConnectAndWaitForGuid();
  ASSERT_TRUE(WaitForFrames("mkinit", 1));
  const auto frames = FChat->Received();
  EXPECT_EQ(frames.front().Kind, "mkinit") << "the first frame after a connect";
  // The first connect has no earlier guid, so mkinit goes out with an empty one.
  EXPECT_EQ(frames.front().Guid, "") << "no guid before the first mkGuid";
  ASSERT_GE(FRecorder.Seen.size(), 2u);
  EXPECT_EQ(FRecorder.Seen[0].Event, CeCon);
  EXPECT_EQ(FRecorder.Seen[1].Event, ceMsg);
  EXPECT_EQ(FRecorder.Seen[1].Kind, "mkGuid") << "mkGuid reaches the bus as a message too";
  EXPECT_EQ(FClient->guid(), FChat->Guids().front());
  EXPECT_EQ(WsCurGuid(), FChat->Guids().front());
  EXPECT_TRUE(WaitForBroker("ClientBeforeConnect"));
  EXPECT_TRUE(WaitForBrokerPrefix("ClientConnect = {"));
  EXPECT_TRUE(WaitForBroker("Got back guid = " + FChat->Guids().front()));
}

TEST_F(WsClient, TextIsSentAsMktextWithTheGuidAndTheEchoArrivesAsAMessage) {
  ConnectAndWaitForGuid();
  FClient->sendText("<b>x</b> \"quoted\" é");
  ASSERT_TRUE(WaitForFrames("mktext", 1));
  const auto sent = FramesOfKind("mktext").front();
  EXPECT_EQ(sent.DataString, "<b>x</b> \"quoted\" é");
  EXPECT_EQ(sent.Guid, FClient->guid());
  EXPECT_NE(sent.Text.find("\\u00E9"), std::string::npos) << "the frame is pure ASCII: " << sent.Text;
  // The count must reach 2 because the first ceMsg is the mkGuid and the second is the server's
  // echo of the mktext.
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceMsg) >= 2; }));
  EXPECT_EQ(FRecorder.Seen.back().Kind, "mktext");
  EXPECT_EQ(FRecorder.Seen.back().DataString, "<b>x</b> \"quoted\" é");
}

TEST_F(WsClient, ReconnectingAnnouncesItselfWithTheGuidOfTheEarlierConnection) {
  ConnectAndWaitForGuid();
  const std::string first = FClient->guid();
  // disConnect makes the client inactive at once, but ceDisCon is recorded only after pumping.
  FClient->disConnect();
  EXPECT_FALSE(FClient->Client()->Active());
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceDisCon) == 1; }));
  EXPECT_EQ(FClient->guid(), first) << "the guid survives a disconnect";
  FClient->connect();
  ASSERT_TRUE(WaitForFrames("mkinit", 2));
  // The second mkinit carries the guid of the first connection, and the server then hands out a
  // new one, Guids()[1].
  EXPECT_EQ(FramesOfKind("mkinit")[1].Guid, first);
  ASSERT_TRUE(PumpUntil([&] { return FClient->guid() != first; }));
  EXPECT_EQ(FClient->guid(), FChat->Guids()[1]);
}

TEST_F(WsClient, ConnectWhileConnectedAndDisconnectWhileDisconnectedDoNothing) {
  // disConnect on a client that never connected, and then a second connect on a connected client,
  // must neither open another connection nor raise any further event.
  FClient->disConnect();
  ConnectAndWaitForGuid();
  FClient->connect();
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(FChat->Accepted(), 1);
  EXPECT_EQ(FRecorder.Count(CeCon), 1u);
  EXPECT_EQ(FRecorder.Count(ceDisCon), 0u);
}

TEST_F(WsClient, SendingWhileDisconnectedSendsNothingAndSaysSoUnlessAutoConnectIsSet) {
  // With AutoConnect off, sendText returns false and the server accepts no connection at all.
  EXPECT_FALSE(FClient->sendText("lost"));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(FChat->Accepted(), 0);
  FClient->AutoConnect = true;
  // With AutoConnect set, sendText connects first, so the frame arrives although the test never
  // called connect.
  EXPECT_TRUE(FClient->sendText("found"));
  ASSERT_TRUE(WaitForFrames("mktext", 1));
  EXPECT_EQ(FramesOfKind("mktext").front().DataString, "found");
}

TEST_F(WsClient, AutoDisconnectClosesAfterTheFrameHasLeft) {
  ConnectAndWaitForGuid();
  FClient->AutoDisConnect = true;
  EXPECT_TRUE(FClient->sendText("last words"));
  // The client is already inactive when sendText returns, yet the server still receives the frame.
  EXPECT_FALSE(FClient->Client()->Active());
  ASSERT_TRUE(WaitForFrames("mktext", 1));
  EXPECT_EQ(FramesOfKind("mktext").front().DataString, "last words");
}

TEST_F(WsClient, MessagesReachTheBusInArrivalOrder) {
  ConnectAndWaitForGuid();
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) FChat->SendToAll("mkn", std::to_string(i));
  // The +1 is the mkGuid message. The counter ends at 200 only if every mkn frame arrived once and
  // in the order the server sent them.
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceMsg) >= kCount + 1; }));
  int expected = 0;
  for (const TSeen& seen : FRecorder.Seen)
    if (seen.Kind == "mkn") {
      EXPECT_EQ(seen.DataString, std::to_string(expected++));
    }
  EXPECT_EQ(expected, kCount);
}

TEST_F(WsClient, AnIdleConnectionOutlivesTheConnectTimeout) {
  // The 200 ms limit must bound only the connect: after 700 ms idle the connection is still active
  // and still carries an echo.
  FClient->Client()->SetConnectTimeout(200);
  ConnectAndWaitForGuid();
  PumpFor(std::chrono::milliseconds(700));
  EXPECT_TRUE(FClient->Client()->Active());
  EXPECT_EQ(FRecorder.Count(ceDisCon), 0u);
  FClient->sendText("still here");
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceMsg) >= 2; }));
  EXPECT_EQ(FRecorder.Seen.back().DataString, "still here");
}

TEST_F(WsClient, AServerCloseRaisesTheDisconnectEvent) {
  ConnectAndWaitForGuid();
  FChat->CloseAll();
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceDisCon) == 1; }));
  EXPECT_FALSE(FClient->Client()->Active());
  EXPECT_EQ(FRecorder.Count(ceError), 0u);
  // After a close from the server there is no connection left and AutoConnect is off, so sendText
  // returns false.
  EXPECT_FALSE(FClient->sendText("too late")) << "nothing to send it on";
}

TEST_F(WsClient, FailedConnectsAreLoggedAsExceptionsAndRaiseNoEvent) {
  struct TCase {
    const char* Name;
    TChatMisbehaviour Misbehaviour;
    bool StopServer;
  };
  const TCase cases[] = {
      {"refused upgrade", TChatMisbehaviour::Refuse, false},
      {"stalled handshake", TChatMisbehaviour::StallHandshake, false},
      {"no server", TChatMisbehaviour::None, true},
  };
  // 300 ms lets the stalled handshake fail well inside the 5 s bound checked below.
  FClient->Client()->SetConnectTimeout(300);
  for (const TCase& c : cases) {
    FChat->SetMisbehaviour(c.Misbehaviour);
    // Stop is never undone inside the loop, so the no-server case has to be the last one.
    if (c.StopServer) FChat->Stop();
    // Clearing the broker makes the ClientException wait match this case's line and not an earlier
    // case's.
    FBroker->Clear();
    const auto start = std::chrono::steady_clock::now();
    FClient->connect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << c.Name << ": bounded by the time-out";
    EXPECT_FALSE(FClient->Client()->Active()) << c.Name;
    EXPECT_TRUE(WaitForBrokerPrefix("ClientException = ")) << c.Name;
    PumpFor(std::chrono::milliseconds(50));
    // Seen is never cleared in this loop, so an empty Seen after every case shows that no failed
    // connect raised any event.
    EXPECT_TRUE(FRecorder.Seen.empty()) << c.Name;
  }
}

TEST_F(WsClient, GuidMisbehavioursSetTheGuidAsTheServerSaysAndKeepTheConnection) {
  struct TCase {
    const char* Name;
    TChatMisbehaviour Misbehaviour;
    // Guids is the number of guids the server sends on this connection, and so the number of ceMsg
    // events to wait for.
    std::size_t Guids;
  };
  const TCase cases[] = {
      {"empty guid", TChatMisbehaviour::EmptyGuid, 1},
      {"second guid", TChatMisbehaviour::SecondGuid, 2},
      {"guid with CR and LF", TChatMisbehaviour::GuidWithCrLf, 1},
  };
  for (const TCase& c : cases) {
    // Setting a known guid each round shows that the server's guid replaced it, even when the new
    // guid is empty.
    FClient->setGuid("before");
    FRecorder.Seen.clear();
    FChat->SetMisbehaviour(c.Misbehaviour);
    FChat->Clear();
    // Guids() grows across rounds, so its size is compared with the size taken before this
    // connect.
    const std::size_t before = FChat->Guids().size();
    FClient->connect();
    ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceMsg) == c.Guids; })) << c.Name;
    const std::string last = FChat->Guids().back();
    EXPECT_EQ(FChat->Guids().size(), before + c.Guids) << c.Name;
    EXPECT_EQ(FClient->guid(), last) << c.Name;
    EXPECT_EQ(WsCurGuid(), last) << c.Name;
    EXPECT_TRUE(WaitForBroker("Got back guid = " + last)) << c.Name;
    EXPECT_TRUE(FClient->Client()->Active()) << c.Name;
    FClient->disConnect();
  }
}

TEST_F(WsClient, AGarbageFrameStillRaisesItsEventAndIsLogged) {
  FChat->SetMisbehaviour(TChatMisbehaviour::GarbageFrame);
  ConnectAndWaitForGuid();
  // The second ceMsg is the unreadable frame, which is still delivered, with an empty kind and
  // text.
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceMsg) == 2; }));
  EXPECT_EQ(FRecorder.Seen.back().Kind, "");
  EXPECT_EQ(FRecorder.Seen.back().DataString, "");
  EXPECT_TRUE(WaitForBroker("Unreadable message = this is not a message {\""));
  EXPECT_TRUE(FClient->Client()->Active());
}

TEST_F(WsClient, AnOversizeFrameClosesTheConnectionWithAnError) {
  FChat->SetMisbehaviour(TChatMisbehaviour::OversizeFrame);
  ConnectAndWaitForGuid();
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceDisCon) == 1; }));
  EXPECT_EQ(FRecorder.Count(ceError), 1u);
  // The oversize frame raises ceError and then ceDisCon. The later connect, with the server back
  // to normal, shows that the client can be used again.
  EXPECT_EQ(FRecorder.Count(ceMsg), 1u) << "only the guid; the oversize frame is never delivered";
  EXPECT_FALSE(FClient->Client()->Active());
  EXPECT_TRUE(WaitForBrokerPrefix("ClientError = "));
  FChat->SetMisbehaviour(TChatMisbehaviour::None);
  FClient->connect();
  EXPECT_TRUE(FClient->Client()->Active()) << "a new connection works";
}

// Connecting starts the resolver's own thread. In a child process whose WebSocket I/O thread was the last thread it
// could make, that thread cannot be made: the connect returns as a failed one and reports why, and once threads can
// be made again the next connect reaches the server.
TEST_F(WsClient, AConnectThatCannotMakeTheResolversThreadFailsWithAMessageAndDoesNotTerminate) {
  const testsupport::TChildRun run = testsupport::RunChild({CONNECT_SHORT_OF_THREADS, std::to_string(FChat->Port())});
  // Exit code 4 means, as the skip message says, that the child could not hold its thread count,
  // so the test is skipped rather than failed.
  if (run.ExitedWith(4)) GTEST_SKIP() << "the child cannot be held to a number of threads: " << run.Describe();
  ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
  // The child's reports: active-short 0 for the connect starved of threads, an exception reading
  // "Resource temporarily unavailable", and connected 1 for the later connect.
  EXPECT_EQ(run.Last("active-short"), "0") << run.Describe();
  EXPECT_THAT(run.Last("exception").value_or(""), testing::HasSubstr("Resource temporarily unavailable"))
      << run.Describe();
  EXPECT_EQ(run.Last("connected"), "1") << run.Describe();
  EXPECT_EQ(FChat->Accepted(), 1) << "only the second connect reached the server";
}

TEST_F(WsClient, ABinaryFrameIsReportedAsAnErrorAndTheConnectionStays) {
  FChat->SetMisbehaviour(TChatMisbehaviour::BinaryFrame);
  ConnectAndWaitForGuid();
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceError) == 1; }));
  EXPECT_EQ(FRecorder.Count(ceMsg), 1u);
  EXPECT_TRUE(FClient->Client()->Active());
  // A binary frame gives one ceError logged with its size, is not delivered as a message, and
  // leaves the connection up.
  EXPECT_TRUE(WaitForBroker("ClientError = A binary frame of 4 bytes was ignored"));
}

TEST_F(WsClient, AClientDestroyedWithNotificationsPendingHearsNoneOfThem) {
  ConnectAndWaitForGuid();
  for (int i = 0; i < 50; ++i) FChat->SendToAll("mkn", std::to_string(i));
  // Queued for the main thread, not yet pumped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t seen = FRecorder.Seen.size();
  // The 2 entries are CeCon and the mkGuid message. The 50 mkn frames are still queued, because
  // nothing has pumped since they were sent.
  EXPECT_EQ(seen, 2u);
  FClient.reset();
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(FRecorder.Seen.size(), seen) << "nothing reaches a destroyed client";
}

TEST_F(WsClient, AKindThatDiffersOnlyInLetterCaseIsAnOrdinaryMessage) {
  ConnectAndWaitForGuid();
  const std::string guid = FClient->guid();
  // Only the exact kind mkGuid sets the guid; mkguid arrives as an ordinary ceMsg and the guid
  // stays as it was.
  FChat->SendToAll("mkguid", "not-a-guid");
  ASSERT_TRUE(PumpUntil([&] { return FRecorder.Count(ceMsg) == 2; }));
  EXPECT_EQ(FClient->guid(), guid);
}

// The module's client, which a handler may free or replace to start over.
class WsModuleClient : public testsupport::TChatTest {
 protected:
  void TearDown() override {
    // This frees whatever module client a round left behind, such as the client from a replace
    // case or one left by a failed assertion.
    FreewsClient();
    TChatTest::TearDown();
  }
};

// A handler that frees the module's client (or puts a new one in its place) ends the notification there: nothing
// more runs on the freed client, and the other listener on its bus does not hear of the event.
TEST_F(WsModuleClient, AHandlerThatFreesTheClientEndsItsNotificationThere) {
  struct TCase {
    const char* Name;
    twcEventType Event;
    bool ByOnMsgIn;  // else by a handler on the bus, registered before the other listener
    bool Replace;    // SetwsClient with a new client, else FreewsClient
    TChatMisbehaviour Misbehaviour;
  };
  // onMsgIn sees only messages, so the ByOnMsgIn cases all use ceMsg. BinaryFrame is there to
  // produce a ceError while the connection stays up.
  const TCase cases[] = {
      {"a message, onMsgIn frees", ceMsg, true, false, TChatMisbehaviour::None},
      {"a message, onMsgIn replaces", ceMsg, true, true, TChatMisbehaviour::None},
      {"a message, a bus handler frees", ceMsg, false, false, TChatMisbehaviour::None},
      {"a message, a bus handler replaces", ceMsg, false, true, TChatMisbehaviour::None},
      {"the connect, a bus handler frees", CeCon, false, false, TChatMisbehaviour::None},
      {"a server close, a bus handler frees", ceDisCon, false, false, TChatMisbehaviour::None},
      {"an error, a bus handler replaces", ceError, false, true, TChatMisbehaviour::BinaryFrame},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FChat->SetMisbehaviour(c.Misbehaviour);
    // The event that frees: a message only when it is the server's "bye".
    const auto isTheEvent = [&](twcEventType event, const std::string& dataString) {
      // A message counts only when it is the "bye", so the mkGuid that arrives first does not free
      // the client.
      return event == c.Event && (event != ceMsg || dataString == "bye");
    };
    SetwsClient(rtl::New<TwsClient>());
    TwsClient* first = wsClient();
    first->Client()->SetPort(FChat->Port());
    int freed = 0;
    // Counted after the freeing: the handler's own closure outlives its client.
    const auto startOver = [&] {
      if (c.Replace)
        SetwsClient(rtl::New<TwsClient>());
      else
        FreewsClient();
    };
    if (c.ByOnMsgIn) {
      first->onMsgIn = twsClientMessageEvent::FromCallable([&](twsMessage* aMsg) {
        if (!isTheEvent(ceMsg, aMsg->DataString)) return;
        startOver();
        ++freed;
      });
    } else {
      first->EventWatch(twcEvent::FromCallable([&](twcEventType aEvent, twsMessage* aMsg, const std::string&) {
        if (!isTheEvent(aEvent, aMsg ? aMsg->DataString : "")) return;
        startOver();
        ++freed;
      }));
    }
    // other is registered after the freeing handler, so it would come later in the same walk; it
    // must never hear the freeing event.
    TRecorder other;
    first->EventWatch(twcEvent(&other, &TRecorder::ClientEvent));
    first->connect();
    // A message or a server close needs an open connection, so the test waits for the guid first.
    // The connect and error events come on their own.
    if (c.Event == ceMsg || c.Event == ceDisCon) {
      ASSERT_TRUE(PumpUntil([&] { return other.Count(ceMsg) == 1; })) << "no guid arrived";
      if (c.Event == ceMsg)
        FChat->SendToAll(mktext, "bye");
      else
        FChat->CloseAll();
    }
    ASSERT_TRUE(PumpUntil([&] { return freed > 0; })) << "the event never came";
    // freed lives in the test, not in the client, so it can be counted after the client is gone; a
    // value of exactly 1 shows that the handler ran only once.
    EXPECT_EQ(freed, 1);
    for (const TSeen& seen : other.Seen)
      EXPECT_FALSE(isTheEvent(seen.Event, seen.DataString)) << "the other listener heard of it";
    if (!c.Replace) {
      EXPECT_EQ(wsClient(), nullptr);
      continue;
    }
    // The new client starts over.
    ASSERT_NE(wsClient(), nullptr);
    // The misbehaviour is cleared so that the replacing client gets a plain guid.
    FChat->SetMisbehaviour(TChatMisbehaviour::None);
    wsClient()->Client()->SetPort(FChat->Port());
    wsClient()->connect();
    EXPECT_TRUE(PumpUntil([&] { return !wsClient()->guid().empty(); })) << "the new client got no guid";
    FreewsClient();
  }
}

}  // namespace
