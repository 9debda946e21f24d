/*
 * Tests the logging configuration's file handling: the compact JSON a save writes and how loads
 * treat files of many shapes. It also covers how a loaded class entry switches a bound logger on
 * or off at a real broker, and how a save keeps a user's file that a load could not take. A last
 * test races load and save against logging threads. The fixture gives each test a fresh temporary
 * folder and a fresh configuration whose file lies in it. It has helpers to write raw text to that
 * file, read it back and bind a logger to a class entry. Child processes run under limits to
 * exercise unreadable files and descriptor exhaustion.
 */
#include "xJson/lib/LogConfigFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrokerLog.h"
#include "UnderLimits.h"
#include "logging/LogConfig.h"
#include "logging/LogTest.h"

using namespace logging;
namespace fs = std::filesystem;

namespace {

// A configuration whose file lies in a folder of the test's own, read and written through the installed reader
// and writer, with a real broker for what gets logged.
class LogConfigFile : public testsupport::TBrokerLogTest {
 protected:
  void SetUp() override {
    TBrokerLogTest::SetUp();
    // The process id and test name keep runs and tests apart. Removing the folder first drops
    // leftovers of an earlier aborted run.
    FDir = (fs::temp_directory_path() / ("vorn-cfg-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    FCfg = std::make_unique<tLogCFG>();
    FCfg->fn = FDir + "/vorn.json";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing if the folder is already gone.
    fs::remove_all(FDir, ec);
    TBrokerLogTest::TearDown();
  }
  // Binary mode writes the text byte for byte, so CRLF and stray bytes in the cases reach the
  // loader unchanged.
  void Put(const std::string& text) { std::ofstream(FCfg->fn, std::ios::binary) << text; }
  std::string Content() const {
    std::ifstream in(FCfg->fn, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A logger of its own bound to the configuration's entry for a class.
  std::unique_ptr<tLogTest> LoggerFor(const std::string& className) {
    // GetClass makes an entry marked AutoCreated when the class has none, as the saved text in the
    // first test shows.
    auto logger = rtl::New<tLogTest>(true);
    logger->setmyCFG(FCfg->GetClass(className));
    return logger;
  }

  std::string FDir;
  std::unique_ptr<tLogCFG> FCfg;
};

}  // namespace

TEST_F(LogConfigFile, SaveWritesTheCompactFile) {
  // GetClass adds the entry and switching it off is the only change, so the expected text shows
  // every other member at its default.
  FCfg->GetClass("XWriter")->setenable(false);
  ASSERT_TRUE(FCfg->Save());
  EXPECT_EQ(Content(),
            R"({"server":"","profile":"","Enabled":false,"WatchesEnabled":false,"port":0,"classes":[{"enable":false,)"
            R"("OwnerClass":"XWriter","OwnerClassLC":"xwriter","AutoCreated":true}],"loaded":false})");
  FCfg->server = "srv";
  FCfg->port = 7337;
  FCfg->GetClass("TWatch");
  ASSERT_TRUE(FCfg->Save());
  EXPECT_EQ(Content(),
            R"({"server":"srv","profile":"","Enabled":false,"WatchesEnabled":false,"port":7337,"classes":[)"
            R"({"enable":false,"OwnerClass":"XWriter","OwnerClassLC":"xwriter","AutoCreated":true},)"
            R"({"enable":true,"OwnerClass":"TWatch","OwnerClassLC":"twatch","AutoCreated":true}],"loaded":false})");
  // A second configuration reads the file back. Entries that came from the file are no longer
  // AutoCreated, though they were when saved.
  tLogCFG again;
  again.fn = FCfg->fn;
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.server, "srv");
  EXPECT_EQ(again.port, 7337);
  EXPECT_FALSE(again.GetClass("XWriter")->enable());
  EXPECT_FALSE(again.GetClass("XWriter")->AutoCreated());
}

TEST_F(LogConfigFile, WhatAFileSwitches) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    std::map<std::string, bool> enabled;  // class -> enable afterwards
  };
  // Failures can leave a partial result. With a duplicate class, the entries before it are taken
  // and the one after it (TH) is not. Broken JSON and a wrong kind of value leave their class
  // enabled.
  const std::vector<Case> cases = {
      {"one class off, with white space",
       "{\r\n  \"classes\" : [ { \"enable\" : false , \"OwnerClass\" : \"TWatch\" } ,\n\t{\"OwnerClass\":\"XWriter\"} "
       "]\r\n}",
       true,
       {{"TWatch", false}, {"XWriter", true}, {"TOther", true}}},
      {"another letter case is another class",
       R"({"classes":[{"enable":false,"OwnerClass":"twatch"}]})",
       true,
       {{"TWatch", true}, {"twatch", false}}},
      {"an entry without a name", R"({"classes":[{"enable":false}]})", true, {{"", false}}},
      {"members other than classes ignore letter case",
       R"({"ENABLE":true,"classes":[{"ENABLE":false,"ownerclass":"TA"}]})",
       true,
       {{"TA", false}}},
      {"an element without members makes no entry",
       R"({"classes":[{},{"enable":false,"OwnerClass":"TB"},null]})",
       true,
       {{"TB", false}}},
      {"classes spelled otherwise is not read",
       R"({"Classes":[{"enable":false,"OwnerClass":"TC"}]})",
       true,
       {{"TC", true}}},
      {"the read-only members are ignored",
       R"({"loaded":false,"classes":[{"AutoCreated":true,"OwnerClass":"TD"}]})",
       true,
       {{"TD", true}}},
      {"classes that is no array", R"({"classes":5})", false, {}},
      {"broken JSON", R"({"classes":[{"enable":false,"OwnerClass":"TE"})", false, {{"TE", true}}},
      {"an array reads nothing into the configuration",
       R"([{"enable":false,"OwnerClass":"TI"}])",
       true,
       {{"TI", true}}},
      {"a scalar", "42", false, {}},
      {"text that is no JSON", "\xFF\xFE garbage", false, {}},
      {"a wrong kind of value", R"({"classes":[{"enable":"perhaps","OwnerClass":"TF"}]})", false, {{"TF", true}}},
      {"the same class twice",
       R"({"classes":[{"enable":false,"OwnerClass":"TG"},{"enable":false,"OwnerClass":"TG"},)"
       R"({"enable":false,"OwnerClass":"TH"}]})",
       false,
       {{"TG", false}, {"TH", true}}},
      {"nested a hundred thousand deep",
       "{\"classes\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh configuration for each case, on the same file path, so no entry from an earlier case
    // survives.
    FCfg = std::make_unique<tLogCFG>();
    FCfg->fn = FDir + "/vorn.json";
    Put(c.text);
    EXPECT_EQ(FCfg->Load(), c.loads);
    // loaded mirrors the result of Load in every case, failure included.
    EXPECT_EQ(FCfg->loaded(), c.loads);
    // GetClass on a name the file did not give makes a new enabled entry, so absent classes read
    // as true.
    for (const auto& [name, enabled] : c.enabled) EXPECT_EQ(FCfg->GetClass(name)->enable(), enabled) << name;
  }
}

TEST_F(LogConfigFile, AClassSwitchedOffSendsNothingToTheBrokerWhileOthersArrive) {
  // The second entry names twatch in lower case. Class names match case-sensitively, so it makes a
  // separate entry and TWatch stays on.
  Put(R"({"classes":[{"enable":false,"OwnerClass":"TMuted"},{"enable":false,"OwnerClass":"twatch"}]})");
  ASSERT_TRUE(FCfg->Load());
  auto muted = LoggerFor("TMuted");
  auto watch = LoggerFor("TWatch");
  auto other = LoggerFor("TOther");
  muted->error("from TMuted", rtl::Variant(1), xError);
  watch->error("from TWatch", rtl::Variant(2), xError);
  other->error("from TOther", rtl::Variant(3), xError);
  // The broker's texts show that the muted logger's error never arrived, while the other two
  // arrive in sending order.
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"from TWatch = 2", "from TOther = 3"}))
      << "\"twatch\" in the file does not switch TWatch off";
  EXPECT_EQ(muted->msgcount(), 0) << "a disabled logger does not count either";
  EXPECT_GT(watch->msgcount(), 0);
}

