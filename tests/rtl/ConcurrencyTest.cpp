#include "rtl/core/Concurrency.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/core/Exception.h"

namespace {

using rtl::TBoundedQueue;
using rtl::TFairMutex;
using rtl::TStripedCounter;

struct TItem {
  int Producer = -1;
  int Index = -1;
  std::string Text;
};

TEST(BoundedQueue, ItemsOfManyProducersArriveCompleteAndInEachProducersOrder) {
  constexpr int kProducers = 8;
  constexpr int kEach = 20000;
  TBoundedQueue<TItem> queue(1024);
  std::atomic<int> refused = 0;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        TItem item{p, i, "item " + std::to_string(i) + " of a text too long to sit inside the string"};
        while (!queue.TryPush(std::move(item))) {
          ++refused;
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  std::vector<std::string> faults;
  while (received < kProducers * kEach) {
    const std::size_t popped = queue.PopAll([&](TItem&& item) {
      if (item.Index != next[item.Producer] ||
          item.Text != "item " + std::to_string(item.Index) + " of a text too long to sit inside the string") {
        faults.push_back("producer " + std::to_string(item.Producer) + " item " + std::to_string(item.Index));
      }
      next[item.Producer] = item.Index + 1;
      ++received;
    });
    if (popped == 0) std::this_thread::yield();
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_TRUE(faults.empty()) << faults.size() << " out of order, first: " << faults.front();
  EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.SizeApprox(), 0u);
}

TEST(BoundedQueue, AQueueThatNeverFillsRefusesNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 50000;
  TBoundedQueue<int> queue(1024);
  std::atomic<int> refused = 0;
  std::atomic<int> done = 0;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        while (queue.SizeApprox() > 256) std::this_thread::yield();
        int item = i;
        if (!queue.TryPush(std::move(item))) ++refused;
      }
      ++done;
    });
  }
  while (done < kProducers || !queue.Empty()) queue.PopAll([](int&&) {});
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(refused.load(), 0) << "a push that finds room is never refused";
}

TEST(BoundedQueue, AFullQueueRefusesAndLeavesTheItemWithTheCaller) {
  TBoundedQueue<std::string> queue(5);
  EXPECT_EQ(queue.Capacity(), 8u) << "rounded up to a power of two";
  for (int i = 0; i < 8; ++i) {
    std::string text = std::to_string(i);
    ASSERT_TRUE(queue.TryPush(std::move(text)));
  }
  std::string refused = "refused";
  EXPECT_FALSE(queue.TryPush(std::move(refused)));
  EXPECT_EQ(refused, "refused");
  EXPECT_EQ(queue.SizeApprox(), 8u);
  std::vector<std::string> popped;
  queue.PopAll([&](std::string&& text) { popped.push_back(std::move(text)); });
  EXPECT_EQ(popped, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  std::string again = "again";
  EXPECT_TRUE(queue.TryPush(std::move(again))) << "room comes back once the consumer has taken the items";
}

// A capacity the queue cannot hold (none, or more places than memory can count) is refused with
// EArgumentOutOfRangeException; any other is rounded up to a power of two, at least 2. Before, size_t(-1) shifted a
// 64-bit number by 64 (UBSan), and the plain build made a queue of capacity 0 that refused every item.
TEST(BoundedQueue, ACapacityTheQueueCannotHoldIsRefused) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  for (const std::size_t capacity : {std::size_t{0}, kMost, kMost / 2 + 2, kMost / 2 + 1}) {
    SCOPED_TRACE(capacity);
    try {
      TBoundedQueue<int> queue(capacity);
      ADD_FAILURE() << "a queue of capacity " << queue.Capacity() << " was made";
    } catch (const rtl::EArgumentOutOfRangeException& e) {
      EXPECT_THAT(e.Message(),
                  testing::StartsWith("The capacity " + std::to_string(capacity) + " is not between 1 and "));
    }
  }
  const std::vector<std::pair<std::size_t, std::size_t>> taken = {{1, 2}, {2, 2}, {3, 4}, {1000, 1024}};
  for (const auto& [asked, made] : taken) {
    SCOPED_TRACE(asked);
    TBoundedQueue<int> queue(asked);
    EXPECT_EQ(queue.Capacity(), made);
    EXPECT_TRUE(queue.TryPush(1));
  }
}

