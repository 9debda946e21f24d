/*
 * Tests the JSON facade: round trips in the three modes, the per-object registry of operation
 * sets, items stored in files, the layouts the reader accepts and how it reports failure, the path
 * lists the writer builds, and what the JSON classes log. xj writes an object to text and
 * xjtoObject reads text into one. xJson().GetOps hands out the tXJOps set tied to an object, a
 * class or a single use, and each write keeps an item with its own copy of the path list.
 * PropertyTexts turns an object into comparable text, so round trips are checked property by
 * property. The log tests switch the JSON loggers on and read what a real broker received.
 */
#include "xJson/lib/XJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <functional>
#include <random>

#include "../common/TestSupport.h"
#include "../logging/BrokerFixture.h"
#include "Fixtures.h"
#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/TextUtils.h"

using namespace xjson;
using namespace xfixture;
using namespace rtl;

namespace {

// Each published property as "name=text": values by their text, objects by their persisted JSON, events by the
// name of the method they are bound to.
std::vector<std::string> PropertyTexts(TObject* obj) {
  std::vector<std::string> texts;
  // Sorted order lets two objects of one class yield lists that compare position by position.
  for (PPropInfo prop : obj->ClassType()->SortedPublishedProperties()) {
    std::string text;
    // The dynamic_cast receives null for properties that are not classes, so only class properties
    // holding a TPicture take this branch. A picture without a graphic gives empty hex text.
    if (auto* picture = dynamic_cast<TPicture*>(prop->Kind() == tkClass ? prop->GetObj(obj) : nullptr)) {
      const TBytes& data = picture->Graphic() ? picture->Graphic()->Data() : TBytes();
      text = BytesToHex(data.data(), data.size());
    } else if (prop->Kind() == tkClass) {
      TObject* value = prop->GetObj(obj);
      // A fresh set in xjDef mode, so a nested object's text does not depend on the mode under
      // test.
      tXJOps ops(value);
      ops.mode = xjDef;
      // A null object property gives "nil".
      tXJItem* item = value ? ops.json(value, "") : nullptr;
      text = item ? item->json : "nil";
    } else if (prop->Kind() == tkMethod) {
      // An unbound event gives an empty name; the round trip expects exactly that for OnChange in
      // modes 1 and 2.
      text = obj->ClassType()->MethodName(prop->GetMethod(obj).Code);
    } else {
      text = prop->GetValue(obj).ToString();
    }
    texts.push_back(prop->Name + "=" + text);
  }
  return texts;
}

// The paths that include every property of TAllKinds in mode 2, nested objects and list items included.
void IncludeEverything(tXJOps& ops) {
  // apd adds the object's direct properties, and apo adds each named nested object or list
  // together with everything under it. ap adds the single path Stars.
  ops.apd();
  for (const char* name : {"Child", "Font", "Files", "Named", "Notes", "k"}) ops.apo(name);
  ops.ap("Stars");
}

}  // namespace

TEST(XJson, EveryModeRoundTripsEveryProperty) {
  // In xjInc only the listed paths are written, so both the writing and the reading set get the
  // same list.
  for (tXJMode mode : {xjDef, xjEx, xjInc}) {
    SCOPED_TRACE(logging::tLogTest::Enum(mode));
    TAllKinds original;
    original.Fill();
    tXJOps writing(&original);
    writing.mode = mode;
    if (mode == xjInc) IncludeEverything(writing);
    XPersistence::SetRootObject(&original);
    const std::string text = writing.json(nullptr, "")->json;

    TAllKinds copy;
    tXJOps reading(&copy);
    reading.mode = mode;
    if (mode == xjInc) IncludeEverything(reading);
    // LoadFromJson returns the text it loaded on success, so comparing it with the written text
    // checks the load.
    ASSERT_EQ(reading.LoadFromJson(&copy, text), text);

    std::vector<std::string> expected = PropertyTexts(&original);
    if (mode != xjDef) {
      // Modes 1 and 2 leave events out.
      std::replace(expected.begin(), expected.end(), std::string("OnChange=Changed"), std::string("OnChange="));
    }
    EXPECT_EQ(PropertyTexts(&copy), expected) << text;
  }
}

