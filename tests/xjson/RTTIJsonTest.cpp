/*
 * Exercises the RTTI-driven JSON serializer TJsonSerializer and the TRTTIJson engine beneath it,
 * using fixture classes declared here and in SerialFixtures. Writing tests turn objects into text
 * and check single members through Member, which parses the text back into a tree. Reading tests
 * feed text to JsonToObject and check the properties or the exact nested error message. A
 * serializer's options object, reached through O(), carries the log, the error flags, the
 * uniqueness switch and the exclusion lists, and it persists across calls, so a setting made in
 * one step affects the next. The last group makes getters and setters throw std::bad_alloc to show
 * that running out of memory is not stepped over like other property failures.
 */
#include "xJson/lib/RTTIJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "SerialFixtures.h"
#include "rtl/core/Variant.h"
#include "xJson/lib/JsonSerializer.h"

using namespace xjson;
using namespace rtl;
using namespace sfixture;
using testsupport::MessageOf;

namespace {

// The JSON text of one member of a written object, or "(none)".
std::string Member(const std::string& text, const std::string& name) {
  // The whole text is parsed, so a member that is itself an object or array comes back as its own
  // JSON text. Text that is not a JSON object yields a marker string instead of failing inside the
  // helper.
  std::unique_ptr<TJSONValue> tree = TJSONValue::ParseJSONValue(text);
  if (!tree || !tree->IsObject()) return "(not an object: " + text + ")";
  const TJSONValue* v = tree->AsObject()->GetValue(name);
  return v ? v->ToString() : "(none)";
}

// enumNames chooses names ("ckGreen") over ordinals ("2"). The false passed on means compact
// output, as opposed to the indented form.
std::string Write(TObject* obj, bool enumNames = true) {
  TJsonSerializer s(slPublishedProperty, enumNames);
  return s.ObjectToJsonString(obj, false);
}

// ---- small classes for single rules ----

class TPerson : public TPersistent {
  RTL_CLASS(TPerson, TPersistent, "x.SerialFixture")

 public:
  std::string Name;
  int Age = 0;
  // Properties are written in the order they are registered here, Name then Age, not in name
  // order.
  static void Describe(TClassBuilder<TPerson>& b) {
    b.published("Name", &TPerson::Name).published("Age", &TPerson::Age);
  }
};

// Two properties show one object; one shows an object that holds the holder.
class TShared : public TPersistent {
  RTL_CLASS(TShared, TPersistent, "x.SerialFixture")

 public:
  TPerson* First = nullptr;
  TPerson* Second = nullptr;
  // The pointers and the vector refer to objects they do not own. Reading into People makes no new
  // objects, as NewInstancesGoOnlyWhereAnOwnerTakesThem checks.
  std::vector<TPerson*> People;
  static void Describe(TClassBuilder<TShared>& b) {
    b.published("First", &TShared::First).published("Second", &TShared::Second).published("People", &TShared::People);
  }
};

// A list whose Count says more than it holds.
class TListBoasting : public TObjectList<TPerson> {
  RTL_CLASS(TListBoasting, TObjectList<TPerson>, "x.SerialFixture")

 public:
  int Boast() const { return Count() + 5; }
  // Boast is published under the name Count, so the engine sees a Count property five larger than
  // the number of items held.
  static void Describe(TClassBuilder<TListBoasting>& b) { b.public_("Count", &TListBoasting::Boast); }
};

class TCanvas : public TObject {
  RTL_CLASS(TCanvas, TObject, "x.SerialFixture")
};

// Properties that fresh options leave out, and properties that fail.
class TRules : public TPersistent {
  RTL_CLASS(TRules, TPersistent, "x.SerialFixture")

 public:
  std::string Canvas = "c";
  int RefCount = 1;
  TCanvas Painter;
  std::string Plain = "p";
  std::array<int, 2> Fixed{};
  std::string Text;
  TNotifyEvent OnChange;
  // A getter with no setter makes Painter a read-only property that hands out the member.
  TObject* GetPainter() const { return const_cast<TCanvas*>(&Painter); }
  // It always throws, to show that a failing getter is logged and stepped over instead of ending
  // the write.
  int Failing() const { throw EInvalidOperation("getter failed"); }
  static void Describe(TClassBuilder<TRules>& b) {
    // With fresh options only Plain and Text reach the output. Canvas, RefCount, Painter and
    // OnChange are left out without an error. Fixed, a static array, logs an error, and Failing's
    // throw is logged.
    b.published("Canvas", &TRules::Canvas)
        .published("RefCount", &TRules::RefCount)
        .published("Painter", &TRules::GetPainter)
        .published("Plain", &TRules::Plain)
        .published("Fixed", &TRules::Fixed)
        .published("Failing", &TRules::Failing)
        .published("Text", &TRules::Text)
        .published("OnChange", &TRules::OnChange);
  }
};

// m is neither written nor read back, and the info log names it as an excluded record field.
struct TLinked {
  TInner* Link = nullptr;
  TDateTime At = 0;
  TStamp Inside;
  std::vector<int> Items;
  int m = 1;
};
// An RtlTypeInfo overload supplies the record's type information, built once in the static local.
// Fields are written in the order listed.
PTypeInfo RtlTypeInfo(TLinked*) {
  static const PTypeInfo info = MakeRecordType<TLinked>("TLinked", "x.SerialFixture", [](auto& b) {
    b.field("Link", &TLinked::Link).field("At", &TLinked::At).field("Inside", &TLinked::Inside);
    b.field("Items", &TLinked::Items).field("m", &TLinked::m);
  });
  return info;
}

// A record registered with a TXArray<...> name and an fArray field is written as that bare array,
// so {1,2} gives [1,2].
struct TXArrayOfInt {
  std::vector<int> fArray;
};
PTypeInfo RtlTypeInfo(TXArrayOfInt*) {
  static const PTypeInfo info = MakeRecordType<TXArrayOfInt>("TXArray<System.Integer>", "x.SerialFixture",
                                                             [](auto& b) { b.field("fArray", &TXArrayOfInt::fArray); });
  return info;
}

// This record has no fArray field. With fresh options the Bare property is written as null.
struct TXArrayBare {
  int Other = 0;
};
PTypeInfo RtlTypeInfo(TXArrayBare*) {
  static const PTypeInfo info = MakeRecordType<TXArrayBare>("TXArrayBare", "x.SerialFixture",
                                                            [](auto& b) { b.field("Other", &TXArrayBare::Other); });
  return info;
}

// Registered with the kind tkMRecord, so the Managed property is left out of the written text.
struct TManagedRec {
  int A = 0;
};
PTypeInfo RtlTypeInfo(TManagedRec*) {
  static const PTypeInfo info = MakeRecordType<TManagedRec>(
      "TManagedRec", "x.SerialFixture", [](auto& b) { b.field("A", &TManagedRec::A); }, tkMRecord);
  return info;
}

class TRecords : public TPersistent {
  RTL_CLASS(TRecords, TPersistent, "x.SerialFixture")

 public:
  TLinked Linked;
  TXArrayOfInt Numbers;
  TXArrayBare Bare;
  TManagedRec Managed;
  static void Describe(TClassBuilder<TRecords>& b) {
    b.published("Linked", &TRecords::Linked)
        .published("Numbers", &TRecords::Numbers)
        .published("Bare", &TRecords::Bare)
        .published("Managed", &TRecords::Managed);
  }
};

// Lists of each family as properties.
class THolder : public TPersistent {
  RTL_CLASS(THolder, TPersistent, "x.SerialFixture")

