/*
 * Turns watch values of several types into text, appends them in call order to one live-watch
 * message, and collects such a message by having the main thread send it to the default manager.
 */
#include "logging/BrokerMessages.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "rtl/core/SysUtils.h"
#include "rtl/core/Threads.h"

namespace logging {

using namespace rtl;

void TclLiveWatchesMessage::Add(const std::string& AName, const std::string& AValue, TclWatchAlign AValueAlign) {
  FWatches.push_back({AName, AValue, AValueAlign});
}

void TclLiveWatchesMessage::Add(const std::string& AName, const char* AValue, TclWatchAlign AValueAlign) {
  Add(AName, std::string(AValue ? AValue : ""), AValueAlign);
}

void TclLiveWatchesMessage::Add(const std::string& AName, std::int32_t AValue, TclWatchAlign AValueAlign) {
  Add(AName, IntToStr(AValue), AValueAlign);
}

void TclLiveWatchesMessage::Add(const std::string& AName, bool AValue, TclWatchAlign AValueAlign) {
  Add(AName, std::string(AValue ? "True" : "False"), AValueAlign);
}

// Decimals are clamped to 0..18, so 3.14159 with 2 gives "3.14" and with -1 gives "3"; if to_chars
// fails, the watch is added with an empty value.
void TclLiveWatchesMessage::Add(const std::string& AName, double AValue, int ANumDecimals, TclWatchAlign AValueAlign) {
  char text[400];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof(text), AValue, std::chars_format::fixed, std::clamp(ANumDecimals, 0, 18));
  Add(AName, ec == std::errc() ? std::string(text, end) : std::string(), AValueAlign);
}

std::vector<TclLiveWatch> CollectLiveWatches(std::stop_token stop) {
  const auto message = std::make_shared<TclLiveWatchesMessage>();
  // The lambda holds its own reference, so the message survives an early return of Synchronize,
  // and in that case the result is empty.
  const bool ran = Synchronize([message] { TMessageManager::DefaultManager().SendMessage(nullptr, *message); }, stop);
  return ran ? message->GetWatches() : std::vector<TclLiveWatch>();
}

}  // namespace logging
