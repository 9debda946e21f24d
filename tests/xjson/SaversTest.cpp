/*
 * Tests of the xJson savers: tXJSaverVCL storing items as single JSON files or INI sections in a
 * folder, tXJItem's meta and laid-out JSON, and tXJOps round trips that register objects, save
 * them and load them back. The SaverTest fixture gives every test an empty folder of its own and
 * routes log lines to a broker, so that SaverLines can check the saver's messages after a call.
 * KilledSave runs the under-limits helper program as child processes per entry point, kills them
 * during a save and checks what is left in the folder. UnflushedFolder runs one helper case and
 * checks its printed outcome.
 */
#include "xJson/lib/Savers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "../logging/BrokerFixture.h"
#include "Fixtures.h"
#include "UnderLimits.h"
#include "logging/CloudLogging.h"
#include "rtl/os/Files.h"
#include "rtl/os/IniFiles.h"
#include "xJson/lib/XJson.h"

using namespace xjson;
using namespace xfixture;

namespace {

namespace fs = std::filesystem;

// A saver on a folder of its own, with its log lines reaching a real broker (at every level).
class SaverTest : public testsupport::TBrokerTest {
 protected:
  // The broker must be up before Connect uses its Url; the Info level lets lines below Warning
  // reach the broker, which the loading test checks.
  void SetUp() override {
    TBrokerTest::SetUp();
    logging::CloudLog::Connect(Url(), "svc");
    logging::CloudLog::SetLogLevel(logging::Info);
    // Process id plus test name keeps folders of parallel test processes and of different tests
    // apart; remove_all clears what an earlier run with the same id left behind.
    FDir = (fs::temp_directory_path() / ("vorn-savers-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(FDir);
    FSaver = rtl::New<tXJSaverVCL>();
    FSaver->SetFolder(FDir);
  }

  // Rights are given back before removal, so a folder whose rights a test changed can still be
  // emptied; the error_code forms keep teardown from throwing when the folder is already gone.
  void TearDown() override {
    logging::CloudLog::SetLogLevel(logging::Warning);
    TBrokerTest::TearDown();
    std::error_code ec;
    fs::permissions(FDir, fs::perms::owner_all, ec);
    fs::remove_all(FDir, ec);
  }

  // Builds the absolute path of a name in the test folder, the form the saver's paths are compared
  // against.
  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  // Reads the whole file as raw bytes; a file that does not exist gives an empty string, because
  // the failed stream yields an end iterator at once.
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream truncates, writes and closes within this statement, so the bytes are on
  // disk before the next line reads them.
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // Every file under the folder with its bytes.
  std::vector<std::pair<std::string, std::string>> Files() const {
    // Sorted so that comparisons do not depend on directory order: for example First.json,
    // Second.json, all.ini, because upper-case letters sort before lower-case ones.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(FDir))
      if (entry.is_regular_file()) files.emplace_back(entry.path().string(), Content(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }

  // The lines the saver's logger sent so far, in order.
  std::vector<std::string> SaverLines() {
    // The marker goes out at Error and is awaited, so every earlier saver line has reached the
    // broker before the list is read; the marker's own record has an empty class and is filtered
    // out below.
    logging::CloudLog::Send("marker", logging::Error, "", "", {});
    WaitForText("marker");
    std::vector<std::string> lines;
    for (const auto& received : FBroker->Received())
      if (received.Record.LogClass == "tXJSaverVCL") lines.push_back(received.Record.MessageText);
    return lines;
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Items live in FItems until the fixture ends, so the references returned and the pointers
  // handed to FSaver->items stay valid for the whole test.
  tXJItem& Item(const std::string& name, const std::string& json) {
    FItems.push_back(rtl::New<tXJItem>());
    FItems.back()->name = name;
    FItems.back()->json = json;
    return *FItems.back();
  }

  // Absolute path of this test's folder, also given to FSaver and to every tXJOps saver via
  // SetFolder.
  std::string FDir;
  std::unique_ptr<tXJSaverVCL> FSaver;
  std::vector<std::unique_ptr<tXJItem>> FItems;
};

// MetaJson holds the item's describing fields in a fixed key order but neither json nor ParseLog;
// SetMetaJson reads those fields back and leaves json untouched.
TEST_F(SaverTest, MetaJsonCarriesTheItemWithoutItsTextAndLog) {
  tXJItem& item = Item("Config", R"({"$type":"TFoo","A":"x","b":2})");
  item.classname = "TFoo";
  item.ownerName = "Form1";
  item.ParseLog = std::make_unique<rtl::TStringList>();
  item.ParseLog->Add("a log line");
  const std::string meta = item.MetaJson();
  EXPECT_EQ(meta, R"({"$type":"tXJItem","classname":"TFoo","IsComp":false,"name":"Config","ownerName":"Form1",)"
                  R"("ParentName":""})");

  tXJItem& copy = Item("", "kept");
  copy.SetMetaJson(meta);
  EXPECT_EQ(copy.name, "Config");
  EXPECT_EQ(copy.classname, "TFoo");
  EXPECT_EQ(copy.ownerName, "Form1");
  EXPECT_EQ(copy.json, "kept") << "meta JSON leaves the text alone";
  // An empty string is not a JSON object, so SetMetaJson throws rather than clearing the item.
  EXPECT_THROW(copy.SetMetaJson(""), std::exception) << "empty text is no object";
}

// niceJson indents by four spaces per level, writes empty objects and arrays as {} and [], and
// keeps each number's text: 18446744073709551615, 1.50 and 1E+5 come out unchanged.
TEST_F(SaverTest, NiceJsonLaysOneJsonObjectOutWithFourBlanksKeepingNumbersAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"$type":"TFoo","A":"a\u0022b\u00E9","n":[1,-2.5,true,null],"o":{},"e":[]})",
       "{\n"
       "    \"$type\": \"TFoo\",\n"
       "    \"A\": \"a\\\"b\\u00E9\",\n"
       "    \"n\": [\n"
       "        1,\n"
       "        -2.5,\n"
       "        true,\n"
       "        null\n"
       "    ],\n"
       "    \"o\": {},\n"
       "    \"e\": []\n"
       "}"},
      {R"({"a":1 })", "{\n    \"a\": 1\n}"},
      {R"({"big":18446744073709551615,"fraction":1.50,"exponent":1E+5,"small":-9223372036854775809})",
       "{\n    \"big\": 18446744073709551615,\n    \"fraction\": 1.50,\n    \"exponent\": 1E+5,\n"
       "    \"small\": -9223372036854775809\n}"},
      {"\r\n{\r\n  \"o\" : { \"x\" : [ ] } ,\r\n  \"o\" : \"again\"\r\n}\r\n",
       "{\n    \"o\": {\n        \"x\": []\n    },\n    \"o\": \"again\"\n}"},
  };
  for (const auto& [json, nice] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Item("n", json).niceJson(), nice);
  }
  // Each of these is refused: no text, an array or a string at the top, a cut-off object, two
  // objects, and a number with a leading zero.
  for (const char* bad : {"", "[1]", "\"text\"", "{\"a\":", "{} {}", "{\"a\":01}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Item("n", bad).niceJson(), rtl::EConvertError);
  }
}

// An empty saveTo stores the item as <name>.json; an .ini file stores it as a section named after
// the item with one json key holding the compact text and a trailing newline.
TEST_F(SaverTest, OneItemRoundTripsThroughAJsonFileAndAnIniSection) {
  struct TCase {
    const char* saveTo;  // "" for the item's own file in the folder
    const char* loadFrom;
    std::string stored;
    std::string bytes;
  };
  const std::string json = R"({"$type":"TFoo","A":"saved","b":7})";
  const std::vector<TCase> cases = {
      {"", "Config", "Config.json", json},
      {"store.ini", "store.ini", "store.ini", "[Config]\njson=" + json + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TFoo original;
    original.A = "saved";
    original.b = 7;
    tXJOps ops;
    // GetSaver gives the set's saver as its base type; the cast reaches SetFolder so the files
    // land in the test folder.
    static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
    EXPECT_EQ(ops.SaveObject(&original, c.saveTo, "Config"), json);
    EXPECT_EQ(Content(Path(c.stored)), c.bytes);

    TFoo copy;
    EXPECT_EQ(ops.LoadObject(&copy, c.loadFrom, "Config"), json);
    EXPECT_EQ(copy.A, "saved");
    EXPECT_EQ(copy.b, 7);
  }
}

// A name ending in .json in any letter case is used as the file name as it is; any other name gets
// .json appended, however many dots it has, so "a." becomes "a..json" and "..." becomes
// "....json".
TEST_F(SaverTest, AnItemSavedUnderANameIsLoadedByThatNameWithOrWithoutADot) {
  struct TCase {
    std::string name;
    std::string file;  // the item's own file
  };
  const std::vector<TCase> cases = {
      {"Config", "Config.json"},
      {"v1.2", "v1.2.json"},
      {"Plan v2.1", "Plan v2.1.json"},
      {"notes.v2", "notes.v2.json"},
      {"r\xC3\xA9sum\xC3\xA9.v2", "r\xC3\xA9sum\xC3\xA9.v2.json"},
      {"Dr. M\xC3\xBCller", "Dr. M\xC3\xBCller.json"},
      {".hidden", ".hidden.json"},
      {"a.", "a..json"},
      {"...", "....json"},
      {"x.ini.bak", "x.ini.bak.json"},
      {"CONFIG.JSON", "CONFIG.JSON"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving with no file or with the name as the file must both produce the same single file, and
    // a fresh tXJOps must load it by name alone.
    for (const bool ownFile : {true, false}) {
      SCOPED_TRACE(ownFile ? "stored in the item's own file" : "stored with the name as the file name");
      fs::remove_all(FDir);
      fs::create_directories(FDir);
      TFoo original;
      original.A = "saved as " + c.name;
      tXJOps ops;
      static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
      const std::string json = ops.SaveObject(&original, ownFile ? "" : c.name, c.name);
      EXPECT_TRUE(json.starts_with(R"({"$type":"TFoo","A":"saved as )")) << json;
      EXPECT_EQ(Files(), (std::vector<std::pair<std::string, std::string>>{{Path(c.file), json}}));

      tXJOps other;
      static_cast<tXJSaverVCL&>(other.GetSaver()).SetFolder(FDir);
      TFoo copy;
      EXPECT_EQ(other.LoadObject(&copy, c.name, c.name), json);
      EXPECT_EQ(copy.A, original.A);
    }
  }
}

// Names that cannot become an item file of their own are refused with an empty result: the dot
// folders, names ending in .ini in any case whether or not such a file exists, and other endings
// after a .json part.
TEST_F(SaverTest, AnItemNameThatNamesNoFileOfItsOwnIsRefusedAtTheSave) {
  Put(Path("x.ini"), "[Other]\njson={}\n");
  const auto before = Files();
  for (const char* name : {".", "..", "x.ini", "X.INI", "y.ini", "a.jsonb", "x.json.bak"}) {
    SCOPED_TRACE(name);
    TFoo original;
    tXJOps ops;
    static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
    EXPECT_EQ(ops.SaveObject(&original, "", name), "");
    // The folder is compared byte for byte with its state before, so even a partial or temporary
    // file would fail this check.
    EXPECT_EQ(Files(), before) << "nothing is written";
  }
}

// A member whose stored value cannot go into its property makes LoadObject return "", while every
// member that fits is still loaded.
TEST_F(SaverTest, LoadingAnItemThatDoesNotFitItsObjectGivesNoTextButLoadsTheRest) {
  struct TCase {
    const char* name;
    std::string json;  // written by another program
    bool whole;
  };
  const std::vector<TCase> cases = {
      {"every member fits", R"({"$type":"TFoo","A":"kept","b":9})", true},
      {"b beyond an Integer", R"({"$type":"TFoo","A":"kept","b":3000000000})", false},
      {"b a text that is no number", R"({"$type":"TFoo","A":"kept","b":"nine"})", false},
      {"b an object", R"({"$type":"TFoo","A":"kept","b":{"x":1}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"other.json", "other.ini"}) {
      SCOPED_TRACE(file);
      // The same JSON is written bare for a .json file and wrapped in a [Config] section for an
      // .ini file.
      const bool ini = std::string(file).ends_with(".ini");
      {
        std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
        out << (ini ? "[Config]\njson=" + c.json + "\n" : c.json);
      }
      tXJOps ops;
      static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
      TFoo copy;
      // b starts at 5 so that a rejected value can be told apart from the default 2 seen
      // elsewhere.
      copy.b = 5;
      EXPECT_EQ(ops.LoadObject(&copy, file, "Config"), c.whole ? c.json : "")
          << "the text only when the object took all of it";
      EXPECT_EQ(copy.A, "kept") << "the members that fit are loaded all the same";
      if (!c.whole) {
        EXPECT_EQ(copy.b, 5) << "the member that does not fit leaves its property as it was";
      }
    }
  }
}

// In both layouts the reader stops after Child: Child.A is loaded, Count keeps 0, and the returned
// text is empty because the object did not take the whole file.
TEST_F(SaverTest, AnItemFileTheReaderStopsInPartWayGivesNoTextAndKeepsWhatWasRead) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"indented by two",
       "{\n  \"$type\": \"TAllKinds\",\n  \"Child\": {\n    \"$type\": \"TFoo\",\n    \"A\": \"kept\"\n  },\n"
       "  \"Count\": 3\n}"},
      {"text after the object", R"({"$type":"TAllKinds","Child":{"$type":"TFoo","A":"kept"}} {"Count":3})"},
  };
  for (const auto& [layout, json] : cases) {
    SCOPED_TRACE(layout);
    Put(Path("other.json"), json);
    tXJOps ops;
    static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
    TAllKinds copy;
    EXPECT_EQ(ops.LoadObject(&copy, "other.json", "Config"), "");
    EXPECT_EQ(copy.Child.A, "kept");
    EXPECT_EQ(copy.Count, 0);
  }
}

// json() registers each object under a name; SaveAll serialises the objects as they are at save
// time, which the change below shows.
TEST_F(SaverTest, SeveralItemsRoundTripThroughTheirOwnFilesAndOneIniFile) {
  TFoo first, second;
  first.A = "one";
  second.A = "two";
  second.b = 3;
  tXJOps ops;
  static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
  ops.json(&first, "First");
  ops.json(&second, "Second");
  first.A = "one, changed";  // SaveAll writes every object anew

  const std::string firstJson = R"({"$type":"TFoo","A":"one, changed","b":2})";
  const std::string secondJson = R"({"$type":"TFoo","A":"two","b":3})";
  // SaveAll("") writes one file per item, SaveAll("all.ini") one INI file with a section per item,
  // the sections divided by a blank line; 0 means every item was stored.
  EXPECT_EQ(ops.SaveAll(""), 0);
  EXPECT_EQ(ops.SaveAll("all.ini"), 0);
  EXPECT_EQ(Files(), (std::vector<std::pair<std::string, std::string>>{
                         {Path("First.json"), firstJson},
                         {Path("Second.json"), secondJson},
                         {Path("all.ini"), "[First]\njson=" + firstJson + "\n\n[Second]\njson=" + secondJson + "\n"},
                     }));

  // Loading by file name works for both the item's own file and a section of the shared INI file.
  for (const char* file : {"First.json", "all.ini"}) {
    SCOPED_TRACE(file);
    TFoo copy;
    EXPECT_EQ(ops.LoadObject(&copy, file, "First"), firstJson);
    EXPECT_EQ(copy.A, "one, changed");
  }
  TFoo copy;
  ops.LoadObject(&copy, "all.ini", "Second");
  EXPECT_EQ(copy.A, "two");
  EXPECT_EQ(copy.b, 3);
}

// When a registered object is destroyed its item loses the object but keeps the text taken at
// registration, and SaveAll still stores that text.
TEST_F(SaverTest, AnItemWhoseObjectIsGoneKeepsItsTextAndIsStoredAsItWas) {
  tXJOps ops;
  static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
  {
    TFoo gone;
    gone.A = "last words";
    ops.json(&gone, "Gone");
  }
  ASSERT_EQ(ops.Items.Count(), 1);
  EXPECT_EQ(ops.Items[0]->aObject, nullptr);
  EXPECT_EQ(ops.SaveAll(""), 0);
  EXPECT_EQ(Content(Path("Gone.json")), R"({"$type":"TFoo","A":"last words","b":2})");

  // A new object is matched by registration rather than by address, so it gets a new item even if
  // it sits where the old one was.
  TFoo next;  // may well take the address of the one that went
  ops.json(&next, "Next");
  ASSERT_EQ(ops.Items.Count(), 2) << "a new object gets an item of its own";
  EXPECT_EQ(ops.Items[0]->name, "Gone");
  EXPECT_EQ(ops.Items[1]->aObject, &next);
}

// FreeNotificationCount shows whether the object still holds a notification to an item; SetObject
// moves it from the old object to the new one, and SetObject(nullptr) or destroying the item
// removes it.
TEST(XJItem, AnItemAndItsObjectGoInEitherOrderAndOnlyTheCurrentObjectTellsTheItem) {
  // The object outlives the item: the item takes its notification with it.
  TFoo kept;
  {
    auto item = rtl::New<tXJItem>();
    item->SetObject(&kept);
    EXPECT_EQ(kept.FreeNotificationCount(), 1u);
  }
  EXPECT_EQ(kept.FreeNotificationCount(), 0u);

  // The item outlives the object.
  auto item = rtl::New<tXJItem>();
  {
    TFoo gone;
    item->SetObject(&gone);
  }
  // The destroyed object cleared the item's pointer through its notification, so the item holds no
  // dangling address.
  EXPECT_EQ(item->aObject, nullptr);

  // Another object takes the place of the first, which no longer tells the item anything.
  auto first = rtl::New<TFoo>();
  item->SetObject(first.get());
  item->SetObject(&kept);
  EXPECT_EQ(first->FreeNotificationCount(), 0u);
  first.reset();
  EXPECT_EQ(item->aObject, &kept);
  item->SetObject(nullptr);
  EXPECT_EQ(kept.FreeNotificationCount(), 0u);
  item->SetObject(&kept);
  item.reset();
  EXPECT_EQ(kept.FreeNotificationCount(), 0u);
}

// A .json file holds one item only: with two items nothing is written and -1 is returned, so the
// file that was there stays as it was.
TEST_F(SaverTest, OneJsonFileTakesOneItemAndSeveralAreRefused) {
  Put(Path("all.json"), "what was there");
  FSaver->items->Add(&Item("a", R"({"a":1})"));
  FSaver->items->Add(&Item("b", R"({"b":2})"));
  EXPECT_EQ(FSaver->SaveAllToSingleFile("all.json"), -1);
  EXPECT_EQ(Content(Path("all.json")), "what was there") << "nothing is written, so nothing is lost";
  EXPECT_TRUE(Has(SaverLines(),
                  "tXJSaverVCL.SaveAllToSingleFile = A \".json\" file holds one item: 2 items were not "
                  "saved to all.json (use an \".ini\" file or one file per item)"));

  // With one item left the same call writes that item's text as the whole file and returns 0.
  FSaver->items->Delete(1);
  EXPECT_EQ(FSaver->SaveAllToSingleFile("all.json"), 0);
  EXPECT_EQ(Content(Path("all.json")), R"({"a":1})");
}

// Section names compare ASCII letters without case, so a second name differing only in case is
// refused rather than overwriting the stored item; non-ASCII letters are compared exactly.
TEST_F(SaverTest, AnIniItemWhoseNameDiffersFromAStoredOneInLetterCaseOnlyIsRefusedAndTheStoredOneStays) {
  struct TCase {
    const char* stored;
    const char* second;
    bool refused;
  };
  const std::vector<TCase> cases = {
      {"Notes", "notes", true},           // section names fold ASCII letters
      {"Notes", "NOTES", true},           // however many differ
      {"a", "A", true},                   // also in a name of one letter
      {"Notes", "Notes", false},          // the same item again replaces its section
      {"\u00DCber", "\u00FCber", false},  // only ASCII letters fold: two sections
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " then " + c.second);
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    TFoo first, second;
    first.A = "first";
    second.A = "second";
    tXJOps ops;
    static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
    const std::string firstJson = ops.SaveObject(&first, "store.ini", c.stored);
    ASSERT_FALSE(firstJson.empty());
    const std::string stored = Content(Path("store.ini"));

    const std::string secondJson = ops.SaveObject(&second, "store.ini", c.second);
    TFoo copy;
    if (c.refused) {
      EXPECT_EQ(secondJson, "");
      EXPECT_EQ(Content(Path("store.ini")), stored) << "the stored item stays whole";
      // SaveAll still holds the refused item and fails again on it, returning -1.
      EXPECT_EQ(ops.SaveAll("store.ini"), -1) << "SaveAll reports the item it did not store";
      EXPECT_EQ(ops.LoadObject(&copy, "store.ini", c.stored), firstJson);
      EXPECT_TRUE(Has(SaverLines(), "INI = The item \"" + std::string(c.second) +
                                        "\" is not stored: the INI file holds the item \"" + c.stored +
                                        "\", and section names ignore letter case"));
    } else {
      EXPECT_FALSE(secondJson.empty());
      EXPECT_EQ(ops.LoadObject(&copy, "store.ini", c.second), secondJson);
    }
  }
}

// 100 * 1024 = 102400 letters plus "end" make one INI value longer than 100 KiB; the load must
// give back every byte, end included.
TEST_F(SaverTest, AHundredKilobyteValueSurvivesAnIniSection) {
  TFoo big;
  big.A = std::string(100 * 1024, 'x') + "end";
  tXJOps ops;
  static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
  const std::string json = ops.SaveObject(&big, "big.ini", "Big");
  ASSERT_GT(json.size(), 100u * 1024u);
  TFoo copy;
  EXPECT_EQ(ops.LoadObject(&copy, "big.ini", "Big"), json);
  EXPECT_EQ(copy.A, big.A);
}

// Each name would leave the folder or break the INI layout: a path separator, a "]" that ends a
// section header, a line break, an embedded NUL, or nothing at all.
TEST_F(SaverTest, NamesThatWouldLeaveTheFolderOrTheSectionAreRefused) {
  const std::string outside = fs::path(FDir).parent_path().string();
  const std::vector<std::string> names = {
      "../escape", "a/b", "a\\b", "/tmp/absolute", "x]y", "line\nbreak", "carriage\rreturn", std::string("nul\0x", 5),
      "",
  };
  Put(Path("store.ini"), "[kept]\njson={}\n");
  const auto before = Files();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    tXJItem& item = Item(name, R"({"a":1})");
    // SaveItemToFile refuses with -1, while INIWriteItem reports failure as 0.
    EXPECT_EQ(FSaver->SaveItemToFile(&item, "", name), -1);
    EXPECT_EQ(FSaver->SaveItemToFile(&item, "store.ini", name), -1);
    EXPECT_EQ(FSaver->INIWriteItem(Path("store.ini"), &item), 0);
  }
  EXPECT_EQ(Files(), before);
  // outside is the folder above the test folder, where "../escape" would have landed.
  EXPECT_FALSE(fs::exists(outside + "/escape.json"));
  EXPECT_FALSE(fs::exists("/tmp/absolute.json"));
}

