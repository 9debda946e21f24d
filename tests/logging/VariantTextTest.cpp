/*
 * Tests that VariantToStr writes variants as text, with or without a braced type word, that
 * VarTypeToString and VarTypeToPsVarDataType map type codes, and that an RTL_ENUM registration
 * lets txC name enumeration values. Each table of cases runs in a loop under SCOPED_TRACE, so a
 * failure names its case.
 */
#include "logging/VariantText.h"

#include <gtest/gtest.h>

#include "rtl/core/DateUtils.h"

using namespace logging;
using namespace rtl;

namespace {

// Fills the listed index tuples with 1, 2, 3 and so on, in list order; bounds {{0,1},{0,1}} with
// indices 00, 01, 10, 11 give [[1,2],[3,4]].
Variant IntArray(std::vector<std::pair<int, int>> bounds, std::vector<std::vector<int>> indices) {
  Variant a = Variant::VarArrayCreate(std::move(bounds), varInteger);
  int value = 1;
  for (const auto& i : indices) a.SetElement(i, Variant(value++));
  return a;
}

enum TMode { mdFirst, mdSecond };
RTL_ENUM(TMode, "x.Test", "mdFirst", "mdSecond")

}  // namespace

TEST(VariantText, ValuesWithAndWithoutTheirType) {
  struct Case {
    const char* name;
    Variant value;
    const char* plain;
    // Null where only the plain text is checked.
    const char* typed;
  };
  // Bounds {0,-1} give zero elements, written "[]". Two dimensions put "\r" before each row, and
  // three print only their dimension count.
  const Case cases[] = {
      {"empty", Variant(), "#EMPTY", "#EMPTY{Default}"},
      {"null", Variant::Null(), "#NULL", "#NULL{Null}"},
      {"integer", Variant(5), "5", "5{Integer}"},
      {"unicode string", Variant("abc"), "abc", "abc{258}"},
      {"8-bit string", Variant::AnsiString("abc"), "abc", "abc{string}"},
      {"boolean", Variant(true), "True", "True{Boolean}"},
      {"double", Variant(2.5), "2.5", "2.5{Double}"},
      {"error", Variant::Error(255), "Error($FF)", "Error($FF){Error}"},
      {"array", IntArray({{0, 2}}, {{0}, {1}, {2}}), "[1,2,3]", "[1,2,3]{Array of Integer}"},
      {"empty array", Variant::VarArrayCreate({{0, -1}}, varInteger), "[]", "[]{Array of Integer}"},
      {"two dimensions", IntArray({{0, 1}, {0, 1}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}), "[\r[1,2]\r[3,4]]", nullptr},
      {"three dimensions", Variant::VarArrayCreate({{0, 0}, {0, 0}, {0, 0}}, varInteger), "[Array Dim=3]", nullptr},
      {"two dimensions, one empty", Variant::VarArrayCreate({{0, 1}, {0, -1}}, varInteger), "[]", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VariantToStr(c.value, false), c.plain);
    if (c.typed) {
      EXPECT_EQ(VariantToStr(c.value, true), c.typed);
    }
  }
}

TEST(VariantText, ADateIsWrittenWithTheUsPatternAndMilliseconds) {
  // Hour 15 shows as 3 PM, and the milliseconds come after the AM/PM marker.
  const TDateTime when = EncodeDateTime(2024, 1, 2, 15, 4, 5, 123);
  EXPECT_EQ(VariantToStr(Variant(when), false), "1/2/2024 3:04:05 PM.123");
}

TEST(VariantText, TypeWordNames) {
  struct Case {
    std::int32_t type;
    const char* name;
  };
  // 0x4005 names Double with "(Reference)" and 0x2003 Array of Integer. Codes with no name, such
  // as 0x102 and 0x15, come out as their decimal value.
  const Case cases[] = {{0, "Default"},          {3, "Integer"},
                        {0x100, "string"},       {0x102, "258"},
                        {0x4005, "Double (Reference)"}, {0x600C, "Array of Variant (Reference)"},
                        {0x2003, "Array of Integer"},   {0x14, "Int64"},
                        {0x15, "21"},            {0x2100, "Array of OleStr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(VarTypeToString(c.type), c.name);
  }
  EXPECT_EQ(VarTypeToPsVarDataType(0x100), 8);
  EXPECT_EQ(VarTypeToPsVarDataType(0x102), 21);
  // A code of 0x10000 is out of range and throws ERangeError.
  EXPECT_THROW(VarTypeToString(0x10000), ERangeError);
}

TEST(VariantText, EnumerationValuesByName) {
  EXPECT_EQ(txC<TMode>::EnumerationToString(mdSecond), "mdSecond");
}
