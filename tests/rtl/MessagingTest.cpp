/*
 * Tests TMessageManager, which delivers a message to the listeners subscribed to the message's
 * exact class, in the order they subscribed. SubscribeToMessage returns an id, and Unsubscribe
 * needs that id together with the same class. The tests cover nested sends, subscribing and
 * unsubscribing from inside a listener, and exceptions thrown by listeners. They also check that
 * Unsubscribe waits for a listener still running on another thread.
 */
#include "rtl/core/Messaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace messagingtest {

class TPing : public rtl::TMessage {
  RTL_CLASS(TPing, rtl::TMessage, "x.MessagingTest")
};

// TLoudPing derives from TPing so the tests can show that a subscription to TPing does not receive
// a TLoudPing.
class TLoudPing : public TPing {
  RTL_CLASS(TLoudPing, TPing, "x.MessagingTest")
};

class TPong : public rtl::TMessage {
  RTL_CLASS(TPong, rtl::TMessage, "x.MessagingTest")
};

// A manager of the test's own, so no test sees another's subscriptions.
class MessageManager : public testing::Test {
 protected:
  rtl::TMessageManager FManager;
  std::vector<std::string> FCalls;

  // Subscribes a listener that records "name:ClassName" for each message it receives, and returns
  // the subscription id. name is captured by value so it outlives the call.
  int Record(rtl::TClass cls, std::string name) {
    return FManager.SubscribeToMessage(
        cls, [this, name](rtl::TObject*, rtl::TMessageBase& m) { FCalls.push_back(name + ":" + m.ClassName()); });
  }
};

}  // namespace messagingtest

using namespace messagingtest;

TEST_F(MessageManager, DeliversInSubscriptionOrderToTheMessagesOwnClassOnly) {
  Record(TPing::StaticClass(), "a");
  Record(TPong::StaticClass(), "pong");
  Record(TPing::StaticClass(), "b");
  Record(TLoudPing::StaticClass(), "loud");
  rtl::TObject sender;
  rtl::TObject* seenSender = nullptr;
  // The sender passed to SendMessage reaches each listener as its first argument; nullptr is
  // allowed, as with loud below.
  FManager.SubscribeToMessage(TPing::StaticClass(), [&](rtl::TObject* s, rtl::TMessageBase&) { seenSender = s; });
  TPing ping;
  TLoudPing loud;
  FManager.SendMessage(&sender, ping);
  FManager.SendMessage(nullptr, loud);
  EXPECT_EQ(FCalls, (std::vector<std::string>{"a:TPing", "b:TPing", "loud:TLoudPing"}))
      << "subscribers of an ancestor class are not called";
  EXPECT_EQ(seenSender, &sender);
}

TEST_F(MessageManager, UnsubscribedListenersAreNotCalled) {
  const int a = Record(TPing::StaticClass(), "a");
  const int b = Record(TPing::StaticClass(), "b");
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0);
  // An id given under the wrong class, or an id never issued, changes nothing; unsubscribing the
  // same id twice, further down, is also harmless.
  FManager.Unsubscribe(TPong::StaticClass(), a);  // the id under another class: nothing
  FManager.Unsubscribe(TPing::StaticClass(), 999);
  EXPECT_EQ(FManager.SubscriptionCount(TPing::StaticClass()), 2);
  FManager.Unsubscribe(TPing::StaticClass(), a);
  FManager.Unsubscribe(TPing::StaticClass(), a);
  TPing ping;
  FManager.SendMessage(nullptr, ping);
  EXPECT_EQ(FCalls, std::vector<std::string>{"b:TPing"});
  EXPECT_EQ(FManager.SubscriptionCount(TPing::StaticClass()), 1);
}

