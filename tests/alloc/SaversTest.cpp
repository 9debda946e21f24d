// A saver whose allocations fail part-way through a read: the read says it failed, and never passes for a store
// without the item or without sections.
#include "xJson/lib/Savers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "SaverFixture.h"
#include "rtl/os/IniFiles.h"

using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;
using xjson::tXJItem;
using xjson::tXJSaverVCL;

namespace {

// Gives each test savers aimed at the fixture's own folder, and reads back the names of the items
// a saver holds.
class SaversAlloc : public testsupport::TSaverAllocTest {
 protected:
  // A new saver on each call, with its folder set to FDir; the tests then name a file alone, as
  // "store.ini", and reach the one Put wrote there.
  std::unique_ptr<tXJSaverVCL> Saver() const {
    auto saver = rtl::New<tXJSaverVCL>();
    saver->SetFolder(FDir);
    return saver;
  }

  // Names come in the order the saver holds its items, so comparing them also checks the order the
  // sections were read in.
  static std::vector<std::string> Names(const tXJSaverVCL& saver) {
    std::vector<std::string> names;
    for (tXJItem* item : *saver.items) names.push_back(item->name);
    return names;
  }
};

}  // namespace

TEST_F(SaversAlloc, AnIniItemReadThatRunsOutOfMemoryRaisesInsteadOfGivingNoText) {
  const std::string first = R"({"$type":"TFoo","A":"the first item's text","b":1})";
  const std::string second = R"({"$type":"TFoo","A":"the second item's text","b":2})";
  Put(Path("store.ini"), "[First]\njson=" + first + "\n\n[Second]\njson=" + second + "\n");
  const auto before = Files();
  const std::unique_ptr<tXJSaverVCL> saver = Saver();
  // A read with no fault armed must already give the second section whole; this is the text each
  // faulted read is held to.
  ASSERT_EQ(saver->LoadItemFromFile("store.ini", "Second"), second);

  // Each attempt arms a failure at allocation n around one read, and its return value tells the
  // loop whether that allocation was reached.
  const int attempts = ForEachFailingAllocation([&](long n) {
    std::string text;
    bool threw = false;
    bool failed;
    {
      TFailingAllocation fault(n);
      try {
        text = saver->LoadItemFromFile("store.ini", "Second");
      } catch (const std::exception&) {
        threw = true;
      }
      failed = fault.Failed();
    }
    // A read that returns despite the fault must give the whole item, never empty or partial text.
    if (!threw) {
      EXPECT_EQ(text, second) << "allocation " << n << ": a read that returns gives the whole item";
    }
    return failed;
  });
  EXPECT_GT(attempts, 1);
  EXPECT_EQ(saver->LoadItemFromFile("store.ini", "Second"), second) << "the next read works";
  EXPECT_EQ(Files(), before) << "a read writes nothing";
}

TEST_F(SaversAlloc, ALoadMetaThatRunsOutOfMemoryGivesTheFailureCodeAndAddsNoItem) {
  {
    rtl::TIniFile ini(Path("meta.ini"));
    for (const char* name : {"Config", "Other"}) {
      auto item = rtl::New<tXJItem>();
      item->name = name;
      item->classname = "TFoo";
      ini.WriteString(name, "meta", item->MetaJson());
    }
  }
  const std::vector<std::string> all = {"Config", "Other"};
  ASSERT_EQ(Saver()->LoadMeta(Path("meta.ini")), 2);

  const int attempts = ForEachFailingAllocation([&](long n) {
    // A fresh saver for each attempt, so items kept from an earlier failed load cannot hide one
    // that this load adds.
    const std::unique_ptr<tXJSaverVCL> saver = Saver();
    int added = 0;
    bool threw = false;
    bool failed;
    {
      TFailingAllocation fault(n);
      try {
        added = saver->LoadMeta(Path("meta.ini"));
      } catch (const std::exception&) {
        threw = true;
      }
      failed = fault.Failed();
    }
    // Failure shows either as a throw or as -1; either way the saver must hold no item at all, not
    // a part of the two sections.
    if (threw || added == -1) {
      EXPECT_EQ(Names(*saver), std::vector<std::string>()) << "allocation " << n << ": a failed load adds nothing";
    } else {
      EXPECT_EQ(added, 2) << "allocation " << n << ": a load that does not fail reads every section";
      EXPECT_EQ(Names(*saver), all) << "allocation " << n;
    }
    return failed;
  });
  EXPECT_GT(attempts, 1);
  const std::unique_ptr<tXJSaverVCL> saver = Saver();
  EXPECT_EQ(saver->LoadMeta(Path("meta.ini")), 2) << "the next load works";
  EXPECT_EQ(Names(*saver), all);
}
