// What a client-protocol thread sends: outboxes that any thread fills without waiting and the protocol's thread
// empties onto its socket, and the wake-up signal through which fillers rouse that thread when it sleeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rtl/core/Concurrency.h"
#include "rtl/zmq/ZmqApi.h"

namespace rtl {

// An eventfd that a sleeping protocol thread polls beside its socket. Fillers signal it only while the thread has
// announced that it sleeps, so a busy thread costs them nothing but a read of one flag.
class TZmqWake {
 public:
  // Raises EOSError when no eventfd can be made (no file descriptor free).
  TZmqWake();
  ~TZmqWake();
  TZmqWake(const TZmqWake&) = delete;
  TZmqWake& operator=(const TZmqWake&) = delete;

  int Fd() const { return FFd; }

  // A filler, after its item is in: rouses the thread if it sleeps.
  void Notify() {
    if (FSleeping.load(std::memory_order_seq_cst) && FSleeping.exchange(false, std::memory_order_seq_cst)) Signal();
  }
  // Rouses the thread whether it sleeps or not (a request of another kind: connect, stop).
  void Signal();

  // The thread: announce the sleep, then look for work once more (a filler that missed the announcement put its
  // item in before that look), and only then poll.
  void PrepareSleep() { FSleeping.store(true, std::memory_order_seq_cst); }
  void CancelSleep() { FSleeping.store(false, std::memory_order_relaxed); }
  // The thread, after its poll found the descriptor readable.
  void Clear();

 private:
  int FFd;
  alignas(kCacheLine) std::atomic<bool> FSleeping{false};
};

// How one outbox sending went.
struct TZmqFlush {
  bool Blocked = false;  // the socket took no more: what is left waits for the next flush
  std::size_t Sent = 0;  // messages handed to ZeroMQ
};

// The protocol's view of an outbox. Flush, Pending and Discard run on the protocol's thread alone (or after it has
// ended); Waiting and Dropped may be read from any thread.
class TZMQOutbox {
 public:
  using TReport = std::function<void(const std::string&)>;

  virtual ~TZMQOutbox() = default;

  // Sends what waits, in order, without blocking. A message ZeroMQ refuses for good is dropped and reported.
  virtual TZmqFlush Flush(TZmqSocket& socket, bool delimited, const TReport& report) = 0;
  // Something waits, or a filler is still putting it in.
  virtual bool Pending() const = 0;
  virtual void Discard() = 0;
  virtual std::size_t Waiting() const = 0;
  virtual std::uint64_t Dropped() const = 0;
};

// Limits of an outbox: at most Capacity items in the queue and as many again in the batch being sent; items that
// weigh more than SmallItem bytes also share a budget of LargeBytes. While the socket takes nothing (no peer), no
// batch is taken, so then exactly Capacity items wait.
struct TZmqOutboxLimits {
  std::size_t Capacity = 16384;
  std::size_t SmallItem = 256;
  std::size_t LargeBytes = std::size_t{16} << 20;
};

// An outbox of items of one kind. Fillers Post items into a bounded queue; the protocol's thread takes everything
// queued in one step into its batch and sends the batch item by item (SendItem). An item that does not fit is
// dropped and counted; once the socket takes items again, the next batch ends with an item that reports the drops,
// when the derived class makes one (ReportDropped). A batch is taken only while the socket can take messages: with
// no peer, Capacity items wait; with a peer that is slower than the fillers, at most twice Capacity and one report.
template <class Item>
class TZMQOutboxOf : public TZMQOutbox {
 public:
  TZMQOutboxOf(TZmqWake& wake, TZmqOutboxLimits limits) : FWake(wake), FLimits(limits), FQueue(limits.Capacity) {}

  // Any thread; never blocks. weight is the item's size in bytes. False when the item was dropped.
  bool Post(Item&& item, std::size_t weight) {
    const std::size_t charge = weight > FLimits.SmallItem ? weight : 0;
    if (charge != 0 && FLargeBytes.fetch_add(charge, std::memory_order_relaxed) + charge > FLimits.LargeBytes) {
      FLargeBytes.fetch_sub(charge, std::memory_order_relaxed);
      return Drop();
    }
    TEntry entry{std::move(item), charge};
    if (!FQueue.TryPush(std::move(entry))) {
      if (charge != 0) FLargeBytes.fetch_sub(charge, std::memory_order_relaxed);
      return Drop();
    }
    FWake.Notify();
    return true;
  }