TEST_F(MessageManager, ListenersMaySendSubscribeAndUnsubscribeDuringDelivery) {
  int late = 0;
  int self = 0;
  const rtl::TClass ping = TPing::StaticClass();
  // This listener runs first. It sends a TPong, which is delivered at once inside this delivery,
  // then adds a subscription that must wait for the next message, and removes "late" before it is
  // reached.
  FManager.SubscribeToMessage(ping, [&](rtl::TObject*, rtl::TMessageBase&) {
    FCalls.push_back("first");
    TPong pong;
    FManager.SendMessage(nullptr, pong);
    Record(ping, "added");
    FManager.Unsubscribe(ping, late);
  });
  Record(TPong::StaticClass(), "pong");
  late = Record(ping, "late");
  self = FManager.SubscribeToMessage(ping, [&](rtl::TObject*, rtl::TMessageBase&) {
    FCalls.push_back("self");
    FManager.Unsubscribe(ping, self);  // a listener may end its own subscription while it runs
  });
  TPing message;
  FManager.SendMessage(nullptr, message);
  EXPECT_EQ(FCalls, (std::vector<std::string>{"first", "pong:TPong", "self"}))
      << "a listener unsubscribed meanwhile is skipped; one subscribed meanwhile waits for the next message";
  FCalls.clear();
  // On the second send "late" is gone and "self" has removed itself. The "added" listener from the
  // first send now runs; the one added during this send does not.
  FManager.SendMessage(nullptr, message);
  EXPECT_EQ(FCalls, (std::vector<std::string>{"first", "pong:TPong", "added:TPing"}));
}

TEST_F(MessageManager, AListenersExceptionReachesTheSenderAndEndsTheDelivery) {
  Record(TPing::StaticClass(), "before");
  // Listeners after the throwing one are not called, and the exception leaves SendMessage.
  FManager.SubscribeToMessage(TPing::StaticClass(),
                              [](rtl::TObject*, rtl::TMessageBase&) { throw std::runtime_error("listener failed"); });
  Record(TPing::StaticClass(), "after");
  TPing ping;
  EXPECT_THROW(FManager.SendMessage(nullptr, ping), std::runtime_error);
  EXPECT_EQ(FCalls, std::vector<std::string>{"before:TPing"});
  FCalls.clear();
  // Sending again throws again, so the failing listener stays subscribed.
  EXPECT_THROW(FManager.SendMessage(nullptr, ping), std::runtime_error) << "the manager is still usable";
}

TEST_F(MessageManager, UnsubscribeWaitsForACallRunningOnAnotherThread) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, release = false;
  std::vector<std::string> order;
  // The listener reports that it has entered and then blocks until release is set, which keeps
  // SendMessage running on the sender thread.
  const int id = FManager.SubscribeToMessage(TPing::StaticClass(), [&](rtl::TObject*, rtl::TMessageBase&) {
    std::unique_lock l(lock);
    entered = true;
    changed.notify_all();
    changed.wait(l, [&] { return release; });
    order.push_back("listener returned");
  });
  std::thread sender([&] {
    TPing ping;
    FManager.SendMessage(nullptr, ping);
  });
  {
    std::unique_lock l(lock);
    // Unsubscribe is called only once the listener is running.
    changed.wait(l, [&] { return entered; });
  }
  std::thread releaser([&] {
    // Gives Unsubscribe below the time to start waiting; the order checked does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard l(lock);
    release = true;
    changed.notify_all();
  });
  // Unsubscribe must block until the running call returns, which puts "listener returned" before
  // "unsubscribed".
  FManager.Unsubscribe(TPing::StaticClass(), id);
  {
    std::lock_guard l(lock);
    order.push_back("unsubscribed");
  }
  sender.join();
  releaser.join();
  EXPECT_EQ(order, (std::vector<std::string>{"listener returned", "unsubscribed"}));
}

TEST(DefaultMessageManager, IsOneManagerForTheProcess) {
  // DefaultManager returns the same object on each call.
  EXPECT_EQ(&rtl::TMessageManager::DefaultManager(), &rtl::TMessageManager::DefaultManager());
}
