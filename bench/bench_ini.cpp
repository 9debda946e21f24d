// INI files of many sections, as the saver's ".ini" store grows them (one section per item, keys "json" and
// "meta"), read through the calls a user makes: TIniFile (open, list the sections, read each one's "json") and the
// saver's LoadMeta (an item per section), each at 20,000 and 80,000 sections, against Boost.PropertyTree's INI
// reader on the same files. The cost of four times the sections should be about four times the cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "BenchSetup.h"
#include "BenchTiming.h"
#include "logging/LogTest.h"
#include "rtl/os/IniFiles.h"
#include "xJson/lib/Savers.h"

namespace {

constexpr int kSmall = 20000;
constexpr int kLarge = 80000;

std::string gFolder;
std::map<int, std::string> gFiles;  // by section count

// Items/s by benchmark and section count.
std::map<std::string, std::map<int, double>> gRates;

// A store of count sections as the saver writes them.
std::string MakeStore(int count) {
  const std::string path = gFolder + "/store-" + std::to_string(count) + ".ini";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < count; ++i) {
    const std::string name = "item" + std::to_string(i);
    out << "[" << name << "]\n"
        << R"(json={"$type":"TBenchItem","Count":)" << i << R"(,"Name":"name )" << i
        << R"(","Price":12.5,"Tags":["a","b"],"Title":"a title of some length"})" << "\n"
        << R"(meta={"$type":"tXJItem","classname":"TBenchItem","IsComp":false,"name":")" << name
        << R"(","ownerName":"","ParentName":""})" << "\n\n";
  }
  return path;
}

void BM_IniRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& path = gFiles.at(count);
  gRates["ours"][count] = bench::MeasureItems(state, count, [&] {
    const rtl::TIniFile ini(path);
    rtl::TStringList sections;
    ini.ReadSections(sections);
    std::size_t bytes = 0;
    for (const std::string& section : sections.ToStringArray()) bytes += ini.ReadString(section, "json", "").size();
    if (sections.Count() != count) state.SkipWithError("sections missing");
    benchmark::DoNotOptimize(bytes);
  });
}

void BM_BoostIniRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& path = gFiles.at(count);
  gRates["boost"][count] = bench::MeasureItems(state, count, [&] {
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(path, tree);
    std::size_t bytes = 0;
    for (const auto& [section, keys] : tree) bytes += keys.get<std::string>("json").size();
    if (static_cast<int>(tree.size()) != count) state.SkipWithError("sections missing");
    benchmark::DoNotOptimize(bytes);
  });
}

void BM_SaverLoadMeta(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& path = gFiles.at(count);
  gRates["LoadMeta"][count] = bench::MeasureItems(state, count, [&] {
    xjson::tXJSaverVCL saver;
    saver.SetFolder(gFolder);
    if (saver.LoadMeta(path) != count) state.SkipWithError("LoadMeta missed items");
  });
}

BENCHMARK(BM_IniRead)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BoostIniRead)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaverLoadMeta)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The time of the large file over the time of the small one.
double Growth(const std::map<int, double>& rates) {
  const auto small = rates.find(kSmall);
  const auto large = rates.find(kLarge);
  if (small == rates.end() || large == rates.end() || large->second <= 0) return 0;
  return (static_cast<double>(kLarge) / large->second) / (static_cast<double>(kSmall) / small->second);
}

}  // namespace

int main(int argc, char** argv) {
  bench::StartJsonLayer();
  logging::vorn().setenabled(false);
  gFolder = (std::filesystem::temp_directory_path() / ("vorn-bench-ini-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(gFolder);
  for (int count : {kSmall, kLarge}) gFiles[count] = MakeStore(count);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(gFolder);

  for (const auto& [what, rates] : gRates)
    for (const auto& [count, rate] : rates) std::printf("sections/s %s at %d: %.0f\n", what.c_str(), count, rate);
  std::printf("time growth for 4x the sections (4.00 is linear): TIniFile %.2f, LoadMeta %.2f, boost %.2f\n",
              Growth(gRates["ours"]), Growth(gRates["LoadMeta"]), Growth(gRates["boost"]));
  const double ours = gRates["ours"][kLarge];
  const double boost = gRates["boost"][kLarge];
  std::printf("INI read at %d sections ratio vs boost property_tree: %.2f\n", kLarge, boost > 0 ? ours / boost : 0.0);
  return 0;
}
