// The in-process messages through which the broker's live-watch and memory-usage requests are collected from any
// part of the program, the records they carry, and the hand-off that collects live watches on the main thread.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "logging/CloudLoggingProtocol.h"
#include "rtl/core/Messaging.h"

namespace logging {

enum class TclWatchAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct TclLiveWatch {
  std::string Name;
  std::string Value;
  TclWatchAlign ValueAlign = TclWatchAlign::Left;
  bool operator==(const TclLiveWatch&) const = default;
};

// The memory-usage reply: one entry per class a subscriber reports on, and the process's working set.
struct TclLogMemoryUsageProtocol {
  struct TInstance {
    std::string Caption;
    bool operator==(const TInstance&) const = default;
  };
  struct TEntry {
    std::string ClassName;
    std::uint64_t ClassHandle = 0;
    std::int32_t InstanceCount = 0;
    std::vector<TInstance> Instances;
    bool operator==(const TEntry&) const = default;
  };
  std::vector<TEntry> Entries;
  std::int64_t AllocatedBytes = 0;
};

// Asks every subscriber for its watches; the subscribers add them in subscription order.
class TclLiveWatchesMessage : public rtl::TMessage {
  RTL_CLASS(TclLiveWatchesMessage, rtl::TMessage, "CloudLogging.Protocol")

 public:
  void Add(const std::string& AName, const std::string& AValue, TclWatchAlign AValueAlign = TclWatchAlign::Left);
  void Add(const std::string& AName, const char* AValue, TclWatchAlign AValueAlign = TclWatchAlign::Left);
  void Add(const std::string& AName, std::int32_t AValue, TclWatchAlign AValueAlign = TclWatchAlign::Left);
  void Add(const std::string& AName, bool AValue, TclWatchAlign AValueAlign = TclWatchAlign::Left);
  // Fixed-point text with ANumDecimals decimals (a negative count is 0) and "." as decimal separator.
  void Add(const std::string& AName, double AValue, int ANumDecimals, TclWatchAlign AValueAlign = TclWatchAlign::Left);
  std::vector<TclLiveWatch> GetWatches() const { return FWatches; }

 private:
  std::vector<TclLiveWatch> FWatches;
};

// Asks the subscribers about the instances of some classes; they fill Protocol.
class TclGetInstancesMessage : public rtl::TMessage {
  RTL_CLASS(TclGetInstancesMessage, rtl::TMessage, "CloudLogging.Protocol")

 public:
  explicit TclGetInstancesMessage(std::vector<rtl::TClass> AClasses = {}) : FClasses(std::move(AClasses)) {}
  const std::vector<rtl::TClass>& Classes() const { return FClasses; }

  // Carried: nothing sets or calls it.
  tclCommandInEvent FonZk7Cmd;
  TclLogMemoryUsageProtocol Protocol;

 private:
  std::vector<rtl::TClass> FClasses;
};

// Sends a TclLiveWatchesMessage through the default message manager on the main thread, waiting for it there, and
// gives the watches added. When stop is requested before the main thread takes the message up, or the main-thread
// queue is shut down, it gives up and returns what it has (nothing), so a thread being stopped never hangs here.
// An exception of a subscriber reaches the caller. When a subscriber frees the calling thread's object, the call may
// stop waiting while the subscribers run on (see TThread): it then gives nothing, and the message they fill lives
// until they are done.
std::vector<TclLiveWatch> CollectLiveWatches(std::stop_token stop);

}  // namespace logging
