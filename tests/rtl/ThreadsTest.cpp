/*
 * Tests the rtl threading layer. Part of it is the process-wide main-thread queue shared by
 * Synchronize, Queue and CheckSynchronize, together with its shutdown, reset, wake hook and
 * exception handler. The rest is TThread's rules for starting, waiting, terminating, reporting
 * exceptions and being freed. Workers post procs and the test body, running on the main thread,
 * pumps them with CheckSynchronize, usually through PumpUntil, since a worker blocked in
 * Synchronize waits until the main thread pumps. The MainThreadQueue fixture's TearDown reopens
 * the queue, clears the hook and handler and drains leftovers, so each test starts from the same
 * process-wide state.
 */
#include "rtl/core/Threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "rtl/core/Exception.h"

namespace {

using testing::HasSubstr;
using testsupport::TSignal;

// Pumps until pred holds; the timeout only bounds each wait, it orders nothing.
template <class Pred>
void PumpUntil(Pred pred) {
  while (!pred()) rtl::CheckSynchronize(10);
}

// What a caller sees of an exception, including its class, so a test can tell a rethrow from a re-wrap.
std::string CaughtBy(const std::function<void()>& proc) {
  // rtl::Exception is caught before std::exception so an rtl class is reported by its ClassName. A
  // thrown int is reported by value, and any other thrown type propagates to the caller.
  try {
    proc();
    return "nothing";
  } catch (const rtl::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  } catch (int value) {
    return "int: " + std::to_string(value);
  }
}

struct TRaiseCase {
  const char* Name;
  std::function<void()> Raise;
  std::string Caught;          // as a Synchronize caller catches it
  std::string FatalException;  // as TThread reports it when Execute lets it escape
};

// One case per kind of throw: through Synchronize the caller sees the same class and text, but as
// a FatalException only the message survives, and a thrown int becomes "unknown exception".
const std::vector<TRaiseCase> kRaiseCases = {
    {"class library exception", [] { throw rtl::EConvertError("'x' is not a valid integer value"); },
     "EConvertError: 'x' is not a valid integer value", "'x' is not a valid integer value"},
    {"standard exception", [] { throw std::out_of_range("index 3"); }, "std: index 3", "index 3"},
    {"value that is no exception", [] { throw 7; }, "int: 7", "unknown exception"},
};

// Runs a given body as Execute and makes the protected Queue, SetReturnValue and Synchronize
// public so tests can call them; threads are created suspended unless told otherwise.
class TLambdaThread : public rtl::TThread {
 public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> body, bool createSuspended = true)
      : TThread(createSuspended), FBody(std::move(body)) {}
  // Stops and joins in the derived destructor, so the thread has ended before FBody, which Execute
  // calls, is destroyed ahead of the base destructor.
  ~TLambdaThread() override { StopAndWait(); }
  using TThread::Queue;
  using TThread::SetReturnValue;
  using TThread::Synchronize;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TLambdaThread&)> FBody;
};

// Each test leaves the process-wide queue as it found it: open, empty, no hook, default handler.
class MainThreadQueue : public testing::Test {
 protected:
  // The queue is reset before draining, so a test that shut it down leaves nothing behind. The
  // loop repeats because each pump runs only work already queued, and procs may queue more.
  void TearDown() override {
    rtl::ResetMainThreadQueue();
    rtl::SetWakeMainThread({});
    rtl::SetQueueExceptionHandler({});
    while (rtl::CheckSynchronize()) continue;
  }
};

using Thread = MainThreadQueue;