TEST_F(LogConfigFile, AnEmptyFileLogsCouldNotLoadAtTheBroker) {
  Put("");
  // An empty file counts as loaded, yet the configuration sends a Could not load message with the
  // file path to the broker and keeps every class enabled.
  EXPECT_TRUE(FCfg->Load());
  EXPECT_TRUE(FCfg->loaded());
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"Could not load = " + FCfg->fn}));
  EXPECT_TRUE(FCfg->GetClass("TWatch")->enable());
}

TEST_F(LogConfigFile, AMissingFileLoadsNothingAndLogsNothing) {
  // A missing file fails the load quietly: nothing reaches the broker.
  EXPECT_FALSE(FCfg->Load());
  EXPECT_TRUE(FCfg->GetClass("TWatch")->enable());
  EXPECT_TRUE(TextsUpToMarker().empty());
}

TEST_F(LogConfigFile, AFileThatCannotBeReadFailsTheLoadAndASaveKeepsIt) {
  // Each runs in a child process whose log client is connected to the broker, as in the program; it takes the
  // condition away again before it saves.
  struct Case {
    const char* name;
    const char* condition;
    std::string outcome;
  };
  std::vector<Case> cases = {
      {"a file it may read", "readable", "Load=1 loaded=1 Save=1"},
      {"a file it may not read", "no-rights", "Load=0 loaded=0 Save=0"},
  };
  // The descriptor case runs only where the support code reports exact descriptor counts.
  if (testsupport::kExactDescriptorCounts)
    cases.push_back({"no descriptor free", "no-descriptor", "Load=0 loaded=0 Save=0"});
  const std::string user = R"({"profile":"mine","classes":[{"enable":false,"OwnerClass":"TMuted"}]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(user);
    FBroker->Clear();
    const std::string outcome =
        testsupport::RunUnderLimits({"config", FCfg->fn, Url(), c.condition}, [&](testsupport::TChildProcess& child) {
          WaitForText("connected");
          child.Write("go\n");
        });
    EXPECT_EQ(outcome, c.outcome);
    // After a failed load, the following save must leave the user's file untouched, byte for byte.
    // After a good load the save rewrites it, keeping the loaded profile.
    if (c.outcome == "Load=0 loaded=0 Save=0") {
      EXPECT_EQ(Content(), user) << "the user's file is kept byte for byte";
    } else {
      EXPECT_NE(Content().find(R"("profile":"mine")"), std::string::npos) << Content();
    }
  }
}