TEST(XJson, OneSetAndOneItemPerObject) {
  TFoo foo;
  EXPECT_EQ(xj(&foo), R"({"$type":"TFoo","A":"x","b":2})");
  tXJOps& ops = xJson().GetOps(&foo);
  ASSERT_EQ(ops.Items.Count(), 1);
  // A second write replaces the one item instead of adding another, and the name moves from "0" to
  // "1".
  EXPECT_EQ(ops.Items[0]->name, "0");
  xj(&foo);
  EXPECT_EQ(&xJson().GetOps(&foo), &ops);
  ASSERT_EQ(ops.Items.Count(), 1);
  EXPECT_EQ(ops.Items[0]->name, "1") << "the count is taken while the set already holds the item";
  EXPECT_EQ(ops.Items[0]->classname, "TFoo");
  TFoo other;
  EXPECT_NE(&xJson().GetOps(&other), &ops);
  // GetOps with no argument makes a new one-use set on every call, while a class argument gives
  // one shared set per class.
  EXPECT_NE(xJson().GetOps().get(), xJson().GetOps().get());
  EXPECT_EQ(&xJson().GetOps(TFoo::StaticClass()), &xJson().GetOps(TFoo::StaticClass()));
  // A null object writes empty text.
  EXPECT_EQ(xj(nullptr), "");
}

TEST(XJson, ShortLivedObjectsLeaveNoSetsBehind) {
  // Freeing an object drops the set that xj made for it, so a thousand freed messages leave the
  // count where it began.
  const std::size_t before = xJson().ObjectSetCount();
  for (int i = 0; i < 1000; ++i) {
    auto message = New<TMessage>();
    message->DataString = "message " + std::to_string(i);
    xj(message.get());
  }
  EXPECT_EQ(xJson().ObjectSetCount(), before);
}

// Each use makes a set for one use, whose item follows the object while the set lives.
class XJsonOneUseSets : public testsupport::TTempFolderTest {};

TEST_F(XJsonOneUseSets, AnObjectLoadedOrWrittenAgainAndAgainCarriesNoMoreNotificationsThanAfterTheFirstTime) {
  const std::string file = Path("foo.json");
  Put(file, R"({"$type":"TFoo","A":"from the file","b":5})");
  struct Case {
    const char* name;
    std::function<bool(TFoo&)> use;
  };
  const Case cases[] = {
      {"xjtoObject", [](TFoo& foo) { return xjtoObject(R"({"$type":"TFoo","A":"y","b":3})", &foo); }},
      {"a one-use set's json", [](TFoo& foo) { return xJson().GetOps()->json(&foo, "foo") != nullptr; }},
      {"a one-use set's LoadObject", [&](TFoo& foo) { return !xJson().GetOps()->LoadObject(&foo, file, "").empty(); }},
  };
  for (const Case& c : cases) {
    TFoo foo;
    ASSERT_TRUE(c.use(foo)) << c.name;
    // Measured after the first use, which may add notifications. The thousand uses that follow
    // must add none.
    const std::size_t carried = foo.FreeNotificationCount();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.use(foo)) << c.name;
    EXPECT_EQ(foo.FreeNotificationCount(), carried) << c.name;
  }
}

// A set's items stored in files of a folder of their own.
class XJsonStoredItems : public testsupport::TTempFolderTest {};

TEST_F(XJsonStoredItems, AnEmptyItemNameIsRefusedWhereTheNameNamesTheStoreAndTakenWhereItDoesNot) {
  struct TCase {
    const char* afn;
    const char* loadFrom;
    bool stored;
  };
  // afn is the saver's store name and loadFrom the name used to load it back. stored says whether
  // the empty item name is accepted.
  const TCase cases[] = {
      {"", "", false},                    // the item's own file is named by the item
      {"store.ini", "store.ini", false},  // a section too
      {"STORE.INI", "STORE.INI", false},
      {"cfg.json", "cfg.json", true},  // a ".json" file holds one item whatever its name
      {"cfg", "cfg", true},
  };
  // Both .ini stores exist beforehand, so a refusal must leave them exactly as they were, which
  // the folder snapshot checks.
  Put(Path("store.ini"), "[kept]\njson={}\n");
  Put(Path("STORE.INI"), "[kept]\njson={}\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("afn \"") + c.afn + "\"");
    // Removed on each pass, so a stored case never finds a cfg.json left by an earlier case.
    std::filesystem::remove(Path("cfg.json"));
    const auto files = [&] {
      std::vector<std::pair<std::string, std::string>> all;
      for (const auto& entry : std::filesystem::directory_iterator(FDir))
        all.emplace_back(entry.path().filename().string(), Content(entry.path().string()));
      std::sort(all.begin(), all.end());
      return all;
    };
    const auto before = files();
    TFoo original;
    original.A = "stored";
    tXJOps ops;
    // Points the saver at the test's own folder, so files() sees everything it writes.
    static_cast<tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir);
    const std::string json = ops.SaveObject(&original, c.afn, "");
    if (c.stored) {
      EXPECT_EQ(json, R"({"$type":"TFoo","A":"stored","b":2})");
      TFoo copy;
      EXPECT_EQ(ops.LoadObject(&copy, c.loadFrom, ""), json) << "found again under the empty name";
      EXPECT_EQ(copy.A, "stored");
    } else {
      EXPECT_EQ(json, "");
      EXPECT_EQ(files(), before) << "nothing is written";
      EXPECT_EQ(ops.Items.Count(), 0) << "no item is made";
    }
  }
}

