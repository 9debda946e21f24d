/*
 * Tests TZMQClientProtocol against a real broker-side ROUTER made with the binding. The tests
 * cover the frame layout of what it sends, how its outgoing queue waits for a connect or a peer,
 * its queue limit, drain and shutdown, connect failures, moves to a new address, and how incoming
 * commands are handled or passed to DoRecv. TRouter plays the broker on the test's thread, and
 * TIpcEndpoint supplies ipc addresses that nobody has bound yet, so messages have to wait. TProbe
 * subclasses the protocol to record, under a lock, every DoRecv call and diagnostic line that
 * arrives from the protocol's thread. Introduce connects a probe and learns the identity a router
 * needs to address it.
 */
#include "rtl/zmq/ZmqClientProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "rtl/core/Exception.h"
#include "rtl/zmq/ZmqApi.h"

namespace {

using rtl::TZMQClientProtocol;
using rtl::TZMQCommand;
using rtl::TZmqContext;
using rtl::TZmqMessage;
using rtl::TZmqSocket;
using rtl::TZmqSocketType;
using rtl::TZMQState;
using testing::HasSubstr;
using testsupport::Eventually;
using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::string>;

// Pins the numeric value of each TZMQState, so reordering the enumeration breaks the build rather
// than the tests.
static_assert(static_cast<int>(TZMQState::Idle) == 0 && static_cast<int>(TZMQState::Bind) == 1 &&
              static_cast<int>(TZMQState::Connect) == 2 && static_cast<int>(TZMQState::Connected) == 3 &&
              static_cast<int>(TZMQState::Disconnect) == 4 && static_cast<int>(TZMQState::Disconnected) == 5 &&
              static_cast<int>(TZMQState::Shutdown) == 6);

// Only bounds a wait that should end soon; reaching it fails the test instead of hanging it.
constexpr std::chrono::seconds kFailureBound{10};

// A command frame is a single byte holding the command's numeric value.
std::string Command(TZMQCommand command) {
  return std::string(1, static_cast<char>(command));
}

TZmqMessage Record(std::initializer_list<std::string_view> frames) {
  TZmqMessage message;
  for (std::string_view frame : frames) message.AddBytes(frame);
  return message;
}

// The broker's side, made with the binding and used on the test's thread only.
class TRouter {
 public:
  // FContext is declared before FSocket, so it is built first and destroyed last, and it is
  // already constructed when the initializer uses it. The default endpoint binds an ephemeral TCP
  // port.
  explicit TRouter(const std::string& endpoint = "tcp://127.0.0.1:*") : FSocket(FContext, TZmqSocketType::Router) {
    FSocket.Bind(endpoint);
  }

  std::string Endpoint() const { return FSocket.LastEndpoint(); }

  std::optional<Frames> Receive() {
    const Clock::time_point deadline = Clock::now() + kFailureBound;
    TZmqMessage message;
    while (Clock::now() < deadline) {
      // Polls in 10 ms slices, and a receive that finds nothing just lets the loop poll again
      // until the deadline.
      if ((FSocket.Poll(ZMQ_POLLIN, 10) & ZMQ_POLLIN) != 0 && FSocket.Receive(message, ZMQ_DONTWAIT)) {
        return message.Frames();
      }
    }
    return std::nullopt;
  }

  // Sends [identity][empty][frames...], as a broker answers a DEALER client.
  void SendTo(const std::string& identity, std::initializer_list<std::string_view> frames) {
    TZmqMessage message = Record(frames);
    // Pushing the delimiter first and the identity second leaves the identity in front:
    // [identity][""][frames...].
    message.PushBytes(std::string_view());
    message.PushBytes(identity);
    FSocket.Send(message, false);
  }

  // Sends frames exactly as given after the identity, delimiter included or not.
  void SendRaw(const std::string& identity, std::initializer_list<std::string_view> frames) {
    // Without a delimiter this builds messages a client cannot parse, as the malformed-input test
    // needs.
    TZmqMessage message = Record(frames);
    message.PushBytes(identity);
    FSocket.Send(message, false);
  }

