/*
 * Tests the serializer options' exclusion lists and their logging, the RTTI helpers behind them,
 * and then the TXListString list family. A fresh tSerializeroptions starts with fixed lowercase
 * lists for excluded classes, properties and fields. ExAll and ExAllR copy the property names of
 * the object set by SetaObject into the property list, either one level deep or as dotted paths.
 * aRTTI() supplies flat and recursive property lists; TLabelish and TFontish give them a nested
 * object, an event and a public property to tell apart. The TXListString cases run Add through
 * each mix of the case, duplicate and sort switches.
 */
#include "xJson/lib/SerializerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrokerLog.h"
#include "SerialFixtures.h"
#include "logging/LogTest.h"
#include "rtl/core/Graphics.h"

using namespace xjson;
using namespace rtl;

namespace {

// Both list kinds become plain vectors, so expectations read the same for TStrings and
// TXListString.
std::vector<std::string> Items(const TStrings& list) {
  return list.ToStringArray();
}
std::vector<std::string> Items(const TXListString& list) {
  return list.ToArray();
}

class TFontish : public TPersistent {
  RTL_CLASS(TFontish, TPersistent, "x.SerialFixture")

 public:
  // Declared Size, then Color. GetPropsR keeps that order, while the sorted exclusion list puts
  // Font.Color first.
  int Size = 10;
  TColor Color = 0;
  static void Describe(TClassBuilder<TFontish>& b) {
    b.published("Size", &TFontish::Size).published("Color", &TFontish::Color);
  }
};

class TLabelish : public TPersistent {
  RTL_CLASS(TLabelish, TPersistent, "x.SerialFixture")

 public:
  std::string Caption = "c";
  TFontish* Font = nullptr;  // empty on purpose: the walk follows declared types
  TNotifyEvent OnClick;
  // Registered with public_, not published. ExAll takes it, GetPropsR leaves it out, and
  // GetPropVal still reads it.
  int Secret = 0;
  static void Describe(TClassBuilder<TLabelish>& b) {
    b.published("Caption", &TLabelish::Caption)
        .published("Font", &TLabelish::Font)
        .published("OnClick", &TLabelish::OnClick)
        .public_("Secret", &TLabelish::Secret);
  }
};

using SerializerOptionsLog = testsupport::TBrokerLogTest;

}  // namespace

TEST(SerializerOptions, FreshOptionsHoldTheDefaults) {
  tSerializeroptions o;
  EXPECT_EQ(Items(o.ExClasses()), (std::vector<std::string>{"tapplication", "tcanvas", "tcanvasd2d", "tobservers"}));
  EXPECT_EQ(Items(o.ExProps()), (std::vector<std::string>{"beginscenescount", "canvas"}));
  EXPECT_EQ(Items(o.ExFields()), (std::vector<std::string>{"m", "v"}));
  EXPECT_EQ(o.ExRecs().Count(), 0);
  EXPECT_EQ(o.Log().Count(), 0);
  EXPECT_TRUE(o.Unique());
  EXPECT_FALSE(o.LogErrors() || o.LogInfo() || o.IncEx() || o.IncErrors() || o.LevelPublic());
  EXPECT_EQ(o.JS(), "");
  EXPECT_EQ(o.aObject(), nullptr);
  // All four lists, ExRecs included, share the sorted, case-insensitive, duplicate-ignoring setup.
  for (const TStringList* list : {&o.ExClasses(), &o.ExProps(), &o.ExFields(), &o.ExRecs()}) {
    EXPECT_TRUE(list->Sorted());
    EXPECT_FALSE(list->CaseSensitive());
    EXPECT_EQ(list->Duplicates(), dupIgnore);
  }
}