// The test body runs on the thread that runs main. A std::thread is not that thread, and joining
// before the check makes the write to onWorker visible.
TEST(Threads, MainThreadIsTheThreadThatRunsMain) {
  EXPECT_TRUE(rtl::IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = rtl::IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

// workerDone is atomic because the main thread polls it while the worker writes it; ranOn and
// seenByWorker are read only after join. seenByWorker being 42 shows that Synchronize returned
// only after the proc had run.
TEST_F(MainThreadQueue, SynchronizeFromWorkerRunsOnMainThreadAndReturnsAfterTheProcRan) {
  std::thread::id ranOn;
  int value = 0;
  int seenByWorker = -1;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    rtl::Synchronize([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    seenByWorker = value;
    workerDone = true;
  });
  PumpUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(seenByWorker, 42);
}

// On the main thread Synchronize runs the proc at once, so the following pump finds nothing and
// returns false.
TEST_F(MainThreadQueue, SynchronizeOnMainThreadRunsInlineAndQueuesNothing) {
  bool ran = false;
  rtl::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(rtl::CheckSynchronize());
}

// The handler only counts calls, and Caught compares class names, so the test shows that the
// worker gets the original exception back, not a re-wrapped one.
TEST_F(MainThreadQueue, ExceptionFromSynchronizedProcIsRethrownInTheCallingWorker) {
  int handlerCalls = 0;
  rtl::SetQueueExceptionHandler([&](std::exception_ptr) { ++handlerCalls; });
  for (const TRaiseCase& c : kRaiseCases) {
    SCOPED_TRACE(c.Name);
    std::string caught;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
      caught = CaughtBy([&] { rtl::Synchronize(c.Raise); });
      workerDone = true;
    });
    PumpUntil([&] { return workerDone.load(); });
    worker.join();
    EXPECT_EQ(caught, c.Caught);
  }
  EXPECT_EQ(handlerCalls, 0) << "a synchronized proc's exception belongs to its caller, not to the handler";
}

// The latch releases both threads together so their calls interleave. The lock makes the order
// recorded in queued the order of the Queue calls. Both threads are joined before the single pump,
// so all 400 procs are already queued and run in that one call.
TEST_F(MainThreadQueue, QueueRunsProcsInTheOrderTheyWereQueuedAcrossThreads) {
  std::mutex orderLock;
  std::vector<std::string> queued;
  std::vector<std::string> ran;
  std::latch start(2);
  auto work = [&](std::string name) {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
      std::lock_guard lock(orderLock);  // makes the order of the two threads' calls observable
      std::string label = name + std::to_string(i);
      queued.push_back(label);
      rtl::Queue([&ran, label] { ran.push_back(label); });
    }
  };
  std::thread a(work, "a");
  std::thread b(work, "b");
  a.join();
  b.join();
  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_EQ(ran, queued);
}

// Queue from the main thread never runs inline, unlike Synchronize. A pump runs only what was
// queued when it began, so "queued by first" waits for the second call. CheckSynchronize returns
// true only when it ran something.
TEST_F(MainThreadQueue, QueueFromMainThreadWaitsForThePumpAndWorkQueuedWhilePumpingWaitsForTheNext) {
  std::vector<std::string> log;
  rtl::Queue([&] {
    log.push_back("first");
    rtl::Queue([&] { log.push_back("queued by first"); });
  });
  rtl::Queue([&] { log.push_back("second"); });
  EXPECT_TRUE(log.empty());

  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "queued by first"}));
  EXPECT_FALSE(rtl::CheckSynchronize());
}

