#include "rtl/core/Generics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "rtl/core/Classes.h"

using namespace rtl;
using namespace fixture;

namespace {

// Counts its instances, so tests can tell which container freed what.
class TTracked : public TObject {
  RTL_CLASS(TTracked, TObject, "x.Fixture")

 public:
  static inline int Alive = 0;
  TTracked() { ++Alive; }
  ~TTracked() override { --Alive; }
};

}  // namespace

TEST(Generics, ListsOfValuesAreReachedThroughTheTypeErasedAccess) {
  TList<std::string> strings;
  TList<int> integers;
  TList<double> doubles;
  IGenericList& s = strings;
  IGenericList& i = integers;
  IGenericList& d = doubles;
  s.AddItemString("a");
  s.AddItemValue(TValue::From(std::string("b")));
  i.AddItemInteger(1);
  i.AddItemInteger(-2);
  d.AddItemDouble(1.5);
  EXPECT_EQ(strings.ToArray(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(i.GetItemInteger(1), -2);
  EXPECT_DOUBLE_EQ(d.GetItemDouble(0), 1.5);
  EXPECT_EQ(s.GetItemValue(0).AsString(), "a");
  EXPECT_EQ(s.ItemType(), TypeOf<std::string>());
  EXPECT_EQ(s.ItemClass(), nullptr);
  EXPECT_THROW(s.AddItemInteger(1), EInvalidCast);
  EXPECT_THROW(i.GetItemString(0), EInvalidCast);
  EXPECT_THROW(i.AddItemObject(New<TChild>()), EInvalidCast);
  s.ClearItems();
  EXPECT_EQ(s.GetCount(), 0);
}

TEST(Generics, AnOwningObjectListFreesWhatItRemovesAndHolds) {
  {
    TObjectList<TTracked> list;
    IGenericList& g = list;
    g.AddItemObject(New<TTracked>());
    list.Add(New<TTracked>());
    TTracked* third = list.Add(New<TTracked>());
    EXPECT_EQ(TTracked::Alive, 3);
    EXPECT_EQ(g.ItemClass(), TTracked::StaticClass());
    EXPECT_TRUE(g.OwnsItems());
    list.Delete(0);
    EXPECT_EQ(TTracked::Alive, 2);
    std::unique_ptr<TTracked> extracted(list.Extract(third));
    EXPECT_EQ(TTracked::Alive, 2) << "an extracted item is not freed";
    EXPECT_EQ(list.Count(), 1);
    EXPECT_THROW(g.AddItemValue(TValue::From(extracted.get())), EInvalidOperation)
        << "an owning list takes objects only as owned";
    EXPECT_THROW(g.AddItemObject(New<TChild>()), EInvalidCast) << "an item of another class is refused";
  }
  EXPECT_EQ(TTracked::Alive, 0);

  TTracked kept;
  TObjectList<TTracked> borrowed(false);
  borrowed.Add(&kept);
  borrowed.Clear();
  EXPECT_EQ(TTracked::Alive, 1);
  EXPECT_THROW(static_cast<IGenericList&>(borrowed).AddItemObject(New<TTracked>()), EInvalidOperation);
}

// Setting a slot or a key to the object it already holds changes nothing: the owning container neither frees it nor
// keeps a freed pointer (the sanitizer build reads the object afterwards). Another object still replaces it.
TEST(Generics, SettingASlotOrAKeyToTheObjectItHoldsKeepsTheObject) {
  {
    TObjectList<TTracked> list;
    TTracked* held = list.Add(New<TTracked>());
    list.SetItem(0, list[0]);
    EXPECT_EQ(TTracked::Alive, 1);
    EXPECT_EQ(list[0], held);
    EXPECT_EQ(list[0]->ClassName(), "TTracked");
    list.SetItem(0, new TTracked());
    EXPECT_EQ(TTracked::Alive, 1) << "the object replaced is freed";

    TObjectDictionary<std::string, TTracked*> d;
    d.Add("a", new TTracked());
    d.AddOrSetValue("a", d["a"]);
    EXPECT_EQ(TTracked::Alive, 2);
    EXPECT_EQ(d["a"]->ClassName(), "TTracked");
    d.AddOrSetValue("a", new TTracked());
    EXPECT_EQ(TTracked::Alive, 2) << "the value replaced is freed";
  }
  EXPECT_EQ(TTracked::Alive, 0);
}

namespace {

// An object that names the next one; an owning container replaces it by that one. It forgets the next one when freed,
// so that a plain build, too, sees a hook told the field of a freed object.
class TLinked : public TTracked {
 public:
  TLinked(TLinked* next, std::string name) : Next(next), Name(std::move(name)) {}
  ~TLinked() override { Next = nullptr; }
  TLinked* Next;
  std::string Name;
};

// Owning containers that read what they are told was added, as a hook does.
class TReadingList : public TObjectList<TLinked> {
 public:
  std::vector<std::string> Added;

 protected:
  void Notify(TLinked* const& item, TCollectionNotification action) override {
    if (action == cnAdded) Added.push_back(item ? item->Name : "(none)");
    TObjectList<TLinked>::Notify(item, action);
  }
};

class TReadingDictionary : public TObjectDictionary<std::string, TLinked*> {
 public:
  std::vector<std::string> Added;

 protected:
  void ValueNotify(TLinked* const& value, TCollectionNotification action) override {
    if (action == cnAdded) Added.push_back(value ? value->Name : "(none)");
    TObjectDictionary<std::string, TLinked*>::ValueNotify(value, action);
  }
};

}  // namespace

// A set whose new item is a field of the item it replaces, which the owning container frees: the hook is told the new
// item whole. Before, it was told through the caller's argument after the removal had freed it: the hook saw no item in
// a plain build, and the sanitizer build a use after free.
TEST(Generics, ASetWhoseNewItemLivesInTheItemItReplacesTellsTheHookTheNewItem) {
  const int aliveBefore = TTracked::Alive;
  {
    TReadingList list;
    list.Add(std::make_unique<TLinked>(new TLinked(nullptr, "second"), "first"));
    list.SetItem(0, list[0]->Next);
    EXPECT_EQ(list.Added, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->Name, "second");

    TReadingDictionary d;
    d.Add("k", new TLinked(new TLinked(nullptr, "second"), "first"));
    d.AddOrSetValue("k", d["k"]->Next);
    EXPECT_EQ(d.Added, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(d["k"]->Name, "second");
    EXPECT_EQ(TTracked::Alive, aliveBefore + 2) << "each replaced item is freed";
  }
  EXPECT_EQ(TTracked::Alive, aliveBefore);
}

namespace {

// What the containers notified, read when it is notified: "+k:<key>", "+v:<value>", "-v:<value>".
using TNotified = std::vector<std::string>;

std::string Sign(TCollectionNotification action) { return action == cnAdded ? "+" : action == cnRemoved ? "-" : "~"; }

class TRecordingList : public TList<std::string> {
 public:
  TNotified Notified;

 protected:
  void Notify(const std::string& item, TCollectionNotification action) override {
    Notified.push_back(Sign(action) + item);
  }
};

class TRecordingDictionary : public TDictionary<std::string, std::string> {
 public:
  TNotified Notified;

 protected:
  void KeyNotify(const std::string& key, TCollectionNotification action) override {
    Notified.push_back(Sign(action) + "k:" + key);
  }
  void ValueNotify(const std::string& value, TCollectionNotification action) override {
    Notified.push_back(Sign(action) + "v:" + value);
  }
};

}  // namespace

// A stored string given back to its own container as a key or a value: the add moves the entries, one of which the
// argument is, and frees the storage they were in. The sanitizer build catches every read of that storage. A plain
// build catches the list's case, where the freed text comes back garbled; in the dictionary's cases it may find the
// old text still in place and pass.
TEST(Generics, AStoredStringGivenBackToItsContainerAsAKeyOrAValueIsCopiedWhole) {
  const std::string a(40, 'a');
  struct TCase {
    const char* name;
    std::function<void(TRecordingDictionary&)> add;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const std::vector<TCase> cases = {
      {"Add, as a key", [](TRecordingDictionary& d) { d.Add(d["a"], "x"); }, {{"a", a}, {a, "x"}}},
      {"AddOrSetValue, as a key", [](TRecordingDictionary& d) { d.AddOrSetValue(d["a"], "x"); }, {{"a", a}, {a, "x"}}},
      {"Add, as a value", [](TRecordingDictionary& d) { d.Add("b", d["a"]); }, {{"a", a}, {"b", a}}},
      {"AddOrSetValue, as a value", [](TRecordingDictionary& d) { d.AddOrSetValue("b", d["a"]); }, {{"a", a}, {"b", a}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingDictionary d;
    d.Add("a", a);
    c.add(d);
    ASSERT_EQ(d.Count(), 2);
    for (const auto& [key, value] : c.entries) {
      ASSERT_TRUE(d.ContainsKey(key)) << key;
      EXPECT_EQ(d[key], value);
    }
    EXPECT_EQ(d.Notified, (TNotified{"+k:a", "+v:" + a, "+k:" + c.entries[1].first, "+v:" + c.entries[1].second}));
  }

  TRecordingList list;
  list.Add(a);
  list.Add(list[0]);
  list.Insert(0, list[1]);
  EXPECT_EQ(list.ToArray(), (std::vector<std::string>{a, a, a}));
  EXPECT_EQ(list.Notified, (TNotified{"+" + a, "+" + a, "+" + a}));
}

// Only an object is kept when it is set over itself: every other value is stored as given, even one that == calls
// equal to what is there.
TEST(Generics, SettingAValueThatComparesEqualStoresIt) {
  TList<double> list;
  list.Add(0.0);
  list.SetItem(0, -0.0);
  EXPECT_TRUE(std::signbit(list[0]));

  TDictionary<std::string, double> d;
  d.Add("k", 0.0);
  d.AddOrSetValue("k", -0.0);
  EXPECT_TRUE(std::signbit(d["k"]));

  TRecordingList strings;
  strings.Add("s");
  strings.SetItem(0, "s");
  EXPECT_EQ(strings.Notified, (TNotified{"+s", "-s", "+s"})) << "an equal value is stored and notified, as any other";
}

TEST(Generics, ListIndicesOutsideTheListRaise) {
  TList<int> list;
  list.Add(1);
  EXPECT_THROW(list.Items(1), EArgumentOutOfRangeException);
  EXPECT_THROW(list.Delete(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(list.Insert(2, 0), EArgumentOutOfRangeException);
  list.Insert(0, 5);
  EXPECT_EQ(list.ToArray(), (std::vector<int>{5, 1}));
  list.Sort();
  EXPECT_EQ(list.First(), 1);
  EXPECT_EQ(list.IndexOf(5), 1);
}

// A list of booleans works as any other list. Before, its Sort did not compile, and reading an item handed back a
// reference to a temporary (a Release build read garbage or crashed after a sort).
TEST(Generics, AListOfBooleansAddsReadsSetsAndSorts) {
  TList<bool> list;
  for (const bool b : {true, false, true, false, false}) list.Add(b);
  const bool& first = list[0];
  list.SetItem(1, true);
  EXPECT_TRUE(first) << "an item read stays what it was";
  EXPECT_EQ(list.ToArray(), (std::vector<bool>{true, true, true, false, false}));
  list.Sort();
  EXPECT_EQ(list.ToArray(), (std::vector<bool>{false, false, true, true, true}));
  EXPECT_FALSE(list[0]);
  EXPECT_TRUE(list.Last());
  list.Sort([](const bool& a, const bool& b) { return a > b; });
  EXPECT_EQ(list.ToArray(), (std::vector<bool>{true, true, true, false, false}));
  list.Exchange(0, 4);
  list.Move(0, 1);
  EXPECT_EQ(list.ToArray(), (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(list.IndexOf(false), 1);
  EXPECT_EQ(static_cast<IGenericList&>(list).GetItemValue(2).AsType<bool>(), true);
}

TEST(Generics, DictionariesKeepInsertionOrderAndRefuseDuplicates) {
  TDictionary<std::string, int> d;
  d.Add("b", 2);
  d.Add("a", 1);
  d.AddOrSetValue("b", 3);
  EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(d["b"], 3);
  EXPECT_THROW(d.Add("a", 0), EListError);
  EXPECT_THROW(d.Items("zz"), EListError);
  int v = 0;
  EXPECT_FALSE(d.TryGetValue("zz", v));
  d.Remove("b");
  EXPECT_EQ(d.Keys(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(d["a"], 1) << "the entries after a removed one are found still";

  IGenericDictionary& g = d;
  g.AddPair(TValue::From(std::string("c")), TValue::From(7));
  EXPECT_EQ(g.GetKey(1).AsString(), "c");
  EXPECT_EQ(g.GetValue(1).AsInteger(), 7);
  EXPECT_EQ(g.ValueClass(), nullptr);
}

TEST(Generics, AnObjectDictionaryFreesItsValues) {
  {
    TObjectDictionary<std::string, TTracked*> d;
    IGenericDictionary& g = d;
    g.AddPairObject(TValue::From(std::string("a")), New<TTracked>());
    d.Add("b", new TTracked());
    EXPECT_EQ(g.ValueClass(), TTracked::StaticClass());
    EXPECT_THROW(g.AddPairObject(TValue::From(std::string("a")), New<TTracked>()), EListError);
    EXPECT_EQ(TTracked::Alive, 2);
    d.Remove("a");
    EXPECT_EQ(TTracked::Alive, 1);
  }
  EXPECT_EQ(TTracked::Alive, 0);
}

TEST(Generics, TheListPropertyExposesTheItemsAsAnArray) {
  TList<int> list;
  list.Add(4);
  list.Add(5);
  PPropInfo items = list.ClassType()->FindProperty("List");
  ASSERT_NE(items, nullptr);
  EXPECT_FALSE(items->IsPublished());
  TValue array = items->GetValue(&list);
  EXPECT_EQ(array.Kind(), tkDynArray);
  EXPECT_EQ(array.GetArrayLength(), 2u);
  EXPECT_EQ(list.ClassType()->FindProperty("count")->GetOrd(&list), 2);
}

namespace {

// A list and a dictionary whose hooks first run a step the test gives them (which may change the container), and then
// record what they were told. The step runs for the outermost notification only: the notifications of its own changes
// are recorded as they come.
class THookedList : public TList<std::string> {
 public:
  std::function<void(THookedList&, TCollectionNotification)> Step;
  TNotified Notified;

 protected:
  void Notify(const std::string& item, TCollectionNotification action) override {
    if (Step && !FStepping) {
      FStepping = true;
      Step(*this, action);
      FStepping = false;
    }
    Notified.push_back(Sign(action) + item);
  }

 private:
  bool FStepping = false;
};

class THookedDictionary : public TDictionary<std::string, std::string> {
 public:
  std::function<void(THookedDictionary&, TCollectionNotification)> KeyStep;
  std::function<void(THookedDictionary&, TCollectionNotification)> ValueStep;
  TNotified Notified;

 protected:
  void KeyNotify(const std::string& key, TCollectionNotification action) override {
    Run(KeyStep, action);
    Notified.push_back(Sign(action) + "k:" + key);
  }
  void ValueNotify(const std::string& value, TCollectionNotification action) override {
    Run(ValueStep, action);
    Notified.push_back(Sign(action) + "v:" + value);
  }

 private:
  void Run(const std::function<void(THookedDictionary&, TCollectionNotification)>& step,
           TCollectionNotification action) {
    if (!step || FStepping) return;
    FStepping = true;
    step(*this, action);
    FStepping = false;
  }
  bool FStepping = false;
};

// Texts longer than the short-string buffer, so that one read from freed or moved-from storage does not come out
// right by chance.
std::string Long(const std::string& name) {
  return name + std::string(40, '.');
}

}  // namespace

// A hook may change its container before it reads what it was told: it is told the item, key or value added or
// removed, whatever it removed, added or moved meanwhile, and wherever the argument came from (one of the container's
// own entries among them). The plain build sees a wrong or empty name, or an index past the end; the sanitizer build
// also a read of freed storage.
TEST(Generics, HooksThatChangeTheirContainerAreToldWhatWasAddedOrRemoved) {
  const std::string a = Long("a"), b = Long("b"), c = Long("c"), x = Long("x");
  const auto insertTwentyInFront = [](THookedList& l, TCollectionNotification action) {
    if (action == cnAdded)
      for (int i = 0; i < 20; ++i) l.Insert(0, "f");
  };
  const TNotified twentyFront(20, "+f");
  const auto with = [](TNotified head, const TNotified& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct TListCase {
    const char* name;
    std::vector<std::string> start;
    std::function<void(THookedList&, TCollectionNotification)> step;
    std::function<void(THookedList&)> change;
    TNotified notified;
  };
  const std::vector<TListCase> listCases = {
      {"Add, the hook deletes item 0",
       {a},
       [](THookedList& l, TCollectionNotification action) {
         if (action == cnAdded) l.Delete(0);
       },
       [&](THookedList& l) { l.Add(x); },
       {"-" + a, "+" + x}},
      {"SetItem, the removal hook deletes item 0",
       {a, b},
       [](THookedList& l, TCollectionNotification action) {
         if (action == cnRemoved) l.Delete(0);
       },
       [&](THookedList& l) { l.SetItem(1, x); },
       {"-" + a, "-" + b, "+" + x}},
      {"Add, the hook inserts 20 items in front",
       {},
       insertTwentyInFront,
       [&](THookedList& l) { l.Add(x); },
       with(twentyFront, {"+" + x})},
      {"Insert, the hook inserts 20 items in front",
       {a},
       insertTwentyInFront,
       [&](THookedList& l) { l.Insert(1, x); },
       with(twentyFront, {"+" + x})},
      {"Add of an own item, the hook inserts 20 items in front",
       {a},
       insertTwentyInFront,
       [](THookedList& l) { l.Add(l[0]); },
       with(twentyFront, {"+" + a})},
      {"SetItem to an own item, the removal hook deletes that item",
       {a, b},
       [](THookedList& l, TCollectionNotification action) {
         if (action == cnRemoved) l.Delete(0);
       },
       [](THookedList& l) { l.SetItem(1, l[0]); },
       {"-" + a, "-" + b, "+" + a}},
  };
  for (const TListCase& t : listCases) {
    SCOPED_TRACE(t.name);
    THookedList list;
    for (const auto& item : t.start) list.Add(item);
    list.Notified.clear();
    list.Step = t.step;
    EXPECT_NO_THROW(t.change(list));
    EXPECT_EQ(list.Notified, t.notified);
  }

  const auto keepTwoNewest = [](THookedDictionary& d, TCollectionNotification action) {
    if (action == cnAdded && d.Count() > 2) d.Remove(d.Keys().front());
  };
  const auto removeFirst = [](THookedDictionary& d, TCollectionNotification action) {
    if (action == cnRemoved) d.Remove(d.Keys().front());
  };
  const auto addTwenty = [](THookedDictionary& d, TCollectionNotification action) {
    if (action == cnAdded)
      for (int i = 0; i < 20; ++i) d.Add("n" + std::to_string(i), "");
  };
  TNotified twentyAdded;
  for (int i = 0; i < 20; ++i) twentyAdded.insert(twentyAdded.end(), {"+k:n" + std::to_string(i), "+v:"});
  const std::string va = Long("va"), vb = Long("vb");
  using TStep = std::function<void(THookedDictionary&, TCollectionNotification)>;
  struct TDictionaryCase {
    const char* name;
    TStep keyStep;
    TStep valueStep;
    std::function<void(THookedDictionary&)> change;
    TNotified notified;
    std::pair<std::string, std::string> entry;  // the entry the change made
  };
  const std::vector<TDictionaryCase> dictionaryCases = {
      {"Add, the key hook keeps the two newest entries",
       keepTwoNewest,
       nullptr,
       [&](THookedDictionary& d) { d.Add(c, x); },
       {"-k:" + a, "-v:" + va, "+k:" + c, "+v:" + x},
       {c, x}},
      {"AddOrSetValue, the removal hook removes an earlier entry",
       nullptr,
       removeFirst,
       [&](THookedDictionary& d) { d.AddOrSetValue(b, x); },
       {"-k:" + a, "-v:" + va, "-v:" + vb, "+v:" + x},
       {b, x}},
      {"Add, the key hook adds 20 entries",
       addTwenty,
       nullptr,
       [&](THookedDictionary& d) { d.Add(c, x); },
       with(twentyAdded, {"+k:" + c, "+v:" + x}),
       {c, x}},
      {"Add of own values as key and value, the key hook adds 20 entries",
       addTwenty,
       nullptr,
       [&](THookedDictionary& d) { d.Add(d[a], d[b]); },
       with(twentyAdded, {"+k:" + va, "+v:" + vb}),
       {va, vb}},
      {"AddOrSetValue of an own value, the removal hook removes its entry",
       nullptr,
       removeFirst,
       [&](THookedDictionary& d) { d.AddOrSetValue(b, d[a]); },
       {"-k:" + a, "-v:" + va, "-v:" + vb, "+v:" + va},
       {b, va}},
  };
  for (const TDictionaryCase& t : dictionaryCases) {
    SCOPED_TRACE(t.name);
    THookedDictionary d;
    d.Add(a, va);
    d.Add(b, vb);
    d.Notified.clear();
    d.KeyStep = t.keyStep;
    d.ValueStep = t.valueStep;
    EXPECT_NO_THROW(t.change(d));
    EXPECT_EQ(d.Notified, t.notified);
    ASSERT_TRUE(d.ContainsKey(t.entry.first));
    EXPECT_EQ(d[t.entry.first], t.entry.second);
  }
}

namespace {

class TRanked : public TTracked {
  RTL_CLASS(TRanked, TTracked, "x.Fixture")

 public:
  explicit TRanked(int rank = 0) : Rank(rank) {}
  int Rank;
};

int RankOf(const TObject* item) {
  return static_cast<const TRanked*>(item)->Rank;
}

// A less that throws at its n-th call (never when n is 0) and counts its calls.
struct TFailingLess {
  int FailAt = 0;
  int Calls = 0;
  template <class T>
  bool operator()(const T& a, const T& b) {
    if (++Calls == FailAt) throw std::runtime_error("less failed");
    return Rank(a) < Rank(b);
  }
  static int Rank(const std::string& s) { return std::stoi(s); }
  static int Rank(const TObject* item) { return RankOf(item); }
};

// Ranks 0..count-1, shuffled the same way every run.
std::vector<int> ShuffledRanks(int count) {
  std::vector<int> ranks(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ranks[static_cast<std::size_t>(i)] = (i * 37 + 11) % count;
  return ranks;
}

}  // namespace

// A less that throws at any of its calls: the exception reaches the caller, and the list holds every item once, in
// its old order (an owning list frees each once); the list sorts afterwards. Before, a throw part-way left copies of
// one item in place of another: a string list lost a value, an owning list freed an object twice (the sanitizer build
// saw a use after free, a plain build an abort or a wrong count).
TEST(Generics, ASortWhoseLessThrowsKeepsEveryItemInItsOldOrder) {
  constexpr int kCount = 64;
  const int aliveBefore = TTracked::Alive;
  const std::vector<int> ranks = ShuffledRanks(kCount);
  std::vector<int> sorted = ranks;
  std::sort(sorted.begin(), sorted.end());
  struct TSortable {
    const char* name;
    std::function<void()> make;
    std::function<void(TFailingLess&)> sort;
    std::function<std::vector<int>()> ranks;
  };
  TList<std::string> strings;
  std::unique_ptr<TObjectList<TRanked>> owned;
  TObjectList<TRanked> objects;  // holds the pointer list's items
  TPointerList pointers;
  const std::vector<TSortable> sortables = {
      {"a list of strings",
       [&] {
         strings.Clear();
         for (int r : ranks) strings.Add(std::to_string(r));
       },
       [&](TFailingLess& less) {
         strings.Sort([&](const std::string& a, const std::string& b) { return less(a, b); });
       },
       [&] {
         std::vector<int> now;
         for (const std::string& s : strings) now.push_back(std::stoi(s));
         return now;
       }},
      {"an owning object list",
       [&] {
         owned = std::make_unique<TObjectList<TRanked>>();
         for (int r : ranks) owned->Add(std::make_unique<TRanked>(r));
       },
       [&](TFailingLess& less) {
         owned->Sort([&](TRanked* const& a, TRanked* const& b) {
           return less(static_cast<const TObject*>(a), static_cast<const TObject*>(b));
         });
       },
       [&] {
         std::vector<int> now;
         for (const TRanked* item : *owned) now.push_back(item->Rank);
         return now;
       }},
      {"a pointer list",
       [&] {
         pointers.Clear();
         for (int i = 0; i < kCount; ++i) pointers.Add(objects[i]);
       },
       [&](TFailingLess& less) { pointers.Sort([&](const TObject* a, const TObject* b) { return less(a, b); }); },
       [&] {
         std::vector<int> now;
         for (const TObject* item : pointers.ToArray()) now.push_back(RankOf(item));
         return now;
       }},
  };
  for (int r : ranks) objects.Add(std::make_unique<TRanked>(r));
  for (const TSortable& s : sortables) {
    SCOPED_TRACE(s.name);
    TFailingLess counting;
    s.make();
    s.sort(counting);
    ASSERT_EQ(s.ranks(), sorted);
    for (int failAt = 1; failAt <= counting.Calls; ++failAt) {
      s.make();
      TFailingLess less{failAt};
      EXPECT_THROW(s.sort(less), std::runtime_error) << "throw at call " << failAt;
      ASSERT_EQ(s.ranks(), ranks) << "throw at call " << failAt;
    }
    TFailingLess sound;
    s.sort(sound);
    EXPECT_EQ(s.ranks(), sorted) << "the list sorts afterwards";
  }
  owned.reset();
  EXPECT_EQ(TTracked::Alive, aliveBefore + kCount) << "the owning list freed each of its objects once";
}

// A less that adds or removes items: it is called no more, and the list is left as the less left it, item for item,
// with no item it freed or an item twice. Before, a pointer list put back the items a Clear within the less had freed,
// and then went on handing the less those freed items (the sanitizer build saw a use after free in the less).
TEST(Generics, ASortWhoseLessChangesTheListLeavesItAsTheLessLeftIt) {
  const int aliveBefore = TTracked::Alive;
  {
    bool changed = false;
    int callsAfterChange = 0;
    // Each less compares first, then makes its change once.
    auto change = [&](const std::function<void()>& f) {
      if (changed) ++callsAfterChange;
      if (!std::exchange(changed, true)) f();
    };
    const std::vector<int> ranks = ShuffledRanks(40);
    TList<int> numbers;
    for (int r : ranks) numbers.Add(r);
    numbers.Sort([&](const int& a, const int& b) {
      const bool less = a < b;
      change([&] { numbers.Delete(2); });
      return less;
    });
    std::vector<int> expected = ranks;
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(numbers.ToArray(), expected);
    EXPECT_EQ(callsAfterChange, 0) << "a list of numbers";

    TList<std::string> strings;
    for (int r : ranks) strings.Add(std::to_string(r));
    changed = false;
    strings.Sort([&](const std::string& a, const std::string& b) {
      const bool less = a < b;
      change([&] { strings.SetItem(0, "changed"); });
      return less;
    });
    std::vector<std::string> expectedStrings;
    for (int r : ranks) expectedStrings.push_back(std::to_string(r));
    expectedStrings[0] = "changed";
    EXPECT_EQ(strings.ToArray(), expectedStrings);
    EXPECT_EQ(callsAfterChange, 0) << "a list of strings";

    TObjectList<TRanked> owned;
    for (int r : {2, 0, 1}) owned.Add(std::make_unique<TRanked>(r));
    changed = false;
    owned.Sort([&](TRanked* const& a, TRanked* const& b) {
      const bool less = a->Rank < b->Rank;
      change([&] { owned.SetItem(0, new TRanked(3)); });  // frees the item that was there
      return less;
    });
    std::vector<int> ownedRanks;
    for (const TRanked* item : owned) ownedRanks.push_back(item->Rank);
    EXPECT_EQ(ownedRanks, (std::vector<int>{3, 0, 1})) << "the item the less set stays, owned";
    EXPECT_EQ(callsAfterChange, 0) << "an owning list";

    TPointerList pointers;
    for (int r : {2, 0, 1}) pointers.Adopt(std::make_unique<TRanked>(r));
    changed = false;
    pointers.Sort([&](const TObject* a, const TObject* b) {
      const bool less = RankOf(a) < RankOf(b);
      change([&] { pointers.Clear(); });  // frees every item
      return less;
    });
    EXPECT_EQ(pointers.Count(), 0) << "the items the less freed are not put back";
    EXPECT_EQ(callsAfterChange, 0) << "a pointer list";
  }
  EXPECT_EQ(TTracked::Alive, aliveBefore);
}

// Every list's sort is stable: items its less calls equal keep their order, at every length around the sorts' runs.
// A less that answers at random (no strict weak order, a caller's bug) leaves the same items in some order and reads
// nothing outside the list. Before, a random less made the sort read before its buffer (the sanitizer build saw a
// heap-buffer-overflow in the standard library's insertion step).
TEST(Generics, ASortIsStableAndKeepsEveryItemWhateverItsLessAnswers) {
  std::mt19937 random(5);
  for (const int count : {0, 1, 2, 7, 8, 9, 16, 17, 100, 1000}) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<int> keys(static_cast<std::size_t>(count));
    for (int& k : keys) k = static_cast<int>(random() % 5);
    // What each list holds at i, read back as (key, i): a number key * 10000 + i, a string, an object of a pointer
    // list.
    TList<std::int64_t> numbers;
    TList<std::string> strings;
    TObjectList<TRanked> objects;
    TPointerList pointers;
    for (int i = 0; i < count; ++i) {
      const int key = keys[static_cast<std::size_t>(i)];
      numbers.Add(key * 10000 + i);
      strings.Add(std::to_string(key) + ":" + std::to_string(i));
      pointers.Add(objects.Add(std::make_unique<TRanked>(key * 10000 + i)));
    }
    using TRead = std::vector<std::pair<int, int>>;
    auto readNumbers = [&] {
      TRead r;
      for (const std::int64_t n : numbers) r.emplace_back(static_cast<int>(n / 10000), static_cast<int>(n % 10000));
      return r;
    };
    auto readStrings = [&] {
      TRead r;
      for (const std::string& t : strings) r.emplace_back(std::stoi(t), std::stoi(t.substr(t.find(':') + 1)));
      return r;
    };
    auto readPointers = [&] {
      TRead r;
      for (const TObject* o : pointers.ToArray()) r.emplace_back(RankOf(o) / 10000, RankOf(o) % 10000);
      return r;
    };
    TRead expected = readNumbers();
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
    numbers.Sort([](const std::int64_t& a, const std::int64_t& b) { return a / 10000 < b / 10000; });
    strings.Sort([](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    pointers.Sort([](const TObject* a, const TObject* b) { return RankOf(a) / 10000 < RankOf(b) / 10000; });
    EXPECT_EQ(readNumbers(), expected) << "a list of numbers";
    EXPECT_EQ(readStrings(), expected) << "a list of strings";
    EXPECT_EQ(readPointers(), expected) << "a pointer list";

    auto coin = [&] { return random() % 3 == 0; };
    numbers.Sort([&](const std::int64_t&, const std::int64_t&) { return coin(); });
    strings.Sort([&](const std::string&, const std::string&) { return coin(); });
    pointers.Sort([&](const TObject*, const TObject*) { return coin(); });
    for (auto [name, read] : {std::pair<const char*, std::function<TRead()>>{"a list of numbers", readNumbers},
                              {"a list of strings", readStrings},
                              {"a pointer list", readPointers}}) {
      TRead now = read();
      std::sort(now.begin(), now.end(), [](auto& a, auto& b) { return a.second < b.second; });
      TRead all = expected;
      std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.second < b.second; });
      EXPECT_EQ(now, all) << name << ", sorted by a random less";
    }
  }
}

namespace {

// Owning containers whose added-notification throws once.
class TAddFailingList : public TObjectList<TTracked> {
 protected:
  void Notify(TTracked* const& item, TCollectionNotification action) override {
    if (action == cnAdded && std::exchange(FArmed, false)) throw std::runtime_error("added-notification failed");
    TObjectList<TTracked>::Notify(item, action);
  }

 private:
  bool FArmed = true;
};

class TAddFailingDictionary : public TObjectDictionary<std::string, TTracked*> {
 protected:
  void ValueNotify(TTracked* const& value, TCollectionNotification action) override {
    if (action == cnAdded && std::exchange(FArmed, false)) throw std::runtime_error("added-notification failed");
    TObjectDictionary<std::string, TTracked*>::ValueNotify(value, action);
  }

 private:
  bool FArmed = true;
};

}  // namespace

// An owning add whose added-notification throws: the add is whole, the container owns the object, and the exception
// reaches the caller; the object is read afterwards and freed once, with the container. Before, the caller's
// unique_ptr freed the object the container still held (the sanitizer build saw a use after free, a plain build a
// double free or a wrong count).
TEST(Generics, AnOwningAddWhoseNotificationThrowsLeavesTheObjectOwnedByTheContainer) {
  {
    TAddFailingList list;
    auto item = std::make_unique<TTracked>();
    TTracked* const raw = item.get();
    EXPECT_THROW(list.Add(std::move(item)), std::runtime_error);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], raw);
    EXPECT_EQ(TTracked::Alive, 1);
    EXPECT_EQ(list[0]->ClassName(), "TTracked");
    list.Add(std::make_unique<TTracked>());
    EXPECT_EQ(TTracked::Alive, 2) << "the list adds again";
  }
  EXPECT_EQ(TTracked::Alive, 0);
  {
    TAddFailingList list;
    EXPECT_THROW(static_cast<IGenericList&>(list).AddItemObject(New<TTracked>()), std::runtime_error);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->ClassName(), "TTracked");
    EXPECT_EQ(TTracked::Alive, 1);
  }
  EXPECT_EQ(TTracked::Alive, 0);
  {
    TAddFailingDictionary d;
    IGenericDictionary& g = d;
    EXPECT_THROW(g.AddPairObject(TValue::From(std::string("a")), New<TTracked>()), std::runtime_error);
    ASSERT_TRUE(d.ContainsKey("a"));
    EXPECT_EQ(d["a"]->ClassName(), "TTracked");
    EXPECT_EQ(TTracked::Alive, 1);
    g.AddPairObject(TValue::From(std::string("b")), New<TTracked>());
    EXPECT_EQ(d.Count(), 2) << "the dictionary adds again";
  }
  EXPECT_EQ(TTracked::Alive, 0);
}