// A null item fails every entry point without touching files; SaveItemToFile logs with its class
// prefix, INIWriteItem with the "INI = " prefix.
TEST_F(SaverTest, NoItemGivesTheFailureCodeAndWritesNothing) {
  struct TCase {
    const char* call;
    std::function<int()> run;
    int failure;
    std::string logged;
  };
  const std::vector<TCase> cases = {
      {"SaveItemToFile to the item's own file", [&] { return FSaver->SaveItemToFile(nullptr, "", ""); }, -1,
       "tXJSaverVCL.SaveItemToFile = No item to save"},
      {"SaveItemToFile to a .json file", [&] { return FSaver->SaveItemToFile(nullptr, "Config.json", "Config"); }, -1,
       "tXJSaverVCL.SaveItemToFile = No item to save"},
      {"SaveItemToFile to an .ini file", [&] { return FSaver->SaveItemToFile(nullptr, "store.ini", "kept"); }, -1,
       "tXJSaverVCL.SaveItemToFile = No item to save"},
      {"INIWriteItem", [&] { return FSaver->INIWriteItem(Path("store.ini"), nullptr); }, 0, "INI = No item to save"},
  };
  Put(Path("Config.json"), R"({"$type":"TFoo","A":"old"})");
  Put(Path("store.ini"), "[kept]\njson={}\n");
  const auto before = Files();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), c.failure);
    EXPECT_EQ(Files(), before);
  }
  const std::vector<std::string> lines = SaverLines();
  for (const TCase& c : cases) EXPECT_TRUE(Has(lines, c.logged)) << c.call;
}

