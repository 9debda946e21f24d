/*
 * Exercises the reflection layer end to end, through fixture classes such as TAllKinds, TBase,
 * TDerived and TChild. The tests look up property, field and method descriptors on a class's
 * TClassInfo and read or write objects through them. They check the type names and kinds reported,
 * the three property orders, ancestry, the class registry, creation by family or creator, and
 * event binding and equality. They also cover events whose handlers clear, replace or re-enter
 * them, free notifications during destruction and across threads, and properties that own the
 * objects they are given. The namespace-local classes near the end describe themselves through a
 * static Describe that receives a TClassBuilder.
 */
#include "rtl/core/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "Fixtures.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Graphics.h"
#include "rtl/core/Strings.h"

using namespace rtl;
using namespace fixture;

namespace {

// Turns a descriptor list into its names, so that a whole ordering can be compared against one
// expected vector.
std::vector<std::string> Names(const std::vector<PPropInfo>& props) {
  std::vector<std::string> names;
  for (PPropInfo p : props) names.push_back(p->Name);
  return names;
}

}  // namespace

// Every case looks a property up by name and checks both the kind and the declared type name,
// because several kinds share one kind code (Color and Cardinal are both tkInteger) and differ
// only by name.
TEST(Object, EveryPropertyKindIsDescribedWithItsTypeName) {
  struct Case {
    const char* prop;
    TTypeKind kind;
    const char* typeName;
  };
  const Case cases[] = {
      {"Integer", tkInteger, "Integer"},
      {"Byte", tkInteger, "Byte"},
      {"Cardinal", tkInteger, "Cardinal"},
      {"Color", tkInteger, "TColor"},
      {"AnsiChar", tkChar, "AnsiChar"},
      {"Colour", tkEnumeration, "TColour"},
      {"Flag", tkEnumeration, "Boolean"},
      {"Real", tkFloat, "Double"},
      {"Single", tkFloat, "Single"},
      {"When", tkFloat, "TDateTime"},
      {"Day", tkFloat, "TDate"},
      {"Clock", tkFloat, "TTime"},
      {"Short", tkString, "ShortString"},
      {"Colours", tkSet, "TColours"},
      {"Child", tkClass, "TChild"},
      {"OnClick", tkMethod, "TMethod"},
      {"WideChar", tkWChar, "Char"},
      {"Ansi", tkLString, "AnsiString"},
      {"Wide", tkWString, "WideString"},
      {"Fixed", tkArray, "array[0..2] of Integer"},
      {"Point", tkRecord, "TPoint"},
      {"Guid", tkRecord, "TGUID"},
      {"Greeter", tkInterface, "IInterface"},
      {"Big", tkInt64, "Int64"},
      {"UBig", tkInt64, "UInt64"},
      {"Names", tkDynArray, "TArray<System.string>"},
      {"Text", tkUString, "string"},
      {"Var", tkVariant, "Variant"},
      {"Kind", tkClassRef, "TClass"},
      {"Raw", tkPointer, "Pointer"},
      {"Proc", tkProcedure, "TProcedure"},
  };
  // StaticClass gives the class descriptor without an instance, so only type metadata is checked
  // here and no object is made.
  const TClassInfo* cls = TAllKinds::StaticClass();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prop);
    PPropInfo p = cls->FindProperty(c.prop);
    // ASSERT stops this case on a missing property, so the two checks below never dereference a
    // null descriptor.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Kind(), c.kind);
    EXPECT_EQ(p->PropType->Name, c.typeName);
  }
  // Pins tkMRecord at ordinal 22, so inserting or reordering kinds before it fails here.
  EXPECT_EQ(static_cast<int>(tkMRecord), 22) << "the 23 kinds keep their original ordinals";
  // Qualified names join the unit name and the type name with a dot, and a pointer to a class is
  // described by the class itself.
  EXPECT_EQ(TypeOf<TChild*>()->QualifiedName(), "x.Fixture.TChild");
  EXPECT_EQ(TypeOf<std::string>()->QualifiedName(), "System.string");
}