 public:
  TObjectList<TPerson> People;
  // The false makes a list that does not own its items. Reading objects into it raises an error,
  // but a null item is accepted.
  TObjectList<TPerson> Borrowed{false};
  TXListString Words;
  TList<int> Numbers;
  // An owning pointer: reading creates an instance for it even when the text has no Owned member.
  // Referred, a plain pointer, gets none and the refusal is logged.
  std::unique_ptr<TPerson> Owned;
  TPerson* Referred = nullptr;
  template <class L>
  static L* Self(const L& l) {
    // This hands the member out through a const getter so the engine fills that same list in
    // place.
    return const_cast<L*>(&l);
  }
  TObjectList<TPerson>* GetPeople() const { return Self(People); }
  TObjectList<TPerson>* GetBorrowed() const { return Self(Borrowed); }
  TXListString* GetWords() const { return Self(Words); }
  TList<int>* GetNumbers() const { return Self(Numbers); }
  template <class L>
  static void Keep(L*) {}
  // The setters discard what they are given. The tests show the lists filled through the getters'
  // members.
  void SetPeople(TObjectList<TPerson>* v) { Keep(v); }
  void SetBorrowed(TObjectList<TPerson>* v) { Keep(v); }
  void SetWords(TXListString* v) { Keep(v); }
  void SetNumbers(TList<int>* v) { Keep(v); }
  static void Describe(TClassBuilder<THolder>& b) {
    b.published("People", &THolder::GetPeople, &THolder::SetPeople)
        .published("Borrowed", &THolder::GetBorrowed, &THolder::SetBorrowed)
        .published("Words", &THolder::GetWords, &THolder::SetWords)
        .published("Numbers", &THolder::GetNumbers, &THolder::SetNumbers)
        .published("Owned", &THolder::Owned)
        .published("Referred", &THolder::Referred);
  }
};

// Owns the branches below it in an array (read as new objects), and its parts in a list.
class TBranch : public TPersistent {
  RTL_CLASS(TBranch, TPersistent, "x.SerialFixture")

 public:
  std::string Name;
  int Size = 0;
  // Owning pointers: reading fills this array with new TBranch objects. Writing leaves out the
  // null entries.
  std::vector<std::unique_ptr<TBranch>> Branches;
  TObjectList<TPart> Parts;
  TObjectList<TPart>* GetParts() const { return TInPlace<TObjectList<TPart>>::Get(Parts); }
  void SetParts(TObjectList<TPart>* v) { TInPlace<TObjectList<TPart>>::Check(Parts, v); }
  static void Describe(TClassBuilder<TBranch>& b) {
    b.published("Name", &TBranch::Name)
        .published("Size", &TBranch::Size)
        .published("Branches", &TBranch::Branches)
        .published("Parts", &TBranch::GetParts, &TBranch::SetParts);
  }
};

class TCommented : public TPersistent {
  RTL_CLASS(TCommented, TPersistent, "x.SerialFixture")

 public:
  std::string Value = "v";
  std::string Skipped = "s";
  // Each attr call applies to the property registered just before it. Value gets the comment "x"
  // and the custom name "Y", so it is written as "#Comment#->Y":"x" followed by "Y":"v". Skipped
  // is marked not serializable.
  static void Describe(TClassBuilder<TCommented>& b) {
    b.published("Value", &TCommented::Value)
        .attr<TCommentProperty>("x")
        .attr<TCustomNameProperty>("Y")
        .published("Skipped", &TCommented::Skipped)
        .attr<TNotSerializableProperty>();
  }
};

// Runs out of memory: Note's getter once ReadsLeft reads are used up, its setter at once.
class TStarved : public TPersistent {
  RTL_CLASS(TStarved, TPersistent, "x.SerialFixture")

 public:
  // ReadsLeft counts the reads of Note that succeed before the getter throws, so 0 makes the first
  // read fail.
  explicit TStarved(int readsLeft = 0) : ReadsLeft(readsLeft) {}
  mutable int ReadsLeft;
  std::string GetNote() const {
    // The decrement comes after the test, so with ReadsLeft 1 the first read passes and the second
    // throws.
    if (ReadsLeft-- <= 0) throw std::bad_alloc();
    return "n";
  }
  // Any read into Note fails at once, which the reading cases rely on.
  void SetNote(const std::string&) { throw std::bad_alloc(); }
  static void Describe(TClassBuilder<TStarved>& b) { b.published("Note", &TStarved::GetNote, &TStarved::SetNote); }
};

// This puts a TStarved behind a record field, so the engine reaches an object through a record.
struct TStarvedLink {
  TStarved* Link = nullptr;
};
PTypeInfo RtlTypeInfo(TStarvedLink*) {
  static const PTypeInfo info = MakeRecordType<TStarvedLink>("TStarvedLink", "x.SerialFixture",
                                                             [](auto& b) { b.field("Link", &TStarvedLink::Link); });
  return info;
}

// Holds starving objects at each place the engine reaches an object from; Inner's own getter runs out of memory
// while StarveInner is on.
class TStarvedHolder : public TPersistent {
  RTL_CLASS(TStarvedHolder, TPersistent, "x.SerialFixture")

 public:
  TStarved* Inner = nullptr;
  bool StarveInner = false;
  std::vector<TStarved*> Items;
  TObjectList<TStarved> Pool;
  TStarvedLink Linked;
  // While StarveInner is set the getter itself throws, before the object it would return is
  // reached.
  TStarved* GetInner() const {
    if (StarveInner) throw std::bad_alloc();
    return Inner;
  }
  void SetInner(TStarved* v) { Inner = v; }
  TObjectList<TStarved>* GetPool() const { return TInPlace<TObjectList<TStarved>>::Get(Pool); }
  void SetPool(TObjectList<TStarved>* v) { TInPlace<TObjectList<TStarved>>::Check(Pool, v); }
  static void Describe(TClassBuilder<TStarvedHolder>& b) {
    b.published("Inner", &TStarvedHolder::GetInner, &TStarvedHolder::SetInner)
        .published("Items", &TStarvedHolder::Items)
        .published("Pool", &TStarvedHolder::GetPool, &TStarvedHolder::SetPool)
        .published("Linked", &TStarvedHolder::Linked);
  }
};

}  // namespace

// ---- writing
// ---------------------------------------------------------------------------------------------------------