 private:
  TZmqContext FContext;
  TZmqSocket FSocket;
};

// An ipc endpoint of this process that nobody has bound yet.
class TIpcEndpoint {
 public:
  TIpcEndpoint() {
    // The counter keeps endpoints distinct within one process, and the process id keeps them
    // distinct between processes that share the temporary directory.
    static std::atomic<int> counter{0};
    FPath = std::filesystem::temp_directory_path() /
            ("vorn-zmq-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  }
  ~TIpcEndpoint() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the path was never bound and
    // so does not exist.
    std::filesystem::remove(FPath, ignored);
  }
  std::string Address() const { return "ipc://" + FPath.string(); }

 private:
  std::filesystem::path FPath;
};

// One DoRecv call: the command and the frames after it. The defaulted == lets tests compare whole
// call lists.
struct TCall {
  TZMQCommand Command;
  Frames Rest;
  bool operator==(const TCall&) const = default;
};

// Lets gtest print a TCall in failure output, with the command as its number.
void PrintTo(const TCall& call, std::ostream* os) {
  *os << "command " << static_cast<int>(call.Command) << " rest " << testing::PrintToString(call.Rest);
}

// A protocol as the log transport derives one: it records what DoRecv gets and what goes wrong, and lets a test
// make DoRecv throw.
class TProbe : public TZMQClientProtocol {
 public:
  explicit TProbe(std::function<void(const Frames&)> beforeRecord = {}) : FBeforeRecord(std::move(beforeRecord)) {
    // The diagnostics sink is installed before StartProtocol, so lines reported from the
    // protocol's thread right after the start are recorded too.
    SetDiagnostics([this](const std::string& line) {
      std::lock_guard lock(FLock);
      FDiagnostics.push_back(line);
    });
    StartProtocol();
  }
  // Shutting down in the derived destructor stops the protocol's thread before FLock, FCalls and
  // FDiagnostics are destroyed, so DoRecv cannot touch them afterwards.
  ~TProbe() override { Shutdown(); }

  std::vector<TCall> Calls() const {
    std::lock_guard lock(FLock);
    return FCalls;
  }
  std::vector<std::string> Diagnostics() const {
    std::lock_guard lock(FLock);
    return FDiagnostics;
  }
  bool WaitForCalls(std::size_t count) {
    std::unique_lock lock(FLock);
    // Returns false when fewer than count calls have arrived within kFailureBound.
    return FChanged.wait_for(lock, kFailureBound, [&] { return FCalls.size() >= count; });
  }

 protected:
  void DoRecv(TZMQCommand command, TZmqMessage& rest) override {
    // The hook runs before anything is recorded, so a hook that throws leaves no TCall for that
    // message; the DoRecv exception test relies on this.
    if (FBeforeRecord) FBeforeRecord(rest.Frames());
    std::lock_guard lock(FLock);
    FCalls.push_back({command, rest.Frames()});
    FChanged.notify_all();
  }

 private:
  std::function<void(const Frames&)> FBeforeRecord;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TCall> FCalls;
  std::vector<std::string> FDiagnostics;
};

class ZmqClientProtocol : public testing::Test {
 protected:
  void SetUp() override { rtl::LoadZmq(); }

