/*
 * Tests the JSON persistence reader: loading text into an existing object or creating one of a
 * given class. It covers how the type member, nulls, failed values, fonts, events, object
 * references and lists are read. Other tests cover include and exclude path modes, read hooks,
 * independence from the decimal separator, and saving and loading settings files. The fixture's
 * Load runs XPersistence's stream load with the operation log on and returns that log. Failures
 * picks out its failure lines, which the tests use to see which properties could not be read.
 * Several tests change static XPersistence state, such as the root object, the IO reference or the
 * type-member key.
 */
#include "xJson/lib/PersistenceReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "../common/TestSupport.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "rtl/core/FormatSettings.h"
#include "xJson/lib/Persistence.h"

using namespace xjson;
using namespace xfixture;
using namespace rtl;

namespace {

class PersistenceReaderTest : public TEngineTest {
 protected:
  // Loads text into an object in mode 0 with the operation log on; gives the log.
  static std::vector<std::string> Load(TObject* obj, const std::string& text, int mode = xjDef,
                                       XExcludePropertyListArray paths = {}) {
    TStringStream stream(text);
    XPersistence engine;
    return engine.ZKLoadSettingsFromStream(obj, mode, paths, true, false, false, false, stream)->ToStringArray();
  }

  static std::vector<std::string> Failures(const std::vector<std::string>& log) {
    std::vector<std::string> failures;
    for (const std::string& line : log)
      if (line.rfind("FAIL ", 0) == 0 || line.rfind("SET FAIL ", 0) == 0) failures.push_back(line);
    return failures;
  }
};

}  // namespace

TEST_F(PersistenceReaderTest, TheTypeMemberMustComeFirstWhileTheKeyIsSet) {
  TFoo foo;
  // With the type key set, the type member only has to be present. Its value TSomethingElse is not
  // checked against TFoo.
  Load(&foo, R"({"$type":"TSomethingElse","A":"y","b":3})");
  EXPECT_EQ(foo.A, "y") << "the type named is not compared with the object's class";
  EXPECT_EQ(foo.b, 3);
  for (const char* text : {R"({"A":"z"})", "{}"}) {
    SCOPED_TRACE(text);
    // A text without the type member and an empty object both throw the same reader exception.
    EXPECT_EQ(testsupport::MessageOf<EXReaderException>([&] { Load(&foo, text); }),
              "\"$type\" property not found in Object descriptor.");
  }
  // Clearing the key makes $type an unknown member, skipped together with its nested value.
  XPersistence::SetClassTypeVariable("");
  Load(&foo, R"({"$type":"TFoo","a":"w","Unknown":{"x":[1,{"y":2}]}})");
  EXPECT_EQ(foo.A, "w") << "without a key the type member is an ordinary (unknown) member; names ignore case";
}

