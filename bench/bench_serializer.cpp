// The reflection serializer against nlohmann::json on the same data: the fixture graph (nested object, a list of
// parts, records with GUIDs, enumerations, a set, dates and times, an absent object, an empty array) with 1000
// parts, written as JSON text and read back into objects. Ours goes through the serializer object's entry points
// (ObjectToJsonString, JsonToObject); nlohmann through its to_json / from_json and dump / parse. Both produce the
// same text. The facade's read (which also strips white space) is timed on its own line, and the white-space removal
// on its own: 1 MB of indented JSON against 1 MB of a cut-off literal full of escaped quotes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/Generics.h"
#include "rtl/core/SysUtils.h"
#include "rtl/core/Threads.h"
#include "xJson/lib/JSerial.h"
#include "xJson/lib/JsonSerializer.h"

namespace bench {

// The part count of the graph, and also the item count each timed run is credited with, so every
// serializer rate comes out in parts per second.
constexpr int kParts = 1000;

// kKindNames lists the same names in the same order, because the nlohmann side indexes it by a
// kind's value and KindOf returns the index back.
enum TPartKind { pkSmall, pkMedium, pkLarge };
// main compares the two sides' output before benchmarking, so these names must keep matching
// kKindNames in spelling and order.
RTL_ENUM(TPartKind, "x.Bench", "pkSmall", "pkMedium", "pkLarge")
RTL_SET(TPartKinds, TPartKind, "x.Bench")

struct TStamp {
  rtl::TGUID Id;
  std::string Label;
  int Count = 0;
};
// The field names given here become the record's keys and must stay equal to those the Stamp
// to_json writes. The static local builds the type info on the first call only.
inline rtl::PTypeInfo RtlTypeInfo(TStamp*) {
  static const rtl::PTypeInfo info = rtl::MakeRecordType<TStamp>("TStamp", "x.Bench", [](auto& b) {
    b.field("Id", &TStamp::Id).field("Label", &TStamp::Label).field("Count", &TStamp::Count);
  });
  return info;
}

// The nested object the graph holds by unique_ptr; its published names must match the keys that
// the Root to_json writes inline under "Sheet".
class TSheet : public rtl::TPersistent {
  RTL_CLASS(TSheet, rtl::TPersistent, "x.Bench")

 public:
  std::string Title;
  double Ratio = 0;
  static void Describe(rtl::TClassBuilder<TSheet>& b) {
    b.published("Title", &TSheet::Title).published("Ratio", &TSheet::Ratio);
  }
};

class TItem : public rtl::TPersistent {
  RTL_CLASS(TItem, rtl::TPersistent, "x.Bench")

 public:
  std::string Name;
  int Size = 0;
  double Price = 0;
  TPartKind Kind = pkSmall;
  rtl::TDateTime Made = 0;
  TStamp Stamp;
  static void Describe(rtl::TClassBuilder<TItem>& b) {
    b.published("Name", &TItem::Name)
        .published("Size", &TItem::Size)
        .published("Price", &TItem::Price)
        .published("Kind", &TItem::Kind)
        .published("Made", &TItem::Made)
        .published("Stamp", &TItem::Stamp);
  }
};

// Each published name is a key that the Root to_json writes too. Absent and Empty have no
// counterpart there, and main's check still requires equal output.
class TRoot : public rtl::TPersistent {
  RTL_CLASS(TRoot, rtl::TPersistent, "x.Bench")