TEST_F(LogConfigFile, AFileThatASaveMadeAfterAFailedLoadIsReplacedByTheNextSave) {
  Put(R"({"profile":"broken")");
  // The failed load marks the file as one a save must keep. Removing it lifts that, so the first
  // save succeeds.
  EXPECT_FALSE(FCfg->Load());
  ASSERT_TRUE(fs::remove(FCfg->fn)) << "the user removes the file that could not be taken";
  FCfg->profile = "first";
  ASSERT_TRUE(FCfg->Save()) << "nothing is there to keep";
  EXPECT_NE(Content().find(R"("profile":"first")"), std::string::npos) << Content();
  FCfg->profile = "second";
  EXPECT_TRUE(FCfg->Save()) << "the file is this configuration's own now";
  EXPECT_NE(Content().find(R"("profile":"second")"), std::string::npos) << Content();

  // Writing a broken file again and failing to load it brings the keep rule back, even though this
  // configuration saved there before.
  Put(R"({"profile":"broken again")");
  EXPECT_FALSE(FCfg->Load());
  FCfg->profile = "third";
  EXPECT_FALSE(FCfg->Save()) << "a file that the last load could not take is still kept";
  EXPECT_EQ(Content(), R"({"profile":"broken again")");
}

// After a load of a broken file that the user then removed, a save whose folder cannot be flushed once its file is in
// place fails, but the file is this configuration's own: the next save replaces it instead of keeping it.
TEST_F(LogConfigFile, ASaveThatFailedOnlyToFlushItsFolderWroteTheFileAndTheNextSaveReplacesIt) {
  // The child loads, saves with a failing folder flush, then saves again. The flags show that the
  // failed save still wrote first and the next save replaced it with second.
  EXPECT_EQ(testsupport::RunUnderLimits({"unflushed", "config", FCfg->fn}), "Load=0 Save=0 first=1 Save=1 second=1");
}

