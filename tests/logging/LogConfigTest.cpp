/*
 * Tests the per-class logging switches kept by tLogCFG: which entries exist, whether they are
 * enabled, and when Load and Save succeed. The fixture points a configuration at a file in the
 * test's temporary folder. It installs a process-wide loader that fills `classes` from a given
 * list, so each test controls what a load yields. TearDown removes the loader and saver again.
 * Loads must find the file before entries are taken, and a load that fails bars a later Save.
 */
#include "logging/LogConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "../common/TestSupport.h"
#include "rtl/os/Files.h"

using namespace logging;
using namespace rtl;

namespace {

// A configuration reading its own file in the test's folder, through a loader that adds the given entries.
class LogConfigTest : public testsupport::TTempFolderTest {
 protected:
  // Moves the file out of the program folder used by the default constructor, so loads and saves
  // only touch the temporary folder.
  void SetUp() override {
    TTempFolderTest::SetUp();
    FCfg.fn = Path("vorn.json");
  }
  void TearDown() override {
    // Loader and saver are static on tLogCFG, so leaving them set would carry into every later
    // test in the process.
    tLogCFG::SetLoader({});
    tLogCFG::SetSaver({});
    TTempFolderTest::TearDown();
  }
  // An entry without a name stands for an empty element of the file's list.
  void LoadEntries(std::vector<std::pair<std::optional<std::string>, bool>> entries) {
    // The list is captured by copy because the loader runs later, inside Load. The file name and
    // content are ignored, so only the existence of the file matters.
    tLogCFG::SetLoader([entries](tLogCFG& cfg, const std::string&) {
      for (const auto& [name, enable] : entries) {
        if (!name) {
          // Adds a null element, which Load must reject.
          cfg.classes.Add(std::unique_ptr<tLogClassCFG>());
          continue;
        }
        auto entry = New<tLogClassCFG>();
        entry->SetOwnerClass(*name);
        entry->setenable(enable);
        cfg.classes.Add(std::move(entry));
      }
    });
  }
  tLogCFG FCfg;
};

}  // namespace

// A default configuration creates ProgramFolder/vorn and names vorn.json inside it. Asking for an
// unknown class makes an enabled, auto-created entry once. Later GetClass or AddClass calls with
// the same exact name return that same object. These entries stay out of `classes`.
TEST(LogConfig, TheFolderIsMadeAndEntriesAreMadeOnDemandEnabled) {
  tLogCFG cfg;
  EXPECT_TRUE(DirectoryExists(PathCombine(ProgramFolder(), "vorn")));
  EXPECT_EQ(cfg.fn, PathCombine(PathCombine(ProgramFolder(), "vorn"), "vorn.json"));
  tLogClassCFG* entry = cfg.GetClass("TFoo");
  EXPECT_TRUE(entry->enable());
  EXPECT_TRUE(entry->AutoCreated());
  EXPECT_EQ(entry->OwnerClass(), "TFoo");
  EXPECT_EQ(entry->GetOwnerClassLC(), "tfoo");
  EXPECT_EQ(cfg.GetClass("TFoo"), entry);
  EXPECT_EQ(cfg.AddClass("TFoo"), entry);
  EXPECT_NE(cfg.GetClass("tfoo"), entry) << "names are compared with letter case";
  EXPECT_EQ(cfg.classes.Count(), 0) << "entries made on demand are not in the file's list";
}

// Without the file, Load returns false before taking any entry, so TWatch keeps the default
// enabled switch rather than the loader's false.
TEST_F(LogConfigTest, AMissingFileLoadsNothing) {
  LoadEntries({{"TWatch", false}});
  EXPECT_FALSE(FCfg.Load());
  EXPECT_FALSE(FCfg.loaded());
  EXPECT_TRUE(FCfg.GetClass("TWatch")->enable());
}

// The file only needs to exist. Loaded entries are not auto-created and replace the default switch
// for their exact name.
TEST_F(LogConfigTest, EntriesReadFromTheFileSwitchTheirClasses) {
  Put(FCfg.fn, "{}");
  LoadEntries({{"TWatch", false}, {"XWriter", true}});
  EXPECT_TRUE(FCfg.Load());
  EXPECT_TRUE(FCfg.loaded());
  EXPECT_FALSE(FCfg.GetClass("TWatch")->enable());
  EXPECT_FALSE(FCfg.GetClass("TWatch")->AutoCreated());
  EXPECT_TRUE(FCfg.GetClass("twatch")->enable()) << "another letter case is another class";
  EXPECT_EQ(FCfg.classes.Count(), 2);
}

