#include "logging/Watches.h"

#include <algorithm>

#include "rtl/core/DateUtils.h"

namespace logging {

void TMsgWatch::msg() {
  const double now = rtl::Now();
  // Read first: after the first message the flag is only ever read, so its line stays shared by every thread.
  if (!FDoneFirst.load(std::memory_order_relaxed) && !FDoneFirst.exchange(true)) FFirstMsg.store(now);
  FLastMsg[rtl::ThreadIndex() % FLastMsg.size()].Value.store(now, std::memory_order_relaxed);
  FCount.Add();
}

rtl::TDateTime TMsgWatch::LastMsg() const {
  double last = 0;
  for (const TLastStripe& stripe : FLastMsg) last = std::max(last, stripe.Value.load(std::memory_order_relaxed));
  return last;
}

void TMsgWatch::setLastMsg(rtl::TDateTime v) {
  for (TLastStripe& stripe : FLastMsg) stripe.Value.store(0, std::memory_order_relaxed);
  FLastMsg[0].Value.store(v, std::memory_order_relaxed);
}

void TMsgWatch::Describe(rtl::TClassBuilder<TMsgWatch>& b) {
  b.published("connected", &TMsgWatch::connected, &TMsgWatch::setconnected)
      .attr<TW>()
      .published("FirstMsg", &TMsgWatch::FirstMsg, &TMsgWatch::setFirstMsg)
      .attr<TW>()
      .published("LastMsg", &TMsgWatch::LastMsg, &TMsgWatch::setLastMsg)
      .attr<TW>()
      .published("count", &TMsgWatch::count, &TMsgWatch::setcount)
      .attr<TW>()
      .public_("donefirst", &TMsgWatch::donefirst);
}

}  // namespace logging