  TZmqFlush Flush(TZmqSocket& socket, bool delimited, const TReport& report) override {
    TZmqFlush result;
    for (;;) {
      if (FNext == FBatch.size()) {
        // A batch is taken only when the socket can take messages, so that with no peer everything waits in the
        // queue and exactly Capacity items are kept.
        if (!FQueue.Empty() && (socket.Poll(ZMQ_POLLOUT, 0) & ZMQ_POLLOUT) == 0) {
          result.Blocked = true;
          break;
        }
        if (!TakeBatch(result.Sent != 0)) break;
      }
      while (FNext < FBatch.size()) {
        TEntry& entry = FBatch[FNext];
        try {
          if (!SendItem(socket, delimited, entry.Value)) {
            result.Blocked = true;
            FBatchLeft.store(FBatch.size() - FNext, std::memory_order_relaxed);
            return result;
          }
          ++result.Sent;
        } catch (const EZmqError& e) {
          if (e.Error() == ETERM) throw;
          if (report) report("Dropped a queued message: " + e.Message());
        }
        Release(entry);
        ++FNext;
      }
    }
    FBatchLeft.store(0, std::memory_order_relaxed);
    return result;
  }

  bool Pending() const override { return FNext < FBatch.size() || !FQueue.Empty(); }

  void Discard() override {
    for (; FNext < FBatch.size(); ++FNext) Release(FBatch[FNext]);
    FBatch.clear();
    FNext = 0;
    FQueue.PopAll([this](TEntry&& entry) { Release(entry); });
    FBatchLeft.store(0, std::memory_order_relaxed);
  }

  std::size_t Waiting() const override { return FQueue.SizeApprox() + FBatchLeft.load(std::memory_order_relaxed); }
  std::uint64_t Dropped() const override { return static_cast<std::uint64_t>(FDropped.Sum()); }
  // Any thread: counts items that never reached the outbox as dropped, to be reported with its own.
  void CountDropped(std::uint64_t count) { FDropped.Add(static_cast<std::int64_t>(count)); }

 protected:
  // Sends one item; false, with nothing sent, when the socket takes no more now.
  virtual bool SendItem(TZmqSocket& socket, bool delimited, Item& item) = 0;
  // Fills report with an item that tells how many items were dropped; false for none.
  virtual bool ReportDropped(std::uint64_t count, Item& report) {
    (void)count;
    (void)report;
    return false;
  }

 private:
  struct TEntry {
    Item Value{};
    std::size_t Charge = 0;  // bytes charged to the budget of large items
  };

  bool Drop() {
    FDropped.Add();
    return false;
  }

  // Frees a sent or discarded item's budget and, for a large one, its memory at once.
  void Release(TEntry& entry) {
    if (entry.Charge == 0) return;
    FLargeBytes.fetch_sub(entry.Charge, std::memory_order_relaxed);
    entry = TEntry();
  }

  // Takes everything queued as the new batch. Once delivery flows again (delivering: this flush has sent), the
  // batch ends with the report of the drops since the last one.
  bool TakeBatch(bool delivering) {
    FBatch.clear();
    FNext = 0;
    FQueue.PopAll([this](TEntry&& entry) { FBatch.push_back(std::move(entry)); });
    const auto dropped = static_cast<std::uint64_t>(FDropped.Sum());
    if (delivering && dropped != FReported) {
      TEntry entry;
      if (ReportDropped(dropped - FReported, entry.Value)) FBatch.push_back(std::move(entry));
      FReported = dropped;
    }
    FBatchLeft.store(FBatch.size(), std::memory_order_relaxed);
    return !FBatch.empty();
  }

  TZmqWake& FWake;
  const TZmqOutboxLimits FLimits;
  TBoundedQueue<TEntry> FQueue;
  alignas(kCacheLine) std::atomic<std::size_t> FLargeBytes{0};
  TStripedCounter FDropped;  // counted by many producers at once when the queue is full
  // The protocol's thread alone:
  std::vector<TEntry> FBatch;
  std::size_t FNext = 0;
  std::uint64_t FReported = 0;
  alignas(kCacheLine) std::atomic<std::size_t> FBatchLeft{0};  // what is left of the batch, for Waiting()
};

}  // namespace rtl
