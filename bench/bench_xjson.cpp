// Persisted object JSON against nlohmann::json on the same data: writing an object graph as text, and reading
// that text back into objects.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchData.h"
#include "BenchTiming.h"
#include "rtl/core/Threads.h"
#include "xJson/lib/Persistence.h"

namespace {

double gOursWrite = 0;
double gTheirsWrite = 0;
double gOursRead = 0;
double gTheirsRead = 0;

void BM_XjsonWrite(benchmark::State& state) {
  bench::TBenchRoot root;
  bench::Fill(root);
  gOursWrite = bench::MeasureItems(state, bench::kItems, [&] {
    rtl::TStringStream stream("");
    xjson::XPersistence::SaveSettingsToStream(&root, stream);
    benchmark::DoNotOptimize(stream.DataString().size());
  });
}

void BM_NlohmannWrite(benchmark::State& state) {
  bench::BenchRoot root;
  bench::Fill(root);
  gTheirsWrite = bench::MeasureItems(state, bench::kItems, [&] {
    const nlohmann::json j = root;
    const std::string text = j.dump();
    benchmark::DoNotOptimize(text.size());
  });
}

void BM_XjsonRead(benchmark::State& state) {
  bench::TBenchRoot source;
  bench::Fill(source);
  rtl::TStringStream written("");
  xjson::XPersistence::SaveSettingsToStream(&source, written);
  const std::string text = written.DataString();
  gOursRead = bench::MeasureItems(state, bench::kItems, [&] {
    bench::TBenchRoot root;
    rtl::TStringStream stream(text);
    xjson::XPersistence::LoadSettingsFromStream(&root, stream);
    benchmark::DoNotOptimize(root.Items.Count());
  });
}

void BM_NlohmannRead(benchmark::State& state) {
  bench::BenchRoot source;
  bench::Fill(source);
  const std::string text = nlohmann::json(source).dump();
  gTheirsRead = bench::MeasureItems(state, bench::kItems, [&] {
    bench::BenchRoot root = nlohmann::json::parse(text).get<bench::BenchRoot>();
    benchmark::DoNotOptimize(root.Items.size());
  });
}

BENCHMARK(BM_XjsonWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_XjsonRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  xjson::XPersistence::InitializeModule();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("xjson write objects/s: %.0f, nlohmann write objects/s: %.0f\n", gOursWrite, gTheirsWrite);
  std::printf("write ratio vs nlohmann: %.2f\n", gTheirsWrite > 0 ? gOursWrite / gTheirsWrite : 0.0);
  std::printf("xjson read objects/s: %.0f, nlohmann read objects/s: %.0f\n", gOursRead, gTheirsRead);
  std::printf("read ratio vs nlohmann: %.2f\n", gTheirsRead > 0 ? gOursRead / gTheirsRead : 0.0);
  return 0;
}