TEST(RTTIJsonWriting, TheConversionTable) {
  // The fixed formats are kept for the whole test so the date and number texts match the table.
  TFixedFormats formats;
  struct Case {
    const char* prop;
    std::function<void(TKinds&)> set;
    std::string json;
  };
  // Each case sets one property on a fresh TKinds and compares that member's JSON. A slash is
  // escaped as \/. NaN and a Boolean variant become null. A zero TDateTime or TDate becomes null,
  // but a zero TTime becomes midnight. A date alone is written as day.month.year, and a set as one
  // string of names in brackets. An empty string array and a static array are left out, shown as
  // "(none)".
  const std::vector<Case> cases = {
      {"Int", [](TKinds& k) { k.Int = -7; }, "-7"},
      {"Card", [](TKinds& k) { k.Card = 4000000000u; }, "4000000000"},
      {"Big", [](TKinds& k) { k.Big = -9000000000000000000; }, "-9000000000000000000"},
      {"UBig", [](TKinds& k) { k.UBig = 18000000000000000000u; }, "18000000000000000000"},
      {"Ansi", [](TKinds& k) { k.Ansi = 'q'; }, "\"q\""},
      {"Wide", [](TKinds& k) { k.Wide = u'\u00e9'; }, "\"\xC3\xA9\""},
      {"Text", [](TKinds& k) { k.Text = ""; }, "\"\""},
      {"Text", [](TKinds& k) { k.Text = "a/\"b\"\t"; }, R"("a\/\"b\"\t")"},
      {"Short", [](TKinds& k) { k.Short = "s"; }, "\"s\""},
      {"Flag", [](TKinds& k) { k.Flag = true; }, "true"},
      {"Kind", [](TKinds& k) { k.Kind = ckGreen; }, "\"ckGreen\""},
      {"Kinds",
       [](TKinds& k) {
         k.Kinds = TColourKinds{ckGreen, ckBlue};
       },
       "\"[ckGreen,ckBlue]\""},
      {"Kinds", [](TKinds& k) { k.Kinds = TColourKinds{}; }, "\"[]\""},
      {"Real", [](TKinds& k) { k.Real = 1.5; }, "1.5"},
      {"Real", [](TKinds& k) { k.Real = 0.1; }, "0.1"},
      {"Real", [](TKinds& k) { k.Real = std::nan(""); }, "null"},
      {"Single", [](TKinds& k) { k.Single = 0.5f; }, "0.5"},
      {"When", [](TKinds& k) { k.When = 0; }, "null"},
      {"When", [](TKinds& k) { k.When = EncodeDateTime(1999, 12, 31, 23, 59, 59, 999); },
       "\"1999-12-31T23:59:59.999Z\""},
      {"Day", [](TKinds& k) { k.Day = 0; }, "null"},
      {"Day", [](TKinds& k) { k.Day = TDate(EncodeDate(2001, 2, 3)); }, "\"03.02.2001\""},
      {"Clock", [](TKinds& k) { k.Clock = 0; }, "\"00:00:00\""},
      {"Clock", [](TKinds& k) { k.Clock = TTime(EncodeTime(23, 4, 5, 0)); }, "\"23:04:05\""},
      {"Var", [](TKinds& k) { k.Var = Variant(std::int64_t{5000000000}); }, "5000000000"},
      {"Var", [](TKinds& k) { k.Var = Variant(-3); }, "-3"},
      {"Var", [](TKinds& k) { k.Var = Variant("t"); }, "\"t\""},
      {"Var", [](TKinds& k) { k.Var = Variant(); }, "\"\""},
      {"Var", [](TKinds& k) { k.Var = Variant(2.5); }, "2.5"},
      {"Var", [](TKinds& k) { k.Var = Variant(true); }, "null"},
      {"Var", [](TKinds& k) { k.Var = Variant::Null(); }, "null"},
      {"Guid", [](TKinds& k) { k.Guid = kGuid; }, "\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\""},
      {"Words",
       [](TKinds& k) {
         k.Words = {"a", "b"};
       },
       R"(["a","b"])"},
      {"Words", [](TKinds& k) { k.Words = {}; }, "(none)"},
      {"KindList", [](TKinds& k) { k.KindList = {ckBlue}; }, R"(["ckBlue"])"},
      {"Fixed",
       [](TKinds& k) {
         k.Fixed = {1, 2};
       },
       "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " " + c.json);
    TKinds kinds;
    c.set(kinds);
    EXPECT_EQ(Member(Write(&kinds), c.prop), c.json);
  }
  // With enumNames off, ckBlue is written as its ordinal 2.
  TKinds kinds;
  kinds.Kind = ckBlue;
  EXPECT_EQ(Member(Write(&kinds, false), "Kind"), "2") << "enumerations by ordinal";
  EXPECT_EQ(Member(Write(&kinds, false), "Flag"), "false") << "a Boolean is always true or false";
}

// Logging errors lists one line each for the static array and the throwing getter, and the write
// goes on past both.
TEST(RTTIJsonWriting, WhatFreshOptionsLeaveOutAndWhatFailsQuietly) {
  TRules rules;
  TJsonSerializer s;
  s.O()->SetLogErrors(true);
  EXPECT_EQ(s.ObjectToJsonString(&rules, false), R"({"Plain":"p","Text":""})");
  EXPECT_EQ(
      s.O()->Log().ToStringArray(),
      (std::vector<std::string>{"***ERROR*** TRules:  Fixed", "***ERROR*** xIsAllowed ERROR Failing getter failed"}));
  // With IncErrors on, the failing static array is written as "Serial error" instead of being
  // dropped. Failing stays absent.
  s.O()->SetIncErrors(true);
  EXPECT_EQ(s.ObjectToJsonString(&rules, false), R"({"Plain":"p","Fixed":"Serial error","Text":""})");
}

TEST(RTTIJsonWriting, AttributesCommentRenameAndLeaveOut) {
  TCommented c;
  EXPECT_EQ(Write(&c), R"({"#Comment#->Y":"x","Y":"v"})");
  TCommented read;
  TJsonSerializer s;
  // When reading, the custom name Y is the one matched. The member named Value is not the
  // property's JSON name and is ignored.
  s.JsonToObject(&read, R"({"Y":"new","Value":"ignored","Skipped":"read"})");
  EXPECT_EQ(read.Value, "new");
  EXPECT_EQ(read.Skipped, "read") << "a property that is never written is still read";
}

// With info logging, each property gets a Checking and a CurTail line. Age is in ExProps, so it
// gets no Writing line.
TEST(RTTIJsonWriting, InformationLinesOfTheFirstObject) {
  TPerson person;
  TJsonSerializer s;
  s.O()->SetLogInfo(true);
  s.O()->ExProps().Add("Age");
  s.ObjectToJsonString(&person, false);
  EXPECT_EQ(s.O()->Log().ToStringArray(),
            (std::vector<std::string>{"***** Object **** TPerson", "**** Checking: Name", "**** CurTail: .Name",
                                      "Writing: Name", "**** Checking: Age", "**** CurTail: .Age"}));
}

TEST(RTTIJsonWriting, AnObjectIsWrittenOncePerWritingWhileUniqueIsOn) {
  TPerson ann;
  ann.Name = "Ann";
  TShared shared;
  shared.First = &ann;
  shared.Second = &ann;
  shared.People = {&ann, nullptr, &ann};
  TJsonSerializer s;
  EXPECT_EQ(s.ObjectToJsonString(&shared, false), R"({"First":{"Name":"Ann","Age":0},"People":[null,null]})")
      << "the second property is missing, the array drops the absent entry and writes null for the repeat";
  // The record of objects already written starts over on each call, so two writings give the same
  // text.
  EXPECT_EQ(s.ObjectToJsonString(&shared, false), s.ObjectToJsonString(&shared, false));
  // With Unique off, every reference is written in full. The nullptr entry is still dropped.
  s.O()->SetUnique(false);
  EXPECT_EQ(s.ObjectToJsonString(&shared, false), R"({"First":{"Name":"Ann","Age":0},"Second":{"Name":"Ann","Age":0},)"
                                                  R"("People":[{"Name":"Ann","Age":0},{"Name":"Ann","Age":0}]})");
}

// a and b point to each other. Whether Unique is on or off, the write stops when it comes back to
// a, so b's Next is left out.
TEST(RTTIJsonWriting, ACycleEndsEvenWithUniqueOff) {
  TNode a, b;
  a.Name = "a";
  b.Name = "b";
  a.Next = &b;
  b.Next = &a;
  TJsonSerializer s;
  EXPECT_EQ(s.ObjectToJsonString(&a, false), R"({"Name":"a","Next":{"Name":"b"}})");
  s.O()->SetUnique(false);
  s.O()->SetLogErrors(true);
  EXPECT_EQ(s.ObjectToJsonString(&a, false), R"({"Name":"a","Next":{"Name":"b"}})")
      << "the property that closes the circle is left out";
  // With Unique off, the dropped property is logged as an error on TNode's Next.
  EXPECT_EQ(s.O()->Log().ToStringArray(), (std::vector<std::string>{"***ERROR*** TNode:  Next"}));
}

// A chain of 100000 nodes goes past the writer's nesting limit, which raises EJsonNestingError
// naming 512 levels.
TEST(RTTIJsonWriting, AGraphNestedTooDeepIsACleanError) {
  std::vector<std::unique_ptr<TNode>> chain;
  for (int i = 0; i < 100000; ++i) {
    chain.push_back(New<TNode>());
    if (i > 0) chain[i - 1]->Next = chain[i].get();
  }
  TJsonSerializer s;
  const std::string message = MessageOf<EJsonNestingError>([&] { s.ObjectToJsonString(chain.front().get(), false); });
  EXPECT_EQ(message, "JSON nested deeper than 512 levels");
  // Cutting the chain after node 400 leaves 401 nested objects, which is within the limit.
  chain[400]->Next = nullptr;
  EXPECT_NO_THROW(s.ObjectToJsonString(chain.front().get(), false)) << "401 levels are fine";
}

TEST(RTTIJsonWriting, ListsAreArraysOfTheirItemsAndNeverReadPastTheirEnd) {
  TListBoasting list;
  for (const char* name : {"a", "b"}) {
    auto p = New<TPerson>();
    p->Name = name;
    list.Add(std::move(p));
  }
  // The array follows the two items held, not the seven the published Count reports.
  EXPECT_EQ(Write(&list), R"([{"Name":"a","Age":0},{"Name":"b","Age":0}])") << "Count says 7";
  THolder lists;
  lists.Words.Add("w");
  lists.Numbers.Add(3);
  // The object lists, TXListString and TList<int> are each written as arrays, and empty ones as
  // []. Owned and Referred are null and absent.
  EXPECT_EQ(Write(&lists), R"({"People":[],"Borrowed":[],"Words":["w"],"Numbers":[3]})");
}

// Fields come out in registration order. A null Link and a zero At give null, and the empty Items
// gives [].
TEST(RTTIJsonWriting, RecordsFieldsInOrderWithExclusions) {
  TRecords r;
  r.Numbers.fArray = {1, 2};
  r.Linked.Inside = {kGuid, "x", 1};
  TJsonSerializer s;
  EXPECT_EQ(s.ObjectToJsonString(&r, false),
            R"({"Linked":{"Link":null,"At":null,"Inside":{"Id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","Label":"x",)"
            R"("Count":1},"Items":[]},"Numbers":[1,2],"Bare":null})")
      << "m is left out; a TXArray record is its bare array; without fArray it is null; a managed record fails";
  // ExRecs names record types to leave out, matched without letter case ("tstamp" against TStamp).
  // Inside then becomes null, and the info log names both the excluded record and the excluded
  // field m.
  s.O()->ExRecs().Add("tstamp");
  s.O()->SetLogInfo(true);
  EXPECT_EQ(Member(s.ObjectToJsonString(&r, false), "Linked"), R"({"Link":null,"At":null,"Inside":null,"Items":[]})");
  const auto log = s.O()->Log().ToStringArray();
  EXPECT_NE(std::find(log.begin(), log.end(), "ExcludedRecord:  TStamp"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "ExcludedRecordField:  m"), log.end());
  // An emptied fArray is written as [] rather than null.
  r.Numbers.fArray.clear();
  EXPECT_EQ(Member(Write(&r), "Numbers"), "[]");
}

TEST(RTTIJsonWriting, ValuesOnTheirOwn) {
  TJsonSerializer s;
  EXPECT_EQ(s.ValueToJson(TValue::From(std::string("\xC3\xA9")), false), R"("\u00E9")");
  EXPECT_EQ(s.ValueToJsonString(TValue::From(std::string("\xC3\xA9")), false), "\"\xC3\xA9\"");
  EXPECT_EQ(s.ValueToJson(TValue::From(std::vector<int>{1, 2}), true), "[\n  1,\n  2\n]");
  EXPECT_EQ(s.ValueToJson(TValue(), false), "null");
  EXPECT_EQ(MessageOf<EJsonSerializeError>([&] { s.ValueToJson(TValue::From(std::array<int, 2>{}), false); }),
            "Not supported data type \"array[0..1] of Integer\"");
  EXPECT_EQ(MessageOf<EJsonSerializeError>([&] {
              s.ValueToJson(TValue::From(std::vector<std::array<int, 1>>{{}, {}}), false);
            }),
            "Serialize Error -> Array[0] (Not supported data type \"array[0..0] of Integer\")");
}

// Zero TDateTime reads back as 30.12.1899, so 3e6 days lands near year 10113 and -700000 before
// year 1. Such values, NaN and infinities make the property fail like any other: it is left out
// and logged, or written as "Serial error" with IncErrors. The written text therefore always reads
// back.
TEST(RTTIJsonWriting, ADateOutsideTheYearsOneTo9999FailsAsItsPropertyInsteadOfWritingTextNoReaderTakes) {
  TFixedFormats formats;
  struct Case {
    const char* prop;
    std::function<void(TKinds&)> set;
  };
  const std::vector<Case> cases = {
      {"When", [](TKinds& k) { k.When = 3e6; }},
      {"When", [](TKinds& k) { k.When = -700000; }},
      {"When", [](TKinds& k) { k.When = std::nan(""); }},
      {"Day", [](TKinds& k) { k.Day = 1e300; }},
      {"Clock", [](TKinds& k) { k.Clock = 1e300; }},
      {"Clock", [](TKinds& k) { k.Clock = -std::numeric_limits<double>::infinity(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prop);
    TKinds kinds;
    c.set(kinds);
    TJsonSerializer s;
    s.O()->SetLogErrors(true);
    const std::string text = s.ObjectToJsonString(&kinds, false);
    EXPECT_EQ(Member(text, c.prop), "(none)");
    EXPECT_EQ(s.O()->Log().ToStringArray(),
              (std::vector<std::string>{"***ERROR*** TKinds:  " + std::string(c.prop), "***ERROR*** TKinds:  Fixed"}))
        << "the static array fails as ever";
    TKinds back;
    EXPECT_NO_THROW(s.JsonToObject(&back, text)) << "what was written reads back";
    s.O()->SetIncErrors(true);
    EXPECT_EQ(Member(s.ObjectToJsonString(&kinds, false), c.prop), "\"Serial error\"");
  }
  // The first and the last day still have their text.
  TKinds kinds;
  kinds.When = EncodeDateTime(1, 1, 1, 0, 0, 0, 0);
  kinds.Day = TDate(EncodeDate(9999, 12, 31));
  const std::string text = Write(&kinds);
  EXPECT_EQ(Member(text, "When"), "\"0001-01-01T00:00:00.000Z\"");
  EXPECT_EQ(Member(text, "Day"), "\"31.12.9999\"");
  // A date value on its own has no property to drop, so the error is raised with the value in its
  // message.
  EXPECT_EQ(MessageOf<EJsonSerializeError>([] {
              TJsonSerializer s;
              s.ValueToJson(TValue::From(TDateTime(3e6)), false);
            }),
            "The TDateTime value 3000000 is outside the years 1 to 9999");
}

// With the options pointer set to null, each call that needs options raises and leaves the person
// untouched. Calls that need no options still work: a nil object or a plain number. After the
// pointer is handed back, the same serializer writes and reads normally. Reading errors carry the
// usual object and class prefixes.
TEST(RTTIJsonWriting, ACallThatNeedsOptionsRaisesWithoutThemAndTheSerializerServesOnceItHasThemAgain) {
  const std::string noOptions = "Serializer options cannot be null!";
  struct TCase {
    const char* name;
    std::function<void(TJsonSerializer&, TPerson&)> call;
    std::string error;  // the class of the exception
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"ObjectToJson", [](TJsonSerializer& s, TPerson& p) { s.ObjectToJson(&p, false); }, "EJsonSerializeError",
       noOptions},
      {"ObjectToJson indented", [](TJsonSerializer& s, TPerson& p) { s.ObjectToJson(&p, true); }, "EJsonSerializeError",
       noOptions},
      {"ObjectToJsonString", [](TJsonSerializer& s, TPerson& p) { s.ObjectToJsonString(&p, false); },
       "EJsonSerializeError", noOptions},
      {"ObjectToJsonObject", [](TJsonSerializer& s, TPerson& p) { s.ObjectToJsonObject(&p); }, "EJsonSerializeError",
       noOptions},
      {"ValueToJson of an object", [](TJsonSerializer& s, TPerson& p) { s.ValueToJson(TValue::FromObject(&p), false); },
       "EJsonSerializeError", noOptions},
      {"ValueToJson of a record", [](TJsonSerializer& s, TPerson&) { s.ValueToJson(TValue::From(TStamp{}), false); },
       "EJsonSerializeError", noOptions},
      {"JsonToObject into an object", [](TJsonSerializer& s, TPerson& p) { s.JsonToObject(&p, R"({"Name":"read"})"); },
       "EJsonDeserializeError", "Deserialize error for object \"TPerson\" : " + noOptions},
      {"JsonToObject of a class",
       [](TJsonSerializer& s, TPerson&) { s.JsonToObject(TPerson::StaticClass(), R"({"Name":"read"})"); },
       "EJsonDeserializeError",
       "Deserialize error class \"TPerson\" : Deserialize error for object \"TPerson\" : " + noOptions},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TJsonSerializer s;
    // The options object outlives SetO(nullptr), since the same pointer is handed back later.
    tSerializeroptions* options = s.O();
    s.SetO(nullptr);
    TPerson person;
    person.Name = "kept";
    std::string error = "(nothing)";
    std::string message;
    try {
      c.call(s, person);
    } catch (const Exception& e) {
      error = e.ClassName();
      message = e.Message();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(person.Name, "kept");
    EXPECT_EQ(s.ObjectToJson(nullptr, false), "") << "no object needs no options";
    EXPECT_EQ(s.ValueToJson(TValue::From(42), false), "42") << "nor does a number";
    s.SetO(options);
    EXPECT_EQ(s.ObjectToJson(&person, false), R"({"Name":"kept","Age":0})");
    // The options object keeps the text last written, and JS() returns it.
    EXPECT_EQ(options->JS(), R"({"Name":"kept","Age":0})");
    EXPECT_EQ(s.JsonToObject(&person, R"({"Name":"read"})"), &person);
    EXPECT_EQ(person.Name, "read");
  }
}

// ---- reading
// ---------------------------------------------------------------------------------------------------------

TEST(RTTIJsonReading, TheConversionTable) {
  // The fixed formats set how dates and reals are shown by GetPropVal in the table below.
  TFixedFormats formats;
  struct Case {
    const char* json;
    const char* prop;
    std::string value;  // the property's text afterwards, or the error message
  };
  // Numbers in strings are accepted, and integers out of range fail naming the type. Any nonzero
  // number is true. Enumeration names match without letter case, and ordinals must be in range. A
  // set may omit its brackets. Reals accept only a point but are shown with the fixed formats'
  // comma. null or "NULL" reads as date zero (30.12.1899) but is invalid for a time. Among
  // duplicate names the first match wins.
  const std::vector<Case> cases = {
      {R"({"Int":12})", "Int", "12"},
      {R"({"Int":"12"})", "Int", "12"},
      {R"({"Int":"abc"})", "Int",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.Integer\" : 'abc' is not a valid "
       "integer value"},
      {R"({"Int":2147483648})", "Int",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.Integer\" : '2147483648' is outside "
       "the range of Integer"},
      {R"({"Card":4294967295})", "Card", "4294967295"},
      {R"({"Small":256})", "Small",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.Byte\" : '256' is outside the range "
       "of Byte"},
      {R"({"Big":-9223372036854775808})", "Big", "-9223372036854775808"},
      {R"({"UBig":18446744073709551615})", "UBig", "18446744073709551615"},
      {R"({"Ansi":"z"})", "Ansi", "z"},
      {R"({"Wide":"\u00e9"})", "Wide", "\xC3\xA9"},
      {R"({"Text":null})", "Text", "null"},
      {R"({"Text":5})", "Text", "5"},
      {R"({"Text":"\"x\""})", "Text", "\"x\""},
      {R"({"Text":"\"a\"\"b\""})", "Text", "\"a\"\"b\""},
      {R"({"WideText":"w"})", "WideText", "w"},
      {R"({"AnsiText":true})", "AnsiText", "true"},
      {R"({"Flag":"TRUE"})", "Flag", "True"},
      {R"({"Flag":0})", "Flag", "False"},
      {R"({"Flag":1})", "Flag", "True"},
      {R"({"Flag":2})", "Flag", "True"},
      {R"({"Flag":-1})", "Flag", "True"},
      {R"({"Flag":1.5})", "Flag", "True"},
      {R"({"Flag":0.0})", "Flag", "False"},
      {R"({"Flag":1e3})", "Flag", "True"},
      {R"({"Flag":"maybe"})", "Flag",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.Boolean\" : 'maybe' is not a valid "
       "boolean value"},
      {R"({"Kind":1})", "Kind", "ckGreen"},
      {R"({"Kind":"CKBLUE"})", "Kind", "ckBlue"},
      {R"({"Kind":7})", "Kind",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.TColourKind\" : '7' is outside the "
       "range of TColourKind"},
      {R"({"Kind":"ckPink"})", "Kind",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.TColourKind\" : 'ckPink' is not a "
       "member of TColourKind"},
      {R"({"Kinds":"[ckRed,ckBlue]"})", "Kinds", "[ckRed,ckBlue]"},
      {R"({"Kinds":"ckRed,ckBlue"})", "Kinds", "[ckRed,ckBlue]"},
      {R"({"Kinds":"[ckRed,ckPink]"})", "Kinds",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.TColourKinds\" : Invalid property "
       "element: ckPink"},
      {R"({"Real":1.5})", "Real", "1,5"},
      {R"({"Real":"2.25"})", "Real", "2,25"},
      {R"({"Real":"1,5"})", "Real",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.Double\" : '1,5' is not a valid "
       "floating point value"},
      {R"({"When":"2024-02-29T13:45:30.123Z"})", "When", "29.02.2024 13:45:30"},
      {R"({"When":"0001-01-01T00:00:00+01:00"})", "When",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.TDateTime\" : "
       "'0001-01-01T00:00:00+01:00' is not a valid ISO8601 date"},
      {R"({"When":null})", "When", "30.12.1899"},
      {R"({"When":"NULL"})", "When", "30.12.1899"},
      {R"({"Day":"01.03.2024"})", "Day", "01.03.2024"},
      {R"({"Day":null})", "Day", "30.12.1899"},
      {R"({"Clock":"08:05:09"})", "Clock", "08:05:09"},
      {R"({"Clock":null})", "Clock",
       "Deserialize error for object \"TKinds\" : Deserialize error type \"TKinds.TTime\" : 'null' is not a valid "
       "time"},
      {R"({"Var":5})", "Var", ""},
      {R"({"Guid":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"})", "Guid", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {R"({"Words":["a",1,null]})", "Words", "(dynamic array)"},
      {R"({"Words":{}})", "Words", "Deserialize error for object \"TKinds\" : Not valid value for \"Words\""},
      {R"({"KindList":["ckBlue",0]})", "KindList", "(dynamic array)"},
      {R"({"int":3,"INT":4})", "Int", "3"},
  };
  // Each case either reads and compares the property, or throws and compares the message, so one
  // column holds both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    TKinds kinds;
    TJsonSerializer s;
    try {
      s.JsonToObject(&kinds, c.json);
      EXPECT_EQ(aRTTI().GetPropVal(&kinds, c.prop), c.value);
    } catch (const EJsonDeserializeError& e) {
      EXPECT_EQ(e.Message(), c.value);
    }
  }
  // Array elements convert one by one: 1 and null become the strings "1" and "null", and ordinal 0
  // becomes ckRed.
  TKinds kinds;
  TJsonSerializer s;
  s.JsonToObject(&kinds, R"({"Words":["a",1,null],"KindList":["ckBlue",0]})");
  EXPECT_EQ(kinds.Words, (std::vector<std::string>{"a", "1", "null"}));
  EXPECT_EQ(kinds.KindList, (std::vector<TColourKind>{ckBlue, ckRed}));
}