TEST_F(PersistenceReaderTest, ValuesOfEveryKind) {
  TAllKinds original;
  original.Fill();
  TStringStream written("");
  // The root object is set before saving and again before loading, because OnChange is written by
  // method name and bound back to the root's method when read.
  XPersistence::SetRootObject(&original);
  XPersistence::SaveSettingsToStream(&original, written);
  TAllKinds copy;
  XPersistence::SetRootObject(&copy);
  // The saved text of a filled object must load with no failure line and give every kind its value
  // back.
  const std::vector<std::string> log = Load(&copy, written.DataString());
  EXPECT_TRUE(Failures(log).empty()) << testing::PrintToString(log);
  EXPECT_EQ(copy.Count, -42);
  EXPECT_EQ(copy.Small, 200);
  EXPECT_EQ(copy.Unsigned, 4000000000u);
  EXPECT_EQ(copy.Big, -9000000000LL);
  EXPECT_EQ(copy.Colour, 0x123456);
  EXPECT_EQ(copy.Letter8, 'z');
  EXPECT_EQ(copy.Letter16, u'\u00e9');
  EXPECT_TRUE(copy.Flag);
  EXPECT_EQ(copy.Shade, shDark);
  EXPECT_EQ(copy.Styles, (TFontStyles{fsBold, fsUnderline}));
  EXPECT_DOUBLE_EQ(copy.Real, 0.1);
  EXPECT_FLOAT_EQ(copy.Single, 1.5f);
  EXPECT_DOUBLE_EQ(copy.When, 45000.75);
  EXPECT_EQ(copy.Text, original.Text) << "leading blanks and escapes survive";
  EXPECT_EQ(copy.Ansi, original.Ansi);
  EXPECT_EQ(copy.Child.A, "child");
  EXPECT_EQ(copy.Font.Name(), "DejaVu Sans");
  EXPECT_EQ(copy.Font.Size(), 12);
  ASSERT_EQ(copy.Files.Count(), 2);
  EXPECT_EQ(copy.Files[1]->Name, "b.txt");
  EXPECT_EQ(copy.Numbers.ToArray(), (std::vector<int>{1, -2}));
  EXPECT_EQ(copy.Words.ToArray(), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(copy.Ratios.ToArray(), (std::vector<double>{2.5}));
  EXPECT_EQ(copy.Lines.ToStringArray(), (std::vector<std::string>{"line 1", " line 2"}));
  ASSERT_EQ(copy.Named.Count(), 1);
  EXPECT_EQ(copy.Named["k"]->A, "named");
  ASSERT_EQ(copy.Notes.Count(), 1);
  EXPECT_EQ(copy.Notes.Items(0)->ClassType(), TNote::StaticClass()) << "items of the collection's item class";
  EXPECT_EQ(static_cast<TNote*>(copy.Notes.Items(0))->Stars, 3);
  ASSERT_NE(copy.Picture.Graphic(), nullptr);
  EXPECT_EQ(copy.Picture.Graphic()->Data(), original.Picture.Graphic()->Data());
  ASSERT_TRUE(copy.OnChange.Assigned());
  EXPECT_EQ(copy.ClassType()->MethodName(copy.OnChange.GetMethod().Code), "Changed");
  EXPECT_EQ(copy.OnChange.GetMethod().Data, &copy) << "bound to the root object's method";
}

TEST_F(PersistenceReaderTest, AFailedValueIsLoggedAndTheRestOfTheObjectStillRead) {
  TAllKinds obj;
  // The text holds one bad value of each kind between good members. These are a string for an
  // integer, an ordinal past the enumeration, a number for a boolean, a string for an integer
  // inside the nested object, and a string inside an integer list.
  const std::vector<std::string> log = Load(&obj, R"({"$type":"TAllKinds","Count":"abc","Shade":9,"Flag":5,)"
                                                  R"("Child":{"$type":"TFoo","A":"in","b":"x","c":1},)"
                                                  R"("Numbers":[1,"two",3],"Text":"kept","Real":1.5})");
  EXPECT_EQ(obj.Text, "kept");
  EXPECT_DOUBLE_EQ(obj.Real, 1.5);
  EXPECT_EQ(obj.Child.A, "in") << "a failure inside the nested object stays inside it";
  const std::vector<std::string> failures = Failures(log);
  // The five failures come in text order: the nested object's failure sits between Flag and
  // Numbers.
  ASSERT_EQ(failures.size(), 5u) << testing::PrintToString(log);
  EXPECT_EQ(failures[0].rfind("SET FAIL Count (", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find(")  xreader.readpropinfovalue"), std::string::npos);
  EXPECT_EQ(failures[1].rfind("SET FAIL Shade (", 0), 0u) << "an ordinal outside the enumeration is refused";
  EXPECT_EQ(failures[2], "SET FAIL Flag (Invalid Json parser state. Expected state: 5 )  xreader.readpropinfovalue");
  EXPECT_EQ(failures[3].rfind("SET FAIL b (", 0), 0u);
  EXPECT_EQ(failures[4].rfind("FAIL Numbers (", 0), 0u);
  EXPECT_NE(failures[4].find(")  xreader.readproperty"), std::string::npos);
  // Failed values leave the fresh object's values, 0 for Count and shLight for Shade.
  EXPECT_EQ(obj.Count, 0);
  EXPECT_EQ(obj.Shade, shLight);
}

TEST_F(PersistenceReaderTest, ANullKeepsTheValueAndObjectPropertiesReadAsNames) {
  TRich rich;
  // A null leaves Name and When as they were. Nothing, an object property, is given by an empty
  // name, and FontColor by a colour name.
  Load(&rich, R"({"$type":"TRich","Name":null,"Nothing":"","FontColor":"gcNull","When":null})");
  EXPECT_EQ(rich.Name, "x");
  EXPECT_EQ(rich.FontColor, -1);
  EXPECT_DOUBLE_EQ(rich.When, 45000.25);
  // An object property given as a JSON object instead of a name fails the whole property, and
  // reading still goes on to Name.
  const std::vector<std::string> log = Load(&rich, R"({"$type":"TRich","Nothing":{"A":1},"Name":"after"})");
  ASSERT_EQ(Failures(log).size(), 1u);
  EXPECT_EQ(Failures(log)[0], "FAIL Nothing (Invalid Json parser state. Expected state: 8 )  xreader.readproperty");
  EXPECT_EQ(rich.Name, "after");
}

TEST_F(PersistenceReaderTest, AFontWrittenForAnotherPlatformTakesItsSizeInPoints) {
  TRich rich;
  // IsFMX true marks a size in another unit: 12 becomes 9, a factor of 3/4. IsFMX false or absent
  // keeps the size as written.
  Load(&rich, R"({"$type":"TRich","Font":{"$type":"TFont","Size":12,"IsFMX":true}})");
  EXPECT_EQ(rich.Font.Size(), 9);
  Load(&rich, R"({"$type":"TRich","Font":{"$type":"TFont","Size":12,"IsFMX":false}})");
  EXPECT_EQ(rich.Font.Size(), 12);
  Load(&rich, R"({"$type":"TRich","Font":{"$type":"TFont","Size":14}})");
  EXPECT_EQ(rich.Font.Size(), 14);
}

TEST_F(PersistenceReaderTest, EventsAreBoundByNameThroughTheRootObject) {
  TRich rich;
  XPersistence::SetRootObject(&rich);
  // The event name is matched to a method of the root object ignoring letter case, so clicked
  // binds Clicked. An unknown name then clears the earlier binding.
  Load(&rich, R"({"$type":"TRich","OnClick":"clicked"})");
  ASSERT_TRUE(rich.OnClick.Assigned());
  EXPECT_EQ(rich.ClassType()->MethodName(rich.OnClick.GetMethod().Code), "Clicked");
  Load(&rich, R"({"$type":"TRich","OnClick":"NoSuchMethod"})");
  EXPECT_FALSE(rich.OnClick.Assigned());
}

TEST_F(PersistenceReaderTest, ModeTwoReadsOnlyTheIncludedPaths) {
  TRich rich;
  // In include mode only paths matching the list are read. root.Font* with its star takes both
  // Font and FontColor, so Name keeps x.
  Load(&rich, R"({"$type":"TRich","Name":"n","Font":{"$type":"TFont","Size":20},"FontColor":"#00FF00"})", xjInc,
       {"root.Font*"});
  EXPECT_EQ(rich.Name, "x");
  EXPECT_EQ(rich.Font.Size(), 20);
  EXPECT_EQ(rich.FontColor, 0x00FF00);
  Load(&rich,
       R"({"$type":"TRich","Files":[{"$type":"TFile","Name":"a","Size":1},{"$type":"TFile","Name":"b","Size":2}]})",
       xjInc, {"root.Files", "root.Files.Name"});
  ASSERT_EQ(rich.Files.Count(), 2);
  EXPECT_EQ(rich.Files[1]->Name, "b");
  EXPECT_EQ(rich.Files[1]->Size, 0) << "Size is not included";
}

TEST_F(PersistenceReaderTest, TheDecimalPointHoldsWhateverTheUsersSeparator) {
  // The reader takes the JSON decimal point even when the format settings use a comma, and leaves
  // those settings as they were. They are shared, so they are put back at the end.
  SetFormatSettings([] {
    TFormatSettings s = TFormatSettings::EnUS();
    s.DecimalSeparator = ",";
    return s;
  }());
  TRich rich;
  Load(&rich, R"({"$type":"TRich","Ratio":1.25})");
  EXPECT_DOUBLE_EQ(rich.Ratio, 1.25);
  EXPECT_EQ(FormatSettings().DecimalSeparator, ",");
  SetFormatSettings(TFormatSettings::EnUS());
}

TEST_F(PersistenceReaderTest, NewObjectsOfAClassAndMalformedText) {
  TStringStream stream(R"({"$type":"TFile","Name":"made","Size":5})");
  XReader reader(&stream);
  // Read with a class creates the object itself, and the returned pointer owns it.
  std::unique_ptr<TObject> made = reader.Read(TFile::StaticClass());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<TFile*>(made.get())->Name, "made");
  TFoo foo;
  // Truncated text and a top-level array both throw rather than log a failure.
  EXPECT_THROW(Load(&foo, R"({"$type":"TFoo","A":)"), Exception);
  EXPECT_THROW(Load(&foo, "[1]"), Exception);
}

namespace {

// The values of the "Things" items of a TLinks as "class:A".
std::vector<std::string> ThingTexts(const TLinks& links) {
  std::vector<std::string> texts;
  for (int i = 0; i < links.Things.Count(); ++i) {
    // Items that are not TFoo show ? in place of A.
    const auto* foo = dynamic_cast<const TFoo*>(links.Things.Items(i));
    texts.push_back(links.Things.Items(i)->ClassName() + ":" + (foo ? foo->A : "?"));
  }
  return texts;
}

}  // namespace

TEST_F(PersistenceReaderTest, AnUntypedListIsReadBackAsTheClassesItsItemsName) {
  TLinkedThings original;
  TStringStream written("");
  XPersistence::SaveSettingsToStream(&original.Links, written);
  // The untyped list writes a $type for each item, which lets the reader make a TFooChild for the
  // second one.
  EXPECT_NE(written.DataString().find(R"("Things":[{"$type":"TFoo","A":"one","b":2},{"$type":"TFooChild","A":"two")"),
            std::string::npos)
      << written.DataString();

  TLinks copy;
  const std::vector<std::string> log = Load(&copy, written.DataString());
  EXPECT_TRUE(Failures(log).empty()) << testing::PrintToString(log);
  EXPECT_EQ(ThingTexts(copy), (std::vector<std::string>{"TFoo:one", "TFooChild:two"}));

  Load(&copy, R"({"$type":"TLinks","Things":[{"$type":"TFoo","A":"again"}]})");
  EXPECT_EQ(ThingTexts(copy), (std::vector<std::string>{"TFoo:again"})) << "a second read replaces the items";
}

TEST_F(PersistenceReaderTest, ObjectsTheTextNamesAreMadeByTheRegistryUnlessTheIOReferenceMakesThem) {
  RegisterClass<TFoo>();
  RegisterClass<TFooChild>();
  const std::string text =
      R"({"$type":"TLinks","Foos":[{"$type":"TFooChild","A":"a","C":"kept"},{"$type":"TFoo","A":"b"}]})";
  TObject nothingMade;  // an IO reference that makes no objects, as the registry's loads set one
  // With no IO reference and with one that makes nothing, both loads must fall back to the
  // registered classes, giving the subclass TFooChild with its own member C.
  for (TObject* io : {static_cast<TObject*>(nullptr), &nothingMade}) {
    SCOPED_TRACE(io ? "IO reference that makes nothing" : "no IO reference");
    XPersistence::SetIOReference(io);
    TLinks links;
    Load(&links, text);
    ASSERT_EQ(links.Foos.Count(), 2);
    ASSERT_EQ(links.Foos[0]->ClassType(), TFooChild::StaticClass());
    EXPECT_EQ(static_cast<TFooChild*>(links.Foos[0])->C, "kept");
    EXPECT_EQ(links.Foos[1]->ClassType(), TFoo::StaticClass());
  }
  XPersistence::SetIOReference(nullptr);
  TLinks links;
  // A type the registry cannot give fails only that item, with a Type not found line.
  const std::vector<std::string> log = Load(&links, R"({"$type":"TLinks","Foos":[{"$type":"TRich","A":"a"}]})");
  ASSERT_EQ(Failures(log).size(), 1u);
  EXPECT_NE(Failures(log)[0].find("Type \"TRich\" not found"), std::string::npos) << Failures(log)[0];
}

TEST_F(PersistenceReaderTest, TheIOReferenceResolvesReferencesAndAdoptsListItems) {
  RegisterClass<TFoo>();
  TReferenceIO io;
  TFoo target;
  target.A = "t";
  io.Table["ref:t"] = &target;
  XPersistence::SetIOReference(&io);
  TLinks links;
  TStringStream stream(R"({"$type":"TLinks","Ref":"ref:t","Things":[{"$type":"TFoo","A":"x"}],)"
                       R"("Foos":[{"$type":"TFoo","A":"y"}]})");
  XReader reader(&stream);
  reader.SetIOReference(&io);
  reader.Read(&links);
  // References named by text are looked up only when SolveReferences runs, so Ref stays null after
  // Read. List items made during the read are handed to the IO reference in reading order.
  EXPECT_EQ(links.Ref, nullptr) << "set only when the references are solved";
  reader.SolveReferences();
  EXPECT_EQ(links.Ref, &target);
  ASSERT_EQ(io.Adopted.size(), 2u) << "the items of both lists";
  EXPECT_EQ(io.Adopted[0], links.Things.Items(0));
  EXPECT_EQ(io.Adopted[1], links.Foos[0]);

  TStringStream nulled(R"({"$type":"TLinks","Ref":null})");
  XReader second(&nulled);
  second.SetIOReference(&io);
  second.Read(&links);
  // A null reference needs no lookup and clears Ref during Read itself.
  EXPECT_EQ(links.Ref, nullptr) << "a null reference clears the property at once";
  XPersistence::SetIOReference(nullptr);
}

TEST_F(PersistenceReaderTest, HooksDecideHowAPropertyIsRead) {
  TLinks root;
  root.SetName("Root");
  auto* other = root.CreateComponent<TComponent>();
  other->SetName("Other");
  TStringStream stream(R"({"$type":"TLinks","Buddy":"other","Shade":7,"Name":"Renamed"})");
  XReader reader(&stream);
  reader.SetRootObject(&root);
  std::vector<std::string> asked;
  // The hook is asked once for each member, in text order. Setting canRead false stops the reader
  // from reading that value, so the hook reads it from json itself.
  reader.OnCustomReadProperty = XReaderCustomReadPropertyEvent::FromCallable(
      [&](TObject*, const std::string& name, TTypeKind, XJSONReader* json, bool& canRead) {
        asked.push_back(name);
        if (name != "Shade") return;
        // Takes the value over: reads it itself and stores what it makes of it.
        root.Shade = static_cast<TShade>(json->ReadInteger() % 3);
        canRead = false;
      });
  reader.Read(&root);
  EXPECT_EQ(asked, (std::vector<std::string>{"Buddy", "Shade", "Name"}));
  EXPECT_EQ(root.Buddy, other) << "the root component's component of that name, letter case ignored";
  EXPECT_EQ(root.Shade, shMedium);
  EXPECT_EQ(root.Name(), "Renamed");

  TFoo child;
  root.Ref = &child;
  TStringStream named(R"({"$type":"TLinks","Ref":"NoSuchComponent"})");
  XReader assigning(&named);
  assigning.SetRootObject(&root);
  assigning.OnCustomIsAssignableProperty = XWriterCustomIsAssignablePropertyEvent::FromCallable(
      [](TObject*, const std::string& name, bool& assignable) { assignable = assignable || name == "Ref"; });
  assigning.Read(&root);
  EXPECT_EQ(root.Ref, nullptr) << "made assignable, the object property takes the component of that name (none)";
}

TEST_F(PersistenceReaderTest, ModeOneReadsAllButTheExcludedPaths) {
  TRich rich;
  const std::vector<std::string> log = Load(
      &rich,
      R"({"$type":"TRich","Name":"n","DataString":"ds","Font":{"$type":"TFont","Size":20,"Name":"Arial"},)"
      R"("Files":[{"$type":"TFile","Name":"a","Size":1},{"$type":"TFile","Name":"b","Size":2}],"OnClick":"Clicked"})",
      xjEx, {"ROOT.NAME", "root.Font.Size", "root.Files.Size", "root.datastring"});
  EXPECT_EQ(rich.Name, "x") << "excluded, letter case ignored";
  EXPECT_EQ(rich.DataString, "ds") << "a path containing \"ring\" is compared in exact letter case";
  // Excluding Font.Size leaves the size at 10 while the font's Name is still read.
  EXPECT_EQ(rich.Font.Size(), 10);
  EXPECT_EQ(rich.Font.Name(), "Arial");
  ASSERT_EQ(rich.Files.Count(), 2);
  EXPECT_EQ(rich.Files[1]->Name, "b");
  EXPECT_EQ(rich.Files[1]->Size, 0) << "list items are matched without their index";
  EXPECT_FALSE(rich.OnClick.Assigned()) << "events are left out";
  EXPECT_NE(std::find(log.begin(), log.end(), "   '{EXCLUDED}: ISin ExProps root.Name',"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "   '{EXCLUDED}: ISin ExProps root.Files.Size',"), log.end());
}

TEST_F(PersistenceReaderTest, ABareStarIncludesEveryPathInModeTwo) {
  TRich rich;
  Load(&rich, R"({"$type":"TRich","Name":"n","Font":{"$type":"TFont","Size":20},"Files":[{"$type":"TFile","Name":"a"}]})",
       xjInc, {"*"});
  EXPECT_EQ(rich.Name, "n");
  EXPECT_EQ(rich.Font.Size(), 20);
  ASSERT_EQ(rich.Files.Count(), 1);
  EXPECT_EQ(rich.Files[0]->Name, "a");
}

TEST_F(PersistenceReaderTest, ABitmapWithTheMostNegativeHeightIsReadWithoutOverflow) {
  // A bitmap file header whose height field is -2147483648 (rows top-down, a height no int can hold).
  std::string hex = "424D" + std::string(32, '0') + "0A000000" + "00000080";
  TRich rich;
  const std::vector<std::string> log = Load(&rich, R"({"$type":"TRich","Picture":")" + hex + R"("})");
  EXPECT_TRUE(Failures(log).empty()) << testing::PrintToString(log);
  ASSERT_NE(rich.Picture.Graphic(), nullptr);
  EXPECT_EQ(rich.Picture.Width(), 10);
  EXPECT_EQ(rich.Picture.Height(), 0) << "a height with no positive counterpart is no height";
}

TEST_F(PersistenceReaderTest, SettingsFilesAreWrittenAndReadWhole) {
  // The folder is named by process id so separate runs do not share it.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vorn-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "settings.json").string();
  TAllKinds original;
  original.Fill();
  XPersistence::SaveSettingsToFile(&original, path);
  // Saving twice, then comparing with a single stream save, shows that the file is replaced rather
  // than added to.
  XPersistence::SaveSettingsToFile(&original, path);
  TStringStream expected("");
  XPersistence::SaveSettingsToStream(&original, expected);
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), expected.DataString())
      << "a second save replaces the file";
  TAllKinds copy;
  EXPECT_TRUE(XPersistence::LoadSettingsFromFile(&copy, path));
  EXPECT_EQ(copy.Text, original.Text);
  EXPECT_EQ(copy.Files.Count(), 2);
  // A missing file throws. A file with a failed property returns false after the rest of it is
  // read.
  EXPECT_THROW(XPersistence::LoadSettingsFromFile(&copy, (folder / "missing.json").string()), Exception);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << R"({"$type":"TAllKinds","Count":"abc","Text":"past"})";
  EXPECT_FALSE(XPersistence::LoadSettingsFromFile(&copy, path)) << "a property that failed is reported";
  EXPECT_EQ(copy.Text, "past") << "and the rest of the file is still read";
  std::filesystem::remove_all(folder);
}

