/*
 * Tests the reflection value wrapper TValue and the PTypeInfo descriptors it reads. Each test
 * builds values with TValue::From or TValue::Default and then checks their text, emptiness,
 * checked conversions, array and record access, and enumeration and set name conversion. Failed
 * conversions surface as EInvalidCast, ERangeError or EPropertyConvertError.
 */
#include "rtl/core/Value.h"

#include <gtest/gtest.h>

#include "Fixtures.h"

using namespace rtl;
using namespace fixture;

TEST(Value, TextOfEachKind) {
  TChild child;
  struct Case {
    const char* name;
    TValue value;
    std::string text;
  };
  // Nil pointers, unassigned events and empty dynamic arrays all print "(empty)", the same as a
  // default TValue. A non-empty dynamic array or a record prints only its kind in parentheses.
  const Case cases[] = {
      {"empty", TValue(), "(empty)"},
      {"integer", TValue::From(-7), "-7"},
      {"int64", TValue::From<std::int64_t>(1LL << 40), "1099511627776"},
      {"boolean", TValue::From(false), "False"},
      {"enumeration", TValue::From(coGreen), "coGreen"},
      {"set", TValue::From(TColours{coGreen, coBlue}), "[coGreen,coBlue]"},
      {"empty set", TValue::From(TColours{}), "[]"},
      {"float", TValue::From(1.5), "1.5"},
      {"string", TValue::From(std::string("x y")), "x y"},
      {"nil object", TValue::From<TChild*>(nullptr), "(empty)"},
      {"unassigned event", TValue::From(TNotifyEvent()), "(empty)"},
      {"empty dynamic array", TValue::From(std::vector<int>{}), "(empty)"},
      {"dynamic array", TValue::From(std::vector<int>{1}), "(dynamic array)"},
      {"record", TValue::From(TPoint{1, 2}), "(record)"},
      {"nil interface", TValue::From<IGreeter*>(nullptr), "(empty)"},
      {"nil procedure", TValue::From<void (*)(int)>(nullptr), "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ToString(), c.text);
  }
  // An object's text contains its address, which differs between runs, so only the "(TChild @ "
  // prefix and the closing parenthesis are checked. rfind with position 0 can only match at the
  // start, which makes it a starts-with test.
  std::string objectText = TValue::From(&child).ToString();
  EXPECT_EQ(objectText.rfind("(TChild @ ", 0), 0u) << objectText;
  EXPECT_EQ(objectText.back(), ')');
}

// Emptiness depends on the kind: a nil pointer or a zero-length dynamic array is empty, while an
// empty string, zero or a zeroed record is an ordinary value.
TEST(Value, EmptinessFollowsTheKind) {
  EXPECT_TRUE(TValue().IsEmpty());
  EXPECT_TRUE(TValue::From<TChild*>(nullptr).IsEmpty());
  EXPECT_TRUE(TValue::From(std::vector<std::string>{}).IsEmpty());
  EXPECT_FALSE(TValue::From(std::vector<std::string>{""}).IsEmpty());
  EXPECT_FALSE(TValue::From(std::string()).IsEmpty()) << "an empty text is a value";
  EXPECT_FALSE(TValue::From(0).IsEmpty());
  EXPECT_FALSE(TValue::From(TPoint{}).IsEmpty());
  EXPECT_TRUE(TValue::Default(TypeOf<TChild*>()).IsEmpty());
  EXPECT_EQ(TValue::Default(TypeOf<int>()).AsInteger(), 0);
  EXPECT_EQ(TValue::Default(TypeOf<TPoint>()).AsType<TPoint>(), TPoint{});
}

TEST(Value, ConversionsRefuseTheWrongKind) {
  EXPECT_THROW(TValue::From(std::string("1")).AsOrdinal(), EInvalidCast);
  EXPECT_THROW(TValue::From(1).AsString(), EInvalidCast);
  EXPECT_THROW(TValue::From(1.5).AsOrdinal(), EInvalidCast);
  EXPECT_DOUBLE_EQ(TValue::From(3).AsExtended(), 3.0) << "integers widen to floats";
  EXPECT_THROW(TValue::From(TPoint{}).AsType<std::vector<int>>(), EInvalidCast);
  TChild child;
  // Class pointers convert to a class TChild inherits from (TPersistent) but not to TAllKinds.
  EXPECT_THROW(TValue::From(&child).AsType<TAllKinds*>(), EInvalidCast);
  EXPECT_EQ(TValue::From(&child).AsType<TPersistent*>(), &child);
}

TEST(Value, ArraysAreReadAndResizedThroughTheirType) {
  TValue v = TValue::From(std::vector<std::string>{"a", "b"});
  ASSERT_EQ(v.GetArrayLength(), 2u);
  EXPECT_EQ(v.GetArrayElement(1).AsString(), "b");
  // Growing the length to 3 adds index 2, which is then set. Index 3 lies past the new end.
  v.SetArrayLength(3);
  v.SetArrayElement(2, TValue::From(std::string("c")));
  EXPECT_EQ(v.AsType<std::vector<std::string>>(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_THROW(v.GetArrayElement(3), ERangeError);
  EXPECT_EQ(TypeOf<std::vector<std::string>>()->CompType, TypeOf<std::string>());

  TValue fixed = TValue::From(std::array<int, 3>{1, 2, 3});
  EXPECT_EQ(fixed.Kind(), tkArray);
  EXPECT_EQ(fixed.GetArrayElement(2).AsInteger(), 3);
  // std::array maps to the static kind tkArray, whose length is part of its type, so resizing it
  // raises.
  EXPECT_THROW(fixed.SetArrayLength(4), EInvalidCast) << "a static array keeps its length";
}

TEST(Value, RecordFieldsAreReadAndWrittenByName) {
  TValue point = TValue::From(TPoint{1, 2});
  EXPECT_EQ(point.GetField("Y").AsInteger(), 2);
  point.SetField("X", TValue::From(10));
  EXPECT_EQ(point.AsType<TPoint>(), (TPoint{10, 2}));
  EXPECT_THROW(point.GetField("Z"), EInvalidCast);

  // TGUID has four fields, and the last (D4) is a static array, so nested access goes GetField and
  // then GetArrayElement. Element 7 is the last of the eight values.
  const auto& fields = TypeOf<TGUID>()->Fields;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].Name, "D1");
  EXPECT_EQ(fields[3].FieldType->Kind, tkArray);
  TGUID g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  TValue gv = TValue::From(g);
  EXPECT_EQ(gv.GetField("D2").AsInteger(), 0x9ABC);
  EXPECT_EQ(gv.GetField("D4").GetArrayElement(7).AsInteger(), 8);
}

TEST(Value, EnumerationsAndSetsConvertBetweenNamesAndOrdinals) {
  PTypeInfo colour = TypeOf<TColour>();
  EXPECT_EQ(colour->GetEnumName(1), "coGreen");
  EXPECT_EQ(colour->GetEnumName(3), "");
  // Name lookup ignores letter case and gives -1 for an unknown name. An ordinal past MaxValue
  // gives an empty name.
  EXPECT_EQ(colour->GetEnumValue("COBLUE"), 2);
  EXPECT_EQ(colour->GetEnumValue("coPurple"), -1);
  EXPECT_EQ(colour->MinValue, 0);
  EXPECT_EQ(colour->MaxValue, 2);
  EXPECT_EQ(TypeOf<bool>()->GetEnumName(1), "True");

  PTypeInfo colours = TypeOf<TColours>();
  struct Case {
    const char* text;
    std::int64_t mask;
  };
  // Each member sets the bit of its ordinal: coRed is bit 0 (1) and coBlue bit 2 (4), so
  // [coRed,coBlue] is 5. Brackets are optional, and spaces and letter case are ignored.
  const Case cases[] = {{"[]", 0}, {"[coRed]", 1}, {"[coRed,coBlue]", 5}, {"coGreen,coBlue", 6}, {" [ coblue ] ", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(colours->StringToSet(c.text), c.mask);
  }
  EXPECT_EQ(colours->SetToString(5), "[coRed,coBlue]");
  EXPECT_EQ(colours->SetToString(5, false), "coRed,coBlue");
  // An unknown member name makes StringToSet raise instead of skipping the name.
  EXPECT_THROW(colours->StringToSet("[coPurple]"), EPropertyConvertError);
}