  // Connects probe to router and returns the identity under which the router sees it.
  static std::string Introduce(TProbe& probe, TRouter& router) {
    EXPECT_TRUE(probe.Connect(router.Endpoint()));
    probe.Send("hello", Record({"introduction"}));
    const std::optional<Frames> frames = router.Receive();
    if (!frames || frames->empty()) {
      ADD_FAILURE() << "the router never heard from the client";
      return "";
    }
    return frames->front();
  }
};

TEST_F(ZmqClientProtocol, TheRouterReceivesIdentityDelimiterClientMessageServiceAndTheRecordFrames) {
  const std::vector<Frames> records = {
      {"record"},
      {"first part", "second part"},
      {std::string("\x00\x01\x02", 3)},
      {""},
  };
  TRouter router;
  TProbe probe;
  ASSERT_TRUE(probe.Connect(router.Endpoint()));
  EXPECT_EQ(probe.State(), TZMQState::Connected);
  EXPECT_EQ(probe.Address(), router.Endpoint());
  for (const Frames& record : records) {
    TZmqMessage message;
    for (const std::string& frame : record) message.AddBytes(frame);
    probe.Send("logs", std::move(message));
    const std::optional<Frames> received = router.Receive();
    ASSERT_TRUE(received.has_value()) << testing::PrintToString(record);
    // The record adds at least one frame to the identity, delimiter, command and service, so at
    // least four frames arrive.
    ASSERT_GE(received->size(), 4u);
    Frames expected{"", Command(TZMQCommand::ClientMessage), "logs"};
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_FALSE(received->front().empty()) << "the first frame is the client's routing identity";
    // Everything after the identity must match exactly: ["", command, "logs", record frames...].
    EXPECT_EQ(Frames(received->begin() + 1, received->end()), expected);
  }
}

// More than libzmq's own queue takes (its default high-water mark is 1000), so that most messages wait in the
// protocol's queue and leave only as the socket takes them.
constexpr int kManyMessages = 2500;

void ExpectAllInOrder(TRouter& router, int count) {
  for (int i = 0; i < count; ++i) {
    const std::optional<Frames> received = router.Receive();
    ASSERT_TRUE(received.has_value()) << "message " << i << " never arrived";
    // Each message's last frame is its index, so message i must arrive i-th.
    ASSERT_EQ(received->back(), std::to_string(i));
  }
}

TEST_F(ZmqClientProtocol, MessagesQueuedBeforeTheRouterBindsArriveInOrderOnceItDoes) {
  TIpcEndpoint endpoint;
  TProbe probe;
  // Connecting to an address nobody has bound still succeeds, and messages wait until a peer
  // appears.
  ASSERT_TRUE(probe.Connect(endpoint.Address()));
  for (int i = 0; i < kManyMessages; ++i) probe.Send("logs", Record({std::to_string(i)}));
  // kManyMessages is more than libzmq's queue takes, so some must still be waiting in the
  // protocol's queue.
  EXPECT_GT(probe.QueuedCount(), 0u);

  TRouter router(endpoint.Address());
  ExpectAllInOrder(router, kManyMessages);
  EXPECT_TRUE(Eventually([&] { return probe.QueuedCount() == 0; }));
}

TEST_F(ZmqClientProtocol, MessagesQueuedBeforeConnectArriveInOrderAfterIt) {
  TRouter router;
  TProbe probe;
  for (int i = 0; i < kManyMessages; ++i) probe.Send("logs", Record({std::to_string(i)}));
  // Before Connect there is no socket to take anything, so every message is still in the
  // protocol's queue.
  EXPECT_EQ(probe.QueuedCount(), static_cast<std::size_t>(kManyMessages)) << "nothing leaves before Connect";
  ASSERT_TRUE(probe.Connect(router.Endpoint()));
  ExpectAllInOrder(router, kManyMessages);
}

// Completing is the assertion: a send that blocked or a socket that lingered would hang here.
TEST_F(ZmqClientProtocol, WithNoPeerSendReturnsAtOnceAndDestructionDoesNotWaitForTheQueue) {
  constexpr int kSent = 5000;
  TIpcEndpoint nobody;
  auto probe = std::make_unique<TProbe>();
  ASSERT_TRUE(probe->Connect(nobody.Address()));
  for (int i = 0; i < kSent; ++i) probe->Send("logs", Record({"record"}));
  // With no peer ZeroMQ takes nothing, so all 5000 remain queued; the reset below must not block
  // on them.
  EXPECT_EQ(probe->QueuedCount(), static_cast<std::size_t>(kSent)) << "ZeroMQ takes nothing before a peer connects";
  probe.reset();
}

TEST_F(ZmqClientProtocol, PastTheQueueLimitMessagesAreDroppedAndCountedAndTheRestArriveInOrder) {
  // 5000 more than kQueueLimit, so some messages have to be dropped.
  constexpr int kSent = static_cast<int>(TZMQClientProtocol::kQueueLimit) + 5000;
  TIpcEndpoint endpoint;
  TProbe probe;
  ASSERT_TRUE(probe.Connect(endpoint.Address()));
  for (int i = 0; i < kSent; ++i) probe.Send("logs", Record({std::to_string(i)}));
  EXPECT_EQ(probe.QueuedCount(), TZMQClientProtocol::kOutboxLimits.Capacity) << "with no peer only the queue fills";
  const std::uint64_t dropped = probe.DroppedCount();
  // Every message sent is either still queued or counted as dropped.
  EXPECT_EQ(probe.QueuedCount() + dropped, static_cast<std::size_t>(kSent));

  TRouter router(endpoint.Address());
  int last = -1;
  // Only the undropped messages arrive. Indices may skip where messages were dropped but must keep
  // increasing.
  for (std::uint64_t i = 0; i < kSent - dropped; ++i) {
    const std::optional<Frames> received = router.Receive();
    ASSERT_TRUE(received.has_value()) << "message " << i << " of " << kSent - dropped << " never arrived";
    const int index = std::stoi(received->back());
    ASSERT_GT(index, last) << "messages keep their order";
    last = index;
  }
  EXPECT_TRUE(Eventually([&] { return probe.QueuedCount() == 0; }));
}

TEST_F(ZmqClientProtocol, MessagesWaitingForAPeerGoToTheAddressConnectedNext) {
  TIpcEndpoint nobody;
  TRouter router;
  TProbe probe;
  ASSERT_TRUE(probe.Connect(nobody.Address()));
  for (int i = 0; i < 100; ++i) probe.Send("logs", Record({std::to_string(i)}));
  // Moving to the router's address carries along the messages that were waiting on the unbound
  // one.
  ASSERT_TRUE(probe.Connect(router.Endpoint()));
  ExpectAllInOrder(router, 100);
}

TEST_F(ZmqClientProtocol, DrainDeliversWhatWaitsToAConnectedPeerAndStopsAtOnceWithoutOne) {
  {
    TRouter router;
    TProbe probe;
    ASSERT_TRUE(probe.Connect(router.Endpoint()));
    for (int i = 0; i < kManyMessages; ++i) probe.Send("logs", Record({std::to_string(i)}));
    // With a connected peer, Drain delivers everything queued and then leaves the protocol in
    // Shutdown.
    probe.Drain(std::chrono::seconds(10));
    EXPECT_EQ(probe.State(), TZMQState::Shutdown);
    ExpectAllInOrder(router, kManyMessages);
  }
  TIpcEndpoint nobody;
  TProbe probe;
  ASSERT_TRUE(probe.Connect(nobody.Address()));
  for (int i = 0; i < kManyMessages; ++i) probe.Send("logs", Record({"record"}));
  const Clock::time_point start = Clock::now();
  // With no peer, Drain returns well inside its 10 s limit and discards the queue.
  probe.Drain(std::chrono::seconds(10));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "with no peer the drain does not wait for one";
  EXPECT_EQ(probe.State(), TZMQState::Shutdown);
  EXPECT_EQ(probe.QueuedCount(), 0u);
}

TEST_F(ZmqClientProtocol, ConnectWithAnAddressThatCannotBeUsedEndsIdleAndReturnsFalse) {
  // The last is a path longer than a local socket's address takes: no retry can make it usable either.
  const std::vector<std::string> addresses = {"", "nonsense", "tcp://127.0.0.1", "bogus://127.0.0.1:5555",
                                              "ipc:///tmp/" + std::string(200, 'p')};
  TRouter router;
  TProbe probe;
  for (const std::string& address : addresses) {
    // Each bad address makes Connect return false, leaves the state Idle and adds a diagnostic
    // that names the address.
    EXPECT_FALSE(probe.Connect(address)) << address;
    EXPECT_EQ(probe.State(), TZMQState::Idle) << address;
    ASSERT_FALSE(probe.Diagnostics().empty()) << address;
    EXPECT_THAT(probe.Diagnostics().back(), HasSubstr("Connect to " + address + " failed")) << address;
  }
  EXPECT_TRUE(probe.Connect(router.Endpoint())) << "a good address still connects after bad ones";
}

TEST_F(ZmqClientProtocol, ConnectAgainMovesTheClientToTheNewAddress) {
  TRouter first;
  TRouter second;
  TProbe probe;
  // The probe is connected and has been heard by the first router before it moves.
  Introduce(probe, first);
  ASSERT_TRUE(probe.Connect(second.Endpoint()));
  EXPECT_EQ(probe.Address(), second.Endpoint());
  probe.Send("logs", Record({"to the second"}));
  const std::optional<Frames> received = second.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->back(), "to the second");
}

TEST_F(ZmqClientProtocol, ADisconnectCommandMakesTheClientReconnectAndLaterMessagesStillArrive) {
  TRouter router;
  TProbe probe;
  const std::string before = Introduce(probe, router);
  // The Disconnect command makes the client reconnect, and it reaches the router again under a new
  // identity.
  router.SendTo(before, {Command(TZMQCommand::Disconnect)});
  // The pause before reconnecting lasts half a second, far longer than this check needs to see it.
  ASSERT_TRUE(Eventually([&] { return probe.State() != TZMQState::Connected; }));
  // A message sent while reconnecting still arrives once the connection is back.
  probe.Send("logs", Record({"after the disconnect"}));

  const std::optional<Frames> received = router.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->back(), "after the disconnect");
  EXPECT_NE(received->front(), before) << "a reconnected client arrives on a new socket";
  EXPECT_EQ(probe.State(), TZMQState::Connected);
  EXPECT_EQ(probe.Address(), router.Endpoint());
}