 public:
  std::string Name;
  std::int64_t Big = 0;
  bool Flag = false;
  TPartKind Kind = pkSmall;
  TPartKinds Kinds;
  // Plain and the Root to_json dereference the sheet without a check, so Fill must always set it.
  std::unique_ptr<TSheet> Sheet;
  // Items is published through GetItems/SetItems. The setter ignores its argument, so a read can
  // change the list only through the pointer GetItems returns.
  rtl::TObjectList<TItem> Items;
  rtl::TGUID Guid;
  rtl::TDateTime When = 0;
  // Never set, so it stays null in every run.
  TSheet* Absent = nullptr;
  // Never filled, so it stays empty.
  std::vector<int> Empty;
  std::vector<int> Numbers;
  // The getter is const but hands out a mutable pointer to the member itself, not a copy.
  rtl::TObjectList<TItem>* GetItems() const { return const_cast<rtl::TObjectList<TItem>*>(&Items); }
  void SetItems(rtl::TObjectList<TItem>*) {}
  static void Describe(rtl::TClassBuilder<TRoot>& b) {
    b.published("Name", &TRoot::Name)
        .published("Big", &TRoot::Big)
        .published("Flag", &TRoot::Flag)
        .published("Kind", &TRoot::Kind)
        .published("Kinds", &TRoot::Kinds)
        .published("Sheet", &TRoot::Sheet)
        .published("Items", &TRoot::GetItems, &TRoot::SetItems)
        .published("Guid", &TRoot::Guid)
        .published("When", &TRoot::When)
        .published("Absent", &TRoot::Absent)
        .published("Empty", &TRoot::Empty)
        .published("Numbers", &TRoot::Numbers);
  }
};

// i is added to the first field only, so each part's stamp gets a different GUID while the other
// fields stay fixed.
rtl::TGUID GuidOf(int i) {
  return rtl::TGUID{
      static_cast<rtl::Cardinal>(0x6F9619FF + i), 0x8B86, 0xD011, {0xB4, 0x2D, 0, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
}

// Builds the same graph on every call. Write benchmarks and main's check call it, and their
// results depend on it being deterministic.
void Fill(TRoot& root) {
  // The two bytes above 0x7F make both sides carry non-ASCII text through unchanged for main's
  // comparison to pass.
  root.Name = "graph \xC3\xA9";
  root.Big = 9007199254740993;
  root.Flag = true;
  root.Kind = pkLarge;
  root.Kinds = TPartKinds{pkSmall, pkLarge};
  root.Sheet = rtl::New<TSheet>();
  root.Sheet->Title = "sheet";
  root.Sheet->Ratio = 0.25;
  root.Guid = GuidOf(0);
  root.When = rtl::EncodeDateTime(2024, 2, 29, 13, 45, 30, 123);
  root.Numbers = {1, 2, 3, 4, 5};
  // For example, i = 13 gives Size 91, Price 13.5, Kind 1 (pkMedium), Made in month 2 on day 14 at
  // 13:13. Days stop at 28, so every date is valid in any month.
  for (int i = 0; i < kParts; ++i) {
    auto item = rtl::New<TItem>();
    item->Name = "part number " + std::to_string(i);
    item->Size = i * 7;
    item->Price = i + 0.5;
    // i % 3 is always 0 to 2, so the cast stays within the enumeration.
    item->Kind = static_cast<TPartKind>(i % 3);
    item->Made = rtl::EncodeDateTime(2020, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0, 0);
    item->Stamp = {GuidOf(i), "stamp " + std::to_string(i), i};
    // The list takes the item by move, so item is empty after this line.
    root.Items.Add(std::move(item));
  }
}

// ---- the same data for nlohmann::json -------------------------------------------------------------------------------

const char* const kKindNames[] = {"pkSmall", "pkMedium", "pkLarge"};

// An unknown name falls back to 0 (pkSmall) with no error.
int KindOf(const std::string& name) {
  for (int i = 0; i < 3; ++i)
    if (name == kKindNames[i]) return i;
  return 0;
}

// Plain mirrors of the reflected types, used only by the nlohmann side. Kinds are kept as ints and
// dates as the same doubles that TDateTime holds.
struct Stamp {
  rtl::TGUID Id;
  std::string Label;
  int Count = 0;
};
struct Sheet {
  std::string Title;
  double Ratio = 0;
};
struct Item {
  std::string Name;
  int Size = 0;
  double Price = 0;
  int Kind = 0;
  double Made = 0;
  Stamp St;
};
struct Root {
  std::string Name;
  std::int64_t Big = 0;
  bool Flag = false;
  int Kind = 0;
  // Bit i is set when kind i is in the set. Plain takes the value from TPartKinds::Bits().
  unsigned Kinds = 0;
  std::unique_ptr<Sheet> Sh;
  std::vector<Item> Items;
  rtl::TGUID Guid;
  double When = 0;
  std::vector<int> Numbers;
};

// Bits 0b101 give "[pkSmall,pkLarge]". A comma is added only once something follows the "[". Bits
// above the third are ignored, and the result is written as a JSON string, not an array.
std::string SetText(unsigned bits) {
  std::string text = "[";
  for (int i = 0; i < 3; ++i)
    if (bits & (1u << i)) text += std::string(text.size() > 1 ? "," : "") + kKindNames[i];
  return text + "]";
}

// The set is parsed by substring search. This works because no kind name contains another, so a
// new name that contains an existing one would set both bits.
unsigned SetBits(const std::string& text) {
  unsigned bits = 0;
  for (int i = 0; i < 3; ++i)
    if (text.find(kKindNames[i]) != std::string::npos) bits |= 1u << i;
  return bits;
}

void to_json(nlohmann::json& j, const Stamp& s) {
  j = nlohmann::json{{"Id", rtl::GUIDToString(s.Id)}, {"Label", s.Label}, {"Count", s.Count}};
}
// at() throws when a key is missing, so a malformed record fails the whole parse instead of
// leaving a default.
void from_json(const nlohmann::json& j, Stamp& s) {
  s.Id = rtl::StringToGUID(j.at("Id").get<std::string>());
  j.at("Label").get_to(s.Label);
  j.at("Count").get_to(s.Count);
}
// Kind indexes kKindNames directly, so it must be 0 to 2. Made uses the same flag as ISO8601ToDate
// on the read side.
void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json{{"Name", i.Name},
                     {"Size", i.Size},
                     {"Price", i.Price},
                     {"Kind", kKindNames[i.Kind]},
                     {"Made", rtl::DateToISO8601(i.Made, true)},
                     {"Stamp", i.St}};
}
void from_json(const nlohmann::json& j, Item& i) {
  j.at("Name").get_to(i.Name);
  j.at("Size").get_to(i.Size);
  j.at("Price").get_to(i.Price);
  i.Kind = KindOf(j.at("Kind").get<std::string>());
  i.Made = rtl::ISO8601ToDate(j.at("Made").get<std::string>(), true);
  j.at("Stamp").get_to(i.St);
}
void to_json(nlohmann::json& j, const Root& r) {
  // Sheet is written inline rather than through a to_json of its own. Items goes through the Item
  // overload above.
  j = nlohmann::json{{"Name", r.Name},
                     {"Big", r.Big},
                     {"Flag", r.Flag},
                     {"Kind", kKindNames[r.Kind]},
                     {"Kinds", SetText(r.Kinds)},
                     {"Sheet", {{"Title", r.Sh->Title}, {"Ratio", r.Sh->Ratio}}},
                     {"Items", r.Items},
                     {"Guid", rtl::GUIDToString(r.Guid)},
                     {"When", rtl::DateToISO8601(r.When, true)},
                     {"Numbers", r.Numbers}};
}
// A fresh Sheet is allocated before it is read, so the Root may arrive with Sh empty.
void from_json(const nlohmann::json& j, Root& r) {
  j.at("Name").get_to(r.Name);
  j.at("Big").get_to(r.Big);
  j.at("Flag").get_to(r.Flag);
  r.Kind = KindOf(j.at("Kind").get<std::string>());
  r.Kinds = SetBits(j.at("Kinds").get<std::string>());
  r.Sh = std::make_unique<Sheet>();
  j.at("Sheet").at("Title").get_to(r.Sh->Title);
  j.at("Sheet").at("Ratio").get_to(r.Sh->Ratio);
  j.at("Items").get_to(r.Items);
  r.Guid = rtl::StringToGUID(j.at("Guid").get<std::string>());
  r.When = rtl::ISO8601ToDate(j.at("When").get<std::string>(), true);
  j.at("Numbers").get_to(r.Numbers);
}

// Copies the reflected graph into plain structs. The nlohmann write benchmark calls it before
// timing, so the conversion is never measured.
Root Plain(const TRoot& t) {
  Root r;
  r.Name = t.Name;
  r.Big = t.Big;
  r.Flag = t.Flag;
  r.Kind = t.Kind;
  r.Kinds = static_cast<unsigned>(t.Kinds.Bits());
  r.Sh = std::make_unique<Sheet>(Sheet{t.Sheet->Title, t.Sheet->Ratio});
  for (const TItem* i : t.Items)
    r.Items.push_back({i->Name, i->Size, i->Price, i->Kind, i->Made, {i->Stamp.Id, i->Stamp.Label, i->Stamp.Count}});
  r.Guid = t.Guid;
  r.When = t.When;
  r.Numbers = t.Numbers;
  return r;
}

}  // namespace bench

namespace {

// Each benchmark stores its rate here for main to print. A benchmark that was filtered out leaves
// 0, and main's ratio then prints 0.
struct TRates {
  double OursWrite = 0, TheirsWrite = 0, OursRead = 0, TheirsRead = 0, FacadeRead = 0, StripPlain = 0,
         StripAdversarial = 0;
} gRates;

// 1 << 20 = 1,048,576 bytes, the size both strip inputs stay within.
constexpr std::size_t kStripBytes = 1 << 20;

// Compact text (false), the same input that the three read benchmarks and main's check use.
std::string OurText() {
  bench::TRoot root;
  bench::Fill(root);
  return xjson::TJsonSerializer().ObjectToJsonString(&root, false);
}

// The serializer is made once and reused, so only ObjectToJsonString is inside the timed body.
void BM_SerializerWrite(benchmark::State& state) {
  bench::TRoot root;
  bench::Fill(root);
  xjson::TJsonSerializer serializer;
  gRates.OursWrite = bench::MeasureItems(
      state, bench::kParts, [&] { benchmark::DoNotOptimize(serializer.ObjectToJsonString(&root, false)); });
}

void BM_NlohmannWrite(benchmark::State& state) {
  bench::TRoot source;
  bench::Fill(source);
  const bench::Root root = bench::Plain(source);
  // The conversion to nlohmann::json is timed along with dump, matching our side, which also goes
  // from objects to text.
  gRates.TheirsWrite = bench::MeasureItems(state, bench::kParts, [&] {
    const nlohmann::json j = root;
    benchmark::DoNotOptimize(j.dump());
  });
}

void BM_SerializerRead(benchmark::State& state) {
  const std::string text = OurText();
  xjson::TJsonSerializer serializer;
  // A new TRoot is made in each run, so items from earlier reads cannot pile up in the list.
  gRates.OursRead = bench::MeasureItems(state, bench::kParts, [&] {
    bench::TRoot root;
    serializer.JsonToObject(&root, text);
    benchmark::DoNotOptimize(root.Items.Count());
  });
}

void BM_NlohmannRead(benchmark::State& state) {
  const std::string text = OurText();
  gRates.TheirsRead = bench::MeasureItems(state, bench::kParts, [&] {
    bench::Root root = nlohmann::json::parse(text).get<bench::Root>();
    benchmark::DoNotOptimize(root.Items.size());
  });
}

// Reads the same compact text as BM_SerializerRead, so any gap between the two lines comes from
// the facade's extra work.
void BM_FacadeRead(benchmark::State& state) {
  const std::string text = OurText();
  gRates.FacadeRead = bench::MeasureItems(state, bench::kParts, [&] {
    bench::TRoot root;
    xjson::GSZ().LoadobjectJS(&root, text);
    benchmark::DoNotOptimize(root.Items.Count());
  });
}

// Ordinary JSON: the graph written indented, as many times as 1 MB holds, in one array.
std::string PlainStripText() {
  // The same graph as the other benchmarks, written with indentation (true).
  bench::TRoot root;
  bench::Fill(root);
  const std::string one = xjson::TJsonSerializer().ObjectToJsonString(&root, true);
  std::string text = "[\n" + one;
  while (text.size() + one.size() + 4 <= kStripBytes) text += ",\n" + one;
  return text + "\n]";
}

// A string member that never closes, made of escaped quotes.
std::string AdversarialStripText() {
  // Each step appends a backslash and a quote, two bytes, until another pair would pass 1 MB. The
  // string and the object are never closed.
  std::string text = "{\"server\":\"";
  while (text.size() + 2 <= kStripBytes) text += "\\\"";
  return text;
}

// The item count is the input's length, so the rate is bytes per second.
void MeasureStrip(benchmark::State& state, const std::string& text, double& rate) {
  rate = bench::MeasureItems(state, static_cast<std::int64_t>(text.size()),
                             [&] { benchmark::DoNotOptimize(xjson::StripJsonWhiteSpace(text)); });
}

void BM_StripPlain(benchmark::State& state) {
  MeasureStrip(state, PlainStripText(), gRates.StripPlain);
}

void BM_StripAdversarial(benchmark::State& state) {
  MeasureStrip(state, AdversarialStripText(), gRates.StripAdversarial);
}

// Benchmarks run in registration order, and each one writes only its own field of gRates.
BENCHMARK(BM_SerializerWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SerializerRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FacadeRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StripPlain)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StripAdversarial)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  // Both modules are initialized before any serializer or facade call, including the check below.
  xjson::InitializeSerializerOptionsModule();
  xjson::InitializeJSerialModule();
  {
    bench::TRoot root;
    bench::Fill(root);
    const std::string theirs = nlohmann::json(bench::Plain(root)).dump();
    const std::string ours = OurText();
    // Parsed values are compared rather than text, so key order and spacing may differ. A mismatch
    // exits with 1 before any timing starts.
    if (nlohmann::json::parse(ours) != nlohmann::json::parse(theirs)) {
      std::fprintf(stderr, "the two sides do not write the same data\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
  std::printf("parts/s written: serializer %.0f, nlohmann %.0f (ratio %.2f)\n", gRates.OursWrite, gRates.TheirsWrite,
              ratio(gRates.OursWrite, gRates.TheirsWrite));
  std::printf("parts/s read: serializer %.0f, nlohmann %.0f (ratio %.2f); facade with white-space strip %.0f\n",
              gRates.OursRead, gRates.TheirsRead, ratio(gRates.OursRead, gRates.TheirsRead), gRates.FacadeRead);
  // A round trip (one writing and one reading) per part, both sides.
  const auto roundTrip = [](double write, double read) {
    // The time per part is the sum of both times. For example, write 1000/s and read 500/s give 1
    // / (0.001 + 0.002) ≈ 333 round trips/s.
    return write > 0 && read > 0 ? 1 / (1 / write + 1 / read) : 0;
  };
  std::printf("serializer ratio vs nlohmann: %.2f\n",
              ratio(roundTrip(gRates.OursWrite, gRates.OursRead), roundTrip(gRates.TheirsWrite, gRates.TheirsRead)));
  // Bytes per second, plain over adversarial: how many times longer the adversarial megabyte takes.
  std::printf("strip adversarial/plain time: %.2f\n", ratio(gRates.StripPlain, gRates.StripAdversarial));
  return 0;
}
