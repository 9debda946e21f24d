// Log records delivered to a real broker: logger calls on the main thread against the same four-frame messages
// sent by a bare DEALER socket. Both feed one broker peer, which counts what it receives.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "logging/LogTest.h"
#include "peers/broker/BrokerPeer.h"
#include "rtl/core/Threads.h"
#include "rtl/zmq/ZmqApi.h"

namespace {

constexpr int kBatch = 20000;

// The broker both sides send to; it counts records instead of keeping them.
struct TCountingBroker {
  TCountingBroker() {
    Peer.SetHistoryLimit(1);
    Peer.SetPrinter([this](const std::string&) { Count.fetch_add(1); });
    Peer.Start();
  }
  void WaitFor(std::int64_t total) const {
    while (Count.load() < total) std::this_thread::yield();
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(Peer.Port()); }
  std::atomic<std::int64_t> Count{0};
  peers::TBrokerPeer Peer;
};

TCountingBroker& Broker() {
  static TCountingBroker* broker = new TCountingBroker();
  return *broker;
}

double gLoggerRate = 0;
double gRawRate = 0;

double Rate(const benchmark::State& state, double seconds) {
  return seconds > 0 ? static_cast<double>(state.iterations()) * kBatch / seconds : 0;
}

void BM_LoggerCallsDelivered(benchmark::State& state) {
  TCountingBroker& broker = Broker();
  logging::tLogTest& logger = logging::vornCFG("TBench");
  logging::CloudLog::Connect(broker.Url(), "bench");
  broker.WaitFor(broker.Count.load() + 1);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t target = broker.Count.load() + kBatch;
    for (int i = 0; i < kBatch; ++i) logger.Send("record", i, logging::xError);
    broker.WaitFor(target);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  gLoggerRate = Rate(state, seconds);
}

void BM_LoggerCallOnCaller(benchmark::State& state) {
  logging::tLogTest& logger = logging::vornCFG("TBench");
  logging::CloudLog::Connect(Broker().Url(), "bench");
  int i = 0;
  for (auto _ : state) logger.Send("record", ++i, logging::xError);
  state.SetItemsProcessed(state.iterations());
}

void BM_RawDealerDelivered(benchmark::State& state) {
  TCountingBroker& broker = Broker();
  rtl::TZmqContext context;
  rtl::TZmqSocket dealer(context, rtl::TZmqSocketType::Dealer);
  dealer.Connect(broker.Url());
  const std::string record = logging::EncodeLogRecord("record = 1", logging::Error, 1, 2, "bench", 45000.5, 0, {},
                                                      "TBench", 45000.25, {});
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t target = broker.Count.load() + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      rtl::TZmqMessage message;
      message.AddBytes("");
      message.AddBytes(std::string(1, '\x05'));
      message.Add("bench");
      message.AddBytes(record);
      dealer.Send(message, false);
    }
    broker.WaitFor(target);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  gRawRate = Rate(state, seconds);
}

BENCHMARK(BM_LoggerCallsDelivered)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawDealerDelivered)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoggerCallOnCaller)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  rtl::LoadZmq();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("logging records/s: %.0f, raw records/s: %.0f\n", gLoggerRate, gRawRate);
  std::printf("logging/raw ratio: %.2f\n", gRawRate > 0 ? gLoggerRate / gRawRate : 0.0);
  logging::CloudLog::FinalizeClass();
  return 0;
}