// While TRefusedWrites is active every save fails with -1 and no file changes; the logged reason
// may begin either "Cannot write file" or "Cannot create file".
TEST_F(SaverTest, AFolderThatRefusesWritesGivesTheFailureCodeAndLosesNothing) {
  Put(Path("Config.json"), R"({"$type":"TFoo","A":"old"})");
  Put(Path("store.ini"), "[Config]\njson={\"A\":\"old\"}\n\n[Other]\njson={}\n");
  FSaver->items->Add(&Item("Config", R"({"$type":"TFoo","A":"new"})"));
  FSaver->items->Add(&Item("Fresh", R"({"$type":"TFoo","A":"fresh"})"));
  const auto before = Files();
  {
    testsupport::TRefusedWrites refused(FDir);
    EXPECT_EQ(FSaver->SaveItemToFile(FSaver->items->Items(0), "", "Config"), -1);
    EXPECT_EQ(FSaver->SaveItemToFile(FSaver->items->Items(0), "store.ini", "Config"), -1);
    EXPECT_EQ(FSaver->SaveAllToFiles(), -1);
    EXPECT_EQ(FSaver->SaveAllToSingleFile("store.ini"), -1);
  }
  EXPECT_EQ(Files(), before);
  const std::vector<std::string> lines = SaverLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("tXJSaverVCL.SaveItemToFile = Cannot write file", 0) == 0 ||
           l.rfind("tXJSaverVCL.SaveItemToFile = Cannot create file", 0) == 0;
  }));

  // A folder path beneath a regular file cannot be made, so SaveAllToFiles fails and the file in
  // its way keeps its bytes.
  Put(Path("plain"), "a file, not a folder");
  FSaver->SetFolder(Path("plain/items"));
  EXPECT_EQ(FSaver->SaveAllToFiles(), -1);
  EXPECT_EQ(Content(Path("plain")), "a file, not a folder");
}

