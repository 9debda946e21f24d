#include "rtl/core/Concurrency.h"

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

const std::string& InternText(std::string_view text) {
  // Made once and never freed, so that a text handed out stays valid for threads still running at exit. A node-based
  // set keeps every element where it is when it grows.
  static std::mutex* lock = new std::mutex();
  static auto* texts = new std::unordered_set<std::string>();
  std::lock_guard guard(*lock);
  return *texts->emplace(text).first;
}

}  // namespace rtl
