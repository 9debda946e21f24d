/*
 * Checks what the persistence engine's writer produces from fixture objects: member order, the
 * class-type member, colours, pictures, events, references, and the include and exclude path
 * modes. Most tests save through the static XPersistence::SaveSettingsToStream via Save. SaveIn
 * drives an engine instance through ZKSaveSettingsToStream, so the operation log and the list of
 * written paths can be read back. Several tests change process-wide engine settings (class-type
 * member name, root object, IO reference, exclusion list, write hook, format settings), so the
 * order of steps inside a test matters. The plain TEST cases call the engine's static helpers for
 * class lookup, type tests and path matching directly.
 */
#include "xJson/lib/PersistenceWriter.h"

#include <gtest/gtest.h>

#include <thread>

#include "../common/TestSupport.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "rtl/core/FormatSettings.h"
#include "xJson/lib/Persistence.h"

using namespace xjson;
using namespace xfixture;
using namespace rtl;

namespace {

// Each helper returns the stream's whole text, so tests can compare complete JSON strings or
// search them for one member.
class PersistenceWriterTest : public TEngineTest {
 protected:
  // This goes through the static entry point, so every process-wide setting in force at the time
  // shapes the output: the class-type member, root object, IO reference, exclusions and hooks.
  static std::string Save(TObject* obj) {
    TStringStream stream("");
    XPersistence::SaveSettingsToStream(obj, stream);
    return stream.DataString();
  }

  // A save in a mode; the operation log and the paths written come back through the arguments.
  static std::string SaveIn(TObject* obj, int mode, XExcludePropertyListArray paths, std::vector<std::string>* log,
                            std::vector<std::string>* written = nullptr, bool withLog = true) {
    TStringStream stream("");
    // An engine object is needed because ZKSaveSettingsToStream and proplist() are called on an
    // instance.
    XPersistence engine;
    // The fourth argument turns the log on or off, and the seventh excludes components, as
    // ComponentsAreWrittenByNameWhileExcluded shows. The test passes false for the two arguments
    // between them.
    std::unique_ptr<TStringList> lines =
        engine.ZKSaveSettingsToStream(obj, mode, paths, withLog, false, false, false, stream);
    // The list is used without a null check, so this relies on a list always coming back, even
    // with the log off.
    if (log) *log = lines->ToStringArray();
    if (written) *written = engine.proplist().ToStringArray();
    return stream.DataString();
  }
};

}  // namespace

// Properties come out after the type member in name order. An empty class-type name drops the type
// member altogether, and any other name, here "@c", takes its place with the class name as its
// value. The last setting is still in force when the test ends.
TEST_F(PersistenceWriterTest, TheTypeMemberComesFirstAndPropertiesFollowInNameOrder) {
  TFoo foo;
  EXPECT_EQ(Save(&foo), R"({"$type":"TFoo","A":"x","b":2})");
  XPersistence::SetClassTypeVariable("");
  EXPECT_EQ(Save(&foo), R"({"A":"x","b":2})");
  XPersistence::SetClassTypeVariable("@c");
  EXPECT_EQ(Save(&foo), R"({"@c":"TFoo","A":"x","b":2})");
}

// The member order shows names compared without letter case: data, DataString, fn, guid, Kind,
// MsgGuid, ReplyGuid. Plain ASCII order would put the capitalised names first. The class is
// written under the name twsMessage.
TEST_F(PersistenceWriterTest, AChatMessageAsTheWireCarriesIt) {
  TMessage message;
  EXPECT_EQ(Save(&message),
            R"({"$type":"twsMessage","data":"","DataString":"hi","fn":"","guid":"g1","Kind":"mktext",)"
            R"("MsgGuid":"45000.5","ReplyGuid":""})");
  EXPECT_EQ(Save(nullptr), "null") << "a nil object at the top is null";
}