// The helper runs the save with no descriptor free and prints the result code; the check is
// skipped where descriptor counts cannot be controlled exactly.
TEST_F(SaverTest, ASaveWithNoFileDescriptorFreeGivesTheFailureCodeWithoutThrowing) {
  if (!testsupport::kExactDescriptorCounts) GTEST_SKIP() << testsupport::kNoExactDescriptorCounts;
  // In a child process that has made no log client yet: the failure is logged, and that log call must not throw for
  // want of a descriptor either.
  EXPECT_EQ(testsupport::RunUnderLimits({"saver", FDir}), "-1");
  EXPECT_TRUE(Files().empty()) << "nothing is left in the folder";
}

// Read-only files under TWithoutFileRights make both the own-file save and the INI save fail, each
// logging the path and the system's reason.
TEST_F(SaverTest, AFileTheUserMayNotWriteGivesTheFailureCodeAndALinkIsSavedThrough) {
  fs::permissions(FDir, fs::perms::all);
  Put(Path("Config.json"), R"({"$type":"TFoo","A":"old"})");
  Put(Path("store.ini"), "[Config]\njson={\"A\":\"old\"}\n");
  for (const char* name : {"Config.json", "store.ini"})
    fs::permissions(Path(name), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  FSaver->items->Add(&Item("Config", R"({"$type":"TFoo","A":"new"})"));
  const auto before = Files();
  {
    testsupport::TWithoutFileRights user;
    EXPECT_EQ(FSaver->SaveItemToFile(FSaver->items->Items(0), "", "Config"), -1);
    EXPECT_EQ(FSaver->SaveItemToFile(FSaver->items->Items(0), "store.ini", "Config"), -1);
  }
  EXPECT_EQ(Files(), before);
  const std::vector<std::string> lines = SaverLines();
  EXPECT_TRUE(
      Has(lines, "tXJSaverVCL.SaveItemToFile = Cannot create file \"" + Path("Config.json") + "\". Permission denied"));
  EXPECT_TRUE(Has(lines, "INI = Cannot create file \"" + Path("store.ini") + "\". Permission denied"));

  // The link target is relative, so it resolves beside the link; the save writes through it into
  // the target and leaves the link a link.
  fs::create_directories(Path("shared"));
  Put(Path("shared/Linked.json"), "old");
  fs::create_symlink("shared/Linked.json", Path("Linked.json"));
  tXJItem& linked = Item("Linked", R"({"$type":"TFoo","A":"through"})");
  EXPECT_EQ(FSaver->SaveItemToFile(&linked, "", "Linked"), 0);
  EXPECT_TRUE(fs::is_symlink(Path("Linked.json")));
  EXPECT_EQ(Content(Path("shared/Linked.json")), linked.json);
}

TEST_F(SaverTest, AnItemReplacesItsJsonFileWhenTheFileNameHasTheLongestLegalLength) {
  // 125 two-byte characters and ".json": 255 bytes, the most a file name may have.
  std::string name;
  for (int i = 0; i < 125; ++i) name += "\xC3\xBC";
  const std::string file = name + ".json";
  ASSERT_EQ(file.size(), 255u);
  Put(Path(file), R"({"$type":"TFoo","A":"old"})");
  tXJItem& item = Item(name, R"({"$type":"TFoo","A":"new"})");
  EXPECT_EQ(FSaver->SaveItemToFile(&item, "", name), 0);
  EXPECT_EQ(Files(), (std::vector<std::pair<std::string, std::string>>{{Path(file), item.json}}))
      << "the file has the new text and no temporary file is left";
  const std::vector<std::string> lines = SaverLines();
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("tXJSaverVCL.SaveItemToFile");
  })) << "no failure is logged";
}