// Each level adds its own prefix. A class read from text adds "Deserialize error class", each
// object filled adds "Deserialize error for object", and the failing conversion adds "Deserialize
// error type". An element of an owning array counts as a class read, so it adds both of the first
// two. A null object, text that is no object, or text nested too deep gives a bare message.
TEST(RTTIJsonReading, ErrorMessagesNestOnePrefixPerLevel) {
  struct Case {
    const char* name;
    std::function<void(TJsonSerializer&)> read;
    std::string message;
  };
  const std::string conversion = "Deserialize error type \"TKinds.Integer\" : 'abc' is not a valid integer value";
  const std::vector<Case> cases = {
      {"a class read from text", [](TJsonSerializer& s) { s.JsonToObject(TKinds::StaticClass(), R"({"Int":"abc"})"); },
       "Deserialize error class \"TKinds\" : Deserialize error for object \"TKinds\" : " + conversion},
      {"objects inside objects",
       [](TJsonSerializer& s) { s.JsonToObject(TOuter::StaticClass(), R"({"Middle":{"Kinds":{"Int":"abc"}}})"); },
       "Deserialize error class \"TOuter\" : Deserialize error for object \"TOuter\" : Deserialize error for object "
       "\"TMiddle\" : Deserialize error for object \"TKinds\" : " +
           conversion},
      {"an object filled in place",
       [](TJsonSerializer& s) {
         TMiddle middle;
         s.JsonToObject(&middle, R"({"Kinds":{"Int":"abc"}})");
       },
       "Deserialize error for object \"TMiddle\" : Deserialize error for object \"TKinds\" : " + conversion},
      {"a list value that is no array",
       [](TJsonSerializer& s) {
         TGraph g;
         s.JsonToObject(&g, R"({"Parts":5})");
       },
       "Deserialize error for object \"TGraph\" : Not valid value for \"List\" List"},
      {"an object value that is no object",
       [](TJsonSerializer& s) {
         TGraph g;
         s.JsonToObject(&g, R"({"Inner":5})");
       },
       "Deserialize error for object \"TGraph\" : Not valid value for \"Inner\""},
      {"a record value that is no object",
       [](TJsonSerializer& s) {
         TGraph g;
         s.JsonToObject(&g, R"({"Stamp":[1]})");
       },
       "Deserialize error for object \"TGraph\" : Not valid value for \"Stamp\""},
      {"a null array inside a record",
       [](TJsonSerializer& s) {
         TRecords r;
         s.JsonToObject(&r, R"({"Linked":{"Items":null}})");
       },
       "Deserialize error for object \"TRecords\" : Not valid value for \"Items\""},
      {"an element of an array that owns its elements",
       [](TJsonSerializer& s) {
         TBranch b;
         s.JsonToObject(&b, R"({"Branches":[{"Name":"a"},{"Size":"abc"}]})");
       },
       "Deserialize error for object \"TBranch\" : Deserialize error class \"TBranch\" : Deserialize error for object "
       "\"TBranch\" : Deserialize error type \"TBranch.Integer\" : 'abc' is not a valid integer value"},
      {"an item of a list inside such an element",
       [](TJsonSerializer& s) {
         TBranch b;
         s.JsonToObject(&b, R"({"Branches":[{"Parts":[{"Size":"abc"}]}]})");
       },
       "Deserialize error for object \"TBranch\" : Deserialize error class \"TBranch\" : Deserialize error for object "
       "\"TBranch\" : Deserialize error class \"TPart\" : Deserialize error for object \"TPart\" : Deserialize error "
       "type \"TPart.Integer\" : 'abc' is not a valid integer value"},
      {"a list that does not own its items",
       [](TJsonSerializer& s) {
         THolder l;
         s.JsonToObject(&l, R"({"Borrowed":[{"Name":"x"}]})");
       },
       "Deserialize error for object \"THolder\" : The list \"TObjectList<x.SerialFixture.TPerson>\" does not own its "
       "items"},
      {"no object", [](TJsonSerializer& s) { s.JsonToObject(static_cast<TObject*>(nullptr), "{}"); },
       "Object param cannot be null!"},
      {"text that is not JSON, into an object",
       [](TJsonSerializer& s) {
         TPerson p;
         s.JsonToObject(&p, "abc");
       },
       "Not a valid Json"},
      {"a scalar, into an object",
       [](TJsonSerializer& s) {
         TPerson p;
         s.JsonToObject(&p, "5");
       },
       "Not a valid Json"},
      {"an array, for a class", [](TJsonSerializer& s) { s.JsonToObject(TPerson::StaticClass(), "[]"); },
       "Not a valid Json"},
      {"text nested 100 000 deep",
       [](TJsonSerializer& s) {
         TPerson p;
         s.JsonToObject(&p, std::string(100000, '[') + std::string(100000, ']'));
       },
       "Not a valid Json"},
      {"a value that is not an object", [](TJsonSerializer& s) { s.JsonToValue("[1]", TypeOf<TStamp>()); },
       "Not a valid Json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJsonSerializer s;
    EXPECT_EQ(MessageOf<EJsonDeserializeError>([&] { c.read(s); }), c.message);
  }
}

// By default names match without letter case and the first in the text wins, so NAME sets "first".
// With case sense on, "name" matches nothing and Name keeps its value.
TEST(RTTIJsonReading, MemberNamesMatchIgnoringCaseUnlessAskedAndListsOnlyByExactName) {
  TJsonSerializer s;
  TPerson p;
  s.JsonToObject(&p, R"({"NAME":"first","name":"second"})");
  EXPECT_EQ(p.Name, "first") << "the first match wins";
  s.SetUseJsonCaseSense(true);
  EXPECT_TRUE(s.Engine().UseJsonCaseSense());
  s.JsonToObject(&p, R"({"name":"lower","Age":3})");
  EXPECT_EQ(p.Name, "first");
  EXPECT_EQ(p.Age, 3);

  TGraph g;
  TJsonSerializer loose;
  loose.JsonToObject(&g, R"({"parts":[{"Name":"x"}]})");
  // Even with loose matching, a list member is found only by its exact name.
  EXPECT_EQ(g.Parts.Count(), 0) << "a list member is found by its exact name only";
  loose.JsonToObject(&g, R"({"Parts":[{"Name":"x"}]})");
  EXPECT_EQ(g.Parts.Count(), 1);
}

// A non-empty array replaces the list's items. null, a non-object, or an object without members
// gives an absent item.
TEST(RTTIJsonReading, ListsAreRefilledWithOwnedItems) {
  TJsonSerializer s;
  TGraph g;
  s.JsonToObject(&g, R"({"Parts":[{"Name":"a"},null,{"Name":"c"},5]})");
  ASSERT_EQ(g.Parts.Count(), 4);
  EXPECT_EQ(g.Parts[0]->Name, "a");
  EXPECT_EQ(g.Parts[1], nullptr);
  EXPECT_EQ(g.Parts[2]->Name, "c");
  EXPECT_EQ(g.Parts[3], nullptr) << "an item that is no object stays absent";
  s.JsonToObject(&g, R"({"Parts":[]})");
  s.JsonToObject(&g, R"({"Parts":null})");
  EXPECT_EQ(g.Parts.Count(), 4) << "[] and null leave the items";
  s.JsonToObject(&g, R"({"Parts":[{}]})");
  ASSERT_EQ(g.Parts.Count(), 1);
  EXPECT_EQ(g.Parts[0], nullptr) << "an object without members makes no item";

  // A list read at the top level takes either a bare array or an object with a List member, and
  // both refill it. An empty array leaves it as it was.
  TObjectList<TPart> top;
  s.JsonToObject(&top, R"([{"Name":"x"}])");
  s.JsonToObject(&top, R"({"List":[{"Name":"y"},{"Name":"z"}]})");
  ASSERT_EQ(top.Count(), 2);
  EXPECT_EQ(top[1]->Name, "z");
  s.JsonToObject(&top, "[]");
  EXPECT_EQ(top.Count(), 2);

  THolder lists;
  lists.Words.fcasesensitive = true;
  lists.Numbers.Add(9);
  s.JsonToObject(&lists, R"({"Words":["A","a","b"],"Numbers":[1,2],"Borrowed":[null]})");
  EXPECT_EQ(lists.Words.ToArray(), (std::vector<std::string>{"A", "b"})) << "through TXListString.Add";
  // The 9 already in Numbers is replaced by the array's values. Borrowed accepts a null item even
  // though it does not own its items.
  EXPECT_EQ(lists.Numbers.ToArray(), (std::vector<int>{1, 2}));
  EXPECT_EQ(lists.Borrowed.Count(), 1);
}

// The log keeps growing across reads, so the later check looks at its last line only.
TEST(RTTIJsonReading, NewInstancesGoOnlyWhereAnOwnerTakesThem) {
  TJsonSerializer s;
  s.O()->SetLogErrors(true);
  THolder lists;
  s.JsonToObject(&lists, R"({"Referred":{"Name":"r"}})");
  ASSERT_NE(lists.Owned, nullptr) << "an owning object property gets an instance even without a member";
  EXPECT_EQ(lists.Owned->Name, "");
  EXPECT_EQ(lists.Referred, nullptr) << "a property that only refers to its object gets none";
  EXPECT_EQ(s.O()->Log().ToStringArray(),
            (std::vector<std::string>{"***ERROR*** THolder:  Referred: a new TPerson has no owner"}));
  TPerson* owned = lists.Owned.get();
  s.JsonToObject(&lists, R"({"Owned":{"Name":"o"}})");
  EXPECT_EQ(lists.Owned.get(), owned) << "a present object is filled in place";
  EXPECT_EQ(owned->Name, "o");

  TShared shared;
  s.JsonToObject(&shared, R"({"People":[{"Name":"x"},null]})");
  ASSERT_EQ(shared.People.size(), 2u);
  EXPECT_EQ(shared.People[0], nullptr) << "an array of references owns nothing";
  EXPECT_EQ(s.O()->Log().ToStringArray().back(), "***ERROR*** TShared:  a new TPerson in an array has no owner");

  // A class read from text returns a new object only when the text is an object with members.
  // Otherwise it returns null without raising.
  std::unique_ptr<TObject> made = s.JsonToObject(TGraph::StaticClass(), R"({"Inner":{"Title":"t"},"Parts":[{}]})");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<TGraph*>(made.get())->Inner->Title, "t");
  EXPECT_EQ(s.JsonToObject(TGraph::StaticClass(), "abc"), nullptr) << "no object and no error";
  EXPECT_EQ(s.JsonToObject(TGraph::StaticClass(), "{}"), nullptr);
  EXPECT_THROW(s.JsonToObject(TGraph::StaticClass(), R"({"Parts":[{"Size":"x"}]})"), EJsonDeserializeError)
      << "the half-made instance is freed once";
}

