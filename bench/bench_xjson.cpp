// Persisted object JSON through the calls a user makes, xj (write) and xjtoObject (read), against nlohmann::json
// (to_json + dump, parse + get) and RapidJSON (Writer; Document + field access) on the same 1000-item graph. The
// engine's own entry points are timed too, for the record.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>

#include "BenchData.h"
#include "BenchSetup.h"
#include "BenchTiming.h"
#include "logging/LogTest.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/XJson.h"

namespace {

// Each benchmark stores its rate here, and main prints the rates after all have run; a benchmark
// left out by a filter keeps 0, which Ratio turns into 0.00.
struct TRates {
  double XjWrite = 0, NlohmannWrite = 0, RapidWrite = 0, EngineWrite = 0;
  double XjRead = 0, NlohmannRead = 0, RapidRead = 0, EngineRead = 0;
} gRates;

// Every benchmark passes bench::kItems, so all rates are measured against the same item count.
template <class F>
double Measure(benchmark::State& state, F body) {
  return bench::MeasureItems(state, bench::kItems, body);
}

// Builds and fills a fresh root and writes it once, so xjtoObject and the engine read the very
// same text.
std::string XjText() {
  bench::TBenchRoot source;
  bench::Fill(source);
  return xjson::xj(&source);
}

// ---- RapidJSON: the same members in the same order ------------------------------------------------------------------

using TRapidWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// After "$type" the keys come in alphabetical order; strings are passed with their length, so
// RapidJSON does not scan for a terminator.
void WriteRapid(TRapidWriter& w, const bench::BenchNested& n) {
  w.StartObject();
  w.Key("$type");
  w.String("TBenchNested");
  w.Key("Label");
  w.String(n.Label.data(), static_cast<rapidjson::SizeType>(n.Label.size()));
  w.Key("X");
  w.Int(n.X);
  w.EndObject();
}

void WriteRapid(TRapidWriter& w, const bench::BenchItem& i) {
  w.StartObject();
  w.Key("$type");
  w.String("TBenchItem");
  w.Key("Count");
  w.Int(i.Count);
  w.Key("Created");
  w.Double(i.Created);
  w.Key("Name");
  w.String(i.Name.data(), static_cast<rapidjson::SizeType>(i.Name.size()));
  w.Key("Nested");
  WriteRapid(w, i.Nested);
  w.Key("Price");
  w.Double(i.Price);
  w.Key("Tags");
  w.StartArray();
  for (const std::string& tag : i.Tags) w.String(tag.data(), static_cast<rapidjson::SizeType>(tag.size()));
  w.EndArray();
  w.Key("Title");
  w.String(i.Title.data(), static_cast<rapidjson::SizeType>(i.Title.size()));
  w.EndObject();
}

// A plain Writer with no indentation; the result is copied out using GetSize rather than the
// terminator.
std::string RapidText(const bench::BenchRoot& root) {
  rapidjson::StringBuffer buffer;
  TRapidWriter w(buffer);
  w.StartObject();
  w.Key("$type");
  w.String("TBenchRoot");
  w.Key("Items");
  w.StartArray();
  for (const bench::BenchItem& item : root.Items) WriteRapid(w, item);
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Fields are looked up by name, so their order in the text does not matter; "$type" is never read,
// and the items vector is reserved from the array size before the copy.
bench::BenchRoot ReadRapid(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  bench::BenchRoot root;
  const auto& items = doc["Items"];
  root.Items.reserve(items.Size());
  for (const auto& value : items.GetArray()) {
    bench::BenchItem item;
    item.Name = value["Name"].GetString();
    item.Title = value["Title"].GetString();
    item.Count = value["Count"].GetInt();
    item.Price = value["Price"].GetDouble();
    item.Created = value["Created"].GetDouble();
    item.Nested.X = value["Nested"]["X"].GetInt();
    item.Nested.Label = value["Nested"]["Label"].GetString();
    for (const auto& tag : value["Tags"].GetArray()) item.Tags.emplace_back(tag.GetString());
    root.Items.push_back(std::move(item));
  }
  return root;
}

// ---- writing ------------------------------------------------------------------------------------------------------

void BM_XjWrite(benchmark::State& state) {
  // The root is filled before timing starts, so each iteration times only xj; DoNotOptimize on the
  // size keeps the string from being optimised away.
  bench::TBenchRoot root;
  bench::Fill(root);
  gRates.XjWrite = Measure(state, [&] { benchmark::DoNotOptimize(xjson::xj(&root).size()); });
}

void BM_NlohmannWrite(benchmark::State& state) {
  bench::BenchRoot root;
  bench::Fill(root);
  // Both the conversion to a json value and dump are inside the timed body, so this rate includes
  // building nlohmann's tree.
  gRates.NlohmannWrite = Measure(state, [&] {
    const nlohmann::json j = root;
    benchmark::DoNotOptimize(j.dump().size());
  });
}

void BM_RapidJsonWrite(benchmark::State& state) {
  bench::BenchRoot root;
  bench::Fill(root);
  gRates.RapidWrite = Measure(state, [&] { benchmark::DoNotOptimize(RapidText(root).size()); });
}

void BM_EngineWrite(benchmark::State& state) {
  bench::TBenchRoot root;
  bench::Fill(root);
  // A new empty stream in each iteration keeps the text from growing across iterations.
  gRates.EngineWrite = Measure(state, [&] {
    rtl::TStringStream stream("");
    xjson::XPersistence::SaveSettingsToStream(&root, stream);
    benchmark::DoNotOptimize(stream.DataString().size());
  });
}

// ---- reading ------------------------------------------------------------------------------------------------------

void BM_XjToObjectRead(benchmark::State& state) {
  // The text is made once, and each iteration reads into a new root, so items never pile up; a
  // failed read marks the benchmark with an error instead of reporting a rate.
  const std::string text = XjText();
  gRates.XjRead = Measure(state, [&] {
    bench::TBenchRoot root;
    if (!xjson::xjtoObject(text, &root)) state.SkipWithError("xjtoObject failed");
    benchmark::DoNotOptimize(root.Items.Count());
  });
}

void BM_NlohmannRead(benchmark::State& state) {
  bench::BenchRoot source;
  bench::Fill(source);
  // Each library reads text it wrote itself, so no reader has to handle another library's format.
  const std::string text = nlohmann::json(source).dump();
  gRates.NlohmannRead = Measure(state, [&] {
    const bench::BenchRoot root = nlohmann::json::parse(text).get<bench::BenchRoot>();
    benchmark::DoNotOptimize(root.Items.size());
  });
}

void BM_RapidJsonRead(benchmark::State& state) {
  bench::BenchRoot source;
  bench::Fill(source);
  const std::string text = RapidText(source);
  gRates.RapidRead = Measure(state, [&] {
    const bench::BenchRoot root = ReadRapid(text);
    benchmark::DoNotOptimize(root.Items.size());
  });
}

void BM_EngineRead(benchmark::State& state) {
  // The same xj text as BM_XjToObjectRead, read through the engine's stream loader with no result
  // check.
  const std::string text = XjText();
  gRates.EngineRead = Measure(state, [&] {
    bench::TBenchRoot root;
    rtl::TStringStream stream(text);
    xjson::XPersistence::LoadSettingsFromStream(&root, stream);
    benchmark::DoNotOptimize(root.Items.Count());
  });
}

// Each benchmark runs for at least one second, and its time per iteration is reported in
// milliseconds.
BENCHMARK(BM_XjWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RapidJsonWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_XjToObjectRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RapidJsonRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Rates are objects per second, so a value above 1 means ours is faster: for example 2000 against
// 1000 gives 2.00, and a zero rate on the other side gives 0.0 rather than a division by zero.
double Ratio(double ours, double theirs) {
  return theirs > 0 ? ours / theirs : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  // The JSON layer as the program starts it, with the bench classes registered as a program registers its own.
  bench::StartJsonLayer();
  // Registered before Initialize, so all three classes exist before any benchmark reads or writes
  // them.
  rtl::RegisterClass<bench::TBenchRoot>();
  rtl::RegisterClass<bench::TBenchItem>();
  rtl::RegisterClass<bench::TBenchNested>();
  // Called before any benchmark runs, so it holds for every timing.
  logging::vorn().setenabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const TRates& r = gRates;
  std::printf("objects/s written: xj %.0f, engine %.0f, nlohmann %.0f, rapidjson %.0f\n", r.XjWrite, r.EngineWrite,
              r.NlohmannWrite, r.RapidWrite);
  std::printf("objects/s read: xjtoObject %.0f, engine %.0f, nlohmann %.0f, rapidjson %.0f\n", r.XjRead, r.EngineRead,
              r.NlohmannRead, r.RapidRead);
  // The ratios compare only the user-facing calls, xj and xjtoObject; the engine rates are printed
  // but not compared.
  std::printf("write ratio vs rapidjson: %.2f\n", Ratio(r.XjWrite, r.RapidWrite));
  std::printf("read ratio vs rapidjson: %.2f\n", Ratio(r.XjRead, r.RapidRead));
  std::printf("write ratio vs nlohmann: %.2f\n", Ratio(r.XjWrite, r.NlohmannWrite));
  std::printf("read ratio vs nlohmann: %.2f\n", Ratio(r.XjRead, r.NlohmannRead));
  return 0;
}