namespace {
using LogConfigFileThreads = LogConfigFile;
}  // namespace

TEST_F(LogConfigFileThreads, LoadAndSaveOnTwoThreadsWhileOthersLogKeepEveryEntryALoggerIsBoundTo) {
  constexpr int kRounds = 60;
  constexpr int kLoggers = 4;
  auto muted = LoggerFor("TMuted");
  // Switching TMuted off in memory before the first save puts that state into the file that every
  // later load reads back.
  muted->MyCFG()->setenable(false);
  std::vector<std::unique_ptr<tLogTest>> loggers;
  for (int i = 0; i < kLoggers; ++i) loggers.push_back(LoggerFor("TBound" + std::to_string(i)));
  // Saving before the threads start gives the loader a valid file from its first round.
  ASSERT_TRUE(FCfg->Save());

  // Each paced step sends one text from a bound logger and one from the muted logger, so muted
  // messages are offered throughout the race.
  testsupport::TPacedLogging logging(kLoggers, "b", [&](int i, const std::string& text) {
    loggers[static_cast<std::size_t>(i)]->Send(rtl::Variant(text), xError);
    muted->Send(rtl::Variant("muted"), xError);
  });
  std::atomic<int> failedLoads{0};
  std::atomic<int> failedSaves{0};
  std::thread loader([&] {
    for (int round = 0; round < kRounds; ++round)
      if (!FCfg->Load()) failedLoads.fetch_add(1);
  });
  std::thread saver([&] {
    for (int round = 0; round < kRounds; ++round)
      if (!FCfg->Save()) failedSaves.fetch_add(1);
  });
  loader.join();
  saver.join();
  logging.Stop();
  EXPECT_EQ(failedLoads.load(), 0);
  EXPECT_EQ(failedSaves.load(), 0);

  // The loggers' entries are whole and switch as they did.
  EXPECT_FALSE(muted->Enabled());
  for (int i = 0; i < kLoggers; ++i) {
    // After sixty loads each logger still reports its own class and stays enabled, so the entries
    // the loggers hold kept their identity and values.
    EXPECT_TRUE(loggers[i]->Enabled()) << i;
    EXPECT_EQ(loggers[i]->MyCFG()->OwnerClass(), "TBound" + std::to_string(i));
  }
  const std::vector<std::string> texts = TextsUpToMarker();
  for (const std::string& text : texts) EXPECT_NE(text, "muted");
  // Every text a bound logger sent must have reached the broker, none lost while entries were
  // reloaded.
  for (int i = 0; i < kLoggers; ++i) EXPECT_EQ(logging.Arrived(texts, i), logging.Sent(i)) << "logger " << i;

  // The file still holds every entry.
  tLogCFG again;
  again.fn = FCfg->fn;
  ASSERT_TRUE(again.Load());
  EXPECT_FALSE(again.GetClass("TMuted")->enable());
  // Saved entries come back not AutoCreated, showing that every bound class was in the last file
  // written.
  for (int i = 0; i < kLoggers; ++i) EXPECT_FALSE(again.GetClass("TBound" + std::to_string(i))->AutoCreated()) << i;
}