TEST(SerializerOptions, ExclusionListsIgnoreLetterCaseAndDuplicates) {
  tSerializeroptions o;
  // "Canvas" matches the existing "canvas" regardless of case, so this Add is ignored and the list
  // is unchanged.
  o.ExProps().Add("Canvas");
  EXPECT_EQ(Items(o.ExProps()), (std::vector<std::string>{"beginscenescount", "canvas"}));
  EXPECT_FALSE(o.isAlllowed("CANVAS"));
  // IncP takes a name off the exclusion list, again regardless of case. Naming one that is not
  // there, like "absent" below, changes nothing.
  o.IncP("Canvas");
  EXPECT_EQ(Items(o.ExProps()), (std::vector<std::string>{"beginscenescount"}));
  EXPECT_TRUE(o.isAlllowed("canvas"));
  o.IncP("absent");
  EXPECT_EQ(o.ExProps().Count(), 1);
  // d appends to Log in the order of the calls.
  o.d("one");
  o.d("two");
  EXPECT_EQ(Items(o.Log()), (std::vector<std::string>{"one", "two"}));
}

TEST(SerializerOptions, ExAllTakesEveryNameOfTheObjectAndExAllRThePathsToo) {
  TLabelish label;
  tSerializeroptions o;
  // With no object set, ExAll has nothing to add.
  o.ExAll();
  EXPECT_EQ(o.ExProps().Count(), 2) << "nothing without an object";
  o.SetaObject(&label);
  o.ExAll();
  EXPECT_EQ(Items(o.ExProps()),
            (std::vector<std::string>{"beginscenescount", "canvas", "Caption", "Font", "OnClick", "Secret"}));
  tSerializeroptions r;
  r.SetaObject(&label);
  // ExAllR adds dotted paths into Font's declared type but, unlike ExAll, leaves out OnClick and
  // Secret.
  r.ExAllR();
  EXPECT_EQ(Items(r.ExProps()),
            (std::vector<std::string>{"beginscenescount", "canvas", "Caption", "Font", "Font.Color", "Font.Size"}));
}

TEST(SerializerOptions, PropertyListsFlatAndRecursive) {
  TLabelish label;
  std::unique_ptr<TStringList> flat = aRTTI().GetProps(&label);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(Items(*flat), (std::vector<std::string>{"Caption", "Font", "OnClick", "Secret"}));
  // GetProps returns null both for a null object and for aRTTI() itself. GetPropsR below returns
  // an empty list in the same two cases.
  EXPECT_EQ(aRTTI().GetProps(nullptr), nullptr);
  EXPECT_EQ(aRTTI().GetProps(&aRTTI()), nullptr);

  std::unique_ptr<TStringList> deep = aRTTI().GetPropsR(&label);
  EXPECT_EQ(Items(*deep), (std::vector<std::string>{"Caption", "Font", "Font.Size", "Font.Color"}))
      << "no handlers, no public properties, and the declared type of an empty property";
  EXPECT_EQ(aRTTI().GetPropsR(nullptr)->Count(), 0);
  EXPECT_EQ(aRTTI().GetPropsR(&aRTTI())->Count(), 0);

  // Lookup ignores letter case. The public Secret reads as "0", and an unknown name or a null
  // object gives empty text.
  EXPECT_EQ(aRTTI().GetPropVal(&label, "caption"), "c");
  EXPECT_EQ(aRTTI().GetPropVal(&label, "Secret"), "0");
  EXPECT_EQ(aRTTI().GetPropVal(&label, "Missing"), "");
  EXPECT_EQ(aRTTI().GetPropVal(nullptr, "Caption"), "");
}

TEST(SerializerOptions, TheRecursiveListEndsOnATypeThatReachesItself) {
  sfixture::TNode node;
  // Next's declared type is TNode again, so the walk lists Next but adds no Next.Name path.
  std::unique_ptr<TStringList> names = aRTTI().GetPropsR(&node);
  EXPECT_EQ(Items(*names), (std::vector<std::string>{"Name", "Next"}));
}

