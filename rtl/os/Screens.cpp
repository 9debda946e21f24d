#include "rtl/os/Screens.h"

#include <algorithm>
#include <mutex>

#include "rtl/core/Threads.h"

namespace rtl {

namespace {

struct TDisplayState {
  std::mutex Lock;
  TDisplaySource Source;
  std::vector<TDisplay> Cache;
};

TDisplayState& State() {
  static auto* state = new TDisplayState();  // read by threads that may outlive main()
  return *state;
}

}  // namespace

void SetDisplaySource(TDisplaySource source) {
  {
    std::lock_guard lock(State().Lock);
    State().Source = std::move(source);
    if (!State().Source) State().Cache.clear();
  }
  RefreshDisplays();
}

void RefreshDisplays() {
  if (!IsMainThread()) return;
  TDisplaySource source;
  {
    std::lock_guard lock(State().Lock);
    source = State().Source;
  }
  // Asked without the lock: the GUI's answer may take a while and must not hold up readers of the cache.
  std::vector<TDisplay> displays = source ? source() : std::vector<TDisplay>();
  std::lock_guard lock(State().Lock);
  State().Cache = std::move(displays);
}

std::vector<TDisplay> Displays() {
  std::lock_guard lock(State().Lock);
  return State().Cache;
}

TDisplay PrimaryDisplay(const std::vector<TDisplay>& displays) {
  const auto primary = std::find_if(displays.begin(), displays.end(), [](const TDisplay& d) { return d.Primary; });
  if (primary != displays.end()) return *primary;
  return displays.empty() ? TDisplay{} : displays.front();
}

}  // namespace rtl
