// Building blocks for code that many threads call at once without waiting on each other: a small index per thread,
// a counter whose increments stay on the calling thread's own cache line, a bounded queue that any thread fills and
// one thread empties, and texts published once and read without a lock; and, for the threads that must wait, a lock
// that serves them in turn.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/core/Exception.h"

namespace rtl {

// Assumed size of a cache line: data that different threads write is kept this far apart.
inline constexpr std::size_t kCacheLine = 64;

// Tells the processor that the caller spins on a value another thread will change.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A small number for the calling thread, handed out in the order threads first ask: 0, 1, 2...
std::size_t ThreadIndex() noexcept;

// A 64-bit count that any thread adds to. Each thread adds on a stripe of its own (threads share a stripe only when
// more than kStripes of them count), so counting threads do not pass one cache line around; reading sums the stripes.
class TStripedCounter {
 public:
  static constexpr std::size_t kStripes = 16;

  void Add(std::int64_t n = 1) noexcept {
    FStripes[ThreadIndex() % kStripes].Value.fetch_add(n, std::memory_order_relaxed);
  }
  // The sum, held at the top of the range rather than wrapping.
  std::int64_t Sum() const noexcept;
  // Not atomic against concurrent Adds: for setting a value while nobody counts.
  void Set(std::int64_t value) noexcept;

 private:
  struct alignas(kCacheLine) TStripe {
    std::atomic<std::int64_t> Value{0};
  };
  std::array<TStripe, kStripes> FStripes;
};

// A queue of at most Capacity() items that any number of threads push to and exactly one thread pops from. Pushing
// never blocks: a full queue refuses the item. Items leave in the order their pushes claimed a place, so the items
// of one thread keep their order. T must be default-constructible and movable; each slot keeps a T for its lifetime.
template <class T>
class TBoundedQueue {
 public:
  // The capacity is rounded up to a power of two, at least 2. Raises EArgumentOutOfRangeException for 0, and for
  // more places than a block of memory can count (such as size_t(-1)).
  explicit TBoundedQueue(std::size_t capacity)
      : FCapacity(std::bit_ceil(std::max(CheckedCapacity(capacity), std::size_t{2}))),
        FMask(FCapacity - 1),
        FSlots(std::make_unique<TSlot[]>(FCapacity)) {
    for (std::size_t i = 0; i < FCapacity; ++i) FSlots[i].Seq.store(i, std::memory_order_relaxed);
  }
  TBoundedQueue(const TBoundedQueue&) = delete;
  TBoundedQueue& operator=(const TBoundedQueue&) = delete;

  std::size_t Capacity() const noexcept { return FCapacity; }

  // Any thread. Moves value in and returns true; returns false, leaving value alone, when the queue is full. The
  // claim of a place is sequentially consistent, so a consumer that announces it is going to sleep and then finds
  // the queue Empty() is seen asleep by every push that it missed.
  bool TryPush(T&& value) {
    // A place is free once the consumer's published head has passed its previous item (the consumer frees the
    // places it popped before it publishes the head), so the claim reads only the head and the tail: pushers that
    // race for the tail lose little time between reading it and claiming it, and do not read the slot's line.
    std::uint64_t pos = FTail.load(std::memory_order_relaxed);
    std::uint64_t head = FHead.load(std::memory_order_acquire);
    for (;;) {
      // The head may be newer than pos, hence the signed difference.
      if (static_cast<std::int64_t>(pos - head) >= static_cast<std::int64_t>(FCapacity)) {
        const std::uint64_t newer = FHead.load(std::memory_order_acquire);
        if (newer == head) return false;
        head = newer;
        continue;
      }
      if (FTail.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) break;
      // Another pusher took the place: let the line settle before trying the next.
      CpuRelax();
    }
    TSlot& slot = FSlots[pos & FMask];
    slot.Value = std::move(value);
    slot.Seq.store(pos + 1, std::memory_order_release);
    return true;
  }