TEST_F(SerializerOptionsLog, AllowedNamesAndDescentsAreLogged) {
  tSerializeroptions o;
  // Only the allowed name logs a line; the refused CANVAS logs none. GetPropsR logs one line for
  // each object property it descends into.
  EXPECT_FALSE(o.isAlllowed("CANVAS"));
  EXPECT_TRUE(o.isAlllowed("Name"));
  TLabelish label;
  aRTTI().GetPropsR(&label);
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{" allowed = Name", "DoType Font = x.SerialFixture.TFontish"}));
}

TEST(TXListString, AddFoldsCaseAndRefusesDuplicatesAsAsked) {
  struct Step {
    std::string text;
    int index;
  };
  struct Case {
    const char* name;
    bool casesensitive;
    TDuplicates duplicates;
    bool sorted;
    std::vector<Step> steps;
    std::vector<std::string> items;
  };
  // With fcasesensitive set, comparison folds letter case, as the first case and cs below show.
  // Add returns an index, or -1 when it refuses the text. In the sorted case, "a" goes in at 0
  // ahead of "b" and "c" lands at 2.
  const std::vector<Case> cases = {
      {"folding refuses another case", true, dupIgnore, false, {{"Abc", 0}, {"ABC", -1}}, {"Abc"}},
      {"exact comparison takes another case",
       false,
       dupIgnore,
       false,
       {{"Abc", 0}, {"ABC", 1}, {"Abc", -1}},
       {"Abc", "ABC"}},
      {"accepted duplicates", false, dupAccept, false, {{"x", 0}, {"x", 0}, {"x", 0}}, {"x", "x", "x"}},
      {"a duplicate error refuses too", false, dupError, false, {{"x", 0}, {"x", -1}}, {"x"}},
      {"sorted", false, dupIgnore, true, {{"b", 0}, {"a", 0}, {"c", 2}}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXListString list;
    list.fcasesensitive = c.casesensitive;
    list.fduplicates = c.duplicates;
    list.fsorted = c.sorted;
    for (const Step& step : c.steps) EXPECT_EQ(list.Add(step.text), step.index) << step.text;
    EXPECT_EQ(Items(list), c.items);
  }
  // One of the list's own items given back to it: the append moves the items, the sort reorders them.
  TXListString own;
  own.fduplicates = dupAccept;
  own.fsorted = true;
  own.Add("b");
  own.Add("a");
  // own[1] is the "b" held by the list itself. The expected 1 is where the sorted insert places
  // the new "b".
  EXPECT_EQ(own.Add(own[1]), 1);
  EXPECT_EQ(Items(own), (std::vector<std::string>{"a", "b", "b"}));
  TXListString folded;
  folded.fcasesensitive = true;
  folded.Add("Abc");
  EXPECT_EQ(folded.Indexof("aBc"), 0);
  // cs gives the text used for comparison: lowercased while fcasesensitive is set, unchanged
  // otherwise.
  EXPECT_EQ(folded.cs("AbC"), "abc");
  folded.fcasesensitive = false;
  EXPECT_EQ(folded.Indexof("aBc"), -1);
  EXPECT_EQ(folded.cs("AbC"), "AbC");
}

TEST(TXListString, TheFamilyRunsUnderItsNames) {
  EXPECT_EQ(TXListString::StaticClass()->Name(), "TXListString");
  EXPECT_EQ(TXList<int>::StaticClass()->Name(), "TXList<System.Integer>");
  EXPECT_EQ(TXListObject<sfixture::TPart>::StaticClass()->Name(), "TXListObject<x.SerialFixture.TPart>");
  TXListObject<sfixture::TPart> owning;
  // release hands the raw pointer to the list, which owns its items, as OwnsItems confirms.
  owning.Add(New<sfixture::TPart>().release());
  EXPECT_TRUE(owning.OwnsItems());
  IGenericList& items = owning;
  EXPECT_EQ(items.GetCount(), 1);
  TXListString strings;
  // Going through IGenericList still applies the list's duplicate rule, so the second "a" is
  // dropped.
  static_cast<IGenericList&>(strings).AddItemString("a");
  static_cast<IGenericList&>(strings).AddItemString("a");
  EXPECT_EQ(strings.Count(), 1) << "item access goes through Add";
}
