// A string list whose allocations fail part-way: the call fails, and the list is as before or whole.
#include "rtl/core/Strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "FailingAllocation.h"

namespace {

using rtl::TStringList;
using rtl::TStrings;
using testing::ElementsAreArray;
using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;
using TItemsWithObjects = std::vector<std::pair<std::string, const rtl::TObject*>>;

// Counts its destructions, to see what an owning list frees.
class TTracked : public rtl::TObject {
 public:
  explicit TTracked(int& destroyed) : FDestroyed(destroyed) {}
  ~TTracked() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// A deferred run of the items it was given, appended one by one as a source that makes each item does.
class TGivenItems : public TStrings::TDeferredItems {
 public:
  explicit TGivenItems(std::vector<TStrings::TStringItem> items) : FItems(std::move(items)) {}
  void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
    for (int i = first; i < first + count; ++i) items.push_back(FItems[static_cast<std::size_t>(i)]);
  }

 private:
  std::vector<TStrings::TStringItem> FItems;
};

TItemsWithObjects ItemsWithObjects(const TStrings& list) {
  TItemsWithObjects items;
  for (int i = 0; i < list.Count(); ++i) items.emplace_back(list.Strings(i), list.Objects(i));
  return items;
}

// Text long enough to have memory of its own.
std::string Long(const std::string& s) {
  return s + " is an item long enough to need memory of its own";
}

TEST(StringsAlloc, AnAddThatCannotAllocateLeavesTheListAsBefore) {
  const int attempts = ForEachFailingAllocation([](long n) {
    rtl::TStringList list;
    list.Add("first item, long enough to need its own memory");
    bool failed;
    bool threw = false;
    {
      TFailingAllocation fault(n);
      try {
        list.Add("second item, long enough to need its own memory");
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failed = fault.Failed();
    }
    EXPECT_EQ(threw, failed) << "allocation " << n;
    EXPECT_EQ(list.Count(), failed ? 1 : 2) << "allocation " << n;
    return failed;
  });
  EXPECT_GT(attempts, 1);
}

// Freeing an owning list allocates nothing, and clearing it does not fail for want of memory (it keeps its buffer only
// when it can); either frees each object once. Before, both reserved room for the objects first: freeing the list
// ended the process (std::terminate from the destructor), and Clear raised std::bad_alloc.
TEST(StringsAlloc, FreeingOrClearingAnOwningListCannotFailForWantOfMemory) {
  struct TCase {
    const char* name;
    bool deferred;       // the items came as a deferred run before the list was made owning
    bool needsNoMemory;  // the call allocates nothing at all
    std::function<void(std::unique_ptr<TStringList>&)> call;
  };
  const std::vector<TCase> cases = {
      {"freeing it", false, true, [](std::unique_ptr<TStringList>& l) { l.reset(); }},
      {"clearing it", false, false, [](std::unique_ptr<TStringList>& l) { l->Clear(); }},
      {"freeing it, made owning after a deferred run", true, true, [](std::unique_ptr<TStringList>& l) { l.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachFailingAllocation([&](long n) {
      int destroyed = 0;
      auto list = std::make_unique<TStringList>();
      std::vector<TStrings::TStringItem> items;
      for (const char* s : {"a", "b", "c"}) items.push_back({Long(s), new TTracked(destroyed)});
      if (c.deferred) {
        list->AddDeferred(std::make_shared<TGivenItems>(items), 0, static_cast<int>(items.size()));
      } else {
        for (const auto& item : items) list->AddObject(item.Text, item.Object);
      }
      list->SetOwnsObjects(true);
      bool failed;
      bool threw = false;
      {
        TFailingAllocation fault(n);
        try {
          c.call(list);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        failed = fault.Failed();
      }
      if (c.needsNoMemory) {
        EXPECT_FALSE(failed) << "allocation " << n << " was needed";
      }
      EXPECT_FALSE(threw) << "allocation " << n;
      EXPECT_EQ(destroyed, 3) << "allocation " << n;
      if (list) {
        EXPECT_EQ(list->Count(), 0) << "allocation " << n;
        list->Add(Long("next"));
        EXPECT_EQ(list->Count(), 1) << "allocation " << n << ": the list is usable";
      }
      list.reset();
      EXPECT_EQ(destroyed, 3) << "allocation " << n << ": each object is freed once";
      return failed;
    });
  }
}

// A move that fails for want of memory leaves every item in one of the two lists, with its object, and each object
// owned once; when the target cannot grow (the only allocation of a move between unsorted lists), both lists are as
// before. Before, the source was emptied first, and a failing reserve lost every item from both lists (and an owning
// pair leaked their objects).
TEST(StringsAlloc, AMoveThatCannotAllocateLeavesEachItemInOneListWithItsObject) {
  struct TCase {
    const char* name;
    bool owning;
    bool sorted;         // the target is sorted, so placing an item compares long text, which allocates
    bool deferred;       // the source holds a deferred run, made by the move
    bool mayStopMidway;  // an allocation may fail after the first item was taken
  };
  const std::vector<TCase> cases = {
      {"plain lists", false, false, false, false},
      {"owning lists", true, false, false, false},
      {"a source with a deferred run", false, false, true, false},
      {"a sorted owning target", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int attempts = ForEachFailingAllocation([&](long n) {
      int destroyed = 0;
      std::vector<std::unique_ptr<TTracked>> notOwned;
      auto object = [&] {
        auto* obj = new TTracked(destroyed);
        if (!c.owning) notOwned.emplace_back(obj);
        return obj;
      };
      bool failed;
      {
        TStringList target(c.owning);
        target.SetSorted(c.sorted);
        target.AddObject(Long("m"), object());
        TStringList source(c.owning);
        TItemsWithObjects moving;
        std::vector<TStrings::TStringItem> items;
        for (const char* s : {"d", "z", "a", "q", "b"}) {
          items.push_back({Long(s), object()});
          moving.emplace_back(items.back().Text, items.back().Object);
        }
        if (c.deferred) {
          source.AddDeferred(std::make_shared<TGivenItems>(items), 0, static_cast<int>(items.size()));
        } else {
          for (const auto& item : items) source.AddObject(item.Text, item.Object);
        }
        TItemsWithObjects held = ItemsWithObjects(target);
        bool threw = false;
        {
          TFailingAllocation fault(n);
          try {
            target.MoveStrings(source);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          failed = fault.Failed();
        }
        EXPECT_EQ(threw, failed) << "allocation " << n;
        const std::size_t left = std::min(moving.size(), static_cast<std::size_t>(source.Count()));
        const auto taken = static_cast<std::ptrdiff_t>(moving.size() - left);
        if (!failed) {
          EXPECT_EQ(taken, 5) << "allocation " << n;
        } else if (!c.mayStopMidway) {
          EXPECT_EQ(taken, 0) << "allocation " << n << ": both lists as before";
        }
        EXPECT_THAT(ItemsWithObjects(source), ElementsAreArray(moving.begin() + taken, moving.end()))
            << "allocation " << n;
        held.insert(held.end(), moving.begin(), moving.begin() + taken);
        EXPECT_THAT(ItemsWithObjects(target), testing::UnorderedElementsAreArray(held)) << "allocation " << n;
        EXPECT_EQ(destroyed, 0) << "allocation " << n;
      }
      EXPECT_EQ(destroyed, c.owning ? 6 : 0) << "allocation " << n << ": each object is freed once";
      return failed;
    });
    EXPECT_GT(attempts, 1);
  }
}

// A failed first read of a deferred run drops what it made, so that the next read gives the run once, whole. Before,
// the items made before the failure stayed in the list, and the next read appended the whole run after them.
TEST(StringsAlloc, AFailedFirstReadOfADeferredRunLeavesTheRunWholeForTheNextRead) {
  std::vector<TStrings::TStringItem> items;
  std::vector<std::string> expected = {Long("held")};
  for (int i = 0; i < 6; ++i) {
    items.push_back({Long("item " + std::to_string(i)), nullptr});
    expected.push_back(items.back().Text);
  }
  const auto run = std::make_shared<TGivenItems>(items);
  const int attempts = ForEachFailingAllocation([&](long n) {
    TStringList list;
    list.Add(Long("held"));
    list.AddDeferred(run, 0, 6);
    bool failed;
    bool threw = false;
    int count = 0;
    {
      TFailingAllocation fault(n);
      try {
        count = list.Count();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failed = fault.Failed();
    }
    EXPECT_EQ(threw, failed) << "allocation " << n;
    if (!failed) {
      EXPECT_EQ(count, 7) << "allocation " << n;
    }
    EXPECT_THAT(list.ToStringArray(), ElementsAreArray(expected)) << "allocation " << n;
    EXPECT_EQ(list.Count(), 7) << "allocation " << n;
    return failed;
  });
  EXPECT_GT(attempts, 1);
}

}  // namespace
