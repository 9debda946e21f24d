/*
 * Tests the ZeroMQ binding against the real library: loading and load failures, the frame order of
 * messages, sockets sending and receiving whole multi-part messages, error reporting, context
 * shutdown, signal handling and starts under descriptor or thread limits. ReceiveWithin, MessageOf
 * and MessageOfCall are shared by the tests to wait for a message, build one from frames and turn
 * a raised exception into a comparable string. The ZmqApi fixture loads the default library before
 * each test, so the tests depend on LoadZmq accepting repeated calls. The death test instead runs
 * in a fresh child process, where nothing has been loaded yet.
 */
#include "rtl/zmq/ZmqApi.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "rtl/core/Exception.h"

namespace {

using rtl::TZmqContext;
using rtl::TZmqMessage;
using rtl::TZmqSocket;
using rtl::TZmqSocketType;
using Frames = std::vector<std::string>;

// Only bounds a wait that should end at once; reaching it fails the test instead of hanging it.
constexpr std::chrono::seconds kFailureBound{10};

// Polls in 10 ms slices until a whole message is received or kFailureBound passes; std::nullopt
// means nothing arrived in time.
std::optional<Frames> ReceiveWithin(TZmqSocket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + kFailureBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((socket.Poll(ZMQ_POLLIN, 10) & ZMQ_POLLIN) == 0) continue;
    TZmqMessage message;
    // A non-blocking receive may still find nothing after a POLLIN report, and then returns false;
    // the loop simply polls again.
    if (socket.Receive(message, ZMQ_DONTWAIT)) return message.Frames();
  }
  return std::nullopt;
}

// Uses AddBytes rather than Add, because Add refuses empty text and several cases here carry empty
// frames.
TZmqMessage MessageOf(const Frames& frames) {
  TZmqMessage message;
  for (const std::string& frame : frames) message.AddBytes(frame);
  return message;
}