TEST(XJson, ARegistryLetsGoOfItsSetsAndObjectsThatOutliveItFreeQuietly) {
  auto kept = New<TFoo>();
  auto dropped = New<TFoo>();
  {
    // A local registry, separate from xJson(), whose life ends at the closing brace.
    TXjSON registry;
    registry.GetOps(kept.get());
    registry.GetOps(dropped.get());
    EXPECT_EQ(registry.ObjectSetCount(), 2u);
    // Freeing an object tells the registry, which drops that object's set.
    dropped.reset();
    EXPECT_EQ(registry.ObjectSetCount(), 1u) << "a set goes with its object";
  }
  kept.reset();  // its free notification finds no registry to tell
}

TEST(XJson, LoadingAcceptsTextWithOrWithoutTheTypeMemberAndRestoresTheKey) {
  TFoo foo;
  EXPECT_TRUE(xjtoObject(R"({"$type":"TFoo","A":"with"})", &foo));
  EXPECT_EQ(foo.A, "with");
  EXPECT_TRUE(xjtoObject(R"({"A":"without"})", &foo));
  EXPECT_EQ(foo.A, "without");
  // Empty text, cut-off text and an array all fail, and each leaves A as it was.
  EXPECT_FALSE(xjtoObject("", &foo));
  EXPECT_FALSE(xjtoObject(R"({"A":)", &foo));
  EXPECT_FALSE(xjtoObject("[]", &foo)) << "an array cannot fill an object";
  EXPECT_EQ(foo.A, "without");
  EXPECT_EQ(XPersistence::ClassTypeVariable(), "$type") << "the key is back after a failed load";
  EXPECT_EQ(xj(&foo), R"({"$type":"TFoo","A":"without","b":2})");
}

TEST(XJson, AChatMessageMakesTheRoundTrip) {
  TMessage sent;
  sent.DataString = "  hello, \"world\" \xC3\xA9";
  TMessage received;
  // guid is cleared first, so its "g1" must come from the text.
  received.DataString.clear();
  received.guid.clear();
  ASSERT_TRUE(xjtoObject(xj(&sent), &received));
  EXPECT_EQ(received.DataString, sent.DataString);
  EXPECT_EQ(received.guid, "g1");
  EXPECT_EQ(received.MsgGuid, "45000.5");
}

TEST(XJson, PathListsOfTheModes) {
  // checkProp adds "root." unless the path already starts with it in any letter case. "root" alone
  // has no dot after it, so it gets the prefix too.
  EXPECT_EQ(tXJOps::checkProp("Font"), "root.Font");
  EXPECT_EQ(tXJOps::checkProp("ROOT.Font"), "ROOT.Font");
  EXPECT_EQ(tXJOps::checkProp("root"), "root.root");
  tXJOps ops;
  ops.ap("Font.Size");
  ops.mode = xjInc;
  // In xjInc an included path brings its parent paths, so Font.Size also gives root.Font. xjEx
  // lists only the path itself.
  ops.MakeArray();
  EXPECT_EQ(ops.props, (XExcludePropertyListArray{"root.Font", "root.Font.Size"}));
  ops.mode = xjEx;
  ops.MakeArray();
  EXPECT_EQ(ops.props, (XExcludePropertyListArray{"root.Font.Size"}));
  // apo adds a wildcard covering the object and everything below it.
  ops.apo("Font");
  ops.MakeArray();
  EXPECT_EQ(ops.props, (XExcludePropertyListArray{"root.Font*", "root.Font.Size"}));
  TFoo foo;
  tXJOps withObject(&foo);
  // apd adds TFoo's two properties and returns how many it added.
  EXPECT_EQ(withObject.apd(), 2);
  std::unique_ptr<TStringList> from = withObject.ApFrom("Child", &foo);
  // ApFrom adds Child's properties and returns them without the root prefix. MakeArray then lists
  // every path with the prefix.
  EXPECT_EQ(from->ToStringArray(), (std::vector<std::string>{"Child.b", "Child.A"}));
  withObject.MakeArray();
  EXPECT_EQ(withObject.props, (XExcludePropertyListArray{"root.A", "root.b", "root.Child.A", "root.Child.b"}));
  // reset empties the path list.
  withObject.reset();
  EXPECT_TRUE(withObject.props.empty());
}