TEST_F(ZmqClientProtocol, ReadyAndHeartbeatAreHandledByTheProtocolAndOtherCommandsReachDoRecv) {
  // A command number the protocol does not know, such as 9, is passed to DoRecv like the others.
  const std::vector<TCall> forwarded = {
      {TZMQCommand::WorkerMessage, {"svc", "worker record"}},
      {TZMQCommand::ClientMessage, {"svc", "client record"}},
      {static_cast<TZMQCommand>(9), {"svc", "unknown command"}},
  };
  TRouter router;
  TProbe probe;
  const std::string client = Introduce(probe, router);
  // Ready carries the client id, and Heartbeat updates LastHeartbeat. Neither reaches DoRecv or
  // adds a diagnostic, so only the forwarded calls are counted.
  router.SendTo(client, {Command(TZMQCommand::Ready), "client-42"});
  router.SendTo(client, {Command(TZMQCommand::Heartbeat)});
  for (const TCall& call : forwarded) {
    // Rest[0] is the service name and Rest[1] the text.
    router.SendTo(client, {Command(call.Command), call.Rest[0], call.Rest[1]});
  }
  ASSERT_TRUE(probe.WaitForCalls(forwarded.size()));
  EXPECT_EQ(probe.Calls(), forwarded);
  EXPECT_EQ(probe.ClientId(), "client-42");
  EXPECT_GT(probe.LastHeartbeat(), 0);
  EXPECT_TRUE(probe.Diagnostics().empty()) << testing::PrintToString(probe.Diagnostics());
}

