// Property watches: the mark TW on properties worth sampling, and the message watch that records when the process
// connected and when the first and last log messages were counted, and how many.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "rtl/core/Object.h"
#include "rtl/core/Types.h"

namespace logging {

// Adds one to a counter shared between threads; at its maximum it stays there rather than wrapping.
template <class T>
void CountUp(std::atomic<T>& counter) {
  T c = counter.load();
  while (c < std::numeric_limits<T>::max() && !counter.compare_exchange_weak(c, c + 1)) {
  }
}

// Marks a property for sampling by the watch thread.
class TW : public rtl::TCustomAttribute {
  RTL_CLASS(TW, rtl::TCustomAttribute, "liblogtest")
};

// Counted from any thread that logs, so its values are atomic.
class TMsgWatch : public rtl::TObject {
  RTL_CLASS(TMsgWatch, rtl::TObject, "liblogtest")

 public:
  // Records one counted message: the first call sets FirstMsg, every call LastMsg and count (which stops at its
  // maximum rather than wrapping).
  void msg();

  rtl::TDateTime connected() const { return FConnected.load(); }
  void setconnected(rtl::TDateTime v) { FConnected.store(v); }
  rtl::TDateTime FirstMsg() const { return FFirstMsg.load(); }
  void setFirstMsg(rtl::TDateTime v) { FFirstMsg.store(v); }
  rtl::TDateTime LastMsg() const { return FLastMsg.load(); }
  void setLastMsg(rtl::TDateTime v) { FLastMsg.store(v); }
  std::int64_t count() const { return FCount.load(); }
  void setcount(std::int64_t v) { FCount.store(v); }
  bool donefirst() const { return FDoneFirst.load(); }

  static void Describe(rtl::TClassBuilder<TMsgWatch>& b);

 private:
  std::atomic<double> FConnected{0};
  std::atomic<double> FFirstMsg{0};
  std::atomic<double> FLastMsg{0};
  std::atomic<std::int64_t> FCount{0};
  std::atomic<bool> FDoneFirst{false};
};

}  // namespace logging