// The bad entry is third: TA and TB are already taken with false. The load then stops and reports
// failure, so TC's false is never applied and TC gets a fresh enabled entry. Each case has its own
// configuration so entries do not carry over.
TEST_F(LogConfigTest, ADuplicateOrEmptyEntryFailsTheLoadAndKeepsTheEntriesBeforeIt) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"duplicate", "TA"},
      {"empty element", std::nullopt},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    tLogCFG cfg;
    cfg.fn = FCfg.fn;
    Put(cfg.fn, "{}");
    LoadEntries({{"TA", false}, {"TB", false}, {bad, true}, {"TC", false}});
    EXPECT_FALSE(cfg.Load());
    EXPECT_FALSE(cfg.loaded());
    EXPECT_FALSE(cfg.GetClass("TA")->enable());
    EXPECT_FALSE(cfg.GetClass("TB")->enable());
    EXPECT_TRUE(cfg.GetClass("TC")->enable()) << "entries after the bad one are not taken";
  }
}

// The loader adds one entry and then throws. Load catches the exception, returns false and empties
// `classes` again. The on-demand entry TKept keeps the switch set before the load.
TEST_F(LogConfigTest, AFailingReadLeavesTheEntriesAsTheyWere) {
  Put(FCfg.fn, "not json");
  FCfg.GetClass("TKept")->setenable(false);
  tLogCFG::SetLoader([](tLogCFG& cfg, const std::string&) {
    cfg.classes.Add(New<tLogClassCFG>());
    throw Exception("unreadable");
  });
  EXPECT_FALSE(FCfg.Load());
  EXPECT_FALSE(FCfg.GetClass("TKept")->enable());
  EXPECT_EQ(FCfg.classes.Count(), 0);
}

// The saver receives the configuration and its file name, and Save returns the saver's result. The
// saver sees the on-demand entries TOne and TTwo in `classes` in the order they were made, with
// their switches.
TEST_F(LogConfigTest, SaveWritesEveryEntryThroughTheSaver) {
  FCfg.GetClass("TOne");
  FCfg.GetClass("TTwo")->setenable(false);
  std::vector<std::string> saved;
  tLogCFG::SetSaver([&](tLogCFG& cfg, const std::string& fileName) {
    for (tLogClassCFG* entry : cfg.classes) saved.push_back(entry->OwnerClass() + (entry->enable() ? "+" : "-"));
    return fileName == FCfg.fn;
  });
  EXPECT_TRUE(FCfg.Save());
  tLogCFG::SetSaver({});
  EXPECT_EQ(saved, (std::vector<std::string>{"TOne+", "TTwo-"}));
  EXPECT_FALSE(FCfg.Save()) << "without a saver nothing is written";
}

// After a load that found the file but failed, Save refuses and the saver is not called. A later
// successful load allows saving again. After another failed load, deleting the file also allows
// it.
TEST_F(LogConfigTest, SaveKeepsAFileThatTheLastLoadFoundButCouldNotTake) {
  struct Case {
    const char* name;
    std::function<void()> failLoads;  // installs a loader under which a load of the file fails
  };
  const std::vector<Case> cases = {
      {"the file cannot be read",
       [] { tLogCFG::SetLoader([](tLogCFG&, const std::string&) { throw EFOpenError("Cannot open file"); }); }},
      {"the file holds a class twice",
       [this] {
         LoadEntries({{"TA", false}, {"TA", true}});
       }},
  };
  // Counts saver calls and is reset for each case. Only Save calls that are allowed reach it.
  int saves = 0;
  tLogCFG::SetSaver([&](tLogCFG&, const std::string&) {
    ++saves;
    return true;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saves = 0;
    tLogCFG cfg;
    cfg.fn = FCfg.fn;
    Put(cfg.fn, "the user's settings");
    c.failLoads();
    EXPECT_FALSE(cfg.Load());
    EXPECT_FALSE(cfg.Save()) << "what the load could not take is not overwritten";
    EXPECT_EQ(saves, 0);
    LoadEntries({{"TA", false}});
    ASSERT_TRUE(cfg.Load());
    EXPECT_TRUE(cfg.Save()) << "a file loaded since is written";
    c.failLoads();
    EXPECT_FALSE(cfg.Load());
    ASSERT_TRUE(DeleteFile(cfg.fn));
    EXPECT_TRUE(cfg.Save()) << "a file that is gone since holds nothing to keep";
    // Counted saves are the ones at 157 and 161; the refused one at 153 adds nothing.
    EXPECT_EQ(saves, 2);
  }
  // This load fails because the file is missing, which does not bar the Save that then creates it.
  tLogCFG fresh;
  fresh.fn = Path("never-loaded.json");
  EXPECT_FALSE(fresh.Load());
  EXPECT_TRUE(fresh.Save()) << "a missing file is made";
}
