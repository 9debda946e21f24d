/*
 * Tests the messages the logging client raises for the broker's requests. A live-watches message
 * keeps its watches in the order they were added, each value written as text with its alignment. A
 * get-instances message holds its classes and starts with an empty record. CollectLiveWatches,
 * called on another thread, runs the subscribers on the main thread in subscription order. It
 * returns an empty list when a stop or a queue shutdown withdraws the request.
 */
#include "logging/BrokerMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../common/TestSupport.h"
#include "rtl/core/Threads.h"

using namespace logging;
using namespace rtl;

namespace brokermessagestest {

// Subscribes a listener to the live-watch message on the default manager for the length of a test.
class TSubscribed {
 public:
  // Keeps the id SubscribeToMessage returns, so that the destructor removes exactly this listener
  // from the default manager when the test ends.
  explicit TSubscribed(TMessageListener listener)
      : FId(TMessageManager::DefaultManager().SubscribeToMessage(TclLiveWatchesMessage::StaticClass(),
                                                                 std::move(listener))) {}
  ~TSubscribed() { TMessageManager::DefaultManager().Unsubscribe(TclLiveWatchesMessage::StaticClass(), FId); }

 private:
  int FId;
};

// Set by the main-thread queue's wake hook when something was queued.
class TQueuedSignal : public testsupport::TSignal {
 public:
  TQueuedSignal() {
    // The hook captures this, so the destructor clears it before the signal is freed.
    SetWakeMainThread([this] { Set(); });
  }
  ~TQueuedSignal() { SetWakeMainThread({}); }
};

}  // namespace brokermessagestest

using namespace brokermessagestest;

TEST(LiveWatchesMessage, WatchesKeepTheirOrderAndEachValueItsText) {
  TclLiveWatchesMessage message;
  message.Add("text", std::string("v"));
  message.Add("literal", "w", TclWatchAlign::Right);
  message.Add("int", -42);
  message.Add("on", true);
  message.Add("off", false, TclWatchAlign::Center);
  // The last argument is the digit count: 3.14159 with 2 gives "3.14", 2.5 with 0 gives "2", and
  // 1.25 with -3 gives "1". The value 1e20 with 1 is written out in full digits rather than as an
  // exponent.
  message.Add("pi", 3.14159, 2);
  message.Add("round", 2.5, 0);
  message.Add("negative count", 1.25, -3);
  message.Add("big", 1e20, 1);
  EXPECT_EQ(message.GetWatches(), (std::vector<TclLiveWatch>{{"text", "v", TclWatchAlign::Left},
                                                             {"literal", "w", TclWatchAlign::Right},
                                                             {"int", "-42", TclWatchAlign::Left},
                                                             {"on", "True", TclWatchAlign::Left},
                                                             {"off", "False", TclWatchAlign::Center},
                                                             {"pi", "3.14", TclWatchAlign::Left},
                                                             {"round", "2", TclWatchAlign::Left},
                                                             {"negative count", "1", TclWatchAlign::Left},
                                                             {"big", "100000000000000000000.0", TclWatchAlign::Left}}));
}

TEST(GetInstancesMessage, CarriesItsClassesAndStartsWithAnEmptyRecord) {
  TclGetInstancesMessage message({TclLiveWatchesMessage::StaticClass(), TObject::StaticClass()});
  EXPECT_EQ(message.Classes(), (std::vector<TClass>{TclLiveWatchesMessage::StaticClass(), TObject::StaticClass()}));
  EXPECT_TRUE(message.Protocol.Entries.empty());
  EXPECT_EQ(message.Protocol.AllocatedBytes, 0);
  EXPECT_FALSE(message.FonZk7Cmd.Assigned());
}

TEST(LiveWatchCollection, SubscribersRunOnTheMainThreadInTheirOrder) {
  std::vector<std::thread::id> ranOn;
  TSubscribed first([&](TObject* sender, TMessageBase& m) {
    EXPECT_EQ(sender, nullptr);
    ranOn.push_back(std::this_thread::get_id());
    dynamic_cast<TclLiveWatchesMessage&>(m).Add("first", 1);
  });
  TSubscribed second([&](TObject*, TMessageBase& m) { dynamic_cast<TclLiveWatchesMessage&>(m).Add("second", 2); });
  std::vector<TclLiveWatch> collected;
  std::atomic<bool> done{false};
  std::thread client([&] {
    collected = CollectLiveWatches(std::stop_token());
    done = true;
  });
  while (!done.load()) CheckSynchronize(10);
  client.join();
  EXPECT_EQ(collected, (std::vector<TclLiveWatch>{{"first", "1"}, {"second", "2"}}));
  // Exactly one entry: the first subscriber ran once, and on this thread.
  EXPECT_EQ(ranOn, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST(LiveWatchCollection, AClientBeingStoppedOrAQueueShutDownNeverHangsOrThrows) {
  bool ran = false;
  TSubscribed subscriber([&](TObject*, TMessageBase&) { ran = true; });
  std::stop_source stop;
  std::vector<TclLiveWatch> collected{{"placeholder", ""}};
  {
    TQueuedSignal queued;
    std::thread client([&] { collected = CollectLiveWatches(stop.get_token()); });
    queued.Wait();  // the main thread does not pump: only the stop can end the wait
    stop.request_stop();
    client.join();
  }
  // The placeholder was overwritten, so the call returned an empty list and did not leave the
  // earlier value in place.
  EXPECT_TRUE(collected.empty());
  EXPECT_FALSE(CheckSynchronize()) << "the request was withdrawn";

  collected = {{"placeholder", ""}};
  {
    TQueuedSignal queued;
    std::thread client([&] { collected = CollectLiveWatches(std::stop_token()); });
    queued.Wait();
    // Shutting the queue down is the only thing that releases this client, because its token can
    // never be stopped.
    ShutdownMainThreadQueue();
    client.join();
  }
  // Reopens the main-thread queue for the tests that run after this one.
  ResetMainThreadQueue();
  EXPECT_TRUE(collected.empty());
  // Neither request was pumped, so the subscriber never ran.
  EXPECT_FALSE(ran);
}