TEST(XJson, DelimitedPathStrings) {
  // chop drops one segment: -1 drops the last, 0 the first. An index past the segments throws
  // EListError.
  EXPECT_EQ(txStr::chop("a.b.c", '.', -1), "a.b");
  EXPECT_EQ(txStr::chop("a.b.c", '.', 0), "b.c");
  EXPECT_THROW(txStr::chop("a.b", '.', 5), EListError);
  TStringList paths;
  paths.SetDelimiter('.');
  paths.Add("a.b.c");
  // Spider gives each shorter parent of the path, longest first.
  EXPECT_EQ(txStr::Spider(paths)->ToStringArray(), (std::vector<std::string>{"a.b", "a"}));
}

TEST(XJson, TheLogSwitchTurnsTheJsonLoggersOnAndOff) {
  // setlog switches all six named loggers and the xJsonLog flag together.
  xjGlobals().setlog(true);
  for (const char* name : {"XPersistence", "XJSONWriter", "XWriter", "XReader", "XJSONReader", "tXJOps"})
    EXPECT_TRUE(logging::vornCFG(name).Enabled()) << name;
  EXPECT_TRUE(xJsonLog.load());
  xjGlobals().setlog(false);
  for (const char* name : {"XPersistence", "XJSONWriter", "XWriter", "XReader", "XJSONReader", "tXJOps"})
    EXPECT_FALSE(logging::vornCFG(name).Enabled()) << name;
  EXPECT_FALSE(xJsonLog.load());
}

TEST(XJson, AFailedPropertyIsReadPastButTheLoadReportsIt) {
  TAllKinds obj;
  // A value that cannot be converted fails the load, yet the members after it are still read.
  EXPECT_FALSE(xjtoObject(R"({"Count":"abc","Text":"kept","Real":1.5})", &obj));
  EXPECT_EQ(obj.Text, "kept") << "the rest of the object is still read";
  EXPECT_DOUBLE_EQ(obj.Real, 1.5);
  EXPECT_FALSE(xjtoObject(R"({"Numbers":[1,"two"],"Text":"again"})", &obj));
  EXPECT_EQ(obj.Text, "again");
  // A member with no matching property is skipped, and the load still succeeds.
  EXPECT_TRUE(xjtoObject(R"({"Count":3,"Unknown":[1,"two"]})", &obj)) << "a member without a property is no failure";
  EXPECT_EQ(obj.Count, 3);
}