// A sink that drains the queue again from within: the inner call hands over nothing, the outer one goes on with the
// rest, each item is handed over once, in order, and nothing pushed afterwards is lost. Before, the inner call handed
// over the sink's own item a second time, and the next push was never popped.
TEST(BoundedQueue, ASinkThatDrainsTheQueueAgainGetsEachItemOnce) {
  TBoundedQueue<std::string> queue(8);
  const auto push = [&](std::string text) { ASSERT_TRUE(queue.TryPush(std::move(text))); };
  for (const char* text : {"a", "b", "c"}) push(text);
  std::vector<std::string> popped;
  std::function<void(std::string &&)> sink = [&](std::string&& text) {
    popped.push_back(std::move(text));
    if (popped.size() == 1) popped.push_back("inner popped " + std::to_string(queue.PopAll(sink)));
  };
  EXPECT_EQ(queue.PopAll(sink), 3u);
  EXPECT_EQ(popped, (std::vector<std::string>{"a", "inner popped 0", "b", "c"}));
  EXPECT_TRUE(queue.Empty());

  push("d");
  popped.clear();
  EXPECT_EQ(queue.PopAll([&](std::string&& text) { popped.push_back(std::move(text)); }), 1u);
  EXPECT_EQ(popped, (std::vector<std::string>{"d"}));
  EXPECT_TRUE(queue.Empty());
  for (int i = 0; i < 8; ++i) push(std::to_string(i));
  EXPECT_EQ(queue.PopAll([](std::string&&) {}), 8u) << "every place is free again";
}

// A sink that throws: the exception reaches the caller, the item it was given stays first in the queue, and the places
// popped before it are free again for the producers. Before, they were not offered until a later call popped more.
TEST(BoundedQueue, ASinkThatThrowsLeavesItsItemFirstAndFreesThePlacesBeforeIt) {
  TBoundedQueue<std::string> queue(4);
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(queue.TryPush(text));
  std::vector<std::string> popped;
  const auto take = [&](std::string&& text) { popped.push_back(std::move(text)); };
  EXPECT_THROW(queue.PopAll([&](std::string&& text) {
    if (text == "b") throw std::runtime_error("sink full");
    take(std::move(text));
  }),
               std::runtime_error);
  EXPECT_EQ(popped, (std::vector<std::string>{"a"}));
  for (const char* text : {"d", "e"}) EXPECT_TRUE(queue.TryPush(text)) << text;
  EXPECT_EQ(queue.PopAll(take), 4u);
  EXPECT_EQ(popped, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.TryPush(std::to_string(i))) << i;
}

TEST(BoundedQueue, ManyProducersRacingForTheLastPlacesFillItToItsCapacityExactly) {
  constexpr int kProducers = 8;
  for (int round = 0; round < 20; ++round) {
    TBoundedQueue<int> queue(256);
    std::atomic<int> accepted = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (;;) {
          int item = 1;
          if (!queue.TryPush(std::move(item))) break;
          ++accepted;
        }
      });
    }
    go = true;
    for (std::thread& producer : producers) producer.join();
    ASSERT_EQ(accepted.load(), 256) << "round " << round << ": a full queue takes no more, and refuses none before";
    std::size_t popped = queue.PopAll([](int&&) {});
    ASSERT_EQ(popped, 256u) << "round " << round;
    int item = 2;
    ASSERT_TRUE(queue.TryPush(std::move(item))) << "round " << round << ": room once the consumer has taken them";
  }
}