// Each case writes a boxed value through the descriptor and reads it back as text, so both
// directions and the text form of each kind are checked together.
TEST(Object, PropertiesAreReadAndWrittenByName) {
  auto obj = New<TAllKinds>();
  TChild child;
  struct Case {
    const char* prop;
    TValue value;
    const char* text;
  };
  const Case cases[] = {
      {"Integer", TValue::From<int>(-42), "-42"},
      {"Byte", TValue::From<std::uint8_t>(200), "200"},
      {"Cardinal", TValue::From<std::uint32_t>(4000000000u), "4000000000"},
      {"Color", TValue::From(TColor(255)), "255"},
      {"AnsiChar", TValue::From('z'), "z"},
      {"Colour", TValue::From(coBlue), "coBlue"},
      {"Flag", TValue::From(true), "True"},
      {"Short", TValue::From(ShortString("short")), "short"},
      {"Colours", TValue::From(TColours{coRed, coBlue}), "[coRed,coBlue]"},
      {"WideChar", TValue::From(u'\u00e9'), "\xc3\xa9"},
      {"Ansi", TValue::From(AnsiString("ansi")), "ansi"},
      {"Wide", TValue::From(WideString("wide")), "wide"},
      {"Big", TValue::From<std::int64_t>(-9000000000LL), "-9000000000"},
      {"UBig", TValue::From<std::uint64_t>(18000000000000000000ULL), "18000000000000000000"},
      {"Text", TValue::From(std::string("text")), "text"},
      {"Var", TValue::From(Variant(5)), "5"},
  };
  const TClassInfo* cls = obj->ClassType();
  // One object is reused across all cases, so each property must keep its own value and must not
  // disturb the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prop);
    PPropInfo p = cls->FindProperty(c.prop);
    p->SetValue(obj.get(), c.value);
    EXPECT_EQ(p->GetValue(obj.get()).ToString(), c.text);
  }
  // These four kinds are checked through the object's field rather than through ToString, because
  // their text form is not what the test cares about.
  cls->FindProperty("Child")->SetValue(obj.get(), TValue::From(&child));
  EXPECT_EQ(obj->Child, &child);
  EXPECT_EQ(cls->FindProperty("Child")->GetObj(obj.get()), &child);
  cls->FindProperty("Names")->SetValue(obj.get(), TValue::From(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(obj->Names, (std::vector<std::string>{"a", "b"}));
  cls->FindProperty("Point")->SetValue(obj.get(), TValue::From(TPoint{3, 4}));
  EXPECT_EQ(obj->Point, (TPoint{3, 4}));
  // A class-reference property takes a TValue built by FromClass and stores the class descriptor
  // itself.
  cls->FindProperty("Kind")->SetValue(obj.get(), TValue::FromClass(TChild::StaticClass()));
  EXPECT_EQ(obj->Kind, TChild::StaticClass());
}

TEST(Object, TypedAccessorsReadAndWriteWithoutValuesAndRefuseOtherKinds) {
  auto obj = New<TAllKinds>();
  const TClassInfo* cls = obj->ClassType();
  // SetOrd writes an enum by ordinal, so 2 lands on coBlue.
  cls->FindProperty("Colour")->SetOrd(obj.get(), 2);
  EXPECT_EQ(obj->Colour, coBlue);
  // A set's ordinal is a bit mask with bit n standing for the member of ordinal n: 0b011 sets bits
  // 0 and 1, giving coRed and coGreen.
  cls->FindProperty("Colours")->SetOrd(obj.get(), 0b011);
  EXPECT_EQ(obj->Colours, (TColours{coRed, coGreen}));
  cls->FindProperty("When")->SetFloat(obj.get(), 45000.25);
  EXPECT_DOUBLE_EQ(obj->When, 45000.25);
  cls->FindProperty("Text")->SetStr(obj.get(), "abc");
  EXPECT_EQ(cls->FindProperty("Text")->GetStr(obj.get()), "abc");
  // The object is fresh, so Flag still holds its default false, whose ordinal is 0.
  EXPECT_EQ(cls->FindProperty("Flag")->GetOrd(obj.get()), 0);

  // Typed accessors check the property kind: an ordinal read of a string property, or a string
  // write to an integer one, raises EInvalidCast rather than converting.
  EXPECT_THROW(cls->FindProperty("Text")->GetOrd(obj.get()), EInvalidCast);
  EXPECT_THROW(cls->FindProperty("Integer")->SetStr(obj.get(), "1"), EInvalidCast);
  TPlain plain;
  // An object property accepts only objects of its declared class; a TPlain is refused for a
  // property typed TChild.
  EXPECT_THROW(cls->FindProperty("Child")->SetObj(obj.get(), &plain), EInvalidCast);
}

// Reflection used generically may hand a member's getter or setter no object, or an object of a class that does not
// have the member: the call raises EArgumentException or EInvalidCast and neither reads nor writes through it, and
// both objects stay as they were. A member declared by an ancestor is still read and written on a descendant. Before,
// UBSan reported a null reference or a bad downcast, and the plain build read "" or wrote into the other object.
TEST(Object, MembersAreReachedOnlyThroughAnObjectOfTheirClass) {
  // Known values are placed in both objects so that every case below can confirm nothing was read
  // from or written to either of them.
  auto obj = New<TAllKinds>();
  obj->Text = "kept";
  obj->Integer = 21;
  auto other = New<TChild>();
  other->Value = 7;
  const TClassInfo* cls = TAllKinds::StaticClass();
  // Captures cls by reference so that each case does a fresh case-insensitive lookup by name.
  const auto prop = [&](const char* name) { return cls->FindProperty(name); };
  // Expected outcomes are compared as the exception's class name, a colon and its message, so both
  // the exception type and the wording are pinned.
  const std::string noObject = "EArgumentException: No object given for a member of TAllKinds";
  const std::string notAnAllKinds = "EInvalidCast: Invalid class typecast: a TChild is not a TAllKinds";
  struct TCase {
    const char* name;
    std::function<void()> call;
    std::string outcome;
  };
  // The cases cover every accessor pair, plus getter and setter methods, raw fields, and a
  // descendant's member applied to an ancestor's object.
  const std::vector<TCase> cases = {
      {"GetOrd of no object", [&] { prop("Integer")->GetOrd(nullptr); }, noObject},
      {"SetOrd of no object", [&] { prop("Integer")->SetOrd(nullptr, 1); }, noObject},
      {"GetStr of another class", [&] { prop("Text")->GetStr(other.get()); }, notAnAllKinds},
      {"SetStr of another class", [&] { prop("Text")->SetStr(other.get(), "x"); }, notAnAllKinds},
      {"GetFloat of another class", [&] { prop("Real")->GetFloat(other.get()); }, notAnAllKinds},
      {"SetFloat of no object", [&] { prop("Real")->SetFloat(nullptr, 1); }, noObject},
      {"GetObj of no object", [&] { prop("Child")->GetObj(nullptr); }, noObject},
      {"SetObj of another class", [&] { prop("Child")->SetObj(other.get(), nullptr); }, notAnAllKinds},
      {"GetMethod of another class", [&] { prop("OnClick")->GetMethod(other.get()); }, notAnAllKinds},
      {"SetMethod of no object", [&] { prop("OnClick")->SetMethod(nullptr, TMethod()); }, noObject},
      {"GetValue of another class", [&] { prop("Point")->GetValue(other.get()); }, notAnAllKinds},
      {"SetValue of no object", [&] { prop("Names")->SetValue(nullptr, TValue::From(std::vector<std::string>{})); },
       noObject},
      {"a getter method of no object", [&] { prop("Computed")->GetOrd(nullptr); }, noObject},
      {"a setter method of another class", [&] { prop("OnlyWrite")->SetOrd(other.get(), 1); }, notAnAllKinds},
      {"a field of another class", [&] { cls->FindField("FProtected")->GetValue(other.get()); }, notAnAllKinds},
      {"a field of no object", [&] { cls->FindField("FPublic")->SetValue(nullptr, TValue::From(true)); }, noObject},
      {"a descendant's member of an ancestor's object",
       [&] { TDerived::StaticClass()->FindProperty("Extra")->GetOrd(New<TBase>().get()); },
       "EInvalidCast: Invalid class typecast: a TBase is not a TDerived"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as "nothing", so a call that raises no exception compares unequal to every expected
    // outcome and the case fails.
    std::string outcome = "nothing";
    try {
      c.call();
    } catch (const Exception& e) {
      outcome = std::string(e.ClassName()) + ": " + e.Message();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(obj->Text, "kept");
    EXPECT_EQ(obj->Integer, 21);
    EXPECT_EQ(other->Value, 7);
  }
  // The reverse direction must work: TBase's Name descriptor accepts a TDerived, since a
  // descendant object contains the ancestor's member.
  auto derived = New<TDerived>();
  TBase::StaticClass()->FindProperty("Name")->SetStr(derived.get(), "through the ancestor");
  EXPECT_EQ(TBase::StaticClass()->FindProperty("Name")->GetStr(derived.get()), "through the ancestor");
}

// Computed has only a getter and OnlyWrite only a setter; each descriptor reports this through
// IsReadable and IsWritable and refuses the missing direction with EPropertyError.
TEST(Object, ReadOnlyAndWriteOnlyPropertiesRefuseTheOtherDirection) {
  auto obj = New<TAllKinds>();
  obj->Integer = 21;
  PPropInfo computed = obj->ClassType()->FindProperty("Computed");
  EXPECT_TRUE(computed->IsReadable);
  EXPECT_FALSE(computed->IsWritable);
  // With Integer set to 21 the getter is expected to yield 42.
  EXPECT_EQ(computed->GetOrd(obj.get()), 42);
  EXPECT_EQ(testsupport::MessageOf<EPropertyError>([&] { computed->SetOrd(obj.get(), 1); }),
            "Property Computed is read-only");
  PPropInfo writeOnly = obj->ClassType()->FindProperty("OnlyWrite");
  writeOnly->SetOrd(obj.get(), 7);
  // The write-only setter stores into WriteOnlyTarget, which is how the test sees that SetOrd
  // reached it.
  EXPECT_EQ(obj->WriteOnlyTarget, 7);
  EXPECT_EQ(testsupport::MessageOf<EPropertyError>([&] { writeOnly->GetValue(obj.get()); }),
            "Property OnlyWrite is write-only");
}

// Properties lists TDerived's own declarations (Extra, Hidden) before TBase's, while
// PropertiesRootFirst and PublishedProperties begin with the root's Name and Size.
TEST(Object, PropertyListsComeInTheirThreeOrders) {
  const TClassInfo* derived = TDerived::StaticClass();
  // Hidden appears only once in each list: TDerived's redeclaration replaces TBase's in every
  // order.
  EXPECT_EQ(Names(derived->Properties()), (std::vector<std::string>{"Extra", "Hidden", "Name", "Size"}));
  EXPECT_EQ(Names(derived->PropertiesRootFirst()), (std::vector<std::string>{"Name", "Size", "Hidden", "Extra"}));
  EXPECT_EQ(Names(derived->PublishedProperties()), (std::vector<std::string>{"Name", "Size", "Hidden", "Extra"}));
  EXPECT_EQ(Names(TBase::StaticClass()->PublishedProperties()), (std::vector<std::string>{"Name", "Size"}));
  // Lookup is case-insensitive ("hidden"), and Parent shows that the descriptor found is the one
  // declared by TDerived.
  EXPECT_EQ(derived->FindProperty("hidden")->Parent, derived) << "the redeclaration hides the ancestor's";
  // TBase's own Hidden is not published, so only the derived redeclaration shows up in a published
  // list.
  EXPECT_EQ(TBase::StaticClass()->FindPublishedProperty("Hidden"), nullptr);
  EXPECT_EQ(Names({derived->DeclaredProperties()[0].get(), derived->DeclaredProperties()[1].get()}),
            (std::vector<std::string>{"Extra", "Hidden"}));
}

TEST(Object, PublishedPropertiesSortByTheNameRuleOfPersistedObjects) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // ComparePropNames ignores letter case and otherwise orders by character, with a prefix sorting
  // first ("ab" before "abc", "data" before "DataString"). "Z" sorting before "_" shows that
  // letters are compared in upper case ('Z' is 90, '_' is 95); folding to lower case would give
  // 'z' at 122 and the opposite order.
  const Case cases[] = {
      {"A", "b", -1}, {"b", "A", 1},     {"a", "A", 0},    {"Name", "name", 0}, {"9", "A", -1},
      {"Z", "_", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "a", -1},       {"DataString", "data", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int r = ComparePropNames(c.a, c.b);
    // Only the sign of the result is compared, so any negative or positive magnitude passes.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  std::vector<std::string> sorted = Names(TAllKinds::StaticClass()->SortedPublishedProperties());
  ASSERT_GE(sorted.size(), 3u);
  EXPECT_EQ(sorted.front(), "Ansi");
  // The whole list is checked against ComparePropNames itself, so the sort and the comparison
  // cannot drift apart.
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const std::string& a, const std::string& b) { return ComparePropNames(a, b) < 0; }));
  // Clicks is public but not published; the published lookup misses it while the general lookup
  // finds it, despite the upper-case spelling.
  EXPECT_EQ(TAllKinds::StaticClass()->FindPublishedProperty("CLICKS"), nullptr) << "public is not published";
  EXPECT_NE(TAllKinds::StaticClass()->FindProperty("CLICKS"), nullptr);
}

// Fields lists the class's own field (FExtra) before the ancestor's, and each entry carries its
// visibility ordinal and reads its value through GetValue.
TEST(Object, FieldsListOwnClassFirstWithTheirVisibility) {
  auto obj = New<TDerived>();
  obj->Name = "n";
  obj->Size = 3;
  obj->Extra = 9;
  std::vector<std::string> seen;
  for (const TFieldInfo* f : obj->ClassType()->Fields())
    seen.push_back(f->Name + ":" + std::to_string(static_cast<int>(f->Visibility)) + "=" +
                   f->GetValue(obj.get()).ToString());
  EXPECT_EQ(seen, (std::vector<std::string>{"FExtra:2=9", "FName:0=n", "FSize:1=3"}));
}

// InheritsFrom by name needs the exact spelling ("tbase" fails), and a generic instantiation is
// known only by its full name: a TList<std::string> is not a "TList".
TEST(Object, AncestryIsTestedByClassAndByExactName) {
  struct Case {
    const TClassInfo* cls;
    const char* ancestor;
    bool expected;
  };
  const Case cases[] = {
      {TDerived::StaticClass(), "TBase", true},
      {TDerived::StaticClass(), "TPersistent", true},
      {TDerived::StaticClass(), "TObject", true},
      {TDerived::StaticClass(), "tbase", false},
      {TBase::StaticClass(), "TDerived", false},
      {TWidget::StaticClass(), "TComponent", true},
      {TCountedItem::StaticClass(), "TCollectionItem", true},
      {TCollection::StaticClass(), "TPersistent", true},
      {TPointerList::StaticClass(), "TList", true},
      {TStringList::StaticClass(), "TStrings", true},
      {TStringList::StaticClass(), "TPersistent", true},
      {TFont::StaticClass(), "TPersistent", true},
      {TBitmap::StaticClass(), "TGraphic", true},
      {TPicture::StaticClass(), "TBitmap", false},
      {TList<std::string>::StaticClass(), "TList", false},
      {TObjectList<TChild>::StaticClass(), "TList<x.Fixture.TChild>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls->Name() + " / " + c.ancestor);
    EXPECT_EQ(c.cls->InheritsFrom(c.ancestor), c.expected);
  }
  // The object-level calls delegate to its class: ClassParent is the direct ancestor, and
  // ClassNameIs ignores case, unlike InheritsFrom by name.
  auto obj = New<TDerived>();
  EXPECT_TRUE(obj->InheritsFrom(TBase::StaticClass()));
  EXPECT_FALSE(obj->InheritsFrom(TChild::StaticClass()));
  EXPECT_EQ(obj->ClassParent(), TBase::StaticClass());
  EXPECT_EQ(obj->UnitName(), "x.Fixture");
  EXPECT_EQ(obj->QualifiedClassName(), "x.Fixture.TDerived");
  EXPECT_TRUE(obj->ClassNameIs("tderived"));
}

// FindClass finds only classes that were registered, by short or qualified name and in any case;
// records go through RegisterType and FindType and are never returned as classes.
TEST(Object, ClassesAreFoundByNameOnceRegistered) {
  RegisterClass<TDerived>();
  RegisterClass<TChild>();
  EXPECT_EQ(FindClass("TDerived"), TDerived::StaticClass());
  EXPECT_EQ(FindClass("tderived"), TDerived::StaticClass());
  EXPECT_EQ(FindClass("x.Fixture.TChild"), TChild::StaticClass());
  EXPECT_EQ(FindClass("TNeverRegistered"), nullptr);
  RegisterType(TypeOf<TPoint>());
  EXPECT_EQ(FindType("TPoint"), TypeOf<TPoint>());
  EXPECT_EQ(FindClass("TPoint"), nullptr) << "a record is a type, not a class";
}

// Registering no class is refused with EArgumentException, and the registry stays as it was. Before, the call read
// through the null pointer (UBSan: member call on null pointer; a plain build crashed).
TEST(Object, RegisterClassRefusesNoClassAndLeavesTheRegistryAsItWas) {
  RegisterClass<TDerived>();
  // Snapshots the registry, so the refused call below can be shown to have added or removed
  // nothing.
  const std::vector<PTypeInfo> before = RegisteredTypes();
  EXPECT_EQ(testsupport::MessageOf<EArgumentException>([] { RegisterClass(nullptr); }), "No class to register");
  EXPECT_EQ(RegisteredTypes(), before);
  EXPECT_EQ(FindClass("TDerived"), TDerived::StaticClass());
}

// Each family must report itself through Family() and must produce an instance whose ClassType is
// exactly the class asked for.
TEST(Object, EachCreationFamilyCreatesItsClassAndRunsAfterConstruction) {
  struct Case {
    const TClassInfo* cls;
    TClassFamily family;
  };
  const Case cases[] = {
      {TWidget::StaticClass(), TClassFamily::Component},
      {TCountedItem::StaticClass(), TClassFamily::CollectionItem},
      {THooked::StaticClass(), TClassFamily::Persistent},
      {TPlain::StaticClass(), TClassFamily::Plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls->Name());
    EXPECT_EQ(c.cls->Family(), c.family);
    std::unique_ptr<TObject> obj = c.cls->CreateInstance();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->ClassType(), c.cls);
  }
  // Constructed counts AfterConstruction calls; both CreateInstance and New must run it exactly
  // once.
  auto hooked = THooked::StaticClass()->CreateInstance();
  EXPECT_EQ(static_cast<THooked*>(hooked.get())->Constructed, 1) << "AfterConstruction runs once";
  EXPECT_EQ(New<THooked>()->Constructed, 1);
  // An abstract class reports CanCreate false, and CreateInstance returns null instead of
  // throwing.
  EXPECT_FALSE(TAbstract::StaticClass()->CanCreate());
  EXPECT_EQ(TAbstract::StaticClass()->CreateInstance(), nullptr);
}

TEST(Object, EventsBindPublishedMethodsAndFindTheirNames) {
  auto obj = New<TAllKinds>();
  const TClassInfo* cls = obj->ClassType();
  PPropInfo onClick = cls->FindProperty("OnClick");

  // FindMethod is case-insensitive, and a TMethod pairs the method's code with the object it is
  // called on; SetMethod binds it to the event.
  onClick->SetMethod(obj.get(), TMethod{cls->FindMethod("CLICKED"), obj.get()});
  obj->OnClick(obj.get());
  EXPECT_EQ(obj->Clicks, 1);
  // MethodName returns the declared spelling "Clicked", not the spelling used in the lookup.
  EXPECT_EQ(cls->MethodName(onClick->GetMethod(obj.get()).Code), "Clicked");

  obj->OnClick = TNotifyEvent(obj.get(), &TAllKinds::Clicked);
  EXPECT_EQ(cls->MethodName(obj->OnClick.GetMethod().Code), "Clicked") << "binding in code finds the name too";
  // Names are resolved only against the class asked, so TChild does not know TAllKinds's method.
  EXPECT_EQ(TChild::StaticClass()->MethodName(obj->OnClick.GetMethod().Code), "");

  // An unpublished member function still binds and is callable, but it has no name to report.
  obj->OnClick = TNotifyEvent(obj.get(), &TAllKinds::Unpublished);
  EXPECT_TRUE(obj->OnClick.Assigned());
  EXPECT_EQ(cls->MethodName(obj->OnClick.GetMethod().Code), "");

  // A published method whose signature differs from the event's is refused with EInvalidCast.
  EXPECT_THROW(onClick->SetMethod(obj.get(), TMethod{cls->FindMethod("Other"), obj.get()}), EInvalidCast)
      << "a method of another signature is not bound";
  // An empty TMethod unbinds the event, and firing an unbound event does nothing and raises
  // nothing.
  onClick->SetMethod(obj.get(), TMethod{});
  EXPECT_FALSE(obj->OnClick.Assigned());
  obj->OnClick(obj.get());
  EXPECT_EQ(cls->FindMethod("NoSuchMethod"), nullptr);
}

// Events compare equal only when bound to the same method of the same object. Callables and
// unbound events never compare equal, even to a copy of themselves.
TEST(Object, EventsAreEqualWhenTheyCallTheSameMethodOfTheSameObject) {
  auto a = New<TAllKinds>();
  auto b = New<TAllKinds>();
  struct TCase {
    const char* Name;
    TNotifyEvent Left, Right;
    bool Equal;
  };
  const TNotifyEvent callable = TNotifyEvent::FromCallable([](TObject*) {});
  TNotifyEvent byName;
  // Binds through reflection, so that it can be compared with the same method bound in code.
  byName.SetMethod(TMethod{a->ClassType()->FindMethod("Clicked"), a.get()});
  const std::vector<TCase> cases = {
      {"published, same object", {a.get(), &TAllKinds::Clicked}, {a.get(), &TAllKinds::Clicked}, true},
      {"unpublished, same object", {a.get(), &TAllKinds::Unpublished}, {a.get(), &TAllKinds::Unpublished}, true},
      {"bound by name and in code", byName, {a.get(), &TAllKinds::Clicked}, true},
      {"another object", {a.get(), &TAllKinds::Unpublished}, {b.get(), &TAllKinds::Unpublished}, false},
      {"another method", {a.get(), &TAllKinds::Clicked}, {a.get(), &TAllKinds::Unpublished}, false},
      {"a callable", callable, callable, false},
      {"unassigned", {}, {}, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Left == c.Right, c.Equal) << c.Name;
}

// A one-shot handler that unhooks itself, one that installs the next stage, and one that frees the object holding its
// event, all read what they captured after the event that holds them has let them go. The callable that runs lasts
// until it returns; the event then holds what the handler left in it. Before, the sanitizer build saw a read of the
// freed closure, a plain build a garbled or missing text or a crash.
TEST(Object, AHandlerThatClearsOrReplacesItsOwnEventRunsToItsEnd) {
  // The string is captured by value into each closure, so the handler reads it from the closure's
  // own storage after its event has let the closure go.
  const std::string captured(40, 'c');  // longer than the short-string buffer
  struct THolder {
    const char* name;
    std::function<void()> make;
    std::function<TNotifyEvent&()> event;
    std::function<void()> fire;
    std::function<void()> free;
  };
  // The holders live outside the loop so that make, event, fire and free, as lambdas, can reach
  // and reset them.
  std::unique_ptr<TStringList> list;
  std::unique_ptr<TFont> font;
  std::unique_ptr<TNotifyEvent> bare;
  const std::vector<THolder> holders = {
      {"a string list's OnChange", [&] { list = std::make_unique<TStringList>(); },
       [&]() -> TNotifyEvent& { return list->OnChange; }, [&] { list->Add("a"); }, [&] { list.reset(); }},
      {"a font's OnChange", [&] { font = std::make_unique<TFont>(); },
       [&]() -> TNotifyEvent& { return font->OnChange; }, [&] { font->SetSize(font->Size() + 1); },
       [&] { font.reset(); }},
      {"an event called directly", [&] { bare = std::make_unique<TNotifyEvent>(); },
       [&]() -> TNotifyEvent& { return *bare; }, [&] { (*bare)(nullptr); }, [&] { bare.reset(); }},
  };
  enum TMode { Cleared, Replaced, HolderFreed };
  const char* const modeNames[] = {", cleared", ", replaced", ", its holder freed"};
  for (const THolder& h : holders) {
    for (const TMode mode : {Cleared, Replaced, HolderFreed}) {
      SCOPED_TRACE(std::string(h.name) + modeNames[mode]);
      std::vector<std::string> calls;
      h.make();
      // The handler captures mode by value. Depending on it, the handler replaces its own event,
      // clears it or frees the object holding it, and then still appends captured.
      h.event() = TNotifyEvent::FromCallable([&, captured, mode](TObject*) {
        if (mode == Replaced)
          h.event() = TNotifyEvent::FromCallable([&](TObject*) { calls.push_back("next stage"); });
        else if (mode == Cleared)
          h.event() = nullptr;
        else
          h.free();
        calls.push_back(captured);
      });
      h.fire();
      EXPECT_EQ(calls, (std::vector<std::string>{captured}));
      // Once the holder is freed, neither the event nor its owner exists, so it is neither fired
      // again nor freed twice.
      if (mode == HolderFreed) continue;
      h.fire();
      // A second fire runs the next stage only when the event was replaced; a cleared event calls
      // nothing.
      EXPECT_EQ(calls.size(), mode == Replaced ? 2u : 1u);
      if (mode == Replaced) {
        EXPECT_EQ(calls.back(), "next stage");
      }
      // Frees the holder before the next mode, so each mode starts from a fresh holder made by
      // make.
      h.free();
    }
  }
}

// A handler that calls its own event again, and clears it in the inner call or throws after clearing it: every call
// of the handler runs to its end with what it captured, and the exception reaches the caller.
TEST(Object, AHandlerThatReentersItsEventAndClearsItRunsToItsEnd) {
  const std::string captured(40, 'c');
  std::vector<std::string> calls;
  TNotifyEvent event;
  int depth = 0;
  // Calls one and two re-enter the event (depth 1 and 2); call three clears it. Each call appends
  // captured after the inner call returns, giving three entries in all.
  event = TNotifyEvent::FromCallable([&, captured](TObject*) {
    if (++depth < 3)
      event(nullptr);
    else
      event = nullptr;
    calls.push_back(captured);
  });
  event(nullptr);
  EXPECT_EQ(calls, std::vector<std::string>(3, captured));
  EXPECT_FALSE(event.Assigned());

  // The handler clears its event and then throws: the exception must reach the caller, and the
  // event must stay cleared.
  event = TNotifyEvent::FromCallable([&, captured](TObject*) {
    event = nullptr;
    calls.push_back(captured);
    throw std::runtime_error(captured);
  });
  calls.clear();
  EXPECT_THROW(event(nullptr), std::runtime_error);
  EXPECT_EQ(calls, std::vector<std::string>{captured});
  EXPECT_FALSE(event.Assigned());
}

// A copy of an event calls a callable of its own: a mutable callable's state is not shared between copies.
TEST(Object, ACopiedEventCallsACopyOfItsCallable) {
  int total = 0;
  // The lambda's own counter lives in the callable. Counting is fired twice (total 2), then the
  // copy once and total becomes 1 from the copy's own counter, then counting a third time gives 3.
  const TNotifyEvent counting = TNotifyEvent::FromCallable([&total, calls = 0](TObject*) mutable { total = ++calls; });
  TNotifyEvent copy = counting;
  counting(nullptr);
  counting(nullptr);
  copy(nullptr);
  EXPECT_EQ(total, 1) << "the copy counts its own calls";
  counting(nullptr);
  EXPECT_EQ(total, 3);
}

TEST(Object, AttributesAndInterfacesAreQueried) {
  auto obj = New<TAllKinds>();
  // Attribute<T> returns the attribute of type T attached to the property, or null when the
  // property has none.
  const TMark* mark = obj->ClassType()->FindProperty("Child")->Attribute<TMark>();
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Note, "owned elsewhere");
  EXPECT_EQ(obj->ClassType()->FindProperty("Text")->Attribute<TMark>(), nullptr);
  TObject* asObject = obj.get();
  // Supports returns the interface when the object implements it, and null for an object that does
  // not.
  ASSERT_NE(Supports<IGreeter>(asObject), nullptr);
  EXPECT_EQ(Supports<IGreeter>(asObject)->Greet(), "hi");
  TPlain plain;
  EXPECT_EQ(Supports<IGreeter>(static_cast<TObject*>(&plain)), nullptr);
}

// Generic names list their type arguments by qualified name, separated by a comma with no space,
// and a class pointer argument appears as the class itself.
TEST(Object, GenericInstantiationsCarryTheirRunTimeNames) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {TList<std::string>::StaticClass()->Name(), "TList<System.string>"},
      {TList<int>::StaticClass()->Name(), "TList<System.Integer>"},
      {TList<double>::StaticClass()->Name(), "TList<System.Double>"},
      {TObjectList<TChild>::StaticClass()->Name(), "TObjectList<x.Fixture.TChild>"},
      {TDictionary<std::string, TChild*>::StaticClass()->Name(), "TDictionary<System.string,x.Fixture.TChild>"},
      {TObjectDictionary<std::string, TChild*>::StaticClass()->Name(),
       "TObjectDictionary<System.string,x.Fixture.TChild>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Every notification runs once, after the object's scope ends, and receives the object's address,
// which is kept aside here to compare against.
TEST(Object, FreeNotificationsRunWhenTheObjectGoesAway) {
  std::vector<const TObject*> freed;
  const TObject* address = nullptr;
  {
    auto obj = New<TPlain>();
    address = obj.get();
    obj->AddFreeNotification([&](const TObject* o) { freed.push_back(o); });
    obj->AddFreeNotification([&](const TObject* o) { freed.push_back(o); });
    EXPECT_TRUE(freed.empty());
  }
  EXPECT_EQ(freed, (std::vector<const TObject*>{address, address}));
}

TEST(Object, AFreeNotificationTakenOffIsNeitherCalledNorKept) {
  std::vector<std::string> calls;
  {
    auto obj = New<TPlain>();
    // AddFreeNotification returns an id that RemoveFreeNotification takes. Removing an unknown or
    // already removed id changes nothing, and FreeNotificationCount shows what remains.
    const TFreeNotificationId first = obj->AddFreeNotification([&](const TObject*) { calls.push_back("first"); });
    obj->AddFreeNotification([&](const TObject*) { calls.push_back("second"); });
    const TFreeNotificationId third = obj->AddFreeNotification([&](const TObject*) { calls.push_back("third"); });
    EXPECT_EQ(obj->FreeNotificationCount(), 3u);
    obj->RemoveFreeNotification(first);
    obj->RemoveFreeNotification(first);  // a second time: nothing left to take off
    obj->RemoveFreeNotification(third);
    EXPECT_EQ(obj->FreeNotificationCount(), 1u);
    // Added and taken off again and again, a notification leaves nothing behind.
    for (int i = 0; i < 1000; ++i) obj->RemoveFreeNotification(obj->AddFreeNotification([](const TObject*) {}));
    EXPECT_EQ(obj->FreeNotificationCount(), 1u);
    // An id of another object's notification takes nothing off this one.
    auto other = New<TPlain>();
    // The id belongs to another object, so removing it here takes nothing off this one; that other
    // object runs its no-op notification when it is freed.
    obj->RemoveFreeNotification(other->AddFreeNotification([](const TObject*) {}));
    EXPECT_EQ(obj->FreeNotificationCount(), 1u);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

TEST(Object, ANotificationThatTakesOffOrAddsOthersWhileTheObjectGoesAwayIsHeeded) {
  std::vector<std::string> calls;
  {
    auto obj = New<TPlain>();
    TObject* self = obj.get();
    // later is still 0 when the first notification is added; that notification reads it by
    // reference during destruction, when it holds the real id.
    TFreeNotificationId later = 0;
    obj->AddFreeNotification([&](const TObject*) {
      calls.push_back("first");
      self->RemoveFreeNotification(later);
      self->AddFreeNotification([&](const TObject*) { calls.push_back("added while freeing"); });
    });
    later = obj->AddFreeNotification([&](const TObject*) { calls.push_back("taken off"); });
    obj->AddFreeNotification([&](const TObject*) { calls.push_back("last"); });
  }
  // While freeing, a notification that is taken off is skipped and one that is added runs after
  // those already present, so the order is first, last, added while freeing.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "last", "added while freeing"}));
}

// Each thread adds and removes notifications only on objects it made, while the other threads free
// theirs. The removed notification would add 100, so any missed removal shows in the total.
TEST(Object, ThreadsChangeTheNotificationsOfTheirOwnObjectsWhileOthersFreeTheirs) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> called{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto obj = New<TPlain>();
        const TFreeNotificationId kept = obj->AddFreeNotification([&](const TObject*) { called.fetch_add(1); });
        obj->RemoveFreeNotification(obj->AddFreeNotification([&](const TObject*) { called.fetch_add(100); }));
        EXPECT_EQ(obj->FreeNotificationCount(), 1u);
        EXPECT_NE(kept, 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Only the kept notifications count, one per object: 8 threads times 2000 rounds gives 16000.
  EXPECT_EQ(called.load(), kThreads * kRounds);
}

namespace {

// Test class whose destructor increments the counter it was given, so the tests can count how many
// instances a property freed.
class TOwned : public TObject {
  RTL_CLASS(TOwned, TObject, "x.Fixture")

 public:
  // With no counter given, destruction counts nothing.
  explicit TOwned(int* freed = nullptr) : FFreed(freed) {}
  ~TOwned() override {
    if (FFreed) ++*FFreed;
  }

 private:
  // Points at the caller's counter; the counter must outlive every TOwned that refers to it.
  int* FFreed;
};

// Publishes an owned and a borrowed object, and an owned and a borrowed array, so each pair
// differs only in how the member holds its objects.
class TOwner : public TObject {
  RTL_CLASS(TOwner, TObject, "x.Fixture")

 public:
  std::unique_ptr<TOwned> Child;
  TOwned* Link = nullptr;
  std::vector<std::unique_ptr<TOwned>> Children;
  std::vector<TOwned*> Links;
  // The unique_ptr members are the ones whose descriptors report OwnsObject; the raw-pointer
  // members are not.
  static void Describe(TClassBuilder<TOwner>& b) {
    b.published("Child", &TOwner::Child)
        .published("Link", &TOwner::Link)
        .published("Children", &TOwner::Children)
        .published("Links", &TOwner::Links);
  }
};

// Has no parameterless constructor; says how reflection makes it.
class TMadeByCreator : public TPersistent {
  // Descends from TPersistent, so reflection creates it through the persistent family, using the
  // creator registered below.
  RTL_CLASS(TMadeByCreator, TPersistent, "x.Fixture")

 public:
  explicit TMadeByCreator(int size) : Size(size) {}
  void AfterConstruction() override { ++Constructed; }
  int Size;
  int Constructed = 0;
  // The creator builds the instance with size 7. AfterConstruction still runs afterwards, which
  // the test checks through Constructed.
  static void Describe(TClassBuilder<TMadeByCreator>& b) {
    b.creator([] { return std::make_unique<TMadeByCreator>(7); });
  }
};

// Has only a constructor taking an argument and registers no creator, so reflection cannot make
// it.
class TNoWayToMake : public TPersistent {
  RTL_CLASS(TNoWayToMake, TPersistent, "x.Fixture")

 public:
  explicit TNoWayToMake(int) {}
};

// Plain record whose type info is built below with the managed-record kind.
struct TManaged {
  int A = 0;
};
// Builds the record's type info once, in a function-local static, with its single field A and kind
// tkMRecord; TypeOf<TManaged> reports that kind.
PTypeInfo RtlTypeInfo(TManaged*) {
  static const PTypeInfo info = MakeRecordType<TManaged>(
      "TManaged", "x.Fixture", [](auto& b) { b.field("A", &TManaged::A); }, tkMRecord);
  return info;
}

}  // namespace

// The owning property takes the object it is given and frees the one it held. Handing back the
// same object frees nothing, and null frees the current object.
TEST(Object, AnOwningObjectPropertyTakesTheObjectItIsGivenAndFreesTheOldOne) {
  int freed = 0;
  TOwner owner;
  PPropInfo child = TOwner::StaticClass()->FindProperty("Child");
  PPropInfo link = TOwner::StaticClass()->FindProperty("Link");
  EXPECT_TRUE(child->OwnsObject);
  EXPECT_FALSE(link->OwnsObject);
  EXPECT_EQ(child->PropType, TypeOf<TOwned*>());

  auto first = std::make_unique<TOwned>(&freed);
  // The property takes ownership, so release hands the pointer over and keeps the test's
  // unique_ptr from deleting it a second time.
  child->SetObj(&owner, first.get());
  TOwned* kept = first.release();
  EXPECT_EQ(owner.Child.get(), kept);
  child->SetObj(&owner, kept);
  EXPECT_EQ(freed, 0) << "giving it the object it holds changes nothing";
  // Replacing a with a new object frees a, so freed goes from 0 to 1; setting null then frees the
  // new one, making 2.
  child->SetValue(&owner, TValue::FromObject(new TOwned(&freed)));
  EXPECT_EQ(freed, 1) << "the old object is freed when a new one comes";
  child->SetObj(&owner, nullptr);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(owner.Child, nullptr);
}

// Both member forms report one array type; only the unique_ptr vector owns its elements.
TEST(Object, AnOwningArrayPropertyKeepsWhatItHoldsTakesTheRestAndFreesWhatIsLeftOut) {
  PPropInfo children = TOwner::StaticClass()->FindProperty("Children");
  EXPECT_EQ(children->PropType->Name, "TArray<x.Fixture.TOwned>");
  EXPECT_EQ(TOwner::StaticClass()->FindProperty("Links")->PropType, children->PropType)
      << "both forms are the same array type";
  EXPECT_TRUE(children->OwnsObject);
  EXPECT_FALSE(TOwner::StaticClass()->FindProperty("Links")->OwnsObject);

  int freed = 0;
  TOwner owner;

  auto* a = new TOwned(&freed);
  auto* b = new TOwned(&freed);
  // Null entries are kept in place, so the array holds three slots, and reading it back returns
  // the same three pointers.
  children->SetValue(&owner, TValue::From(std::vector<TOwned*>{a, nullptr, b}));
  ASSERT_EQ(owner.Children.size(), 3u);
  EXPECT_EQ(owner.Children[0].get(), a);
  EXPECT_EQ(owner.Children[1], nullptr);
  EXPECT_EQ(children->GetValue(&owner).AsType<std::vector<TOwned*>>(), (std::vector<TOwned*>{a, nullptr, b}));

  auto* c = new TOwned(&freed);
  // b carries over and c is taken, while a, which was left out, is freed, so freed becomes 1.
  children->SetValue(&owner, TValue::From(std::vector<TOwned*>{b, c}));
  EXPECT_EQ(freed, 1) << "only the object left out is freed";
  ASSERT_EQ(owner.Children.size(), 2u);
  EXPECT_EQ(owner.Children[0].get(), b);
  EXPECT_EQ(owner.Children[1].get(), c);

  auto* d = new TOwned(&freed);
  // An object given twice is refused with EInvalidOperation before anything changes. The property
  // never took d, so the test deletes it itself, making freed 2.
  EXPECT_THROW(children->SetValue(&owner, TValue::From(std::vector<TOwned*>{d, c, d})), EInvalidOperation);
  EXPECT_EQ(owner.Children.size(), 2u) << "an object given twice changes nothing";
  delete d;
  EXPECT_EQ(freed, 2);

  // The default value is an empty array, so the remaining b and c are freed and freed reaches 4.
  children->SetValue(&owner, TValue::Default(children->PropType));
  EXPECT_TRUE(owner.Children.empty());
  EXPECT_EQ(freed, 4);
}

// CreateInstance falls back to the registered creator and still runs AfterConstruction once; a
// class with neither a default constructor nor a creator reports CanCreate false.
TEST(Object, AClassWithoutAParameterlessConstructorIsMadeByItsCreator) {
  std::unique_ptr<TObject> made = TMadeByCreator::StaticClass()->CreateInstance();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<TMadeByCreator*>(made.get())->Size, 7);
  EXPECT_EQ(static_cast<TMadeByCreator*>(made.get())->Constructed, 1);
  EXPECT_FALSE(TNoWayToMake::StaticClass()->CanCreate());
  EXPECT_EQ(TNoWayToMake::StaticClass()->CreateInstance(), nullptr);
}

// The record keeps tkMRecord as its kind, and its fields are still reachable by name through a
// boxed value.
TEST(Object, AManagedRecordIsARecordOfItsOwnKind) {
  EXPECT_EQ(TypeOf<TManaged>()->Kind, tkMRecord);
  TValue v = TValue::From(TManaged{5});
  EXPECT_EQ(v.GetField("A").AsInteger(), 5);
}

// The List property exposes the list's pointers as an array value, so element 1 unboxes to the
// second object added.
TEST(Object, TheUntypedListShowsItsItemsAsList) {
  TPointerList list;
  TObject a, b;
  list.Add(&a);
  list.Add(&b);
  TValue items = TPointerList::StaticClass()->FindProperty("List")->GetValue(&list);
  ASSERT_EQ(items.GetArrayLength(), 2u);
  EXPECT_EQ(items.GetArrayElement(1).AsObject(), &b);
}