// CheckPath appends the default extension unless the file name ends in .ini in any case or holds
// .json, and places relative names in the saver's folder.
TEST_F(SaverTest, FileNamesTakeJsonUnlessTheyEndInIniOrHoldJsonAndOtherExtensionsStoreNothing) {
  EXPECT_EQ(FSaver->CheckPath("cfg", ""), Path("cfg.json"));
  EXPECT_EQ(FSaver->CheckPath("a.txt", ".json"), Path("a.txt.json"));
  EXPECT_EQ(FSaver->CheckPath("store.ini", ""), Path("store.ini"));
  EXPECT_EQ(FSaver->CheckPath("STORE.INI", ""), Path("STORE.INI"));
  EXPECT_EQ(FSaver->CheckPath("x.json.bak", ""), Path("x.json.bak"));
  EXPECT_EQ(FSaver->GetFN("Config", ".json", ""), Path("Config.json"));
  // A third argument to GetFN names another folder, which replaces the saver's own folder in the
  // result.
  EXPECT_EQ(FSaver->GetFN("CONFIG.JSON", ".json", "/elsewhere"), "/elsewhere/CONFIG.JSON");
  EXPECT_EQ(FSaver->CheckPath(Path("deep/er/x.ini"), ""), Path("deep/er/x.ini"));
  EXPECT_TRUE(fs::is_directory(Path("deep/er"))) << "an absolute name gets its folder";
  // Only the last path part is examined, so a .json in a folder name does not count as the file's
  // extension.
  EXPECT_EQ(FSaver->CheckPath(Path("v1.json.d/cfg"), ""), Path("v1.json.d/cfg.json")) << "only the file's name counts";

  Put(Path("a.txt"), "text");
  tXJItem& item = Item("x.json.bak", R"({"a":1})");
  // A name that holds .json but does not end in it is refused both as the file and as the item
  // name.
  EXPECT_EQ(FSaver->SaveItemToFile(&item, "x.json.bak", "x"), -1);
  EXPECT_EQ(FSaver->SaveItemToFile(&item, "", "x.json.bak"), -1);
  // a.txt is not a name to store in, so the item goes to a.txt.json, and loading "a.txt" reads
  // from there while a.txt keeps "text".
  EXPECT_EQ(FSaver->SaveItemToFile(&item, "a.txt", "x"), 0);
  EXPECT_EQ(FSaver->LoadItemFromFile("a.txt", ""), item.json);
  EXPECT_EQ(Content(Path("a.txt")), "text");
  EXPECT_EQ(Content(Path("a.txt.json")), item.json);
  EXPECT_FALSE(fs::exists(Path("x.json.bak")));
  EXPECT_EQ(FSaver->SaveItemToFile(&Item("empty", ""), "", "empty"), -1) << "an item without text stores nothing";
  EXPECT_FALSE(fs::exists(Path("empty.json")));
}

