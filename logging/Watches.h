// Property watches: the mark TW on properties worth sampling, and the message watch that records when the process
// connected and when the first and last log messages were counted, and how many.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "rtl/core/Concurrency.h"
#include "rtl/core/Object.h"
#include "rtl/core/Types.h"

namespace logging {

// Marks a property for sampling by the watch thread.
class TW : public rtl::TCustomAttribute {
  RTL_CLASS(TW, rtl::TCustomAttribute, "liblogtest")
};

// Counted from any thread that logs. Each thread counts and stamps its messages on a stripe of its own, so that
// threads logging at once do not pass one cache line around; the readers combine the stripes.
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
  // The latest stamp of any thread.
  rtl::TDateTime LastMsg() const;
  void setLastMsg(rtl::TDateTime v);
  std::int64_t count() const { return FCount.Sum(); }
  void setcount(std::int64_t v) { FCount.Set(v); }
  bool donefirst() const { return FDoneFirst.load(); }

  static void Describe(rtl::TClassBuilder<TMsgWatch>& b);

 private:
  std::atomic<double> FConnected{0};
  std::atomic<double> FFirstMsg{0};
  struct alignas(rtl::kCacheLine) TLastStripe {
    std::atomic<double> Value{0};
  };
  std::array<TLastStripe, rtl::TStripedCounter::kStripes> FLastMsg;
  rtl::TStripedCounter FCount;
  std::atomic<bool> FDoneFirst{false};
};

}  // namespace logging
