// The timing the benchmarks share: the wall time of each run of the body, reported as items per second.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace bench {

// Runs the body once per benchmark iteration and gives the items handled per second (itemsPerRun per run).
template <class F>
double MeasureItems(benchmark::State& state, std::int64_t itemsPerRun, F body) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * itemsPerRun);
  return seconds > 0 ? static_cast<double>(state.iterations() * itemsPerRun) / seconds : 0;
}

}  // namespace bench