TEST_F(ZmqClientProtocol, MalformedIncomingMessagesAreDroppedWithoutAffectingLaterOnes) {
  TRouter router;
  TProbe probe;
  const std::string client = Introduce(probe, router);
  // Five malformed shapes: a single frame with no delimiter, only a delimiter, a two-byte command,
  // an empty command frame, and Ready without a client id. Each must produce exactly one
  // diagnostic.
  const std::vector<std::function<void()>> malformed = {
      [&] { router.SendRaw(client, {"one frame"}); },
      [&] { router.SendRaw(client, {""}); },
      [&] {
        router.SendTo(client, {"\x04\x04", "svc", "two-byte command"});
      },
      [&] {
        router.SendTo(client, {"", "svc", "empty command"});
      },
      [&] { router.SendTo(client, {Command(TZMQCommand::Ready)}); },
  };
  for (const auto& send : malformed) send();
  // A well-formed message sent after them on the same connection arrives after them too, so its
  // arrival shows they were all handled.
  router.SendTo(client, {Command(TZMQCommand::WorkerMessage), "svc", "after"});

  ASSERT_TRUE(probe.WaitForCalls(1));
  EXPECT_EQ(probe.Calls(), (std::vector<TCall>{{TZMQCommand::WorkerMessage, {"svc", "after"}}}));
  EXPECT_EQ(probe.Diagnostics().size(), malformed.size()) << testing::PrintToString(probe.Diagnostics());
  // Ready without an id left ClientId unset.
  EXPECT_EQ(probe.ClientId(), "");
}

