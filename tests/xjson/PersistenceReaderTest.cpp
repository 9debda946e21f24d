#include "xJson/lib/PersistenceReader.h"

#include <gtest/gtest.h>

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
  Load(&foo, R"({"$type":"TSomethingElse","A":"y","b":3})");
  EXPECT_EQ(foo.A, "y") << "the type named is not compared with the object's class";
  EXPECT_EQ(foo.b, 3);
  for (const char* text : {R"({"A":"z"})", "{}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testsupport::MessageOf<EXReaderException>([&] { Load(&foo, text); }),
              "\"$type\" property not found in Object descriptor.");
  }
  XPersistence::SetClassTypeVariable("");
  Load(&foo, R"({"$type":"TFoo","a":"w","Unknown":{"x":[1,{"y":2}]}})");
  EXPECT_EQ(foo.A, "w") << "without a key the type member is an ordinary (unknown) member; names ignore case";
}

TEST_F(PersistenceReaderTest, ValuesOfEveryKind) {
  TAllKinds original;
  original.Fill();
  TStringStream written("");
  XPersistence::SetRootObject(&original);
  XPersistence::SaveSettingsToStream(&original, written);
  TAllKinds copy;
  XPersistence::SetRootObject(&copy);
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
  const std::vector<std::string> log = Load(&obj, R"({"$type":"TAllKinds","Count":"abc","Shade":9,"Flag":5,)"
                                                  R"("Child":{"$type":"TFoo","A":"in","b":"x","c":1},)"
                                                  R"("Numbers":[1,"two",3],"Text":"kept","Real":1.5})");
  EXPECT_EQ(obj.Text, "kept");
  EXPECT_DOUBLE_EQ(obj.Real, 1.5);
  EXPECT_EQ(obj.Child.A, "in") << "a failure inside the nested object stays inside it";
  const std::vector<std::string> failures = Failures(log);
  ASSERT_EQ(failures.size(), 5u) << testing::PrintToString(log);
  EXPECT_EQ(failures[0].rfind("SET FAIL Count (", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find(")  xreader.readpropinfovalue"), std::string::npos);
  EXPECT_EQ(failures[1].rfind("SET FAIL Shade (", 0), 0u) << "an ordinal outside the enumeration is refused";
  EXPECT_EQ(failures[2], "SET FAIL Flag (Invalid Json parser state. Expected state: 5 )  xreader.readpropinfovalue");
  EXPECT_EQ(failures[3].rfind("SET FAIL b (", 0), 0u);
  EXPECT_EQ(failures[4].rfind("FAIL Numbers (", 0), 0u);
  EXPECT_NE(failures[4].find(")  xreader.readproperty"), std::string::npos);
  EXPECT_EQ(obj.Count, 0);
  EXPECT_EQ(obj.Shade, shLight);
}

TEST_F(PersistenceReaderTest, ANullKeepsTheValueAndObjectPropertiesReadAsNames) {
  TRich rich;
  Load(&rich, R"({"$type":"TRich","Name":null,"Nothing":"","FontColor":"gcNull","When":null})");
  EXPECT_EQ(rich.Name, "x");
  EXPECT_EQ(rich.FontColor, -1);
  EXPECT_DOUBLE_EQ(rich.When, 45000.25);
  const std::vector<std::string> log = Load(&rich, R"({"$type":"TRich","Nothing":{"A":1},"Name":"after"})");
  ASSERT_EQ(Failures(log).size(), 1u);
  EXPECT_EQ(Failures(log)[0], "FAIL Nothing (Invalid Json parser state. Expected state: 8 )  xreader.readproperty");
  EXPECT_EQ(rich.Name, "after");
}

TEST_F(PersistenceReaderTest, AFontWrittenForAnotherPlatformTakesItsSizeInPoints) {
  TRich rich;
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
  Load(&rich, R"({"$type":"TRich","OnClick":"clicked"})");
  ASSERT_TRUE(rich.OnClick.Assigned());
  EXPECT_EQ(rich.ClassType()->MethodName(rich.OnClick.GetMethod().Code), "Clicked");
  Load(&rich, R"({"$type":"TRich","OnClick":"NoSuchMethod"})");
  EXPECT_FALSE(rich.OnClick.Assigned());
}

TEST_F(PersistenceReaderTest, ModeTwoReadsOnlyTheIncludedPaths) {
  TRich rich;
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
  std::unique_ptr<TObject> made = reader.Read(TFile::StaticClass());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<TFile*>(made.get())->Name, "made");
  TFoo foo;
  EXPECT_THROW(Load(&foo, R"({"$type":"TFoo","A":)"), Exception);
  EXPECT_THROW(Load(&foo, "[1]"), Exception);
}