TEST(XJson, TheSameObjectAsOtherWritersPrintItLoadsWholeOrReportsFailure) {
  // {"Count":5,"Child":{"A":"inner","b":7},"Text":"a \"b\"","Numbers":[1,2],"Flag":true} in several layouts.
  const std::string compact =
      R"({"Count":5,"Child":{"A":"inner","b":7},"Text":"a \u0022b\u0022","Numbers":[1,2],"Flag":true})";
  // Builds the same object with step as each level of indent and eol as the line end.
  const auto indented = [](const std::string& step, const std::string& eol) {
    const std::string in1 = step, in2 = step + step;
    return "{" + eol + in1 + R"("Count": 5,)" + eol + in1 + R"("Child": {)" + eol + in2 + R"("A": "inner",)" + eol +
           in2 + R"("b": 7)" + eol + in1 + "}," + eol + in1 + R"("Text": "a \u0022b\u0022",)" + eol + in1 +
           R"("Numbers": [)" + eol + in2 + "1," + eol + in2 + "2" + eol + in1 + "]," + eol + in1 + R"("Flag": true)" +
           eol + "}";
  };
  struct TCase {
    const char* layout;
    std::string text;
    bool whole;
  };
  // whole says whether the reader accepts the layout. Of these, it takes only compact text, a
  // blank after each ':' and ',', and white space after the root; it refuses a \" escape and
  // anything after the root.
  const std::vector<TCase> cases = {
      {"compact, as the writer writes it", compact, true},
      {"white space after the root", compact + " \r\n\t", true},
      {"a blank after every ':' and ','",
       R"({"Count": 5, "Child": {"A": "inner", "b": 7}, "Text": "a \u0022b\u0022", "Numbers": [1, 2], "Flag": true})",
       true},
      {"indented by two", indented("  ", "\n"), false},
      {"indented by four", indented("    ", "\n"), false},
      {"indented, CRLF line ends", indented("  ", "\r\n"), false},
      {"blanks around ':' and ','",
       R"({"Count" : 5 , "Child" : {"A" : "inner" , "b" : 7} , "Text" : "a \u0022b\u0022" , "Numbers" : [1 , 2] , )"
       R"("Flag" : true})",
       false},
      {"a \\\" inside a string",
       R"({"Count":5,"Child":{"A":"inner","b":7},"Text":"a \"b\"","Numbers":[1,2],"Flag":true})", false},
      {"text after the root", compact + "x", false},
      {"a second root", compact + "{}", false},
  };
  // Flattens every member the text sets, so a successful load is checked against all values at
  // once.
  const auto members = [](const TAllKinds& o) {
    std::vector<std::string> texts = {std::to_string(o.Count), o.Child.A, std::to_string(o.Child.b), o.Text,
                                      o.Flag ? "true" : "false"};
    for (int n : o.Numbers) texts.push_back(std::to_string(n));
    return texts;
  };
  const std::vector<std::string> all = {"5", "inner", "7", "a \"b\"", "true", "1", "2"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.layout);
    TAllKinds obj;
    const bool loaded = xjtoObject(c.text, &obj);
    EXPECT_EQ(loaded, c.whole) << c.text;
    if (loaded) {
      EXPECT_EQ(members(obj), all) << "success means every member was loaded";
    }
  }

  // Indented text fails, but the members read before the stop stay set.
  TAllKinds obj;
  ASSERT_FALSE(xjtoObject(indented("  ", "\n"), &obj));
  EXPECT_EQ(obj.Count, 5) << "the members read before the read stopped are kept";
  EXPECT_EQ(obj.Child.A, "inner");
  EXPECT_EQ(obj.Child.b, 7);
  EXPECT_EQ(obj.Text, "") << "the members after it were not read";
}

TEST(XJson, EveryDoubleMakesTheRoundTrip) {
  // A fixed seed gives the same values on every run.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> price(0, 100000);
  for (int graph = 0; graph < 50; ++graph) {
    TRich sent;
    sent.Ratio = price(random) / 7;
    sent.When = 45000 + price(random) / 86400;
    for (int i = 0; i < 20; ++i) sent.Ratios.Add(price(random) / 3);
    // Extremes sit beside the random values: the largest doubles, the smallest normal double, a
    // sum with no short decimal form, and a subnormal.
    sent.Ratios.Add(DBL_MAX);
    sent.Ratios.Add(-DBL_MAX);
    sent.Ratios.Add(DBL_MIN);
    sent.Ratios.Add(0.1 + 0.2);
    sent.Ratios.Add(1e-320);
    TRich received;
    ASSERT_TRUE(xjtoObject(xj(&sent), &received)) << xj(&sent);
    // Exact equality: each double must read back to the same value, not a near one.
    EXPECT_EQ(received.Ratio, sent.Ratio);
    EXPECT_EQ(received.When, sent.When);
    EXPECT_EQ(received.Ratios.ToArray(), sent.Ratios.ToArray()) << "no element is changed or cut off";
  }
}

TEST(XJson, AnUntypedListMakesTheRoundTrip) {
  TLinkedThings sent;
  TLinks received;
  // Only the list is written, then read into a fresh TLinks. The item classes come from the text,
  // so the second item is rebuilt as a TFooChild.
  ASSERT_TRUE(xjtoObject(xj(&sent.Links), &received));
  ASSERT_EQ(received.Things.Count(), 2);
  EXPECT_EQ(static_cast<TFoo*>(received.Things.Items(0))->A, "one");
  ASSERT_EQ(received.Things.Items(1)->ClassType(), TFooChild::StaticClass());
  EXPECT_EQ(static_cast<TFooChild*>(received.Things.Items(1))->C, "c");
}

