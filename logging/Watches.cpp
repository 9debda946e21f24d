#include "logging/Watches.h"

#include "rtl/core/DateUtils.h"

namespace logging {

void TMsgWatch::msg() {
  const double now = rtl::Now();
  if (!FDoneFirst.exchange(true)) FFirstMsg.store(now);
  FLastMsg.store(now);
  CountUp(FCount);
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