// With a timeout, CheckSynchronize waits up to that many milliseconds for work to arrive, so it
// succeeds even if the worker has not queued yet when the call begins.
TEST_F(MainThreadQueue, CheckSynchronizeWaitsForWorkQueuedByAnotherThread) {
  bool ran = false;
  std::thread worker([&] { rtl::Queue([&] { ran = true; }); });
  EXPECT_TRUE(rtl::CheckSynchronize(60'000));
  worker.join();
  EXPECT_TRUE(ran);
}

// A pump from another thread throws EThread and leaves the queue untouched, so the main thread can
// still run the proc afterwards.
TEST_F(MainThreadQueue, CheckSynchronizeFromAnotherThreadThrowsAndRunsNothing) {
  bool ran = false;
  rtl::Queue([&] { ran = true; });
  std::string failure;
  std::thread([&] {
    try {
      rtl::CheckSynchronize();
    } catch (const rtl::EThread& e) {
      failure = e.Message();
    }
  }).join();
  EXPECT_THAT(failure, HasSubstr("NOT the main thread"));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_TRUE(ran);
}

// The handler gets each exception as an exception_ptr and rethrows it to see its class; the pump
// then goes on to the next proc in order.
TEST_F(MainThreadQueue, ExceptionFromQueuedProcGoesToTheHandlerAndThePumpCarriesOn) {
  std::vector<std::string> log;
  rtl::SetQueueExceptionHandler(
      [&](std::exception_ptr error) { log.push_back("handler: " + CaughtBy([&] { std::rethrow_exception(error); })); });
  rtl::Queue([&] { log.push_back("before"); });
  rtl::Queue([] { throw rtl::EConvertError("bad"); });
  rtl::Queue([&] { log.push_back("after"); });
  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_EQ(log, (std::vector<std::string>{"before", "handler: EConvertError: bad", "after"}));
}

// Passing an empty function restores the default handler. With it, or with a handler that throws,
// the message still reaches stderr and the next proc still runs. Stderr is captured before the
// pump so the output is caught.
TEST_F(MainThreadQueue, ExceptionFromQueuedProcReachesStderrWithTheDefaultOrAFailingHandler) {
  struct TCase {
    const char* Name;
    std::function<void(std::exception_ptr)> Handler;
  };
  const std::vector<TCase> cases = {
      {"default handler", {}},
      {"handler that throws", [](std::exception_ptr) { throw std::runtime_error("handler broke"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    rtl::SetQueueExceptionHandler(c.Handler);
    bool afterRan = false;
    rtl::Queue([] { throw rtl::EConvertError("lost number"); });
    rtl::Queue([&] { afterRan = true; });
    testing::internal::CaptureStderr();
    rtl::CheckSynchronize();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("lost number"));
    EXPECT_TRUE(afterRan);
  }
}

// The hook blocks on checked until the main thread has pumped, so the pump that must return true
// runs while the enqueuing thread is still inside the hook; this proves the proc was visible
// before the hook ran. For Synchronize the worker stays blocked until PumpUntil sees the proc has
// run.
TEST_F(MainThreadQueue, WakeHookRunsOnTheEnqueuingThreadOnceTheProcIsThere) {
  struct TCase {
    const char* Name;
    std::function<void(std::function<void()>)> Enqueue;
  };
  const std::vector<TCase> cases = {
      {"Queue", [](std::function<void()> proc) { rtl::Queue(std::move(proc)); }},
      {"Synchronize", [](std::function<void()> proc) { rtl::Synchronize(std::move(proc)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSignal woken;
    TSignal checked;
    std::thread::id wokenOn;
    // The hook holds its thread until the main thread has looked, so a proc made visible late cannot slip in.
    rtl::SetWakeMainThread([&] {
      wokenOn = std::this_thread::get_id();
      woken.Set();
      checked.Wait();
    });
    bool ran = false;
    std::thread worker([&] { c.Enqueue([&] { ran = true; }); });
    const std::thread::id workerID = worker.get_id();
    woken.Wait();
    EXPECT_TRUE(rtl::CheckSynchronize()) << "the hook ran before its proc could be pumped";
    checked.Set();
    PumpUntil([&] { return ran; });
    worker.join();
    EXPECT_EQ(wokenOn, workerID);
  }
}

// Setting an empty function removes the hook, so only the first Queue call woke it.
TEST_F(MainThreadQueue, ClearedWakeHookIsNoLongerCalled) {
  int wakes = 0;
  rtl::SetWakeMainThread([&] { ++wakes; });
  rtl::Queue([] {});
  rtl::SetWakeMainThread({});
  rtl::Queue([] {});
  EXPECT_EQ(wakes, 1);
}

// The counter is destroyed right after each clear while the worker keeps queuing, so any call to a
// hook after its clear has returned would write to a destroyed counter. total being positive shows
// the hook was really called during the race.
TEST_F(MainThreadQueue, WakeHookReplacedWhileAnotherThreadQueuesIsNeverCalledAfterward) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) rtl::Queue([] {});
  });
  int total = 0;
  for (int i = 0; i < 500; ++i) {
    // The hook refers to state that dies right after the hook is cleared, as a GUI object would.
    auto wakes = std::make_unique<std::atomic<int>>(0);
    rtl::SetWakeMainThread([counter = wakes.get()] { ++*counter; });
    rtl::CheckSynchronize();
    rtl::SetWakeMainThread({});
    total += wakes->load();
  }
  stop = true;
  worker.join();
  EXPECT_GT(total, 0);
}

// The wake hook fires once the worker's proc is queued, so the shutdown meets a Synchronize that
// is already waiting; it fails with EThread and the proc never runs.
TEST_F(MainThreadQueue, ShutdownFailsAWaitingSynchronizeWithoutRunningItsProc) {
  TSignal enqueued;
  rtl::SetWakeMainThread([&] { enqueued.Set(); });
  bool ran = false;
  std::string failure;
  std::thread worker([&] {
    try {
      rtl::Synchronize([&] { ran = true; });
    } catch (const rtl::EThread& e) {
      failure = e.Message();
    }
  });
  enqueued.Wait();
  rtl::ShutdownMainThreadQueue();
  worker.join();
  EXPECT_EQ(failure, "Main thread queue is shut down");
  EXPECT_FALSE(ran);
}

// After shutdown, work already queued is dropped, new Queue calls are dropped, a worker's
// Synchronize throws, and only Synchronize on the main thread still runs inline. Reset reopens the
// queue without bringing dropped work back.
TEST_F(MainThreadQueue, AfterShutdownQueuedWorkIsDroppedAndOnlyMainThreadSynchronizeRuns) {
  std::vector<std::string> ran;
  rtl::Queue([&] { ran.push_back("queued before shutdown"); });
  rtl::ShutdownMainThreadQueue();
  rtl::Queue([&] { ran.push_back("queued after shutdown"); });
  std::string failure;
  std::thread([&] {
    try {
      rtl::Synchronize([&] { ran.push_back("synchronized by a worker"); });
    } catch (const rtl::EThread& e) {
      failure = e.Message();
    }
  }).join();
  rtl::Synchronize([&] { ran.push_back("synchronized on the main thread"); });
  EXPECT_FALSE(rtl::CheckSynchronize());
  EXPECT_EQ(failure, "Main thread queue is shut down");

  rtl::ResetMainThreadQueue();
  EXPECT_FALSE(rtl::CheckSynchronize()) << "dropped work came back after the reset";
  rtl::Queue([&] { ran.push_back("queued after reset"); });
  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<std::string>{"synchronized on the main thread", "queued after reset"}));
}

// A shutdown from inside a proc ends the current pump, which still returns true because it ran
// something; the second proc is dropped and the reset does not restore it.
TEST_F(MainThreadQueue, ShutdownFromAQueuedProcDropsTheRestOfThePump) {
  bool secondRan = false;
  rtl::Queue([] { rtl::ShutdownMainThreadQueue(); });
  rtl::Queue([&] { secondRan = true; });
  EXPECT_TRUE(rtl::CheckSynchronize());
  rtl::ResetMainThreadQueue();
  EXPECT_FALSE(rtl::CheckSynchronize());
  EXPECT_FALSE(secondRan);
}

// The stop-token overload returns true when the proc ran, whether on the main thread by pumping or
// inline on the main thread itself.
TEST_F(MainThreadQueue, StoppableSynchronizeRunsOnTheMainThreadAndSaysSo) {
  std::stop_source stop;
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    result = rtl::Synchronize([&] { ranOn = std::this_thread::get_id(); }, stop.get_token());
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(rtl::Synchronize([] {}, stop.get_token())) << "on the main thread it runs inline";
}

// A stop requested while the proc is queued but not yet taken up withdraws it: Synchronize returns
// false and the queue is empty. A token that is already stopped returns false without queuing
// anything.
TEST_F(MainThreadQueue, StoppableSynchronizeIsWithdrawnWhenStoppedBeforeTheMainThreadTakesItUp) {
  TSignal enqueued;
  rtl::SetWakeMainThread([&] { enqueued.Set(); });
  std::stop_source stop;
  bool ran = false;
  bool result = true;
  std::thread worker([&] { result = rtl::Synchronize([&] { ran = true; }, stop.get_token()); });
  enqueued.Wait();
  stop.request_stop();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(rtl::CheckSynchronize()) << "the withdrawn proc is no longer queued";
  EXPECT_FALSE(ran);

  result = true;
  std::thread([&] { result = rtl::Synchronize([&] { ran = true; }, stop.get_token()); }).join();
  EXPECT_FALSE(result) << "a token already stopped withdraws at once";
  EXPECT_FALSE(rtl::CheckSynchronize());
  EXPECT_FALSE(ran);
}

// With a stop token, shutdown of the queue turns into a false return instead of an exception, both
// for a waiting call and for a call made after the shutdown.
TEST_F(MainThreadQueue, StoppableSynchronizeGivesFalseInsteadOfThrowingWhenTheQueueShutsDown) {
  TSignal enqueued;
  rtl::SetWakeMainThread([&] { enqueued.Set(); });
  std::stop_source stop;
  bool result = true;
  std::string failure;
  std::thread worker([&] {
    try {
      result = rtl::Synchronize([] {}, stop.get_token());
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  enqueued.Wait();
  rtl::ShutdownMainThreadQueue();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(failure, "");
  result = true;
  std::thread([&] { result = rtl::Synchronize([] {}, stop.get_token()); }).join();
  EXPECT_FALSE(result) << "after the shutdown nothing is queued at all";
}

// Once the main thread has begun the proc, a stop requested from inside it does not cancel it, so
// the result is true. The second call uses a default stop_token, which can never be stopped, to
// show that the proc's own exception still reaches the caller in this overload.
TEST_F(MainThreadQueue, StoppableSynchronizeBegunByTheMainThreadRunsToItsEndDespiteAStop) {
  std::stop_source stop;
  std::atomic<bool> done{false};
  bool result = false;
  bool finished = false;
  std::string caught;
  std::thread worker([&] {
    result = rtl::Synchronize(
        [&] {
          stop.request_stop();
          finished = true;
        },
        stop.get_token());
    caught = CaughtBy([&] { rtl::Synchronize([] { throw std::out_of_range("late"); }, std::stop_token()); });
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(finished);
  EXPECT_EQ(caught, "std: late") << "the proc's own exception still reaches the caller";
}

// Start is needed whatever createSuspended says; until then ThreadID is the default id and neither
// Started nor Finished is set.
TEST_F(Thread, DoesNotRunBeforeStartWhateverCreateSuspendedSays) {
  for (bool createSuspended : {true, false}) {
    SCOPED_TRACE(createSuspended ? "created suspended" : "created not suspended");
    std::atomic<int> runs{0};
    TLambdaThread thread([&](TLambdaThread&) { ++runs; }, createSuspended);
    EXPECT_FALSE(thread.Started());
    EXPECT_FALSE(thread.Finished());
    EXPECT_EQ(thread.ThreadID(), std::thread::id());
    thread.Start();
    EXPECT_TRUE(thread.Started());
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(runs.load(), 1);
  }
}

// A second Start throws EThread both while the thread runs and after it has finished, and Execute
// still ran only once. release is set after the attempt so the running case can end.
TEST_F(Thread, SecondStartThrowsWhileRunningAndAfterFinishing) {
  for (bool whileRunning : {true, false}) {
    SCOPED_TRACE(whileRunning ? "while running" : "after finishing");
    TSignal release;
    std::atomic<int> runs{0};
    TLambdaThread thread([&](TLambdaThread&) {
      ++runs;
      release.Wait();
    });
    thread.Start();
    if (!whileRunning) {
      release.Set();
      thread.WaitFor();
    }
    std::string failure;
    try {
      thread.Start();
    } catch (const rtl::EThread& e) {
      failure = e.Message();
    }
    release.Set();
    thread.WaitFor();
    EXPECT_EQ(failure, "Cannot call Start on a running or suspended thread");
    EXPECT_EQ(runs.load(), 1);
  }
}

// A loop that sleeps on its own condition variable: only TerminatedSet can wake it.
class TWaitingLoop : public rtl::TThread {
 public:
  ~TWaitingLoop() override { StopAndWait(); }
  TSignal Waiting;

 protected:
  // Waiting is set while FLock is held, and wait releases it in the same step, so when the main
  // thread sees the signal the loop is at, or about to reach, a wait it can be woken from.
  void Execute() override {
    std::unique_lock lock(FLock);
    Waiting.Set();
    FWake.wait(lock, [&] { return Terminated(); });
  }
  // Taking and dropping FLock before notifying means the waiter is either before its predicate
  // check, where it will see Terminated, or inside wait, where the notify reaches it; without this
  // the wake could be lost.
  void TerminatedSet() override {
    { std::lock_guard lock(FLock); }
    FWake.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
};

// Terminate sets the flag and wakes the loop through TerminatedSet, so WaitFor returns and both
// Terminated and Finished hold.
TEST_F(Thread, TerminateWakesALoopThroughTerminatedSet) {
  TWaitingLoop thread;
  thread.Start();
  thread.Waiting.Wait();
  EXPECT_FALSE(thread.Terminated());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Terminated());
  EXPECT_TRUE(thread.Finished());
}

// Leaving scope runs ~TWaitingLoop, whose StopAndWait terminates and joins the loop; the test
// passes by not hanging.
TEST_F(Thread, DestroyingARunningThreadStopsAndJoinsIt) {
  TWaitingLoop thread;
  thread.Start();
  thread.Waiting.Wait();
}

// Threads that follow the rule of the header, one whose Execute touches nothing of its own and one whose Execute
// does: each round starts a thread and frees it at once, often before the new thread has called Execute.
class TIdleThread : public rtl::TThread {
 public:
  ~TIdleThread() override { StopAndWait(); }

 protected:
  void Execute() override {}
};

class TCountingThread : public rtl::TThread {
 public:
  explicit TCountingThread(std::atomic<int>& runs) : FRuns(runs) {}
  ~TCountingThread() override { StopAndWait(); }

 protected:
  void Execute() override { FRuns.fetch_add(1); }

 private:
  std::atomic<int>& FRuns;
};

TEST_F(Thread, AThreadStartedAndFreedAtOnceRunsItsOwnExecuteAndNothingElse) {
  // Each object is freed right after Start, often before its thread reaches Execute. The count
  // must still equal the number of rounds, so every counting thread ran its own Execute exactly
  // once.
  constexpr int kRounds = 500;
  std::atomic<int> runs{0};
  for (int i = 0; i < kRounds; ++i) {
    auto idle = std::make_unique<TIdleThread>();
    idle->Start();
    idle.reset();
    auto counting = std::make_unique<TCountingThread>(runs);
    counting->Start();
    counting.reset();
  }
  // A pure virtual call would have ended the process; every started thread ran its Execute once.
  EXPECT_EQ(runs.load(), kRounds);
}

// Breaks the rule on purpose, once Execute has begun: the base destructor's safety net still stops and joins the
// thread, whose Execute reads only the base class's flag, which outlives the derived part.
class TSpinUntilTerminated : public rtl::TThread {
 public:
  TSignal Running;

 protected:
  void Execute() override {
    Running.Set();
    while (!Terminated()) std::this_thread::yield();
  }
};

TEST_F(Thread, BaseDestructorStopsAndJoinsAThreadItsOwnerForgot) {
  auto thread = std::make_unique<TSpinUntilTerminated>();
  thread->Start();
  // Waiting for Running ensures Execute has begun before the free, so only the base destructor is
  // left to stop it.
  thread->Running.Wait();
  thread.reset();
}

// WaitFor on the main thread pumps the queue while it waits, so the thread's Synchronize completes
// instead of both sides waiting on each other; the proc runs on the main thread, hence 7.
TEST_F(Thread, WaitForOnMainThreadPumpsASynchronizeMadeByTheThread) {
  TLambdaThread thread([](TLambdaThread& self) {
    int value = 0;
    self.Synchronize([&] { value = rtl::IsMainThread() ? 7 : -1; });
    self.SetReturnValue(value);
  });
  thread.Start();
  EXPECT_EQ(thread.WaitFor(), 7);
}

// The static Synchronize with a null thread still needs the main thread to pump, which the main
// thread's WaitFor does; the other thread's WaitFor only waits, and both get the value set by
// SetReturnValue.
TEST_F(Thread, WaitForFromMainAndAnotherThreadAtOnceBothReturnTheResult) {
  TLambdaThread thread([](TLambdaThread& self) {
    rtl::TThread::Synchronize(nullptr, [] {});
    self.SetReturnValue(3);
  });
  thread.Start();
  int otherResult = 0;
  std::thread other([&] { otherResult = thread.WaitFor(); });
  EXPECT_EQ(thread.WaitFor(), 3);
  other.join();
  EXPECT_EQ(otherResult, 3);
}

// A never-started thread is not waited for: WaitFor returns 0 at once and the flags stay false.
TEST_F(Thread, WaitForANeverStartedThreadReturnsAtOnce) {
  TLambdaThread thread([](TLambdaThread&) {});
  EXPECT_EQ(thread.WaitFor(), 0);
  EXPECT_FALSE(thread.Started());
  EXPECT_FALSE(thread.Finished());
}

// WaitFor called from inside the thread's own Execute throws EThread instead of blocking; the
// outer WaitFor then collects the thread normally.
TEST_F(Thread, WaitForFromTheThreadItselfThrows) {
  std::string failure;
  TLambdaThread thread([&](TLambdaThread& self) {
    try {
      self.WaitFor();
    } catch (const rtl::EThread& e) {
      failure = e.Message();
    }
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(failure, "A thread cannot wait for itself");
}

// A finished thread is nobody's current thread: the system hands its id to a thread made later, usually the next one,
// and that thread may wait for it or free it. Each try makes a thread, waits for it, and lets a new thread act only if
// it got the finished thread's id; the tries end at the first that did. Before, WaitFor raised "A thread cannot wait
// for itself" there, and the free ended the process, as ~TThread threw.
TEST_F(Thread, AFinishedThreadIsWaitedForAndFreedByAThreadThatGotItsId) {
  struct TCase {
    const char* name;
    bool free;
  };
  const std::vector<TCase> cases = {{"WaitFor", false}, {"free", true}};
  constexpr int kTries = 200;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool reused = false;
    // The tries stop at the first reuse, since one is enough to show the case.
    for (int attempt = 0; attempt < kTries && !reused; ++attempt) {
      auto finished = std::make_unique<TLambdaThread>([](TLambdaThread& self) { self.SetReturnValue(5); });
      finished->Start();
      ASSERT_EQ(finished->WaitFor(), 5);
      std::string seen;
      int result = 0;
      std::thread([&] {
        // The new thread acts only if the system gave it the finished thread's id; otherwise it
        // returns at once and the try does not count.
        if (rtl::TThread::CurrentThreadID() != finished->ThreadID()) return;
        reused = true;
        seen = CaughtBy([&] {
          if (c.free)
            finished.reset();
          else
            result = finished->WaitFor();
        });
      }).join();
      if (!reused) continue;
      EXPECT_EQ(seen, "nothing");
      EXPECT_EQ(finished == nullptr, c.free);
      EXPECT_EQ(result, c.free ? 0 : 5);
    }
    // If no try produced a reused id, the case proves nothing and is skipped rather than passed.
    if (!reused) GTEST_SKIP() << "the system gave no new thread a finished thread's id in " << kTries << " tries";
  }
}

// A one-shot handler on the main thread that frees the thread whose Synchronize runs it: the free ends the thread and
// returns, the handler goes on, and the thread's Synchronize stops waiting (the stop-token form says false, the other
// raises EThread). What the handler throws after the free goes to the queue's exception handler, as nobody waits for
// it. Before, the free hung for ever: the thread waited for the handler, the handler for the thread.
TEST_F(Thread, AThreadFreedFromItsOwnSynchronizedProcEndsAndTheFreeReturns) {
  struct TCase {
    const char* name;
    bool stoppable;
    bool throwAfterFree;
    std::string seenByThread;
  };
  const std::vector<TCase> cases = {
      {"stoppable Synchronize", true, false, "returned false"},
      {"plain Synchronize", false, false,
       "EThread: The thread was freed while the main thread ran its synchronized procedure"},
      {"plain Synchronize, the proc throws after the free", false, true,
       "EThread: The thread was freed while the main thread ran its synchronized procedure"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reported;
    rtl::SetQueueExceptionHandler([&](std::exception_ptr error) { reported.push_back(rtl::ExceptionMessage(error)); });
    std::unique_ptr<TLambdaThread> owner;
    std::atomic<bool> handled{false};
    std::string seenByThread;  // written by the thread before it ends, read after the free has joined it
    const std::string captured(40, 'c');
    std::string readAfterFree;
    // The proc holds its own copy of captured and reads it after freeing the thread, which shows
    // the running proc stays intact through the free.
    auto proc = [&, captured] {
      owner.reset();
      readAfterFree = captured;
      handled = true;
      if (c.throwAfterFree) throw std::runtime_error("after the free");
    };
    owner = std::make_unique<TLambdaThread>([&](TLambdaThread& self) {
      if (c.stoppable) {
        std::stop_source stop;
        seenByThread = rtl::Synchronize(proc, stop.get_token()) ? "returned true" : "returned false";
      } else {
        seenByThread = CaughtBy([&] { self.Synchronize(proc); });
      }
    });
    owner->Start();
    // The pump is bounded by five minutes, so a hang between the free and the thread makes the
    // assertion fail instead of stalling the run.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return handled.load(); }, std::chrono::minutes(5)));
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(readAfterFree, captured);
    EXPECT_EQ(seenByThread, c.seenByThread);
    EXPECT_EQ(reported, c.throwAfterFree ? std::vector<std::string>{"after the free"} : std::vector<std::string>{});
    rtl::SetQueueExceptionHandler({});
  }
}

// Freeing, from within a thread's synchronized proc, another thread that has already ended (whose id the system may
// have given to the running one) leaves that Synchronize alone: it returns once its proc has run to its end.
TEST_F(Thread, FreeingAnEndedThreadFromASynchronizedProcLeavesThatSynchronizeAlone) {
  // ended has finished before running starts, so the system may have given its id to running.
  // Freeing it from running's proc must not be taken as freeing running: Synchronize raises
  // nothing and returns only after written is set.
  auto ended = std::make_unique<TLambdaThread>([](TLambdaThread&) {});
  ended->Start();
  ended->WaitFor();
  std::atomic<bool> done{false};
  std::string seen;
  int local = 0;
  TLambdaThread running([&](TLambdaThread& self) {
    int written = 0;
    seen = CaughtBy([&] {
      self.Synchronize([&] {
        ended.reset();
        written = 42;
      });
    });
    local = written;
    done = true;
  });
  running.Start();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return done.load(); }, std::chrono::minutes(5)));
  running.WaitFor();
  EXPECT_EQ(seen, "nothing");
  EXPECT_EQ(local, 42) << "the thread went on only once its proc had run";
}

// FatalException holds only the message text of what escaped Execute, and is empty when Execute
// returned normally.
TEST_F(Thread, ExceptionEscapingExecuteIsKeptInFatalException) {
  for (const TRaiseCase& c : kRaiseCases) {
    SCOPED_TRACE(c.Name);
    TLambdaThread thread([&](TLambdaThread&) { c.Raise(); });
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.FatalException(), c.FatalException);
  }
  TLambdaThread clean([](TLambdaThread&) {});
  clean.Start();
  clean.WaitFor();
  EXPECT_EQ(clean.FatalException(), "");
}

// After shutdown the thread's Synchronize throws inside Execute, so the thread ends with that
// message recorded instead of blocking, and WaitFor returns.
TEST_F(Thread, SynchronizeAfterShutdownEndsExecuteWithFatalExceptionInsteadOfBlocking) {
  rtl::ShutdownMainThreadQueue();
  TLambdaThread thread([](TLambdaThread& self) { self.Synchronize([] {}); });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.FatalException(), "Main thread queue is shut down");
}

// Started and ThreadID are already set when Execute runs, and the id seen inside is the new
// thread's, not the main thread's.
TEST_F(Thread, ThreadIDAndStartedAreAlreadySetInsideExecute) {
  std::thread::id seenInside;
  std::thread::id reportedInside;
  bool startedInside = false;
  TLambdaThread thread([&](TLambdaThread& self) {
    seenInside = rtl::TThread::CurrentThreadID();
    reportedInside = self.ThreadID();
    startedInside = self.Started();
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(startedInside);
  EXPECT_EQ(reportedInside, seenInside);
  EXPECT_EQ(thread.ThreadID(), seenInside);
  EXPECT_NE(seenInside, rtl::TThread::CurrentThreadID());
}

// Work queued for a thread object is dropped when that object is destroyed, while work queued with
// a null thread survives. The wait runs off the main thread so that nothing is pumped before the
// object goes.
TEST_F(Thread, WorkQueuedForAThreadIsDroppedWithTheThreadObject) {
  std::vector<std::string> ran;
  {
    TLambdaThread thread([&](TLambdaThread& self) {
      self.Queue([&] { ran.push_back("queued for the thread"); });
      rtl::TThread::Queue(nullptr, [&] { ran.push_back("queued for no thread"); });
    });
    thread.Start();
    // Waiting off the main thread, so that nothing is pumped before the thread object goes.
    std::thread([&] { thread.WaitFor(); }).join();
  }
  EXPECT_TRUE(rtl::CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<std::string>{"queued for no thread"}));
}

// Only a lower bound is checked, so a negative time must simply return; the expected minimum
// treats it as zero.
TEST_F(Thread, SleepWaitsAtLeastTheGivenTime) {
  for (int ms : {-5, 0, 1, 20}) {
    SCOPED_TRACE(ms);
    const auto start = std::chrono::steady_clock::now();
    rtl::TThread::Sleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(std::max(ms, 0)));
  }
}

}  // namespace