TEST_F(PersistenceWriterTest, EveryKindOfPropertyInOneObject) {
  TRich rich;
  rich.Files.Add(New<TFile>());
  rich.Files[0]->Name = "a.txt";
  rich.Files[0]->Size = 3;
  rich.Numbers.Add(1);
  rich.Numbers.Add(-2);
  rich.Words.Add("a");
  rich.Ratios.Add(1.5);
  rich.Lines.Add("l1");
  rich.Named.Add("k", new TFoo());
  EXPECT_EQ(
      Save(&rich),
      R"({"$type":"TRich","DataString":"d","Files":[{"$type":"TFile","Name":"a.txt","Size":3}],"Flag":true,)"
      R"("Font":{"$type":"TFont","Charset":1,"Color":"#000000","Height":-13,"Name":"Tahoma","Orientation":0,)"
      R"("Pitch":0,"Quality":0,"Size":10,"IsFMX":false,"Style":0},"FontColor":"#FF0000","Letter":"\u00E9",)"
      R"("Lines":["l1"],"Name":"x","Named":[{"k":{"$type":"TFoo","A":"x","b":2}}],"Nothing":"","Numbers":[1,-2],)"
      R"("OnClick":null,"Picture":"","Ratio":0.5,"Ratios":[1.5],"When":45000.25,"Words":["a"]})");
}

TEST_F(PersistenceWriterTest, ColoursAndTheirInverse) {
  struct Case {
    TColor color;
    const char* text;
  };
  // A TColor keeps red in its low byte, so 255 gives #FF0000 and 0xFF8000 gives #0080FF. clWindow,
  // a system colour, resolves to white.
  const Case cases[] = {{255, "#FF0000"}, {0xFF8000, "#0080FF"}, {0, "#000000"}, {clWindow, "#FFFFFF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(XPersistence::ColorToHTMLEx(c.color), c.text);
  }
  TRich rich;
  // -1 is written as the name gcNull instead of as a colour text.
  rich.FontColor = -1;
  EXPECT_NE(Save(&rich).find(R"("FontColor":"gcNull")"), std::string::npos);
  struct Back {
    const char* text;
    std::int32_t color;
  };
  // HTMLToColorEx swaps the bytes back, so "#FF8000" gives 0x0080FF. Short or empty text still
  // yields a number: "#FF" gives 0xFF, while "" and "#" give 0.
  const Back back[] = {{"#FF8000", 0x0080FF}, {"#FF0000", 0xFF}, {"#ff0000", 47 * 16 + 47}  /* lower-case digits are not hexadecimal to it */, {"", 0},
                       {"#FF", 0xFF},         {"#", 0}};
  for (const Back& b : back) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(XPersistence::HTMLToColorEx(b.text), b.color);
  }
}

// A picture is written as the hexadecimal of its stream's bytes, so the two bytes 0x42 0x4D come
// out as "424D".
TEST_F(PersistenceWriterTest, PicturesAreWrittenAsTheHexOfTheirFile) {
  TRich rich;
  TBytesStream bmp(TBytes{0x42, 0x4D});
  rich.Picture.LoadFromStream(bmp);
  EXPECT_NE(Save(&rich).find(R"("Picture":"424D")"), std::string::npos);
}

// An assigned event is written as the name of a published method of the root object's class. With
// no root object it is null, and with a root whose class lacks the method it is an empty string.
// The root object set last stays set after the test.
TEST_F(PersistenceWriterTest, EventsAreWrittenByTheRootObjectsMethodName) {
  TRich rich;
  EXPECT_NE(Save(&rich).find(R"("OnClick":null)"), std::string::npos);
  rich.OnClick = TNotifyEvent(&rich, &TRich::Clicked);
  EXPECT_NE(Save(&rich).find(R"("OnClick":null)"), std::string::npos) << "no root object: null";
  TFoo other;
  XPersistence::SetRootObject(&other);
  EXPECT_NE(Save(&rich).find(R"("OnClick":"")"), std::string::npos) << "the root's class publishes no such method";
  XPersistence::SetRootObject(&rich);
  EXPECT_NE(Save(&rich).find(R"("OnClick":"Clicked")"), std::string::npos);
}

