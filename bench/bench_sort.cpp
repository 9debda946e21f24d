// The generic lists' sorts against std::stable_sort of a plain vector with the same less, on 1,000,000 items: a list
// of numbers, an object list by key, the untyped list by the same key, and a list of strings. Each run sorts the same shuffled items; the fill
// is not timed, only the call to Sort (ours) or std::stable_sort (the peer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Threads.h"

namespace {

// One million items on every side. Measure also uses this count to turn runs into items per
// second.
constexpr int kItems = 1000000;

class TKeyed : public rtl::TObject {
  RTL_CLASS(TKeyed, rtl::TObject, "x.Bench")

 public:
  explicit TKeyed(int key) : Key(key) {}
  int Key;
};

const std::vector<int>& ShuffledKeys() {
  // Built once with a fixed seed, so every run and every benchmark sorts the same order: 0 to
  // 499,999, each key twice.
  static const std::vector<int> keys = [] {
    std::vector<int> k(kItems);
    for (int i = 0; i < kItems; ++i) k[static_cast<std::size_t>(i)] = i / 2;  // pairs of equal keys: stability counts
    std::shuffle(k.begin(), k.end(), std::mt19937(42));
    return k;
  }();
  return keys;
}

const std::vector<std::string>& ShuffledStrings() {
  // Built once from seed 7: strings of 4 to 24 lowercase letters, copied again into each list or
  // vector before each run.
  static const std::vector<std::string> strings = [] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(4, 24);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<std::string> s(kItems);
    for (auto& text : s) {
      text.resize(static_cast<std::size_t>(length(random)));
      for (char& c : text) c = static_cast<char>(letter(random));
    }
    return s;
  }();
  return strings;
}

// Times only sort(), after fill() has made the items afresh, and reports items sorted per second.
template <class Fill, class Sort>
double Measure(benchmark::State& state, Fill fill, Sort sort) {
  // The list or vector is filled again in every run, because after the first sort it would already
  // be in order.
  double seconds = 0;
  for (auto _ : state) {
    fill();
    const auto start = std::chrono::steady_clock::now();
    sort();
    const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With UseManualTime, this is the time that Google Benchmark reports, so the fill is left out.
    state.SetIterationTime(run);
    seconds += run;
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  // For example, 10 runs that take 2 s in all give 10 × 1,000,000 / 2 = 5,000,000 items per
  // second.
  return seconds > 0 ? static_cast<double>(state.iterations()) * kItems / seconds : 0;
}

struct TRates {
  double Ours = 0, Peer = 0;
};
TRates gInts, gObjects, gPointers, gStrings;

// Each comparison is a std::function shared by both sides of a pair, so both pay the same call
// through it.
const std::function<bool(const int&, const int&)> kIntLess = [](const int& a, const int& b) { return a < b; };
const std::function<bool(TKeyed* const&, TKeyed* const&)> kKeyLess = [](TKeyed* const& a, TKeyed* const& b) {
  return a->Key < b->Key;
};
const std::function<bool(const std::string&, const std::string&)> kStringLess =
    [](const std::string& a, const std::string& b) { return a < b; };

void BM_ListOfInts(benchmark::State& state) {
  rtl::TList<int> list;
  gInts.Ours = Measure(
      state,
      [&] {
        list.Clear();
        for (int k : ShuffledKeys()) list.Add(k);
      },
      [&] { list.Sort(kIntLess); });
}

void BM_VectorOfInts(benchmark::State& state) {
  std::vector<int> v;
  // The vector is copy-assigned from the cached keys, the same shuffled order the list is refilled
  // with.
  gInts.Peer = Measure(
      state, [&] { v = ShuffledKeys(); }, [&] { std::stable_sort(v.begin(), v.end(), kIntLess); });
}

// The objects both sides sort, made once, so that both read the same memory: an object list that does not own them
// sorts them as an owning one does.
const std::vector<TKeyed*>& Objects() {
  static const std::vector<TKeyed*> objects = [] {
    // The store lives to the end of the program and owns the objects. The returned vector only
    // holds pointers to them.
    static std::vector<std::unique_ptr<TKeyed>> owned;
    std::vector<TKeyed*> o;
    for (int k : ShuffledKeys()) o.push_back(owned.emplace_back(std::make_unique<TKeyed>(k)).get());
    return o;
  }();
  return objects;
}

void BM_ObjectListByKey(benchmark::State& state) {
  rtl::TObjectList<TKeyed> list(false);
  gObjects.Ours = Measure(
      state,
      [&] {
        list.Clear();
        for (TKeyed* o : Objects()) list.Add(o);
      },
      [&] { list.Sort(kKeyLess); });
}

void BM_VectorOfObjectsByKey(benchmark::State& state) {
  std::vector<TKeyed*> v;
  gObjects.Peer = Measure(
      state, [&] { v = Objects(); }, [&] { std::stable_sort(v.begin(), v.end(), kKeyLess); });
}

// The static_cast holds because every pointer sorted with it comes from Objects() and so is a
// TKeyed.
const std::function<bool(const rtl::TObject*, const rtl::TObject*)> kObjectKeyLess = [](const rtl::TObject* a,
                                                                                        const rtl::TObject* b) {
  return static_cast<const TKeyed*>(a)->Key < static_cast<const TKeyed*>(b)->Key;
};

void BM_PointerListByKey(benchmark::State& state) {
  rtl::TPointerList list;
  gPointers.Ours = Measure(
      state,
      [&] {
        list.Clear();
        for (TKeyed* o : Objects()) list.Add(o);
      },
      [&] { list.Sort(kObjectKeyLess); });
}

void BM_VectorOfPointersByKey(benchmark::State& state) {
  std::vector<rtl::TObject*> v;
  // The TKeyed pointers become TObject pointers, matching what the untyped list holds.
  gPointers.Peer = Measure(
      state, [&] { v.assign(Objects().begin(), Objects().end()); },
      [&] { std::stable_sort(v.begin(), v.end(), kObjectKeyLess); });
}

void BM_ListOfStrings(benchmark::State& state) {
  rtl::TList<std::string> list;
  gStrings.Ours = Measure(
      state,
      [&] {
        list.Clear();
        for (const std::string& s : ShuffledStrings()) list.Add(s);
      },
      [&] { list.Sort(kStringLess); });
}

void BM_VectorOfStrings(benchmark::State& state) {
  std::vector<std::string> v;
  gStrings.Peer = Measure(
      state, [&] { v = ShuffledStrings(); }, [&] { std::stable_sort(v.begin(), v.end(), kStringLess); });
}

// UseManualTime on every line makes the reported time the sort alone.
BENCHMARK(BM_ListOfInts)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_VectorOfInts)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_ObjectListByKey)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_VectorOfObjectsByKey)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_PointerListByKey)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_VectorOfPointersByKey)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_ListOfStrings)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_VectorOfStrings)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Above 1, our sort handled more items per second than std::stable_sort. The value is 0 when the
  // peer's rate is missing.
  const auto ratio = [](const TRates& r) { return r.Peer > 0 ? r.Ours / r.Peer : 0.0; };
  std::printf("TList<int> sort ratio: %.2f\n", ratio(gInts));
  std::printf("TObjectList sort by key ratio: %.2f\n", ratio(gObjects));
  std::printf("TList (untyped) sort by key ratio: %.2f\n", ratio(gPointers));
  std::printf("TList<string> sort ratio: %.2f\n", ratio(gStrings));
  return 0;
}
