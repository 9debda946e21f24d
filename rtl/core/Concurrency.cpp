#include "rtl/core/Concurrency.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace rtl {

std::size_t ThreadIndex() noexcept {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
  return index;
}

std::int64_t TStripedCounter::Sum() const noexcept {
  std::int64_t sum = 0;
  for (const TStripe& stripe : FStripes) {
    const std::int64_t value = stripe.Value.load(std::memory_order_relaxed);
    if (value > 0 && sum > std::numeric_limits<std::int64_t>::max() - value)
      return std::numeric_limits<std::int64_t>::max();
    sum += value;
  }
  return sum;
}

void TStripedCounter::Set(std::int64_t value) noexcept {
  for (TStripe& stripe : FStripes) stripe.Value.store(0, std::memory_order_relaxed);
  FStripes[0].Value.store(value, std::memory_order_relaxed);
}

// A thread in TFairMutex::lock, on its own stack until its turn comes.
struct TFairMutex::TWaiter {
  std::condition_variable Turn;
  bool Granted = false;
  TWaiter* Next = nullptr;
};

void TFairMutex::lock() {
  std::unique_lock guard(FLock);
  if (!FHeld) {
    FHeld = true;
    return;
  }
  TWaiter me;
  (FLast ? FLast->Next : FFirst) = &me;
  FLast = &me;
  me.Turn.wait(guard, [&] { return me.Granted; });
}

bool TFairMutex::try_lock() {
  const std::lock_guard guard(FLock);
  if (FHeld) return false;
  FHeld = true;
  return true;
}

void TFairMutex::unlock() {
  const std::lock_guard guard(FLock);
  TWaiter* next = FFirst;
  if (!next) {
    FHeld = false;
    return;
  }
  FFirst = next->Next;
  if (!FFirst) FLast = nullptr;
  // Still held, now by the next thread. Notified under the lock: the waiter, and with it its condition variable,
  // lasts until it can take FLock again.
  next->Granted = true;
  next->Turn.notify_one();
}

const std::string& InternText(std::string_view text) {
  // Made once and never freed, so that a text handed out stays valid for threads still running at exit. A node-based
  // set keeps every element where it is when it grows.
  static std::mutex* lock = new std::mutex();
  static auto* texts = new std::unordered_set<std::string>();
  std::lock_guard guard(*lock);
  return *texts->emplace(text).first;
}

}  // namespace rtl