TEST_F(ZmqClientProtocol, AnExceptionFromDoRecvDropsThatMessageOnly) {
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    std::string Reported;
  };
  // An rtl exception, a standard exception and a thrown int, which is reported as "unknown
  // exception".
  const std::vector<TCase> cases = {
      {"class library exception", [] { throw rtl::EConvertError("boom"); }, "boom"},
      {"standard exception", [] { throw std::runtime_error("bang"); }, "bang"},
      {"value that is no exception", [] { throw 7; }, "unknown exception"},
  };
  for (const TCase& c : cases) {
    TRouter router;
    TProbe probe([&](const Frames& rest) {
      // Only the message whose last frame is "throw" raises, so the one after it must still be
      // recorded.
      if (rest.back() == "throw") c.Raise();
    });
    const std::string client = Introduce(probe, router);
    router.SendTo(client, {Command(TZMQCommand::WorkerMessage), "svc", "throw"});
    router.SendTo(client, {Command(TZMQCommand::WorkerMessage), "svc", "after"});

    ASSERT_TRUE(probe.WaitForCalls(1)) << c.Name;
    EXPECT_EQ(probe.Calls(), (std::vector<TCall>{{TZMQCommand::WorkerMessage, {"svc", "after"}}})) << c.Name;
    ASSERT_EQ(probe.Diagnostics().size(), 1u) << c.Name;
    EXPECT_THAT(probe.Diagnostics()[0], HasSubstr(c.Reported)) << c.Name;

    // Sending still works after an exception on the receiving side.
    probe.Send("logs", Record({"still sending"}));
    const std::optional<Frames> received = router.Receive();
    ASSERT_TRUE(received.has_value()) << c.Name;
    EXPECT_EQ(received->back(), "still sending") << c.Name;
  }
}

TEST_F(ZmqClientProtocol, AnEmptyServiceNameRaisesERangeErrorAndAMessageWithoutFramesIsNotQueued) {
  TProbe probe;
  // An empty service name is refused even when there are no frames.
  EXPECT_THROW(probe.Send("", Record({"record"})), rtl::ERangeError);
  EXPECT_THROW(probe.Send("", TZmqMessage()), rtl::ERangeError);
  // A valid service with no frames is ignored without raising.
  probe.Send("logs", TZmqMessage());
  EXPECT_EQ(probe.QueuedCount(), 0u);
}

TEST_F(ZmqClientProtocol, ShutdownStopsTheThreadDiscardsTheQueueAndRefusesFurtherWork) {
  TIpcEndpoint nobody;
  TProbe probe;
  ASSERT_TRUE(probe.Connect(nobody.Address()));
  for (int i = 0; i < 1500; ++i) probe.Send("logs", Record({"record"}));
  // Shutdown stops the thread, discards the 1500 waiting messages and leaves the state Shutdown.
  probe.Shutdown();
  EXPECT_TRUE(probe.Finished());
  EXPECT_EQ(probe.State(), TZMQState::Shutdown);
  EXPECT_EQ(probe.QueuedCount(), 0u);

  // After shutdown, sends are ignored, Connect returns false, and a second Shutdown is harmless.
  probe.Send("logs", Record({"too late"}));
  EXPECT_EQ(probe.QueuedCount(), 0u);
  EXPECT_FALSE(probe.Connect(nobody.Address()));
  EXPECT_EQ(probe.State(), TZMQState::Shutdown);
  probe.Shutdown();
}

TEST_F(ZmqClientProtocol, MadeWithNewTheBaseClassStartsItselfAndConnects) {
  TRouter router;
  // Made with rtl::New, the base class starts itself without a call to StartProtocol.
  std::unique_ptr<TZMQClientProtocol> protocol = rtl::New<TZMQClientProtocol>();
  EXPECT_EQ(protocol->ClassName(), "TZMQClientProtocol");
  EXPECT_EQ(protocol->UnitName(), "ZeroMQ.Protocol");
  EXPECT_TRUE(protocol->Started());
  EXPECT_TRUE(protocol->Connect(router.Endpoint()));
  protocol->Send("logs", Record({"from the base class"}));
  const std::optional<Frames> received = router.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->back(), "from the base class");
}

}  // namespace