// Each element of Branches that is an object with members becomes a new TBranch owned by the
// array. null, a non-object or an empty object leaves nullptr, and nothing is logged.
TEST(RTTIJsonReading, AnArrayThatOwnsItsElementsIsFilledWithNewObjects) {
  TJsonSerializer s;
  s.O()->SetLogErrors(true);
  TBranch root;
  s.JsonToObject(&root, R"({"Name":"root","Branches":[{"Name":"a","Size":1},null,)"
                        R"({"Name":"b","Branches":[{"Name":"b1"}],"Parts":[{"Name":"p","Size":2}]},5,{}]})");
  ASSERT_EQ(root.Branches.size(), 5u);
  EXPECT_EQ(root.Branches[0]->Name, "a");
  EXPECT_EQ(root.Branches[0]->Size, 1);
  EXPECT_EQ(root.Branches[1], nullptr) << "null";
  const TBranch& b = *root.Branches[2];
  ASSERT_EQ(b.Branches.size(), 1u);
  EXPECT_EQ(b.Branches[0]->Name, "b1");
  ASSERT_EQ(b.Parts.Count(), 1);
  EXPECT_EQ(b.Parts[0]->Size, 2);
  EXPECT_EQ(root.Branches[3], nullptr) << "an item that is no object";
  EXPECT_EQ(root.Branches[4], nullptr) << "an object without members";
  EXPECT_EQ(s.O()->Log().Count(), 0) << "the array owns what is made for it";

  // Written like any array of objects (absent elements are left out), and read back to the same text.
  const std::string text = s.ObjectToJsonString(&root, false);
  // Writing leaves out the three null elements, so the text read back has two branches and is
  // written identically.
  EXPECT_EQ(text,
            R"({"Name":"root","Size":0,"Branches":[{"Name":"a","Size":1,"Parts":[]},)"
            R"({"Name":"b","Size":0,"Branches":[{"Name":"b1","Size":0,"Parts":[]}],"Parts":[{"Name":"p","Size":2}]}],)"
            R"("Parts":[]})");
  TBranch again;
  s.JsonToObject(&again, text);
  ASSERT_EQ(again.Branches.size(), 2u);
  EXPECT_EQ(again.Branches[1]->Branches[0]->Name, "b1");
  EXPECT_EQ(s.ObjectToJsonString(&again, false), text);

  const TBranch* kept = again.Branches[0].get();
  s.JsonToObject(&again, R"({"Branches":null})");
  EXPECT_EQ(again.Branches.size(), 2u) << "null leaves the elements";
  // A failing element raises, and the elements already there stay as they were.
  EXPECT_THROW(s.JsonToObject(&again, R"({"Branches":[{"Name":"a"},{"Size":"x"}]})"), EJsonDeserializeError);
  ASSERT_EQ(again.Branches.size(), 2u) << "an element that fails leaves the elements as they were";
  EXPECT_EQ(again.Branches[0].get(), kept);
  s.JsonToObject(&again, R"({"Branches":[{"Name":"c"}]})");
  ASSERT_EQ(again.Branches.size(), 1u) << "new objects take the place of the old ones";
  EXPECT_EQ(again.Branches[0]->Name, "c");
  s.JsonToObject(&again, R"({"Branches":[]})");
  EXPECT_TRUE(again.Branches.empty()) << "an empty array empties it";

  std::unique_ptr<TObject> made = s.JsonToObject(TBranch::StaticClass(), R"({"Branches":[{"Name":"m"}]})");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<TBranch*>(made.get())->Branches.at(0)->Name, "m");
}

