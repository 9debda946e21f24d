// Log records delivered to a real broker, and what a log call costs its caller. The broker only counts what it
// receives (it decodes nothing), so that the bare DEALER loop sending the same four-frame messages is the transport's
// real ceiling: logger calls from 1, 2, 4 and 8 threads are measured against it in the same run. The producers keep
// within the client's documented bound (while a quarter of it waits they pause), so every record they log is delivered
// and the figure is the transport's sustained rate, not its drop rate. The caller's cost is timed call by call while
// the broker drains. The delivery is measured again with the watch thread sampling the message watch (which every
// call updates) every millisecond and the live-watch subscription on, to show what watching costs the callers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogTest.h"
#include "logging/Watches.h"
#include "peers/broker/BrokerPeer.h"
#include "rtl/core/Threads.h"
#include "rtl/zmq/ZmqApi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 100000;                              // records per measured round, split among the producers
constexpr int kLatencyCalls = 250000;                       // timed calls
constexpr auto kLatencyGap = std::chrono::microseconds(2);  // one call every 2 us: a stream the broker keeps up with
constexpr auto kPatience = std::chrono::seconds(30);        // bounds a round that went wrong
const std::string kService = "bench";
const std::string kEndService = "bench-end";
const std::string kRawService = "raw";

peers::TBrokerPeer& Broker() {
  static peers::TBrokerPeer* broker = [] {
    auto* peer = new peers::TBrokerPeer(0, peers::TBrokerMode::Count);
    peer->Start();
    return peer;
  }();
  return *broker;
}

std::string Url() {
  return "tcp://127.0.0.1:" + std::to_string(Broker().Port());
}

logging::tLogTest& Logger() {
  static logging::tLogTest* logger = [] {
    logging::createvorn();  // as in the program: the watch thread exists (suspended) and its message watch counts
    logging::tLogTest* made = &logging::vornCFG("TBench");
    logging::CloudLog::Connect(Url(), kService);
    Broker().WaitForReceivedCount(kService, 1, kPatience);
    return made;
  }();
  return *logger;
}

// Logs count records, pausing whenever a quarter of what the client may hold is waiting.
void LogWithinBound(logging::tLogTest& logger, int count) {
  for (int i = 0; i < count; ++i) {
    if (i % 256 == 0) {
      while (logging::CloudLog::QueuedCount() > rtl::TZMQClientProtocol::kQueueLimit / 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    logger.Send("record", i, logging::xError);
  }
}

// Waits until everything logged so far has reached the broker: once the client holds nothing, a record to another
// service queued behind all of it arrives last.
void WaitForDelivery() {
  static std::uint64_t ends = 0;
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (logging::CloudLog::QueuedCount() != 0 && Clock::now() < deadline) std::this_thread::yield();
  logging::CloudLog::Send("end", logging::Error, kEndService, logging::LOG_FORMAT_NONE, {}, "", {});
  Broker().WaitForReceivedCount(kEndService, ++ends, kPatience);
}

std::map<int, double> gProducerRates;
std::map<int, double> gWatchedRates;
double gRawRate = 0;
double gP99 = 0;

// Delivers kBatch records per round from the given number of producer threads; gives the records delivered per second.
double Delivered(benchmark::State& state, int producers) {
  logging::tLogTest& logger = Logger();
  double seconds = 0;
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    const std::uint64_t before = Broker().ReceivedCount(kService);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&logger, producers] { LogWithinBound(logger, kBatch / producers); });
    }
    for (std::thread& thread : threads) thread.join();
    WaitForDelivery();
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
    delivered += Broker().ReceivedCount(kService) - before;
  }
  const double rate = seconds > 0 ? static_cast<double>(delivered) / seconds : 0;
  state.counters["delivered/s"] = rate;
  state.counters["dropped"] = static_cast<double>(logging::CloudLog::DroppedCount());
  return rate;
}

void BM_LoggerCallsDelivered(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  gProducerRates[producers] = Delivered(state, producers);
}