TEST_F(PersistenceReaderTest, ASettingsSaveWritesThroughALinkAndKeepsAFileTheUserMayNotWrite) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("vorn-settings-rights-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Full permissions on the folder let the link and the read-only file be made whatever the umask
  // left.
  fs::permissions(folder, fs::perms::all);
  const auto content = [](const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  TAllKinds settings;
  settings.Fill();
  TStringStream expected("");
  XPersistence::SaveSettingsToStream(&settings, expected);
  std::ofstream(folder / "real.json") << "old";
  fs::create_symlink("real.json", folder / "link.json");
  // Saving through the symlink replaces the target's content and keeps the link itself, so the
  // save writes to the resolved path.
  XPersistence::SaveSettingsToFile(&settings, (folder / "link.json").string());
  EXPECT_TRUE(fs::is_symlink(folder / "link.json")) << "the link stays";
  EXPECT_EQ(content(folder / "real.json"), expected.DataString()) << "the file it points to is replaced";

  std::ofstream(folder / "locked.json") << "locked";
  fs::permissions(folder / "locked.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    // For the scope of this object the save cannot replace the read-only file, so it throws
    // EFCreateError and the old content stays.
    testsupport::TWithoutFileRights user;
    EXPECT_THROW(XPersistence::SaveSettingsToFile(&settings, (folder / "locked.json").string()), EFCreateError);
  }
  EXPECT_EQ(content(folder / "locked.json"), "locked");
  fs::remove_all(folder);
}

TEST(PersistenceEngine, EnumValuesOfEnumerationsAndSets) {
  TStringList names;
  // Enumerations list their enumerator names in declaration order, and a set lists the names of
  // its element type.
  XPersistence::GetEnumValues(names, TLinks::StaticClass()->FindPublishedProperty("Shade"));
  EXPECT_EQ(names.ToStringArray(), (std::vector<std::string>{"shLight", "shMedium", "shDark"}));
  names.Clear();
  XPersistence::GetEnumValues(names, TLinks::StaticClass()->FindPublishedProperty("Styles"));
  EXPECT_EQ(names.ToStringArray(), (std::vector<std::string>{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}));
  names.Clear();
  XPersistence::GetEnumValues(names, TFoo::StaticClass()->FindPublishedProperty("A"));
  EXPECT_EQ(names.Count(), 0) << "a string property has no values to list";
}