// In mode 2 only the listed paths are written. The log's first three lines report the mode and the
// component and event flags, and each property that is left out gets an EXCLUDED line naming its
// path.
TEST_F(PersistenceWriterTest, ModeTwoWritesOnlyTheIncludedPaths) {
  TRich rich;
  std::vector<std::string> log;
  EXPECT_EQ(SaveIn(&rich, xjInc, {"root.Name"}, &log), R"({"$type":"TRich","Name":"x"})");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"MODE 2 (ZK Inc Mode)", "Exclude Components FALSE", "Exclude Events TRUE"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "   '{EXCLUDED}: NOTin IncProps root.Words',"), log.end());

  // A trailing star matches as a prefix without regard to letter case, so root.FONT* takes both
  // Font and FontColor but not Name.
  const std::string wild = SaveIn(&rich, xjInc, {"root.FONT*"}, nullptr);
  EXPECT_NE(wild.find(R"("Font":{"$type":"TFont","Charset":1)"), std::string::npos) << wild;
  EXPECT_NE(wild.find(R"("FontColor":"#FF0000")"), std::string::npos) << "a wildcard is a prefix, any letter case";
  EXPECT_EQ(wild.find("\"Name\":\"x\""), std::string::npos);

  EXPECT_EQ(SaveIn(&rich, xjInc, {"root.OnClick"}, nullptr), R"({"$type":"TRich"})")
      << "events are left out in modes 1 and 2";
}

// In mode 1 the listed paths are left out. ROOT.A still matches root.A despite the letter case,
// and the log records the match.
TEST_F(PersistenceWriterTest, ModeOneLeavesOutTheExcludedPaths) {
  TFoo foo;
  std::vector<std::string> log;
  EXPECT_EQ(SaveIn(&foo, xjEx, {"ROOT.A"}, &log), R"({"$type":"TFoo","b":2})");
  EXPECT_NE(std::find(log.begin(), log.end(), "   '{EXCLUDED}: ISin ExProps root.A',"), log.end());
  TRich rich;
  const std::string all = Save(&rich);
  // Unlike in mode 2, the star is no wildcard here, so Font stays. OnClick is absent, as in any
  // mode 1 save.
  const std::string starred = SaveIn(&rich, xjEx, {"root.Font*"}, nullptr);
  EXPECT_EQ(starred.find("\"OnClick\""), std::string::npos);
  EXPECT_NE(starred.find("\"Font\":{"), std::string::npos) << "a star is compared literally in mode 1";
  EXPECT_NE(SaveIn(&rich, xjEx, {"root.datastring"}, nullptr).find("\"DataString\""), std::string::npos)
      << "a path containing \"ring\" is compared in exact letter case";
  // With the exact letter case, the path does exclude DataString.
  EXPECT_EQ(SaveIn(&rich, xjEx, {"root.DataString"}, nullptr).find("\"DataString\""), std::string::npos);
}

// A path is matched after its .ItemN segment is cut out, so root.Files.Name covers every item's
// Name. proplist() still records each written path with its index.
TEST_F(PersistenceWriterTest, ListItemsAreMatchedWithoutTheirIndexButRecordedWithIt) {
  TRich rich;
  for (const char* name : {"a", "b"}) {
    auto file = New<TFile>();
    file->Name = name;
    rich.Files.Add(std::move(file));
  }
  std::vector<std::string> written;
  EXPECT_EQ(SaveIn(&rich, xjInc, {"root.Files", "root.Files.Name"}, nullptr, &written),
            R"({"$type":"TRich","Files":[{"$type":"TFile","Name":"a"},{"$type":"TFile","Name":"b"}]})");
  EXPECT_EQ(written, (std::vector<std::string>{"root.Files", "root.Files.Item0.Name", "root.Files.Item1.Name"}));
}

// Even with logging off, the returned list replaces what the caller held: the "not empty" entry is
// gone.
TEST_F(PersistenceWriterTest, WithTheLogOffAListIsStillReturnedEmpty) {
  TFoo foo;
  std::vector<std::string> log{"not empty"};
  SaveIn(&foo, xjInc, {"root.A"}, &log, nullptr, false);
  EXPECT_TRUE(log.empty());
}

// A .ItemN segment between two names is cut out, and a path without one is unchanged. The search
// for ".Item" is case-sensitive, so "item3" stays.
TEST_F(PersistenceWriterTest, ChopIndexRemovesTheItemSegment) {
  struct Case {
    const char* text;
    const char* chopped;
  };
  const Case cases[] = {{"root.Files.Item3.Name", "root.Files.Name"},
                        {"root.Name", "root.Name"},
                        {"root.Files.item3.Name", "root.Files.item3.Name"},
                        {"root.Files.Item3", "root.Filesroot.Files.Item3"}};
  for (const Case& c : cases) EXPECT_EQ(XWriter::ChopIndex(c.text, ".Item"), c.chopped) << c.text;
}

// TLoop refers to itself, so writing recurses until the JSON writer's depth limit raises
// ETooManyDepthLevels. The stream receives text only when the save succeeds.
TEST_F(PersistenceWriterTest, TheNestingLimitEndsAGraphThatHoldsItself) {
  TLoop loop;
  TStringStream stream("");
  EXPECT_EQ(testsupport::MessageOf<XJSONWriter::ETooManyDepthLevels>(
                [&] { XPersistence::SaveSettingsToStream(&loop, stream); }),
            "Maximum level of nested structured reached.");
  EXPECT_EQ(stream.DataString(), "") << "what was written before the failure does not reach the stream";
}

// The user's settings use a comma as the decimal separator. While writing Ratio, the hook reads
// the separator on a new thread. On the first Self property it captures the text written so far,
// and the save then fails on the depth limit. The captured text shows the point was used, while
// the other thread and this thread after the failure both see the comma.
TEST_F(PersistenceWriterTest, TheDecimalPointHoldsForTheOperationOnItsThreadOnly) {
  SetFormatSettings([] {
    TFormatSettings s = TFormatSettings::EnUS();
    s.DecimalSeparator = ",";
    s.ThousandSeparator = ".";
    return s;
  }());
  TLoop loop;
  std::string otherThread;
  std::string written;  // the text when the property after the first Ratio is written
  XPersistence::SetOnCustomWriteProperty(XWriterCustomWritePropertyEvent::FromCallable(
      [&](TObject*, const std::string& name, TTypeKind, XJSONWriter* writer, bool&) {
        if (name == "Ratio") std::thread([&] { otherThread = FormatSettings().DecimalSeparator; }).join();
        if (name == "Self" && written.empty()) written = writer->Text();
      }));
  TStringStream stream("");
  EXPECT_THROW(XPersistence::SaveSettingsToStream(&loop, stream), XJSONWriter::ETooManyDepthLevels);
  XPersistence::SetOnCustomWriteProperty({});
  EXPECT_NE(written.find("\"Ratio\":0.5"), std::string::npos) << written;
  EXPECT_EQ(otherThread, ",") << "another thread kept the user's separator";
  EXPECT_EQ(FormatSettings().DecimalSeparator, ",") << "restored after the failed save";
  // This puts back the process-wide formats the other tests expect.
  SetFormatSettings(TFormatSettings::EnUS());
}

namespace {

// Writes only what it allows, whatever the exclusion list says.
class TChoosy : public TFoo, public IXPersistence {
  RTL_CLASS(TChoosy, TFoo, "x.Fixture")

 public:
  bool CanWriteProperty(TObject*, const std::string& name, TTypeKind) override { return name == "A"; }
  // Reading is allowed for every property; only writing is restricted.
  bool CanReadProperty(TObject*, const std::string&, TTypeKind) override { return true; }
};

}  // namespace

// SetExcludeProperties takes bare property names matched without letter case, so "a" removes A
// from a TFoo. The list is process-wide and is cleared before the test ends.
TEST_F(PersistenceWriterTest, ExcludedNamesAndTheObjectsOwnDecisionInModeZero) {
  TFoo foo;
  TChoosy choosy;
  XPersistence::SetExcludeProperties({"a"});
  EXPECT_EQ(Save(&foo), R"({"$type":"TFoo","b":2})");
  EXPECT_EQ(Save(&choosy), R"({"$type":"TChoosy","A":"x"})") << "the object's own decision replaces the list";
  XPersistence::SetExcludeProperties({});
}

// The classes and the enum type are registered first, since lookup goes by registered name. The
// failure cases each raise EXReaderException naming the type: one unknown, one outside the given
// base class, one registered but not constructible, and one that is no class at all. Lookup
// ignores letter case, as "tfoo" shows, and a created object's after-construction hook runs once.
TEST(PersistenceEngine, CreateObjectByClassName) {
  RegisterClass<TFoo>();
  RegisterClass<TCountedHook>();
  RegisterClass<TPlainThing>();
  RegisterType(TypeOf<tXJMode>());
  struct Case {
    const char* name;
    TClass base;
    const char* message;
  };
  const Case cases[] = {
      {"TNoSuchClass", nullptr, "Type \"TNoSuchClass\" not found"},
      {"TFoo", TComponent::StaticClass(), "Type \"TFoo\" does not inherit from TComponent"},
      {"TPlainThing", nullptr, "Type \"TPlainThing\" not supported"},
      {"tXJMode", nullptr, "Type \"tXJMode\" is not an class type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::MessageOf<EXReaderException>([&] { XPersistence::CreateObject(c.name, c.base); }),
              c.message);
  }
  std::unique_ptr<TObject> hooked = XPersistence::CreateObject("TCountedHook", TPersistent::StaticClass());
  EXPECT_EQ(static_cast<TCountedHook*>(hooked.get())->Hooked, 1) << "the after-construction hook ran";
  EXPECT_EQ(XPersistence::CreateObject("tfoo", nullptr)->ClassType(), TFoo::StaticClass());
}

// The item type name is compared without letter case, and an empty name accepts any item type.
// IsColor is case-sensitive: TAlphaColor passes and tcolor does not.
TEST(PersistenceEngine, TypeTestsByClassName) {
  EXPECT_TRUE(XPersistence::IsGenericList(TList<std::string>::StaticClass(), "String"));
  EXPECT_TRUE(XPersistence::IsGenericList(TObjectList<TStringThing>::StaticClass(), "string"));
  EXPECT_FALSE(XPersistence::IsGenericList(TList<int>::StaticClass(), "String"));
  EXPECT_TRUE(XPersistence::IsGenericList(TObjectList<TFoo>::StaticClass(), ""));
  EXPECT_TRUE(XPersistence::IsGenericDictionary(TObjectDictionary<std::string, TFoo*>::StaticClass()));
  EXPECT_TRUE(XPersistence::IsBitmap(XBitmap::StaticClass()));
  EXPECT_TRUE(XPersistence::IsBitmap(TPicture::StaticClass()));
  EXPECT_TRUE(XPersistence::IsList(TPointerList::StaticClass()));
  EXPECT_TRUE(XPersistence::IsComponent(TComponent::StaticClass()));
  EXPECT_FALSE(XPersistence::IsDescendingClass(nullptr, {"TObject"}));
  EXPECT_TRUE(XPersistence::IsColor("TAlphaColor"));
  EXPECT_FALSE(XPersistence::IsColor("tcolor"));
}

// IndexOfPath returns the index of the matching entry, or -1. Letter case is usually ignored, but
// the "datastring" and "circle" cases need exact case. A star is an ordinary character here, so
// root.Font.Size does not match "root.Font*".
TEST(PersistenceEngine, PathListLookup) {
  const XExcludePropertyListArray list = {"ROOT.NAME", "root.datastring", "root.Font*"};
  struct Case {
    const char* path;
    int index;
  };
  const Case cases[] = {{"root.Name", 0},       {"root.name", 0},        {"root.DataString", -1},
                        {"root.datastring", 1}, {"root.Font*", 2},       {"root.Font.Size", -1},
                        {"root.Gr\xC3\xA4ve", -1}};
  for (const Case& c : cases) EXPECT_EQ(XPersistence::IndexOfPath(list, c.path), c.index) << c.path;
  EXPECT_EQ(XPersistence::IndexOfPath({"ROOT.CIRCLE"}, "root.circle"), -1) << "\"circ\" asks for exact case";
}

// With an IO reference set, a TFoo held in an object property is written as the reference text
// "ref:t", while items of a list are still written whole. Once the reference is cleared, the same
// property writes the full object.
TEST_F(PersistenceWriterTest, TheIOReferenceWritesObjectsOfItsClassesAsReferences) {
  TLinks links;
  TFoo target;
  target.A = "t";
  links.Ref = &target;
  links.Foos.Add(New<TFoo>());
  TReferenceIO io;
  XPersistence::SetIOReference(&io);
  const std::string text = Save(&links);
  XPersistence::SetIOReference(nullptr);
  EXPECT_NE(text.find(R"("Ref":"ref:t")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("Foos":[{"$type":"TFoo","A":"x","b":2}])"), std::string::npos)
      << "list items are written whole: " << text;
  EXPECT_NE(Save(&links).find(R"("Ref":{"$type":"TFoo","A":"t","b":2})"), std::string::npos)
      << "without the IO reference the object is written whole";
}

// The exclude-components argument affects only component-valued properties. Buddy, a component,
// becomes its name when excluded, while Ref, a plain object, is written whole either way.
TEST_F(PersistenceWriterTest, ComponentsAreWrittenByNameWhileExcluded) {
  TLinks links;
  auto* buddy = links.CreateComponent<TLinks>();
  buddy->SetName("Buddy1");
  links.Buddy = buddy;
  TFoo plain;
  links.Ref = &plain;
  struct Case {
    bool exclude;
    const char* buddy;
    const char* ref;
  };
  const Case cases[] = {
      {true, R"("Buddy":"Buddy1")", R"("Ref":{"$type":"TFoo")"},
      {false, R"("Buddy":{"$type":"TLinks")", R"("Ref":{"$type":"TFoo")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exclude ? "excluded" : "not excluded");
    TStringStream stream("");
    XPersistence engine;
    engine.ZKSaveSettingsToStream(&links, xjDef, {}, false, false, false, c.exclude, stream);
    EXPECT_NE(stream.DataString().find(c.buddy), std::string::npos) << stream.DataString();
    EXPECT_NE(stream.DataString().find(c.ref), std::string::npos) << "only components are written by name";
  }
}

// The writer is used directly here. The assignability hook marks only Buddy as assignable, and
// Buddy is written as its component's name.
TEST_F(PersistenceWriterTest, TheAssignabilityHookWritesAnObjectAsAName) {
  TLinks links;
  auto* buddy = links.CreateComponent<TLinks>();
  buddy->SetName("Buddy1");
  links.Buddy = buddy;
  TStringStream stream("");
  XWriter writer(&stream);
  writer.OnCustomIsAssignableProperty = XWriterCustomIsAssignablePropertyEvent::FromCallable(
      [](TObject*, const std::string& name, bool& assignable) { assignable = name == "Buddy"; });
  writer.Write(&links);
  EXPECT_NE(writer.JSONWriter()->Text().find(R"("Buddy":"Buddy1")"), std::string::npos)
      << writer.JSONWriter()->Text();
  EXPECT_NE(writer.JSONWriter()->Text().find(R"("Ref":null)"), std::string::npos)
      << "a nil object the hook calls not assignable is written as no object";
}

// A bare star in mode 2 matches every path, so the output equals a mode 1 save with nothing
// excluded.
TEST_F(PersistenceWriterTest, ABareStarIncludesEveryPathInModeTwo) {
  TRich rich;
  EXPECT_EQ(SaveIn(&rich, xjInc, {"*"}, nullptr), SaveIn(&rich, xjEx, {}, nullptr));
}