// The watch thread sampling every millisecond, and the logger subscribed to live-watch requests.
void EnableWatches() {
  static const bool enabled = [] {
    logging::TWatch& watch = logging::CreateWatchThread();
    watch.setinverval(1);
    watch.setenabled(true);
    Logger().SetEnableWatches(true);
    return true;
  }();
  (void)enabled;
}

void BM_LoggerCallsDeliveredWithWatches(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  Logger();
  EnableWatches();
  gWatchedRates[producers] = Delivered(state, producers);
}

void BM_RawDealerDelivered(benchmark::State& state) {
  rtl::TZmqContext context;
  rtl::TZmqSocket dealer(context, rtl::TZmqSocketType::Dealer);
  dealer.Connect(Url());
  const std::string record = logging::EncodeLogRecord("record = 1", logging::Error, 1, 2, "bench", 45000.5, 0, {},
                                                      "TBench", 45000.25, {});
  double seconds = 0;
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    const std::uint64_t before = Broker().ReceivedCount(kRawService);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      rtl::TZmqMessage message;
      message.AddBytes("");
      message.AddBytes(std::string(1, '\x05'));
      message.Add(kRawService);
      message.AddBytes(record);
      dealer.Send(message, false);
    }
    Broker().WaitForReceivedCount(kRawService, before + kBatch, kPatience);
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
    delivered += Broker().ReceivedCount(kRawService) - before;
  }
  gRawRate = seconds > 0 ? static_cast<double>(delivered) / seconds : 0;
  state.counters["delivered/s"] = gRawRate;
}

// Each call is timed on its own, one call every kLatencyGap, while the broker takes what the client sends.
void BM_LoggerCallLatency(benchmark::State& state) {
  logging::tLogTest& logger = Logger();
  std::vector<double> micros(kLatencyCalls);
  const std::uint64_t droppedBefore = logging::CloudLog::DroppedCount();
  for (auto _ : state) {
    Clock::time_point next = Clock::now();
    const Clock::time_point start = next;
    for (int i = 0; i < kLatencyCalls; ++i) {
      while (Clock::now() < next) {
      }
      const Clock::time_point before = Clock::now();
      logger.Send("record", i, logging::xError);
      const Clock::time_point after = Clock::now();
      micros[i] = std::chrono::duration<double, std::micro>(after - before).count();
      next += kLatencyGap;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    WaitForDelivery();
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double fraction) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(micros.size())))];
  };
  gP99 = at(0.99);
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = gP99;
  state.counters["p99.9_us"] = at(0.999);
  state.counters["max_us"] = micros.back();
  state.counters["dropped"] = static_cast<double>(logging::CloudLog::DroppedCount() - droppedBefore);
  std::printf("logging call latency over %d calls: p50 %.2f us, p99 %.2f us, p99.9 %.2f us, max %.1f us\n",
              kLatencyCalls, at(0.50), gP99, at(0.999), micros.back());
}

BENCHMARK(BM_RawDealerDelivered)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoggerCallsDelivered)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("producers")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_LoggerCallLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// Last: the watch thread, once started, runs to the end.
BENCHMARK(BM_LoggerCallsDeliveredWithWatches)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("producers")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  rtl::LoadZmq();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double one = gProducerRates[1];
  std::printf("logging records/s with 1, 2, 4, 8 producers: %.0f, %.0f, %.0f, %.0f; raw records/s: %.0f\n", one,
              gProducerRates[2], gProducerRates[4], gProducerRates[8], gRawRate);
  std::printf("logging/raw ratio: %.2f\n", gRawRate > 0 ? one / gRawRate : 0.0);
  std::printf("logging p99 us: %.2f\n", gP99);
  std::printf("logging 8/1 producers ratio: %.2f\n", one > 0 ? gProducerRates[8] / one : 0.0);
  std::printf("logging records/s with watches enabled, 1 and 8 producers: %.0f, %.0f\n", gWatchedRates[1],
              gWatchedRates[8]);
  std::printf("logging with watches/raw ratio: %.2f\n", gRawRate > 0 ? gWatchedRates[1] / gRawRate : 0.0);
  logging::StopWatchThread();
  logging::CloudLog::FinalizeClass();
  return 0;
}