TEST(StripedCounter, CountsFromManyThreadsAddUpAndSetStartsAfresh) {
  constexpr int kThreads = 20;  // more threads than stripes, so that some share one
  constexpr int kEach = 10000;
  TStripedCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) counter.Add();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter.Sum(), kThreads * kEach);
  counter.Set(7);
  counter.Add(2);
  EXPECT_EQ(counter.Sum(), 9);
  counter.Set(0);
  // Two threads made one after the other count on neighbouring stripes.
  std::thread([&] { counter.Add(INT64_MAX - 1); }).join();
  std::thread([&] { counter.Add(10); }).join();
  EXPECT_EQ(counter.Sum(), INT64_MAX) << "the sum is held at the top of the range";
}

// A few microseconds of work on data of the caller's own (unsigned, so that the sums may wrap).
void Work(std::vector<unsigned>& data) {
  for (std::size_t i = 1; i < data.size(); ++i) data[i] += data[i - 1] + 1;
}

TEST(FairMutex, AThreadWaitingGetsItsTurnsWhileAnotherRetakesTheLockBackToBack) {
  constexpr int kTurns = 2000;
  // Bounds a failure only: a starved waiter would otherwise keep the test running.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto running = [&] { return std::chrono::steady_clock::now() < giveUp; };
  TFairMutex mutex;
  std::atomic<int> turns = 0;
  std::atomic<std::int64_t> retakes = 0;
  // Works while it holds the lock and takes it again at once, as work that runs back to back does.
  std::thread retaker([&] {
    std::vector<unsigned> data(4096);
    while (turns.load() < kTurns && running()) {
      std::lock_guard hold(mutex);
      Work(data);
      ++retakes;
    }
  });
  // Works without the lock, then needs it for a moment.
  std::thread waiter([&] {
    std::vector<unsigned> data(4096);
    for (int i = 0; i < kTurns && running(); ++i) {
      Work(data);
      std::unique_lock hold(mutex);
      ++turns;
    }
  });
  waiter.join();
  retaker.join();
  EXPECT_EQ(turns.load(), kTurns) << "the waiter had " << turns.load() << " turns while the other thread took the lock "
                                  << retakes.load() << " times";
}

TEST(FairMutex, ManyThreadsNeverHoldItAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  TFairMutex mutex;
  std::int64_t count = 0;  // guarded by mutex only
  std::atomic<int> inside = 0;
  std::atomic<int> overlaps = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard hold(mutex);
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++count;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(count, std::int64_t{kThreads} * kEach);
}

TEST(FairMutex, TryLockTakesTheMutexOnlyWhenNobodyHoldsIt) {
  TFairMutex mutex;
  const auto tryFromAnotherThread = [&] {
    bool took = false;
    std::thread([&] {
      took = mutex.try_lock();
      if (took) mutex.unlock();
    }).join();
    return took;
  };
  ASSERT_TRUE(mutex.try_lock()) << "a free mutex";
  EXPECT_FALSE(tryFromAnotherThread()) << "held by this thread";
  mutex.unlock();
  EXPECT_TRUE(tryFromAnotherThread()) << "unlocked again";
  std::unique_lock hold(mutex);
  EXPECT_FALSE(tryFromAnotherThread()) << "held through a unique_lock";
}

TEST(ThreadIndex, EachThreadKeepsOneIndexOfItsOwn) {
  const std::size_t mine = rtl::ThreadIndex();
  EXPECT_EQ(rtl::ThreadIndex(), mine);
  std::set<std::size_t> others;
  for (int t = 0; t < 4; ++t) std::thread([&] { others.insert(rtl::ThreadIndex()); }).join();
  EXPECT_EQ(others.size(), 4u);
  EXPECT_EQ(others.count(mine), 0u);
}

TEST(InternText, EqualTextsShareOneCopyThatStaysWhereItIs) {
  const std::string& first = rtl::InternText("TSomeClass");
  for (int i = 0; i < 1000; ++i) rtl::InternText("TFiller" + std::to_string(i));
  EXPECT_EQ(&rtl::InternText(std::string("TSome") + "Class"), &first);
  EXPECT_EQ(first, "TSomeClass");
  EXPECT_NE(&rtl::InternText("tsomeclass"), &first);
}

}  // namespace
