// The object graph the JSON benchmarks write and read: a list of 1000 items, each with texts, numbers, a date, a
// nested object and a short list; and the same data as plain structs for nlohmann::json.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Generics.h"

namespace bench {

// The two published properties; their names match the keys of the plain BenchNested's JSON.
class TBenchNested : public rtl::TPersistent {
  RTL_CLASS(TBenchNested, rtl::TPersistent, "x.Bench")

 public:
  int X = 0;
  std::string Label;
  static void Describe(rtl::TClassBuilder<TBenchNested>& b) {
    b.published("X", &TBenchNested::X).published("Label", &TBenchNested::Label);
  }
};

class TBenchItem : public rtl::TPersistent {
  RTL_CLASS(TBenchItem, rtl::TPersistent, "x.Bench")

 public:
  std::string Name;
  std::string Title;
  int Count = 0;
  double Price = 0;
  rtl::TDateTime Created = 0;
  TBenchNested Nested;
  rtl::TList<std::string> Tags;
  // These const getters hand out the member itself, writable, so Nested and Tags are published as
  // the objects the item holds rather than as copies.
  TBenchNested* GetNested() const { return const_cast<TBenchNested*>(&Nested); }
  rtl::TList<std::string>* GetTags() const { return const_cast<rtl::TList<std::string>*>(&Tags); }
  static void Describe(rtl::TClassBuilder<TBenchItem>& b) {
    b.published("Name", &TBenchItem::Name)
        .published("Title", &TBenchItem::Title)
        .published("Count", &TBenchItem::Count)
        .published("Price", &TBenchItem::Price)
        .published("Created", &TBenchItem::Created)
        .published("Nested", &TBenchItem::GetNested)
        .published("Tags", &TBenchItem::GetTags);
  }
};

class TBenchRoot : public rtl::TPersistent {
  RTL_CLASS(TBenchRoot, rtl::TPersistent, "x.Bench")

 public:
  rtl::TObjectList<TBenchItem> Items;
  // Items is published the same way, through a getter that gives the list the root holds.
  rtl::TObjectList<TBenchItem>* GetItems() const { return const_cast<rtl::TObjectList<TBenchItem>*>(&Items); }
  static void Describe(rtl::TClassBuilder<TBenchRoot>& b) { b.published("Items", &TBenchRoot::GetItems); }
};

struct BenchNested {
  int X = 0;
  std::string Label;
};
// Mirrors TBenchItem for the nlohmann::json side, with Created as a plain double.
struct BenchItem {
  std::string Name, Title;
  int Count = 0;
  double Price = 0;
  double Created = 0;
  BenchNested Nested;
  std::vector<std::string> Tags;
};
struct BenchRoot {
  std::vector<BenchItem> Items;
};

// nlohmann::json objects keep their keys sorted, and "$type" sorts before capital letters. So it
// is written first, as the class-type key the JSON layer uses.
inline void to_json(nlohmann::json& j, const BenchNested& n) {
  j = nlohmann::json{{"$type", "TBenchNested"}, {"Label", n.Label}, {"X", n.X}};
}
inline void to_json(nlohmann::json& j, const BenchItem& i) {
  j = nlohmann::json{{"$type", "TBenchItem"}, {"Count", i.Count}, {"Created", i.Created}, {"Name", i.Name},
                     {"Nested", i.Nested},    {"Price", i.Price},  {"Tags", i.Tags},        {"Title", i.Title}};
}
inline void to_json(nlohmann::json& j, const BenchRoot& r) {
  j = nlohmann::json{{"$type", "TBenchRoot"}, {"Items", r.Items}};
}
// The readers ignore "$type". json::at throws out_of_range when a key is missing, so a document
// without X or Label fails rather than keeping the defaults.
inline void from_json(const nlohmann::json& j, BenchNested& n) {
  j.at("X").get_to(n.X);
  j.at("Label").get_to(n.Label);
}
inline void from_json(const nlohmann::json& j, BenchItem& i) {
  j.at("Name").get_to(i.Name);
  j.at("Title").get_to(i.Title);
  j.at("Count").get_to(i.Count);
  j.at("Price").get_to(i.Price);
  j.at("Created").get_to(i.Created);
  j.at("Nested").get_to(i.Nested);
  j.at("Tags").get_to(i.Tags);
}
inline void from_json(const nlohmann::json& j, BenchRoot& r) { j.at("Items").get_to(r.Items); }

// The number of items per root: each Fill gives 1000 items and 3000 tags.
constexpr int kItems = 1000;

// Each item's values depend on i alone. For i = 3 this gives Name "item-3", Count 21, Price 22.99,
// Created 45003.5, Nested {3, "nested 3"} and the tags red, green and blue.
inline void Fill(TBenchRoot& root) {
  for (int i = 0; i < kItems; ++i) {
    auto item = rtl::New<TBenchItem>();
    item->Name = "item-" + std::to_string(i);
    item->Title = "A title with some words, number " + std::to_string(i);
    item->Count = i * 7;
    item->Price = 19.99 + i;
    item->Created = 45000.5 + i;
    item->Nested.X = i;
    item->Nested.Label = "nested " + std::to_string(i);
    for (const char* tag : {"red", "green", "blue"}) item->Tags.Add(tag);
    root.Items.Add(std::move(item));
  }
}

// Gives the same values as the other Fill, so both JSON libraries handle equal data.
inline void Fill(BenchRoot& root) {
  for (int i = 0; i < kItems; ++i) {
    BenchItem item;
    item.Name = "item-" + std::to_string(i);
    item.Title = "A title with some words, number " + std::to_string(i);
    item.Count = i * 7;
    item.Price = 19.99 + i;
    item.Created = 45000.5 + i;
    item.Nested = {i, "nested " + std::to_string(i)};
    item.Tags = {"red", "green", "blue"};
    root.Items.push_back(std::move(item));
  }
}

}  // namespace bench