TEST(XJson, ThePathListOfTheLastWriteIsPublished) {
  TFoo foo;
  tXJOps& ops = xJson().GetOps(&foo);
  xj(&foo);
  // PropList can be reached as a published property, and that property returns the set's own
  // member.
  PPropInfo prop = tXJOps::StaticClass()->FindPublishedProperty("PropList");
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->GetObj(&ops), &ops.PropList);
  EXPECT_EQ(ops.PropList.ToStringArray(), (std::vector<std::string>{"root.A", "root.b"}));
  EXPECT_EQ(ops.Items[0]->proplist->ToStringArray(), ops.PropList.ToStringArray()) << "the item keeps its own copy";
  // Each path carries the object it belongs to.
  EXPECT_EQ(ops.PropList.Objects(0), &foo);
}

namespace {

// A nested object between plain properties, and a list of objects, whose items get paths of their own.
class TShelf : public TPersistent {
  RTL_CLASS(TShelf, TPersistent, "x.Fixture")

 public:
  std::string Name = "top";
  TFile Box;
  TObjectList<TFile> Files;
  // Box is held by value; this getter lets it be published as an object property.
  TFile* GetBox() const { return const_cast<TFile*>(&Box); }
  TObjectList<TFile>* GetFiles() const { return const_cast<TObjectList<TFile>*>(&Files); }
  static void Describe(TClassBuilder<TShelf>& b) {
    b.published("Name", &TShelf::Name).published("Box", &TShelf::GetBox).published("Files", &TShelf::GetFiles);
  }
};

std::vector<std::pair<std::string, TObject*>> PathsAndObjects(const TStrings& list) {
  std::vector<std::pair<std::string, TObject*>> entries;
  for (int i = 0; i < list.Count(); ++i) entries.emplace_back(list.Strings(i), list.Objects(i));
  return entries;
}

}  // namespace

TEST(XJson, ThePathListNamesEachPropertyWrittenWithItsObjectInWritingOrder) {
  TShelf shelf;
  // Two files give list items named Item0 and Item1 in the paths.
  for (int i = 0; i < 2; ++i) shelf.Files.Add(New<TFile>());
  TFile* file0 = shelf.Files[0];
  TFile* file1 = shelf.Files[1];
  // A list item's paths carry the item, while an object property's own path carries the object
  // that holds it.
  const std::vector<std::pair<std::string, TObject*>> expected = {
      {"root.Box", &shelf},
      {"root.Box.Name", &shelf.Box},
      {"root.Box.Size", &shelf.Box},
      {"root.Files", &shelf},
      {"root.Files.Item0.Name", file0},
      {"root.Files.Item0.Size", file0},
      {"root.Files.Item1.Name", file1},
      {"root.Files.Item1.Size", file1},
      {"root.Name", &shelf},
  };
  tXJOps& ops = xJson().GetOps(&shelf);
  xj(&shelf);
  // A list taken from this write, before anything reads its paths, keeps them through later writes of this object
  // and of others.
  TStringList kept;
  kept.Assign(&ops.PropList);
  EXPECT_EQ(PathsAndObjects(ops.PropList), expected);
  EXPECT_EQ(PathsAndObjects(*ops.Items[0]->proplist), expected);
  // The next write of shelf then has one item fewer, 7 paths instead of 9.
  shelf.Files.Delete(1);
  for (int i = 0; i < 10; ++i) {
    TFoo other;
    xj(&other);
  }
  xj(&shelf);
  EXPECT_EQ(PathsAndObjects(kept), expected);
  EXPECT_EQ(ops.PropList.Count(), 7) << "the last write lists what it wrote";
  EXPECT_EQ(PathsAndObjects(*ops.Items[0]->proplist), PathsAndObjects(ops.PropList));
}

namespace {

// The JSON classes' loggers switched on and sending to a real broker.
class XJsonLogTest : public testsupport::TBrokerTest {
 protected:
  // The broker is cleared after connecting and switching the loggers on, so only messages from the
  // test remain.
  void SetUp() override {
    TBrokerTest::SetUp();
    logging::CloudLog::Connect(Url(), "xjson");
    WaitForText("connected");
    logging::CloudLog::SetLogLevel(logging::Info);
    xjGlobals().setlog(true);
    FBroker->Clear();
  }
  void TearDown() override {
    // The loggers are switched off before the broker is torn down.
    xjGlobals().setlog(false);
    TBrokerTest::TearDown();
  }