// Round trip under fixed formats. A GUID inside a record, integers at their type limits, 1/3 as a
// real and a quoted string all come back equal, and writing the read objects gives the same text.
// TXArrayBare is put in ExRecs before writing. m keeps the 9 set before reading, since it is never
// written.
TEST(RTTIJsonReading, WhatTheWriterWritesTheReaderReadsBack) {
  TFixedFormats formats;
  TRecords r;
  r.Linked.At = 0;
  r.Linked.Inside = {kGuid, "in", 4};
  r.Linked.Items = {5};
  r.Numbers.fArray = {1, 2};
  TKinds k;
  k.Text = "\"quoted\"";
  k.Card = 3000000000u;
  k.Big = std::int64_t{1} << 62;
  k.UBig = 18446744073709551615u;
  k.Real = 1.0 / 3.0;
  k.Guid = kGuid;
  TJsonSerializer s;
  s.O()->ExRecs().Add("TXArrayBare");
  const std::string records = s.ObjectToJsonString(&r, false);
  const std::string kinds = s.ObjectToJsonString(&k, false);

  TRecords r2;
  r2.Linked.m = 9;
  TKinds k2;
  s.JsonToObject(&r2, records);
  s.JsonToObject(&k2, kinds);
  EXPECT_EQ(r2.Linked.Inside, r.Linked.Inside) << "a GUID inside a record";
  EXPECT_EQ(r2.Linked.Items, r.Linked.Items);
  EXPECT_EQ(r2.Linked.m, 9) << "m is not written";
  EXPECT_EQ(r2.Numbers.fArray, r.Numbers.fArray);
  EXPECT_EQ(s.ObjectToJsonString(&r2, false), records) << "null fields and null records read back";
  EXPECT_EQ(k2.Text, k.Text) << "a text that starts with a quote keeps it";
  EXPECT_EQ(k2.Card, k.Card);
  EXPECT_EQ(k2.Big, k.Big);
  EXPECT_EQ(k2.UBig, k.UBig);
  EXPECT_EQ(k2.Real, k.Real) << "floats without the locale, to the last bit";
  EXPECT_EQ(k2.Guid, k.Guid);
  EXPECT_EQ(s.ObjectToJsonString(&k2, false), kinds);
  // JsonToValue builds a record from text. Members are matched by name in any order, and the
  // missing Count stays 0.
  EXPECT_EQ(s.JsonToValue(R"({"Label":"v","Id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"})", TypeOf<TStamp>())
                .AsType<TStamp>(),
            (TStamp{kGuid, "v", 0}));
}