  // The consumer thread only. Hands every item whose push has finished to sink(T&&), in order, stopping at the
  // first place still being filled; returns how many it handed over. A PopAll that the sink calls hands over nothing
  // (the call that runs the sink goes on with the rest), so each item is handed over once. When the sink throws, the
  // exception reaches the caller, and the item it was given stays in its place, first in the queue, as the sink left
  // it; the places popped before it are offered to the producers all the same.
  template <class Sink>
  std::size_t PopAll(Sink&& sink) {
    if (FPopping) return 0;
    std::size_t count = 0;
    struct TEnd {
      TBoundedQueue& Queue;
      const std::size_t& Count;
      ~TEnd() {
        Queue.FPopping = false;
        if (Count != 0) Queue.FHead.store(Queue.FHeadPos, std::memory_order_release);
      }
    } end{*this, count};
    FPopping = true;
    for (;;) {
      TSlot& slot = FSlots[FHeadPos & FMask];
      if (slot.Seq.load(std::memory_order_acquire) != FHeadPos + 1) break;
      sink(std::move(slot.Value));
      slot.Value = T();
      slot.Seq.store(FHeadPos + FCapacity, std::memory_order_release);
      ++FHeadPos;
      ++count;
    }
    return count;
  }

  // The consumer thread only: no place is claimed, finished or not.
  bool Empty() const noexcept { return FTail.load(std::memory_order_seq_cst) == FHeadPos; }
  // Any thread: the places claimed and not yet popped, a moment ago.
  std::size_t SizeApprox() const noexcept {
    const std::uint64_t head = FHead.load(std::memory_order_acquire);
    const std::uint64_t tail = FTail.load(std::memory_order_acquire);
    return tail > head ? static_cast<std::size_t>(tail - head) : 0;
  }

 private:
  // A slot of its own line(s): producers filling neighbouring places do not write one cache line.
  struct alignas(kCacheLine) TSlot {
    std::atomic<std::uint64_t> Seq{0};
    T Value{};
  };

  static std::size_t CheckedCapacity(std::size_t capacity) {
    // The largest power of two whose slots' bytes a signed size still counts.
    constexpr std::size_t most =
        std::bit_floor(static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(TSlot));
    if (capacity == 0 || capacity > most)
      throw EArgumentOutOfRangeException("The capacity " + std::to_string(capacity) + " is not between 1 and " +
                                         std::to_string(most));
    return capacity;
  }

  const std::size_t FCapacity;
  const std::size_t FMask;
  std::unique_ptr<TSlot[]> FSlots;
  alignas(kCacheLine) std::atomic<std::uint64_t> FTail{0};
  alignas(kCacheLine) std::atomic<std::uint64_t> FHead{0};  // FHeadPos, published for SizeApprox
  std::uint64_t FHeadPos = 0;                               // the consumer's own copy
  bool FPopping = false;                                    // the consumer is in PopAll
};

// A mutex that serves the threads asking for it in the order they asked. A thread that unlocks and locks again at
// once queues behind the threads already waiting, where a plain mutex lets it retake the lock before they wake: a
// lock that one thread holds nearly all the time (work that runs back to back) still comes to the others within one
// hold. Lockable, so std::lock_guard and std::unique_lock take it; not recursive.
class TFairMutex {
 public:
  TFairMutex() = default;
  TFairMutex(const TFairMutex&) = delete;
  TFairMutex& operator=(const TFairMutex&) = delete;

  void lock();
  // False, without waiting for the holder, when the mutex is held.
  bool try_lock();
  // Hands the mutex straight to the thread that has waited longest, if any.
  void unlock();

 private:
  struct TWaiter;

  std::mutex FLock;  // the fields below
  bool FHeld = false;
  TWaiter* FFirst = nullptr;  // the threads waiting, in the order they asked; only while held
  TWaiter* FLast = nullptr;
};

// The one copy of a text that is set rarely and read on every call (a class name, a service name): the reference
// stays valid until the process ends, so a reader may keep a pointer to it and read it without a lock.
const std::string& InternText(std::string_view text);

}  // namespace rtl