  // Keeps, in order, the texts that begin with prefix.
  static std::vector<std::string> Starting(const std::vector<std::string>& texts, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& text : texts)
      if (text.rfind(prefix, 0) == 0) found.push_back(text);
    return found;
  }
};

}  // namespace

TEST_F(XJsonLogTest, OperationsLogTheirStartModePathsOperationLogAndEnd) {
  TFoo foo;
  tXJOps ops(&foo);
  ops.mode = xjInc;
  ops.ap("A");
  const std::string text = ops.json(nullptr, "")->json;
  TFoo copy;
  ASSERT_EQ(ops.LoadFromJson(&copy, text), text);
  const std::vector<std::string> texts = TextsUpToMarker();
  std::vector<std::string> operations;
  // Keeps operation start and end lines, mode and Props lines, and the writer and reader log
  // lines. The load's mode and Props lines are operations 6 and 7.
  for (const std::string& t : texts)
    if (t.find("OPERATION") != std::string::npos || t.rfind("mode", 0) == 0 || t.rfind("Props", 0) == 0 ||
        t.find("log (") != std::string::npos)
      operations.push_back(t);
  ASSERT_EQ(operations.size(), 10u) << testing::PrintToString(texts);
  EXPECT_EQ(operations[0], "START OPERATION json");
  EXPECT_EQ(operations[1].rfind("mode", 0), 0u);
  EXPECT_NE(operations[1].find("xjInc"), std::string::npos) << operations[1];
  EXPECT_EQ(operations[2].rfind("Props", 0), 0u);
  EXPECT_NE(operations[2].find("root.A"), std::string::npos) << operations[2];
  EXPECT_EQ(operations[3].rfind("XJWRITERlog (", 0), 0u) << operations[3];
  EXPECT_EQ(operations[4], "END OPERATION json");
  EXPECT_EQ(operations[5], "START OPERATION LoadFromJson");
  EXPECT_EQ(operations[8].rfind("xjREADERlog (", 0), 0u) << operations[8];
  EXPECT_EQ(operations[9], "END OPERATION LoadFromJson");
  const auto all = FBroker->Received();
  const auto writerLog = std::find_if(all.begin(), all.end(), [](const peers::TReceived& r) {
    return r.Record.MessageText.rfind("XJWRITERlog", 0) == 0;
  });
  ASSERT_NE(writerLog, all.end());
  // The writer's log record carries the whole operation log in its data, mode line included.
  EXPECT_NE(writerLog->Record.Data.find("MODE 2 (ZK Inc Mode)"), std::string::npos) << "the operation log is its data";
}

TEST_F(XJsonLogTest, TheWriterLogsTheWildcardsTriedOnMonitoredPaths) {
  TMonitored monitored;
  TStringStream stream("");
  XPersistence engine;
  // Of the object's properties only xmonitorLevel matches an entry, so it is the only member
  // written besides $type.
  engine.ZKSaveSettingsToStream(&monitored, xjInc, {"root.Y*", "root.X*"}, false, false, false, false, stream);
  EXPECT_EQ(stream.DataString(), R"({"$type":"TMonitored","xmonitorLevel":1})");
  const std::vector<std::string> wild = Starting(TextsUpToMarker(), "WILD:");
  ASSERT_EQ(wild.size(), 1u) << "the entries are tried in sorted order; the first one matches";
  EXPECT_NE(wild[0].find("root.xmonitorLevel"), std::string::npos) << wild[0];
  EXPECT_NE(wild[0].find("root.x"), std::string::npos) << "the entry, lower-cased: " << wild[0];
}

TEST_F(XJsonLogTest, AGenericListWhoseItemClassIsNotRegisteredIsReadAsItsOwnItemClass) {
  TRich rich;
  // The reader cannot find TFile by name, so it logs one "Cannot find class" line and creates the
  // list's C++ item class.
  ASSERT_TRUE(xjtoObject(R"({"Files":[{"Name":"a","Size":1}]})", &rich));
  ASSERT_EQ(rich.Files.Count(), 1);
  EXPECT_EQ(rich.Files[0]->Name, "a") << "the C++ item class stands in";
  const std::vector<std::string> missing = Starting(TextsUpToMarker(), "Cannot find class");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("TFile"), std::string::npos) << missing[0];
}