// Canvas and RefCount are not read but Plain is. JsonToObject returns the object it filled.
TEST(RTTIJsonReading, ReadOnlyPropertiesAndExcludedNamesAreNotRead) {
  TRules rules;
  TJsonSerializer s;
  s.JsonToObject(&rules, R"({"Canvas":"x","Plain":"q","RefCount":5})");
  EXPECT_EQ(rules.Canvas, "c");
  EXPECT_EQ(rules.RefCount, 1);
  EXPECT_EQ(rules.Plain, "q");
  TPerson p;
  TObject* same = s.JsonToObject(&p, "{}");
  EXPECT_EQ(same, &p);
}

// GetGenericListType sorts lists into families, and TPointerList falls into gtList along with
// TList<int>. nullptr gives gtNone. IsGenericXArray needs the angle brackets and exact case.
// IsAllowedProperty refuses Count, and any property of a null object.
TEST(RTTIJsonReading, TheEngineOnItsOwn) {
  TRTTIJson engine(slPublishedProperty, true);
  tSerializeroptions options;
  engine.SetO(&options);
  EXPECT_EQ(TRTTIJson::GetGenericListType(nullptr), TRTTIJson::gtNone);
  TObjectList<TPart> objects;
  TXListString strings;
  TXListObject<TPart> xobjects;
  TXList<int> xints;
  TList<int> ints;
  TPointerList untyped;
  EXPECT_EQ(TRTTIJson::GetGenericListType(&objects), TRTTIJson::gtObjectList);
  EXPECT_EQ(TRTTIJson::GetGenericListType(&strings), TRTTIJson::gtxListString);
  EXPECT_EQ(TRTTIJson::GetGenericListType(&xobjects), TRTTIJson::gtxlistobject);
  EXPECT_EQ(TRTTIJson::GetGenericListType(&xints), TRTTIJson::gtXList);
  EXPECT_EQ(TRTTIJson::GetGenericListType(&ints), TRTTIJson::gtList);
  EXPECT_EQ(TRTTIJson::GetGenericListType(&untyped), TRTTIJson::gtList);
  EXPECT_TRUE(TRTTIJson::IsGenericXArray("TXArray<Integer>"));
  EXPECT_FALSE(TRTTIJson::IsGenericXArray("txarray"));
  EXPECT_FALSE(engine.IsAllowedProperty(&objects, "Count"));
  EXPECT_TRUE(engine.IsAllowedProperty(&objects, "RefCount"));
  EXPECT_FALSE(engine.IsAllowedProperty(nullptr, "refcount"));

  std::unique_ptr<TJSONValue> json = TJSONValue::ParseJSONValue(R"({"a":1,"A":2})");
  // Case-blind lookup returns the first match, "a", when asked for "A".
  EXPECT_EQ(engine.GetJsonPairByName(json->AsObject(), "A")->Name, "a");
  EXPECT_EQ(engine.GetJsonPairByName(nullptr, "A"), nullptr);
  std::unique_ptr<TJSONValue> signs = TJSONValue::ParseJSONValue(R"({"a@":1,"A`":2,"[":3})");
  // '@' and '`' differ by 32 as 'A' and 'a' do, yet "a`" matches only "A`". Likewise "{" does not
  // find "[".
  EXPECT_EQ(engine.GetJsonPairValueByName(signs->AsObject(), "a`")->Value(), "2") << "only letters fold";
  EXPECT_EQ(engine.GetJsonPairValueByName(signs->AsObject(), "{"), nullptr);
  engine.SetUseJsonCaseSense(true);
  // With case sense on, "A" finds the exact "A".
  EXPECT_EQ(engine.GetJsonPairValueByName(json->AsObject(), "A")->Value(), "2");
  // A class kind with no object gives an empty value, while an integer kind still converts the
  // text and fails on "x".
  EXPECT_EQ(engine.DeserializeType(nullptr, tkClass, TypeOf<TPart*>(), "x").IsEmpty(), true);
  EXPECT_EQ(MessageOf<EJsonDeserializeError>([&] { engine.DeserializeType(nullptr, tkInteger, TypeOf<int>(), "x"); }),
            "Deserialize error type \"Integer\" : 'x' is not a valid integer value");
  // CreateInstance accepts the type of a class pointer, and a null class gives null. A missing
  // record field gives a value whose object is null.
  EXPECT_EQ(TRTTIJson::CreateInstance(TypeOf<TPart*>())->ClassName(), "TPart");
  EXPECT_EQ(TRTTIJson::CreateInstance(static_cast<TClass>(nullptr)), nullptr);
  EXPECT_EQ(TRTTIJson::GetFieldValueFromRecord(TValue::From(TStamp{}), "Nope").AsObject(), nullptr);
}

// ---- running out of memory
// -------------------------------------------------------------------------------------------

TEST(RTTIJsonOutOfMemory, RunningOutOfMemoryAnywhereFailsTheWholeWritingOrReadingAsBadAlloc) {
  // A property that fails otherwise is stepped over (see WhatFreshOptionsLeaveOutAndWhatFailsQuietly); memory that
  // runs out is no failure of one property, wherever the engine meets it.
  struct Case {
    const char* name;
    std::function<void(TJsonSerializer&, TStarvedHolder&, TStarved&)> run;
  };
  // The cases cover each place a getter, setter or object is reached. A TStarved starts with
  // ReadsLeft 0, so the first case fails on the check made before writing. ReadsLeft 1 passes that
  // check and fails on reading the value.
  const std::vector<Case> cases = {
      {"writing: a property's getter, asked whether the property is written",
       [](TJsonSerializer& s, TStarvedHolder&, TStarved& starved) { s.ObjectToJsonString(&starved, false); }},
      {"writing: a property's getter, read for its value",
       [](TJsonSerializer& s, TStarvedHolder&, TStarved& starved) {
         starved.ReadsLeft = 1;
         s.ObjectToJsonString(&starved, false);
       }},
      {"writing: an object inside an object",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved& starved) {
         holder.Inner = &starved;
         s.ObjectToJsonString(&holder, false);
       }},
      {"writing: an object property's own getter",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved&) {
         holder.StarveInner = true;
         s.ObjectToJsonString(&holder, false);
       }},
      {"writing: an element of an array",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved& starved) {
         holder.Items = {&starved};
         s.ObjectToJsonString(&holder, false);
       }},
      {"writing: an item of a list",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved&) {
         // A TStarved made here has no reads left, so writing the list item fails at once.
         holder.Pool.Add(New<TStarved>());
         s.ObjectToJsonString(&holder, false);
       }},
      {"writing: a field of a record",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved& starved) {
         holder.Linked.Link = &starved;
         s.ObjectToJsonString(&holder, false);
       }},
      {"reading: a property's setter",
       [](TJsonSerializer& s, TStarvedHolder&, TStarved& starved) { s.JsonToObject(&starved, R"({"Note":"x"})"); }},
      {"reading: a class made from the text",
       [](TJsonSerializer& s, TStarvedHolder&, TStarved&) {
         s.JsonToObject(TStarved::StaticClass(), R"({"Note":"x"})");
       }},
      {"reading: an object inside an object",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved& starved) {
         holder.Inner = &starved;
         s.JsonToObject(&holder, R"({"Inner":{"Note":"x"}})");
       }},
      {"reading: an object property's own getter",
       [](TJsonSerializer& s, TStarvedHolder& holder, TStarved& starved) {
         holder.Inner = &starved;
         holder.StarveInner = true;
         s.JsonToObject(&holder, R"({"Inner":{"Note":"x"}})");
       }},
  };
  // Each case gets a fresh serializer, holder and starved object, because the cases change the
  // holder's fields.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJsonSerializer s;
    TStarvedHolder holder;
    TStarved starved;
    EXPECT_THROW(c.run(s, holder, starved), std::bad_alloc);
  }
}