// Only rtl::Exception is caught, and it becomes "ClassName: Message"; any other exception
// propagates and fails the test.
std::string MessageOfCall(const std::function<void()>& call) {
  try {
    call();
  } catch (const rtl::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "nothing raised";
}

class ZmqApi : public testing::Test {
 protected:
  void SetUp() override { rtl::LoadZmq(); }
};

class ZmqApiDeathTest : public testing::Test {
 protected:
  // Each statement runs in a fresh copy of the test program, where nothing has loaded the library yet.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The steps depend on their order: the library must still be unloaded, Zmq() must be refused, a
// failed load must leave it unloaded, and only then does the default load succeed. Exit codes 1 to
// 4 name the step that failed.
TEST_F(ZmqApiDeathTest, BeforeAnySuccessfulLoadTheApiIsRefusedAndAFailedLoadLeavesItUnloaded) {
  EXPECT_EXIT(
      {
        if (rtl::ZmqLoaded()) std::exit(1);
        if (MessageOfCall([] { rtl::Zmq(); }) !=
            "EInvalidOperation: The ZeroMQ library is not loaded: call LoadZmq first")
          std::exit(2);
        if (MessageOfCall([] { rtl::LoadZmq("libzmq-does-not-exist.so.9"); }) == "nothing raised" || rtl::ZmqLoaded())
          std::exit(3);
        rtl::LoadZmq();
        if (!rtl::ZmqLoaded()) std::exit(4);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ZmqApi, LoadFailuresNameTheFileAndTheLoadersReasonOrTheMissingFunction) {
  // A file that is there but is no library, as a broken or half-copied one is.
  const std::string broken =
      (std::filesystem::temp_directory_path() / ("libzmq-broken-" + std::to_string(::getpid()) + ".so.5")).string();
  // 200 bytes of 'x' give a file that exists but has no ELF header, so the loader rejects it with
  // that reason.
  std::ofstream(broken) << std::string(200, 'x');
  struct TCase {
    std::string FileName;
    std::string Expected;
  };
  // The middle of every loader failure message, between the file name and the loader's own reason.
  const std::string deploy = " failed.  You must deploy the library with your module. ";
  const std::vector<TCase> cases = {
      {"libzmq-does-not-exist.so.9",
       "Exception: Load libzmq-does-not-exist.so.9" + deploy +
           "libzmq-does-not-exist.so.9: cannot open shared object file: No such file or directory"},
      {broken, "Exception: Load " + broken + deploy + broken + ": invalid ELF header"},
      // A library that loads but is not libzmq: the first function looked up is missing.
      {"libm.so.6", "Exception: zmq_ctx_new is not found"},
  };
  for (const TCase& c : cases) {
    // The library loaded by SetUp must survive each failed load, checked after every case and not
    // only at the end.
    EXPECT_EQ(MessageOfCall([&] { rtl::LoadZmq(c.FileName); }), c.Expected) << c.FileName;
    EXPECT_TRUE(rtl::ZmqLoaded()) << "a failed load must not unload the library in use: " << c.FileName;
  }
  std::filesystem::remove(broken);
  // Making a context proves the API is still usable after all three failed loads.
  TZmqContext stillUsable;
}

TEST_F(ZmqApi, LoadingTheRealLibraryAgainAndFromManyThreadsKeepsOneWorkingApi) {
  // The API's address before the concurrent loads, compared at the end to show that the later
  // loads left the same API object in place.
  const rtl::TZmqApi* first = &rtl::Zmq();
  std::vector<std::thread> loaders;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // Each of the 8 threads loads the library and makes a context at once, so any race in loading
    // shows up as an exception counted in failures.
    loaders.emplace_back([&] {
      try {
        rtl::LoadZmq();
        TZmqContext context;
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& t : loaders) t.join();
  // A load that names the library file explicitly must also keep the same API object.
  rtl::LoadZmq("libzmq.so.5");
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(&rtl::Zmq(), first);
  EXPECT_EQ(rtl::ZmqVersion().substr(0, 2), "4.");
}

// Add and AddBytes append at the back, and PushBytes inserts at the front. Tracing the calls gives
// service, then service+bin, then \x05 in front, then an empty frame in front, then an empty frame
// at the back: ["", "\x05", "service", bin, ""].
TEST(ZmqMessage, FramesArePushedInFrontAddedAtTheBackAndPoppedFromTheFront) {
  TZmqMessage message;
  message.Add("service");
  message.AddBytes(rtl::TBytes{0x00, 0xFF, 0x10});
  message.PushBytes(std::string(1, '\x05'));
  message.PushBytes(std::string_view());
  message.AddBytes(std::string_view());
  EXPECT_EQ(message.Frames(), (Frames{"", "\x05", "service", std::string("\x00\xFF\x10", 3), ""}));
  EXPECT_EQ(message.FrameCount(), 5u);

  EXPECT_EQ(message.PopString(), "");
  EXPECT_EQ(message.PopBytes(), rtl::TBytes{0x05});
  EXPECT_EQ(message.PopString(), "service");
  EXPECT_EQ(message.PopBytes(), (rtl::TBytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(message.PopString(), "");
  EXPECT_TRUE(message.Empty());
  // Popping from an empty message raises EListError with index 0, and a second try raises again.
  EXPECT_EQ(MessageOfCall([&] { message.PopString(); }), "EListError: List index out of bounds (0)");
  EXPECT_THROW(message.PopBytes(), rtl::EListError);
}

TEST(ZmqMessage, EmptyTextIsRefusedAndLeavesTheFramesAlone) {
  const std::vector<std::pair<const char*, std::function<void(TZmqMessage&)>>> cases = {
      {"PushString", [](TZmqMessage& m) { m.PushString(""); }},
      {"Add", [](TZmqMessage& m) { m.Add(""); }},
  };
  // Both text variants refuse empty text with ERangeError and leave the existing frame untouched.
  for (const auto& [name, push] : cases) {
    TZmqMessage message;
    message.Add("kept");
    EXPECT_THROW(push(message), rtl::ERangeError) << name;
    EXPECT_EQ(message.Frames(), Frames{"kept"}) << name;
  }
}

TEST_F(ZmqApi, AMultiPartMessageArrivesWholeWithEmptyAndBinaryFrames) {
  // The cases cover a single frame, empty frames, binary frames holding NUL bytes, and a 1 MiB
  // frame followed by a small one.
  const std::vector<Frames> cases = {
      {"one"},
      {"", "\x05", "service", "record"},
      {std::string("\x00\x01\x00", 3), ""},
      {std::string(1 << 20, 'x'), "after a large frame"},
  };
  TZmqContext context;
  TZmqSocket left(context, TZmqSocketType::Pair);
  TZmqSocket right(context, TZmqSocketType::Pair);
  // Over inproc the bind comes before the connect.
  left.Bind("inproc://round-trip");
  right.Connect("inproc://round-trip");
  for (const Frames& frames : cases) {
    TZmqMessage message = MessageOf(frames);
    ASSERT_TRUE(left.Send(message, false));
    // A successful Send empties the message it was given.
    EXPECT_TRUE(message.Empty()) << "a sent message is emptied";
    // The trace shows the frame count and the first frame's size rather than the frames
    // themselves, which would print a megabyte for the large case.
    EXPECT_EQ(ReceiveWithin(right), frames) << frames.size() << " frames, first of " << frames[0].size() << " bytes";
  }
}

TEST_F(ZmqApi, WithNothingToTalkToNonBlockingCallsReturnFalseAndKeepTheMessage) {
  TZmqContext context;
  TZmqSocket dealer(context, TZmqSocketType::Dealer);
  TZmqMessage message = MessageOf({"", "kept"});
  // A DEALER with no peer cannot take a non-blocking send, so Send returns false and the message
  // keeps its frames.
  EXPECT_FALSE(dealer.Send(message, true));
  EXPECT_EQ(message.Frames(), (Frames{"", "kept"}));

  TZmqMessage received = MessageOf({"stale"});
  EXPECT_FALSE(dealer.Receive(received, ZMQ_DONTWAIT));
  // A failed non-blocking Receive clears the message's earlier frames rather than leaving them in
  // place.
  EXPECT_TRUE(received.Empty());
  EXPECT_EQ(dealer.Poll(ZMQ_POLLIN | ZMQ_POLLOUT, 0), 0);

  TZmqMessage none;
  // A message without frames is refused with ERangeError before anything is sent.
  EXPECT_THROW(dealer.Send(none, true), rtl::ERangeError);
}

TEST_F(ZmqApi, ARouterSeesTheDealersRoutingIdAndAnswersThroughIt) {
  TZmqContext context;
  TZmqSocket router(context, TZmqSocketType::Router);
  // Port * asks for an ephemeral port, and LastEndpoint reports the one that was chosen.
  router.Bind("tcp://127.0.0.1:*");
  const std::string endpoint = router.LastEndpoint();
  // rfind with position 0 is a prefix check.
  EXPECT_EQ(endpoint.rfind("tcp://127.0.0.1:", 0), 0u) << endpoint;

  TZmqSocket dealer(context, TZmqSocketType::Dealer);
  // The routing id is set before Connect, so the router sees it as the first frame of every
  // message.
  dealer.SetRoutingId("client-7");
  dealer.Connect(endpoint);
  TZmqMessage request = MessageOf({"", "ping"});
  ASSERT_TRUE(dealer.Send(request, false));
  EXPECT_EQ(ReceiveWithin(router), (Frames{"client-7", "", "ping"}));

  // The router uses the first frame to choose the peer and does not deliver it, so the dealer gets
  // only ["", "pong"].
  TZmqMessage reply = MessageOf({"client-7", "", "pong"});
  ASSERT_TRUE(router.Send(reply, false));
  EXPECT_EQ(ReceiveWithin(dealer), (Frames{"", "pong"}));

  dealer.Disconnect(endpoint);
}

TEST_F(ZmqApi, FailedCallsRaiseEZmqErrorNamingTheCall) {
  TZmqContext context;
  TZmqSocket socket(context, TZmqSocketType::Dealer);
  try {
    socket.Connect("no-transport");
    FAIL() << "connect accepted a malformed endpoint";
  } catch (const rtl::EZmqError& e) {
    // EZmqError carries the errno value, and its message names the call, its argument and the
    // system's text for the error.
    EXPECT_EQ(e.Error(), EINVAL);
    EXPECT_EQ(e.Message(), "zmq_connect(no-transport) failed: Invalid argument");
  }
  // Disconnecting from an endpoint that was never connected also raises.
  EXPECT_THROW(socket.Disconnect("tcp://127.0.0.1:1"), rtl::EZmqError);
}

TEST_F(ZmqApi, ContextShutdownEndsABlockingReceiveOnAnotherThreadWithETERM) {
  TZmqContext context;
  int error = 0;
  {
    TZmqSocket socket(context, TZmqSocketType::Pull);
    std::thread receiver([&] {
      try {
        TZmqMessage message;
        // Receive without flags blocks until a message arrives or the context ends.
        socket.Receive(message);
      } catch (const rtl::EZmqError& e) {
        error = e.Error();
      }
    });
    // The test only expects ETERM in the end, whether the receiver was already blocked when
    // Shutdown ran or entered Receive afterwards.
    context.Shutdown();
    receiver.join();
  }
  EXPECT_EQ(error, ETERM);
}

// A blocking call that a signal interrupts (EINTR) carries on waiting instead of failing.
TEST_F(ZmqApi, SignalsDoNotEndABlockingPollOrReceive) {
  struct sigaction handler {};
  // A captureless lambda converts to the plain function pointer that sa_handler needs.
  handler.sa_handler = [](int) {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // no SA_RESTART: the interrupted call really returns EINTR
  struct sigaction previous {};
  // The previous handler is kept so it can be restored once both cases are done.
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);

  const std::vector<std::pair<const char*, std::function<void(TZmqSocket&, TZmqMessage&)>>> cases = {
      {"Receive", [](TZmqSocket& s, TZmqMessage& m) { s.Receive(m); }},
      {"Poll",
       [](TZmqSocket& s, TZmqMessage& m) {
         // A timeout of -1 makes Poll wait with no limit, so only an incoming message ends it.
         if ((s.Poll(ZMQ_POLLIN, -1) & ZMQ_POLLIN) != 0) s.Receive(m, ZMQ_DONTWAIT);
       }},
  };
  for (const auto& [name, wait] : cases) {
    TZmqContext context;
    TZmqSocket sender(context, TZmqSocketType::Pair);
    TZmqSocket receiver(context, TZmqSocketType::Pair);
    sender.Bind("inproc://signals");
    receiver.Connect("inproc://signals");
    std::atomic<bool> waiting{false};
    Frames received;
    std::string failure;
    std::thread thread([&] {
      // Signals sent before the thread actually blocks do no harm; 20 signals 1 ms apart make it
      // likely that some of them land during the wait.
      waiting = true;
      try {
        TZmqMessage message;
        wait(receiver, message);
        received = message.Frames();
      } catch (const rtl::Exception& e) {
        failure = e.Message();
      }
    });
    while (!waiting) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      pthread_kill(thread.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TZmqMessage message = MessageOf({"after signals"});
    // Only this message can end the wait, so the join returns once the wait has survived the
    // signals.
    sender.Send(message, false);
    thread.join();
    EXPECT_EQ(failure, "") << name;
    EXPECT_EQ(received, Frames{"after signals"}) << name;
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

// Starting a context takes 6 descriptors. Two threads start a context each at the same moment, many times over, in
// a child process held to a number of free descriptors: neither start aborts the process, and both start whenever
// there is room for both.
TEST(ZmqContextStart, TwoContextsStartedAtOnceNearTheDescriptorLimitNeitherAbortNorRefuseWhatFits) {
  // Without exact descriptor counts the free-descriptor numbers in the cases would be meaningless,
  // so the test is skipped.
  if (!testsupport::kExactDescriptorCounts) GTEST_SKIP() << testsupport::kNoExactDescriptorCounts;
  struct Case {
    int free;
    const char* outcome;  // which of the two started, in every trial
  };
  // A context needs 6 descriptors, so 0 or 5 free fits none, 6 to 9 fits one, and 12 or 16 fits
  // both (12 = 2 × 6).
  const std::vector<Case> cases = {{0, "none"}, {5, "none"}, {6, "one"},   {7, "one"},
                                   {8, "one"},  {9, "one"},  {12, "both"}, {16, "both"}};
  constexpr int kTrials = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + " descriptors free");
    const testsupport::TChildRun run =
        testsupport::RunChild({STRAINED_CLIENT, "contexts", std::to_string(c.free), std::to_string(kTrials)});
    ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
    // For each limit the expected outcome must occur in all 30 trials, and the other two in none.
    for (const char* outcome : {"none", "one", "both"})
      EXPECT_EQ(run.Last(outcome), std::to_string(outcome == std::string(c.outcome) ? kTrials : 0))
          << outcome << ": " << run.Describe();
  }
}

// Starting a context makes two threads, a reaper and an I/O thread. In a child process that can make only a few
// more, a start that lacks them is refused with EAGAIN instead of aborting the process, and one that has them starts.
TEST(ZmqContextStart, AContextStartedShortOfThreadsIsRefusedWithEagainInsteadOfAborting) {
  // A context needs two threads, so with 0 or 1 more allowed the start must be refused with
  // EAGAIN, and with 2 or 3 it must start.
  for (const int more : {0, 1, 2, 3}) {
    SCOPED_TRACE(std::to_string(more) + " more thread(s) allowed");
    const testsupport::TChildRun run =
        testsupport::RunChild({STRAINED_CLIENT, "context-threads", std::to_string(more)});
    // Exit code 4 is the child reporting that it could not limit its threads, so the test is
    // skipped rather than failed.
    if (run.ExitedWith(4)) GTEST_SKIP() << "the child cannot be held to a number of threads: " << run.Describe();
    ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.Last("started"), more >= 2 ? "1" : "0") << run.Describe();
    if (more < 2) {
      EXPECT_EQ(run.Last("error"), std::to_string(EAGAIN)) << run.Describe();
    }
  }
}

}  // namespace