// An INI file needs an item name, a missing file gives "", and LoadMeta of a missing file gives
// -1; an INI file without meta keys adds no items but logs each section it visits once.
TEST_F(SaverTest, LoadingReportsWhatItReadAndWhatWasMissing) {
  EXPECT_EQ(FSaver->LoadItemFromFile("store.ini", ""), "");
  EXPECT_EQ(FSaver->LoadItemFromFile("missing", "m"), "");
  EXPECT_EQ(FSaver->LoadMeta(Path("missing.ini")), -1);
  Put(Path("nometa.ini"), "[one]\njson={}\n\n[two]\njson={}\n");
  EXPECT_EQ(FSaver->LoadMeta(Path("nometa.ini")), 0);
  EXPECT_EQ(FSaver->items->Count(), 0);

  const std::vector<std::string> lines = SaverLines();
  EXPECT_TRUE(Has(lines, "Cannot load from an INI file without specified name for object"));
  EXPECT_TRUE(Has(lines, "Loading from = " + Path("missing.json")));
  EXPECT_TRUE(Has(lines, "Loaded Item " + Path("missing.json") + "(m) = "));
  for (const char* section : {"LoadItems one = ", "LoadItems two = "})
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(section, 0) == 0; }),
              1)
        << section;
}

// LoadMeta adds one item per section whose meta is valid JSON, skips Broken, returns 2, and
// appends after the item the set already had.
TEST_F(SaverTest, LoadMetaAddsAnItemPerSectionToTheSetsItems) {
  tXJItem& config = Item("Config", "");
  config.classname = "TFoo";
  tXJItem& other = Item("Other", "");
  other.classname = "TRich";
  {
    rtl::TIniFile ini(Path("meta.ini"));
    ini.WriteString("Config", "meta", config.MetaJson());
    ini.WriteString("Broken", "meta", "{not json");
    ini.WriteString("Other", "meta", other.MetaJson());
  }
  tXJOps ops;
  TFoo owned;
  ops.json(&owned, "Owned");
  EXPECT_EQ(ops.LoadMeta(Path("meta.ini")), 2);
  ASSERT_EQ(ops.Items.Count(), 3);
  EXPECT_EQ(ops.Items[1]->name, "Config");
  EXPECT_EQ(ops.Items[1]->classname, "TFoo");
  EXPECT_EQ(ops.Items[2]->name, "Other");
  EXPECT_EQ(ops.Items[2]->aObject, nullptr);

  // Items read from meta have no object: SaveAll keeps them as they are and does not touch the set's other items.
  static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
  owned.A = "rewritten";
  // The meta items have no object and no text, so SaveAll reports -1, yet it still rewrites the
  // registered object's file.
  EXPECT_EQ(ops.SaveAll(""), -1) << "the meta items have no text to store";
  EXPECT_EQ(ops.Items[0]->name, "Owned");
  EXPECT_EQ(Content(Path("Owned.json")), R"({"$type":"TFoo","A":"rewritten","b":2})");
  EXPECT_FALSE(fs::exists(Path("Config.json")));
}

}  // namespace

