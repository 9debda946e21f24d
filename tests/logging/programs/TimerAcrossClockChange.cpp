// A program that times a span across a change of the local clock: timer-across-clock-change <broker address>. Its zone
// is its own: standard time is UTC and daylight saving, one hour ahead, starts three seconds after the program does.
// It starts the logger's timer, waits until the local clock has moved, ends the timer and logs how far the local clock
// moved meanwhile ("wall clock ms: <n>"). Exit code 3: the timer started only after the change (a machine that stalled
// for seconds), so the run says nothing; the logging tests run it as a child process and run it again then.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "logging/LogTest.h"
#include "rtl/core/DateUtils.h"
#include "rtl/zmq/ZmqApi.h"

namespace {

// A POSIX zone whose daylight saving starts at change (seconds since 1970) and ends half a year later.
std::string ZoneChangingAt(time_t change) {
  tm start{};
  gmtime_r(&change, &start);
  const auto twoDigits = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return "VST0VDT," + std::to_string(start.tm_yday) + "/" + twoDigits(start.tm_hour) + ":" + twoDigits(start.tm_min) +
         ":" + twoDigits(start.tm_sec) + "," + std::to_string((start.tm_yday + 182) % 365) + "/0";
}

// Whether the local clock is an hour ahead of UTC.
bool OnDaylightSaving() {
  return rtl::MilliSecondsBetween(rtl::Now(), rtl::NowUTC()) > 1800000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Set while this is the only thread, and read again by the C library's local-time conversion.
  const time_t change = ::time(nullptr) + 3;
  ::setenv("TZ", ZoneChangingAt(change).c_str(), 1);
  ::tzset();

  rtl::LoadZmq();
  logging::CloudLog::Connect(argv[1], "child");
  logging::CloudLog::SetLogLevel(logging::Info);
  logging::tLogTest& logger = logging::vorn();
  logger.StartTimer("across the change");
  if (::time(nullptr) >= change || OnDaylightSaving()) return 3;
  while (!OnDaylightSaving()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  logger.EndTimer("across the change");
  logging::CloudLog::Send(
      "wall clock ms: " + std::to_string(rtl::MilliSecondsBetween(rtl::Now(), logger.DefaultTimer())), logging::Error);
  return 0;
}