// ---- saves killed part-way ------------------------------------------------------------------------------------------

namespace {

// An entry point that replaces a file, as the under-limits program names it, and the file it saves to.
struct TReplacing {
  // The helper's name for the entry point that replaces a file, and the file name it saves to
  // inside the test folder.
  const char* entry;
  const char* file;
};

// Lets gtest print a parameter as "entry to file" in failure messages.
void PrintTo(const TReplacing& replacing, std::ostream* out) {
  *out << replacing.entry << " to " << replacing.file;
}

// Child processes save through an entry point and are killed while they do.
class KilledSave : public testsupport::TTempFolderTest, public testing::WithParamInterface<TReplacing> {
 protected:
  // Big enough that a save takes a while, so that most kills land in one.
  static constexpr std::size_t kBytes = std::size_t{4} << 20;
  // kBytes is 4 << 20 = 4194304 bytes; kBound caps every wait on a child so a hung child cannot
  // hold the run.
  static constexpr std::chrono::minutes kBound{2};

  // The helper arguments for one replace: entry point, target path, size and mode ("a", "b" or
  // "loop").
  std::vector<std::string> Args(const std::string& how) const {
    return {"replace", GetParam().entry, Path(GetParam().file), std::to_string(kBytes), how};
  }
  // Command adds the helper program at the front for TChildProcess, which starts a command
  // directly, while SaveOnce passes the bare Args to RunUnderLimits.
  std::vector<std::string> Command(const std::string& how) const {
    std::vector<std::string> command = Args(how);
    command.insert(command.begin(), UNDER_LIMITS);
    return command;
  }
  std::string SaveOnce(const char* letter) const { return testsupport::RunUnderLimits(Args(letter)); }
  // The writers' temporary files beside the file: every other name in the folder.
  int Temporaries() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(FDir)) count += entry.path().filename() != GetParam().file;
    return count;
  }
  // What the child printed until every process that holds its output has ended: then none of them saves any more.
  static std::string Rest(testsupport::TChildProcess& child) {
    std::string lines;
    while (const std::optional<std::string> line = child.ReadLine(kBound, [] {})) lines += *line + "; ";
    return lines;
  }
};

}  // namespace

// Two plain saves give the contents b and a, which must differ so a finished save can be told from
// an old or torn file.
TEST_P(KilledSave, AProcessKilledWhileItSavesLeavesTheOldOrTheNewFileAndFewTemporariesAndLaterSavesWork) {
  ASSERT_EQ(SaveOnce("b"), "saved");
  const std::string b = Content(Path(GetParam().file));
  ASSERT_EQ(SaveOnce("a"), "saved");
  const std::string a = Content(Path(GetParam().file));
  ASSERT_NE(a, b);
  constexpr int kKills = 40;
  std::mt19937 random(std::random_device{}());
  // A save of 4 MB takes some tens of milliseconds: the kills fall anywhere in the first few.
  std::uniform_int_distribution<int> moment(0, 100);
  int old = 0;
  int made = 0;
  int broken = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::string before = Content(Path(GetParam().file));
    testsupport::TChildProcess child(Command("loop"), true);
    ASSERT_EQ(child.ReadLine(kBound, [] {}), "saving");
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(child.Pid(), SIGKILL);
    const std::optional<int> status = child.WaitForExit(kBound);
    // A signal status shows the loop was still running; a normal exit would mean a save stopped
    // early, and its output is shown.
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << "every save before the kill succeeded: " << Rest(child);
    const std::string after = Content(Path(GetParam().file));
    // The file either still holds what it held before the kill, holds one whole new text, or
    // counts as broken.
    if (after == before)
      ++old;
    else if (after == a || after == b)
      ++made;
    else
      ++broken;
  }
  const int left = Temporaries();
  std::cout << GetParam().entry << " to " << GetParam().file << ": " << kKills << " kills, " << old << " old, " << made
            << " new, " << broken << " broken, " << left << " temporaries left" << std::endl;
  EXPECT_EQ(broken, 0) << "a killed save leaves the old file or the new one whole";
  EXPECT_LE(left, 2) << "temporary files of killed saves do not pile up";
  // A later save after all the kills must succeed and give the file the b text.
  ASSERT_EQ(SaveOnce("b"), "saved");
  EXPECT_EQ(Content(Path(GetParam().file)), b);
  EXPECT_LE(Temporaries(), 2);
}

// Inside a new process namespace the helper is process 1 on every run, so the killed save and the
// next save have the same process id.
TEST_P(KilledSave, ASaveKilledAsProcessOneLeavesNothingThatFailsTheNextSaveAsProcessOne) {
  // A program that runs as process 1 (in a container) has the same process id each time it runs.
  const std::vector<std::string> asProcessOne = {"unshare", "--pid", "--fork", "--kill-child"};
  std::vector<std::string> probe = asProcessOne;
  probe.push_back("true");
  // Machines that cannot make a process namespace skip this test.
  if (!testsupport::RunChild(probe).ExitedWith(0)) GTEST_SKIP() << "this machine makes no process namespace";
  const auto inNamespace = [&](const std::string& how) {
    std::vector<std::string> command = asProcessOne;
    for (const std::string& arg : Command(how)) command.push_back(arg);
    return command;
  };
  ASSERT_EQ(SaveOnce("b"), "saved");
  const std::string b = Content(Path(GetParam().file));
  ASSERT_EQ(SaveOnce("a"), "saved");
  {
    testsupport::TChildProcess child(inNamespace("loop"), true);
    ASSERT_EQ(child.ReadLine(kBound, [] {}), "saving");
    // Killed while one of its temporary files has a name in the folder, if that is seen within three saves.
    for (int saves = 0; saves < 3 && Temporaries() == 0;) {
      ASSERT_FALSE(child.WaitForExit(std::chrono::milliseconds(0))) << Rest(child);
      if (const std::optional<std::string> line = child.ReadLine(std::chrono::milliseconds(1), [] {})) {
        ASSERT_EQ(*line, "saved");
        ++saves;
      }
    }
    ::kill(child.Pid(), SIGKILL);
    // Drains the output so the namespace's processes have ended before the next run.
    Rest(child);
  }
  // The next run in a fresh namespace must print only "saved" and leave the b text in the file.
  const testsupport::TChildRun next = testsupport::RunChild(inNamespace("b"));
  EXPECT_TRUE(next.ExitedWith(0) && next.Lines == std::vector<std::string>{"saved"}) << next.Describe();
  EXPECT_EQ(Content(Path(GetParam().file)), b);
}

// Two saves at once leave a killed one's slot above a free one: the leftover in slot 1 or 4 goes as one in slot 0 does.
// What lies under a slot's name but is no writer's file stays; a folder that cannot be listed is searched from slot 0.
TEST_P(KilledSave, ALeftoverOfASaveKilledBeforeItsRenameMakesNoSaveFailOnADiskItFills) {
  // The child mounts a file system of 1 MiB in a mount namespace of its own: as root, or as a user who is root there.
  std::vector<std::string> unshare = {"unshare", "--mount"};
  // Without root, --map-root-user makes the user root inside the namespace so the helper can mount
  // there.
  if (::geteuid() != 0) unshare.insert(unshare.begin() + 1, "--map-root-user");
  std::vector<std::string> probe = unshare;
  probe.push_back("true");
  if (!testsupport::RunChild(probe).ExitedWith(0)) GTEST_SKIP() << "this machine makes no mount namespace";
  const std::string file = GetParam().file;
  struct TCase {
    std::string slot;                     // of the leftover
    std::vector<std::string> conditions;  // of the second save
    std::string kept;                     // what stays beside the file
  };
  // Slot is where the helper leaves a killed save's leftover; fifo=N keeps something other than a
  // writer's file at slot N, which must survive, so ".t.json.tmp5 " for t.json is expected in the
  // listing.
  const std::vector<TCase> cases = {
      {"0", {}, ""},
      {"1", {}, ""},
      {"4", {}, ""},
      {"1", {"fifo=0"}, "." + file + ".tmp0 "},
      {"1", {"fifo=5"}, "." + file + ".tmp5 "},
      {"0", {"unlisted"}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    std::string what = "slot " + c.slot;
    for (const std::string& condition : c.conditions) what += " " + condition;
    SCOPED_TRACE(what);
    // Each case gets its own disk folder, so no case's mount or leftovers reach another.
    const std::string disk = Path("disk" + std::to_string(i));
    fs::create_directory(disk);
    std::vector<std::string> command = unshare;
    for (const std::string& arg : {std::string(UNDER_LIMITS), std::string("full-disk"), std::string(GetParam().entry),
                                   disk, file, c.slot})
      command.push_back(arg);
    command.insert(command.end(), c.conditions.begin(), c.conditions.end());
    const testsupport::TChildRun run = testsupport::RunChild(command);
    // Exit code 4 from the helper means no file system could be mounted, which skips rather than
    // fails.
    if (run.ExitedWith(4)) GTEST_SKIP() << "no file system can be mounted here: " << run.Describe();
    ASSERT_TRUE(run.ExitedWith(0)) << run.Describe();
    // Both saves succeed, the second one's text is in the file, and the folder holds only the file and what is kept.
    EXPECT_EQ(run.Lines, std::vector<std::string>{"saved saved new " + c.kept + file});
  }
}

// Eight parameters; the name generator joins the entry point and the text after the file's last
// dot, so "vorn.json" gives "config_json" and the two item entries stay distinct as "item_json"
// and "item_ini".
INSTANTIATE_TEST_SUITE_P(EntryPoints, KilledSave,
                         testing::Values(TReplacing{"atomic", "t.json"}, TReplacing{"engine", "t.json"},
                                         TReplacing{"tao", "t.json"}, TReplacing{"gsz", "t.json"},
                                         TReplacing{"config", "vorn.json"}, TReplacing{"ini", "t.ini"},
                                         TReplacing{"item", "t.json"}, TReplacing{"item", "t.ini"}),
                         [](const testing::TestParamInfo<TReplacing>& info) {
                           return std::string(info.param.entry) + "_" +
                                  std::string(info.param.file).substr(std::string(info.param.file).rfind('.') + 1);
                         });

// ---- a folder that cannot be flushed --------------------------------------------------------------------------------

namespace {
using UnflushedFolder = testsupport::TTempFolderTest;
}  // namespace

// The change is in the file once the rename is done; a folder that cannot be flushed after it still fails the write,
// but the object holds what the file holds, so a later write of another key does not put the old value back.
TEST_F(UnflushedFolder, AnIniWriteWhoseFolderCannotBeFlushedRaisesAndTheObjectFollowsTheFile) {
  // The helper prints the exception class raised by the INI write, then what the object reads and
  // what the file holds for the key, both expected to be the new value.
  EXPECT_EQ(testsupport::RunUnderLimits({"unflushed", "ini", Path("t.ini")}), "EFolderFlushError read=new file=new");
}
