// Variant: type words, text, conversions, arrays, references, equality and its reflection descriptor.
#include "rtl/core/Variant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "rtl/core/DateUtils.h"
#include "rtl/core/Exception.h"
#include "rtl/core/Value.h"

namespace rtl {
namespace {

// These checks run at compile time, so if a constructor change lets a pointer or a character
// through, the build fails rather than a test.
static_assert(!std::is_constructible_v<Variant, int*>, "a pointer must not turn into a boolean");
static_assert(!std::is_constructible_v<Variant, void*>, "a pointer must not turn into a boolean");
static_assert(!std::is_constructible_v<Variant, char>, "a character is neither a number nor a text");
static_assert(!std::is_constructible_v<Variant, char16_t>, "a character is neither a number nor a text");

// ExpectError compares messages exactly, so these texts must match the library's wording character
// for character.
const std::string kIndexOutOfBounds = "Variant or safe array index out of bounds";
const std::string kInvalidArgument = "Invalid argument";
const std::string kArrayCreateFailed = "Error creating variant or safe array";

// Builds the expected text of EVariantTypeCastError. from and to use VarTypeAsText spellings, for
// example "Array Variant" or "UnicodeString".
std::string CastMessage(const std::string& from, const std::string& to) {
  return "Could not convert variant of type (" + from + ") into type (" + to + ")";
}

// Runs f and checks that it raises exactly E with the given message.
template <class E, class F>
void ExpectError(F&& f, const std::string& message) {
  // The catch for E sits before the one for the base Exception, so a matching class is checked by
  // its message and any other library exception is reported with its class name. ADD_FAILURE runs
  // only when f returns normally. A throw of a type not derived from Exception leaves this
  // function for the test framework.
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
  } catch (const Exception& e) {
    ADD_FAILURE() << "raised " << e.ClassName() << ": " << e.Message();
  }
}

// ---- construction and text ------------------------------------------------------------------------------------

struct TTextCase {
  const char* Name;
  Variant Value;
  std::uint16_t VarType;
  // Text is what VarToStr must return, and also what AsString must return for every type but Null.
  std::string Text;
};

TEST(Variant, EachConstructorGivesItsTypeWordAndText) {
  // The plain int literal and std::int32_t give varInteger, long long gives varInt64 and
  // std::size_t gives varUInt64, and TColor(255) is stored as varInteger. A currency's raw value
  // counts ten-thousandths: 12345 reads "1.2345", and -15000 reads "-1.5" because trailing zeros
  // are dropped. 0.1f prints as "0.1", the single's own shortest digits, not the longer digits of
  // its value widened to double.
  const std::vector<TTextCase> cases = {
      {"default", Variant(), varEmpty, ""},
      {"null", Variant::Null(), varNull, ""},
      {"true", true, varBoolean, "True"},
      {"false", false, varBoolean, "False"},
      {"int8", std::int8_t{-5}, varShortInt, "-5"},
      {"uint8", std::uint8_t{200}, varByte, "200"},
      {"int16", std::int16_t{-300}, varSmallint, "-300"},
      {"uint16", std::uint16_t{60000}, varWord, "60000"},
      {"int literal", 42, varInteger, "42"},
      {"int32", std::int32_t{-70000}, varInteger, "-70000"},
      {"uint32", std::uint32_t{4000000000u}, varLongWord, "4000000000"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), varInt64, "-9223372036854775808"},
      {"long long", 5LL, varInt64, "5"},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max(), varUInt64, "18446744073709551615"},
      {"size_t", std::size_t{7}, varUInt64, "7"},
      {"single 0.1 by its own digits", 0.1f, varSingle, "0.1"},
      {"single", 1.5f, varSingle, "1.5"},
      {"double", 2.25, varDouble, "2.25"},
      {"negative double", -1.5, varDouble, "-1.5"},
      {"currency with four decimals", Variant::Currency(12345), varCurrency, "1.2345"},
      {"currency drops trailing zeros", Variant::Currency(-15000), varCurrency, "-1.5"},
      {"whole currency", Variant::Currency(30000), varCurrency, "3"},
      {"TDateTime", TDateTime(45000.5), varDate, DateTimeToStr(TDateTime(45000.5))},
      {"TDate", TDate(45000.0), varDate, DateTimeToStr(TDateTime(45000.0))},
      {"TColor is its number", TColor(255), varInteger, "255"},
      {"std::string", std::string("h\xC3\xA9llo"), varUString, "h\xC3\xA9llo"},
      {"const char*", "abc", varUString, "abc"},
      {"null const char*", static_cast<const char*>(nullptr), varUString, ""},
      {"OleStr", Variant::OleStr("wide"), varOleStr, "wide"},
      {"AnsiString", Variant::AnsiString("ansi"), varString, "ansi"},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Value.VarType(), c.VarType);
    EXPECT_EQ(VarToStr(c.Value), c.Text);
    // Null.AsString raises (see the next test), so for Null only VarToStr is checked.
    if (c.VarType != varNull) {
      EXPECT_EQ(c.Value.AsString(), c.Text);
    }
  }
}

TEST(Variant, QueriesReportEmptyNullArrayAndReference) {
  double target = 0;
  struct TCase {
    const char* Name;
    Variant Value;
    bool Empty, Null, Array, ByRef;
  };
  // An empty text and zero are values, not Empty. An array made from no values still reports
  // IsArray.
  const std::vector<TCase> cases = {
      {"empty", Variant(), true, false, false, false},
      {"null", Variant::Null(), false, true, false, false},
      {"zero", 0, false, false, false, false},
      {"empty text", "", false, false, false, false},
      {"array", Variant::VarArrayOf({}), false, false, true, false},
      {"reference", Variant::ByRef(varDouble, &target), false, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Value.IsEmpty(), c.Empty);
    EXPECT_EQ(c.Value.IsNull(), c.Null);
    EXPECT_EQ(c.Value.IsArray(), c.Array);
    EXPECT_EQ(c.Value.IsByRef(), c.ByRef);
  }
}

TEST(Variant, NullHasTextOnlyThroughVarToStr) {
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  // VarToStr maps Null to an empty text. AsString instead treats Null like any value without text
  // and raises a cast error naming "Null".
  ExpectError<EVariantTypeCastError>([] { (void)Variant::Null().AsString(); }, CastMessage("Null", "String"));
}

TEST(Variant, ValuesWithoutTextRaiseCastErrorNamingTheirType) {
  Variant arrayTarget = Variant::VarArrayOf({1});
  // The Dispatch and Unknown cases read an element of a newly created array of that element type
  // to get such a variant. A reference to a variant that holds an array is seen through, so the
  // message names "Array Variant" rather than a "Ref" type.
  const std::vector<std::pair<Variant, std::string>> cases = {
      {Variant::Error(5), "Error"},
      {Variant::VarArrayOf({1, 2}), "Array Variant"},
      {Variant::VarArrayCreate({{0, 1}}, varInteger), "Array Integer"},
      {Variant::VarArrayCreate({{0, 0}}, varDispatch).GetElement({0}), "Dispatch"},
      {Variant::VarArrayCreate({{0, 0}}, varUnknown).GetElement({0}), "Unknown"},
      {Variant::ByRef(varVariant, &arrayTarget), "Array Variant"},
  };
  for (const auto& [value, typeText] : cases) {
    SCOPED_TRACE(typeText);
    // VarToStr and AsString must raise the same class with the same message.
    ExpectError<EVariantTypeCastError>([&] { (void)VarToStr(value); }, CastMessage(typeText, "String"));
    ExpectError<EVariantTypeCastError>([&] { (void)value.AsString(); }, CastMessage(typeText, "String"));
  }
}

TEST(Variant, VarTypeAsTextUsesTheClassLibraryNames) {
  // Named low codes map to their names. A 0x4000 bit adds "Ref " and a 0x2000 bit adds "Array ",
  // in that order when both are set (0x6003 gives "Ref Array Integer"). Codes without a name print
  // as $ plus four uppercase hex digits, also under Array: 0x2FFF gives "Array $0FFF".
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {varEmpty, "Empty"},
      {varNull, "Null"},
      {varSmallint, "Smallint"},
      {varInteger, "Integer"},
      {varSingle, "Single"},
      {varDouble, "Double"},
      {varCurrency, "Currency"},
      {varDate, "Date"},
      {varOleStr, "OleStr"},
      {varDispatch, "Dispatch"},
      {varError, "Error"},
      {varBoolean, "Boolean"},
      {varVariant, "Variant"},
      {varUnknown, "Unknown"},
      {varDecimal, "Decimal"},
      {0x000F, "$000F"},
      {varShortInt, "ShortInt"},
      {varByte, "Byte"},
      {varWord, "Word"},
      {varLongWord, "Cardinal"},
      {varInt64, "Int64"},
      {varUInt64, "UInt64"},
      {0x0016, "$0016"},
      {varString, "String"},
      {0x0101, "$0101"},
      {varUString, "UnicodeString"},
      {0x0ABC, "$0ABC"},
      {0x4005, "Ref Double"},
      {0x200C, "Array Variant"},
      {0x2102, "Array UnicodeString"},
      {0x6003, "Ref Array Integer"},
      {0x2FFF, "Array $0FFF"},
  };
  for (const auto& [varType, text] : cases) EXPECT_EQ(VarTypeAsText(varType), text) << "type " << varType;
}

// ---- conversions ----------------------------------------------------------------------------------------------

struct TCastCase {
  const char* Name;
  Variant Source;
  std::uint16_t Target;
  Variant Expected;
};

TEST(Variant, VarAsTypeConvertsBetweenNumbersTextsBooleansAndDates) {
  double refTarget = 2.5;
  // Floating and currency values round half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, and
  // Currency(25000), which reads 2.5, gives 2, while 15001 (1.5001) gives 2. True becomes -1 in
  // each numeric type. "true" and "FALSE" convert to booleans as words, and "0" and "7" as
  // numbers. Empty becomes 0, an empty text or false.
  const std::vector<TCastCase> cases = {
      {"text to integer", "42", varInteger, 42},
      {"text to byte", "42", varByte, std::uint8_t{42}},
      {"negative text to int64", "-9000000000", varInt64, std::int64_t{-9000000000}},
      {"text beyond Int64 to UInt64", "18446744073709551615", varUInt64, std::numeric_limits<std::uint64_t>::max()},
      {"half rounds to even (down)", 2.5, varInteger, 2},
      {"half rounds to even (up)", 3.5, varInteger, 4},
      {"negative half rounds to even", -2.5, varInteger, -2},
      {"above half rounds up", 2.6, varInteger, 3},
      {"currency half rounds to even (down)", Variant::Currency(25000), varInteger, 2},
      {"currency half rounds to even (up)", Variant::Currency(35000), varInteger, 4},
      {"negative currency half", Variant::Currency(-25000), varInteger, -2},
      {"currency above half", Variant::Currency(15001), varInteger, 2},
      {"true is -1", true, varInteger, -1},
      {"true as smallint", true, varSmallint, std::int16_t{-1}},
      {"true as double", true, varDouble, -1.0},
      {"zero to boolean", 0, varBoolean, false},
      {"non-zero to boolean", 7, varBoolean, true},
      {"text true", "true", varBoolean, true},
      {"text FALSE", "FALSE", varBoolean, false},
      {"text 0", "0", varBoolean, false},
      {"text 7", "7", varBoolean, true},
      {"double to text", 1.5, varUString, "1.5"},
      {"integer to OleStr", 42, varOleStr, Variant::OleStr("42")},
      {"boolean to AnsiString", true, varString, Variant::AnsiString("True")},
      {"integer to double", 5, varDouble, 5.0},
      {"integer to single", 5, varSingle, 5.0f},
      {"single widens exactly", 0.1f, varDouble, static_cast<double>(0.1f)},
      {"integer to currency", 3, varCurrency, Variant::Currency(30000)},
      {"double to currency", 1.25, varCurrency, Variant::Currency(12500)},
      {"text to currency", "-2", varCurrency, Variant::Currency(-20000)},
      {"currency to double", Variant::Currency(12345), varDouble, 1.2345},
      {"int64 max to UInt64", std::numeric_limits<std::int64_t>::max(), varUInt64,
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
      {"date to double", TDateTime(45000.5), varDouble, 45000.5},
      {"double to date", 45000.5, varDate, TDateTime(45000.5)},
      {"empty to integer", Variant(), varInteger, 0},
      {"empty to text", Variant(), varUString, ""},
      {"empty to boolean", Variant(), varBoolean, false},
      {"null stays null", Variant::Null(), varNull, Variant::Null()},
      {"anything to empty", 42, varEmpty, Variant()},
      {"anything to null", "x", varNull, Variant::Null()},
      {"reference reads its target", Variant::ByRef(varDouble, &refTarget), varUString, "2.5"},
      {"same type is the same value", "abc", varUString, "abc"},
  };
  for (const TCastCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Variant result = VarAsType(c.Source, c.Target);
    // The type word is checked on its own because == treats UnicodeString, OleStr and AnsiString
    // with equal text as equal (see the equality test). Only VarType tells those kinds apart.
    EXPECT_EQ(result.VarType(), c.Target);
    EXPECT_TRUE(result == c.Expected) << VarToStr(result) << " vs " << VarToStr(c.Expected);
  }
}

TEST(Variant, VarAsTypeRaisesCastErrorForWhatDoesNotConvertOrFit) {
  // Both "300" and 300 fail for a byte, and -1 fails for Cardinal and UInt64. An empty text does
  // not convert to an integer, though Empty itself gives 0. When an array element fails, the
  // message names that element's pair of types, not the arrays'. References, Dispatch, Decimal,
  // Error, Variant and unnamed codes are refused as targets.
  const std::vector<std::tuple<const char*, Variant, std::uint16_t, std::string>> cases = {
      {"text beyond byte", "300", varByte, CastMessage("UnicodeString", "Byte")},
      {"integer beyond byte", 300, varByte, CastMessage("Integer", "Byte")},
      {"negative to cardinal", -1, varLongWord, CastMessage("Integer", "Cardinal")},
      {"negative to UInt64", -1, varUInt64, CastMessage("Integer", "UInt64")},
      {"UInt64 beyond Int64", std::numeric_limits<std::uint64_t>::max(), varInt64, CastMessage("UInt64", "Int64")},
      {"double beyond single", 1e300, varSingle, CastMessage("Double", "Single")},
      {"double beyond Int64", 1e20, varInt64, CastMessage("Double", "Int64")},
      {"NaN to integer", std::nan(""), varInteger, CastMessage("Double", "Integer")},
      {"Int64 beyond currency", std::numeric_limits<std::int64_t>::max(), varCurrency,
       CastMessage("Int64", "Currency")},
      {"word to integer", "abc", varInteger, CastMessage("UnicodeString", "Integer")},
      {"empty text to integer", "", varInteger, CastMessage("UnicodeString", "Integer")},
      {"word to boolean", "maybe", varBoolean, CastMessage("UnicodeString", "Boolean")},
      {"OleStr word to double", Variant::OleStr("x"), varDouble, CastMessage("OleStr", "Double")},
      {"AnsiString word to date", Variant::AnsiString("x"), varDate, CastMessage("String", "Date")},
      {"null to integer", Variant::Null(), varInteger, CastMessage("Null", "Integer")},
      {"null to text", Variant::Null(), varUString, CastMessage("Null", "UnicodeString")},
      {"error to integer", Variant::Error(3), varInteger, CastMessage("Error", "Integer")},
      {"array to integer", Variant::VarArrayOf({1}), varInteger, CastMessage("Array Variant", "Integer")},
      {"scalar to array", 1, varArray | varInteger, CastMessage("Integer", "Array Integer")},
      {"array to array of strings", Variant::VarArrayOf({1}), varArray | varUString,
       CastMessage("Array Variant", "Array UnicodeString")},
      {"array element that does not convert", Variant::VarArrayOf({"x"}), varArray | varInteger,
       CastMessage("UnicodeString", "Integer")},
      {"to a reference", 1, varByRef | varInteger, CastMessage("Integer", "Ref Integer")},
      {"to dispatch", 1, varDispatch, CastMessage("Integer", "Dispatch")},
      {"to decimal", 1, varDecimal, CastMessage("Integer", "Decimal")},
      {"to error", 1, varError, CastMessage("Integer", "Error")},
      {"to variant", 1, varVariant, CastMessage("Integer", "Variant")},
      {"to an unknown code", 1, 0x000F, CastMessage("Integer", "$000F")},
  };
  for (const auto& [name, source, target, message] : cases) {
    SCOPED_TRACE(name);
    ExpectError<EVariantTypeCastError>([&] { (void)VarAsType(source, target); }, message);
  }
}

TEST(Variant, VarAsTypeConvertsAnArrayElementByElement) {
  // A varArray|varOleStr target converts each element to OleStr and keeps the bounds 0..2.
  // Converting back to varArray|varVariant leaves each element as the OleStr it became, not its
  // first type.
  const Variant source = Variant::VarArrayOf({1, "2", true});
  const Variant texts = VarAsType(source, varArray | varOleStr);
  EXPECT_EQ(texts.VarType(), varArray | varOleStr);
  EXPECT_EQ(texts.VarArrayLowBound(1), 0);
  EXPECT_EQ(texts.VarArrayHighBound(1), 2);
  const std::vector<std::string> expected = {"1", "2", "True"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(texts.GetElement({i}).VarType(), varOleStr);
    EXPECT_EQ(VarToStr(texts.GetElement({i})), expected[static_cast<std::size_t>(i)]);
  }
  const Variant back = VarAsType(texts, varArray | varVariant);
  EXPECT_EQ(back.VarType(), varArray | varVariant);
  EXPECT_EQ(back.GetElement({2}).VarType(), varOleStr);
}

TEST(Variant, NumbersAndDatesSurviveARoundTripThroughText) {
  // The comparison is exact, so the text made from a double must carry enough digits to parse back
  // to the identical value, for example 123456.789 or 0.1.
  for (double d : {0.1, 1.5, -2.25, 123456.789, 0.0}) {
    SCOPED_TRACE(d);
    const Variant text = VarAsType(d, varUString);
    EXPECT_EQ(VarAsType(text, varDouble).AsDouble(), d);
  }
  // A date makes the same round trip through its formatted text and comes back as varDate holding
  // exactly 45000.5.
  const Variant date = VarAsType(VarAsType(TDateTime(45000.5), varUString), varDate);
  EXPECT_EQ(date.VarType(), varDate);
  EXPECT_EQ(date.AsDouble(), 45000.5);
}

TEST(Variant, TypedReadsConvertOrRaise) {
  EXPECT_EQ(Variant("12").AsInt64(), 12);
  // Typed reads follow the VarAsType rules: 2.5 rounds to the even 2, true reads -1, and
  // Currency(-12345), that is -1.2345, rounds to -1.
  EXPECT_EQ(Variant(2.5).AsInt64(), 2);
  EXPECT_EQ(Variant(true).AsInt64(), -1);
  EXPECT_EQ(Variant::Currency(-12345).AsInt64(), -1);
  EXPECT_EQ(Variant::Currency(12345).AsDouble(), 1.2345);
  // 2^63 is a power of two, so this UInt64 converts to double without loss.
  EXPECT_EQ(Variant(std::uint64_t{1} << 63).AsDouble(), 9223372036854775808.0);
  EXPECT_TRUE(Variant("True").AsBoolean());
  EXPECT_FALSE(Variant(0.0).AsBoolean());
  ExpectError<EVariantTypeCastError>([] { (void)Variant(std::numeric_limits<std::uint64_t>::max()).AsInt64(); },
                                     CastMessage("UInt64", "Int64"));
  ExpectError<EVariantTypeCastError>([] { (void)Variant::Null().AsDouble(); }, CastMessage("Null", "Double"));
  ExpectError<EVariantTypeCastError>([] { (void)Variant("x").AsBoolean(); }, CastMessage("UnicodeString", "Boolean"));
  ExpectError<EVariantTypeCastError>([] { (void)Variant::VarArrayOf({}).AsInt64(); },
                                     CastMessage("Array Variant", "Int64"));
}

// ---- arrays ---------------------------------------------------------------------------------------------------

TEST(Variant, OneDimensionalArrayHasBoundsDefaultsAndStoresElements) {
  // Bounds {0,2} give three elements. Only element 1 is written, and the others read back as
  // varInteger zero.
  Variant a = Variant::VarArrayCreate({{0, 2}}, varInteger);
  EXPECT_EQ(a.VarType(), varArray | varInteger);
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.VarArrayDimCount(), 1);
  EXPECT_EQ(a.VarArrayLowBound(1), 0);
  EXPECT_EQ(a.VarArrayHighBound(1), 2);
  a.SetElement({1}, 7);
  const std::vector<std::int64_t> expected = {0, 7, 0};
  for (int i = 0; i <= 2; ++i) {
    const Variant e = a.GetElement({i});
    EXPECT_EQ(e.VarType(), varInteger) << i;
    EXPECT_EQ(e.AsInt64(), expected[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(Variant, ArrayElementsStartAtTheirTypesDefault) {
  // Each element type has its own zero: an empty OleStr for text, Error(0) for varError and Empty
  // for varVariant. The type word is checked as well, because == alone would accept another
  // numeric type with an equal value.
  const std::vector<std::pair<std::uint16_t, Variant>> cases = {
      {varSmallint, std::int16_t{0}},
      {varInteger, 0},
      {varSingle, 0.0f},
      {varDouble, 0.0},
      {varCurrency, Variant::Currency(0)},
      {varDate, TDateTime(0.0)},
      {varOleStr, Variant::OleStr("")},
      {varError, Variant::Error(0)},
      {varBoolean, false},
      {varVariant, Variant()},
      {varShortInt, std::int8_t{0}},
      {varByte, std::uint8_t{0}},
      {varWord, std::uint16_t{0}},
      {varLongWord, std::uint32_t{0}},
      {varInt64, std::int64_t{0}},
      {varUInt64, std::uint64_t{0}},
  };
  for (const auto& [elementType, expected] : cases) {
    SCOPED_TRACE(VarTypeAsText(elementType));
    const Variant e = Variant::VarArrayCreate({{1, 1}}, elementType).GetElement({1});
    EXPECT_EQ(e.VarType(), expected.VarType());
    EXPECT_TRUE(e == expected);
  }
}

// Every element gets its own number, so that mixed-up strides or bounds show as wrong values.
void ExpectEachElementKeepsItsOwnValue(const std::vector<std::pair<int, int>>& bounds, std::uint16_t elementType) {
  Variant a = Variant::VarArrayCreate(bounds, elementType);
  ASSERT_EQ(a.VarArrayDimCount(), static_cast<int>(bounds.size()));
  for (int d = 1; d <= a.VarArrayDimCount(); ++d) {
    EXPECT_EQ(a.VarArrayLowBound(d), bounds[static_cast<std::size_t>(d) - 1].first) << "dim " << d;
    EXPECT_EQ(a.VarArrayHighBound(d), bounds[static_cast<std::size_t>(d) - 1].second) << "dim " << d;
  }
  // Builds every index tuple as a Cartesian product. It starts from one empty prefix so that the
  // first dimension has something to extend, and the first dimension varies slowest. For
  // {{1,2},{1,2}} this gives {1,1}, {1,2}, {2,1}, {2,2}.
  std::vector<std::vector<int>> all = {{}};
  for (const auto& [low, high] : bounds) {
    std::vector<std::vector<int>> next;
    for (const auto& prefix : all) {
      for (int i = low; i <= high; ++i) {
        next.push_back(prefix);
        next.back().push_back(i);
      }
    }
    all = std::move(next);
  }
  // The values start at 1 so that none equals the zero default, and a lost write or a write to the
  // wrong element shows as a mismatch.
  for (std::size_t k = 0; k < all.size(); ++k) a.SetElement(all[k], static_cast<int>(k) + 1);
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(a.GetElement(all[k]).AsInt64(), static_cast<std::int64_t>(k) + 1) << ::testing::PrintToString(all[k]);
  }
}

TEST(Variant, MultiDimensionalArraysKeepEveryElementApart) {
  // The cases cover negative and non-zero low bounds, a one-element third dimension
  // ({0,1}x{2,4}x{-3,-3} gives 6 elements) and four dimensions (16 elements), each with a
  // different element type.
  ExpectEachElementKeepsItsOwnValue({{1, 2}, {1, 2}}, varVariant);
  ExpectEachElementKeepsItsOwnValue({{-1, 0}, {5, 7}}, varInteger);
  ExpectEachElementKeepsItsOwnValue({{0, 1}, {2, 4}, {-3, -3}}, varInt64);
  ExpectEachElementKeepsItsOwnValue({{0, 1}, {0, 1}, {0, 1}, {0, 1}}, varSmallint);
}

TEST(Variant, AnEmptyDimensionHasHighBoundOneBelowLow) {
  const std::vector<std::pair<const char*, Variant>> cases = {
      {"created", Variant::VarArrayCreate({{5, 4}}, varVariant)},
      {"of nothing", Variant::VarArrayOf({})},
  };
  for (const auto& [name, a] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(a.IsArray());
    EXPECT_EQ(a.VarArrayHighBound(1), a.VarArrayLowBound(1) - 1);
    ExpectError<EVariantBadIndexError>([&] { (void)a.GetElement({a.VarArrayLowBound(1)}); }, kIndexOutOfBounds);
  }
  // A 2-D array whose second dimension is empty holds no elements, even though the first dimension
  // spans 0..3.
  const Variant twoD = Variant::VarArrayCreate({{0, 3}, {1, 0}}, varInteger);
  EXPECT_EQ(twoD.VarArrayHighBound(1), 3);
  EXPECT_EQ(twoD.VarArrayHighBound(2), 0);
  ExpectError<EVariantBadIndexError>([&] { (void)twoD.GetElement({0, 1}); }, kIndexOutOfBounds);
}

TEST(Variant, IndexOutOfBoundsOrOfTheWrongCountRaisesBadIndex) {
  Variant a = Variant::VarArrayCreate({{0, 1}, {0, 2}}, varVariant);
  // Indices one outside either dimension, and tuples with too few, too many or no indices, all
  // raise the same bad-index error for both reading and writing.
  const std::vector<std::vector<int>> cases = {{-1, 0}, {2, 0}, {0, 3}, {0, -1}, {0}, {0, 0, 0}, {}};
  for (const auto& idx : cases) {
    SCOPED_TRACE(::testing::PrintToString(idx));
    ExpectError<EVariantBadIndexError>([&] { (void)a.GetElement(idx); }, kIndexOutOfBounds);
    ExpectError<EVariantBadIndexError>([&] { a.SetElement(idx, 1); }, kIndexOutOfBounds);
  }
}

TEST(Variant, BoundsOfAMissingDimensionOrOfANonArrayRaiseInvalidArgument) {
  const Variant a = Variant::VarArrayCreate({{0, 2}}, varVariant);
  // Dimensions are numbered from 1, so 0, -1 and 2 are invalid for a one-dimensional array.
  for (int dim : {0, 2, -1}) {
    SCOPED_TRACE(dim);
    ExpectError<EVariantInvalidArgError>([&] { (void)a.VarArrayLowBound(dim); }, kInvalidArgument);
    ExpectError<EVariantInvalidArgError>([&] { (void)a.VarArrayHighBound(dim); }, kInvalidArgument);
  }
  Variant scalar = 5;
  // A scalar has zero dimensions. Bound queries and element access on it raise invalid argument,
  // not bad index.
  EXPECT_EQ(scalar.VarArrayDimCount(), 0);
  ExpectError<EVariantInvalidArgError>([&] { (void)scalar.VarArrayLowBound(1); }, kInvalidArgument);
  ExpectError<EVariantInvalidArgError>([&] { (void)scalar.GetElement({0}); }, kInvalidArgument);
  ExpectError<EVariantInvalidArgError>([&] { scalar.SetElement({0}, 1); }, kInvalidArgument);
}

TEST(Variant, ArrayCreationRejectsBadBoundsAndElementTypes) {
  // Each dimension INT_MIN..INT_MAX has 2^32 elements, so three of them ask for 2^96 bytes, more
  // than a 64-bit size can hold.
  const std::vector<std::pair<int, int>> huge(3, {INT_MIN, INT_MAX});
  // Creation fails with one message for empty bounds, a high bound below low - 1, more than 64
  // dimensions, and element types that are AnsiString, UnicodeString, Empty, Null, Decimal,
  // arrays, references or unnamed codes. varOleStr is the text element type that is accepted.
  const std::vector<std::tuple<const char*, std::vector<std::pair<int, int>>, std::uint16_t>> cases = {
      {"no dimension", {}, varVariant},
      {"high below low - 1", {{0, -2}}, varVariant},
      {"65 dimensions", std::vector<std::pair<int, int>>(65, {0, 0}), varVariant},
      {"more elements than memory", huge, varByte},
      {"AnsiString elements", {{0, 1}}, varString},
      {"UnicodeString elements", {{0, 1}}, varUString},
      {"empty elements", {{0, 1}}, varEmpty},
      {"null elements", {{0, 1}}, varNull},
      {"decimal elements", {{0, 1}}, varDecimal},
      {"array elements", {{0, 1}}, varArray | varInteger},
      {"reference elements", {{0, 1}}, varByRef | varInteger},
      {"unknown code", {{0, 1}}, 0x000F},
  };
  for (const auto& [name, bounds, elementType] : cases) {
    SCOPED_TRACE(name);
    ExpectError<EVariantArrayCreateError>([&] { (void)Variant::VarArrayCreate(bounds, elementType); },
                                          kArrayCreateFailed);
  }
  // 64 dimensions is accepted, one fewer than the 65 refused above.
  EXPECT_EQ(Variant::VarArrayCreate(std::vector<std::pair<int, int>>(64, {0, 0}), varVariant).VarArrayDimCount(), 64);
}

TEST(Variant, TypedArrayConvertsWhatIsStoredAndKeepsTheOldValueOnFailure) {
  Variant ints = Variant::VarArrayCreate({{0, 0}}, varInteger);
  // Stores into a typed array convert to the element type: "12" becomes 12, and 2.5 rounds to the
  // even 2.
  ints.SetElement({0}, "12");
  EXPECT_TRUE(ints.GetElement({0}) == Variant(12));
  ints.SetElement({0}, 2.5);
  EXPECT_TRUE(ints.GetElement({0}) == Variant(2));
  ExpectError<EVariantTypeCastError>([&] { ints.SetElement({0}, "abc"); }, CastMessage("UnicodeString", "Integer"));
  ExpectError<EVariantTypeCastError>([&] { ints.SetElement({0}, Variant::VarArrayOf({})); },
                                     CastMessage("Array Variant", "Integer"));
  // After both failed stores the element still holds 2, so a failed conversion leaves the old
  // value in place.
  EXPECT_TRUE(ints.GetElement({0}) == Variant(2));

  Variant texts = Variant::VarArrayCreate({{0, 0}}, varOleStr);
  // An OleStr array converts 42 to the text "42", and the element stays typed varOleStr.
  texts.SetElement({0}, 42);
  EXPECT_EQ(texts.GetElement({0}).VarType(), varOleStr);
  EXPECT_EQ(VarToStr(texts.GetElement({0})), "42");
}

TEST(Variant, VarArrayOfKeepsEachValueWithItsOwnType) {
  // VarArrayOf makes a varArray|varVariant array with low bound 0, and each element keeps its own
  // type, including Null and a nested array.
  const Variant a = Variant::VarArrayOf({1, "two", 2.5, Variant::Null(), Variant::VarArrayOf({3})});
  EXPECT_EQ(a.VarType(), varArray | varVariant);
  EXPECT_EQ(a.VarArrayLowBound(1), 0);
  EXPECT_EQ(a.VarArrayHighBound(1), 4);
  const std::vector<std::uint16_t> types = {varInteger, varUString, varDouble, varNull, varArray | varVariant};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.GetElement({i}).VarType(), types[static_cast<std::size_t>(i)]) << i;
  EXPECT_TRUE(a.GetElement({4}).GetElement({0}) == Variant(3));
}

TEST(Variant, CopiesOfAnArrayAreIndependent) {
  const Variant original = Variant::VarArrayOf({1, Variant::VarArrayOf({2})});

  // Copy construction, assignment over a different value, and reading an element each give an
  // independent array. Changes made through copy, assigned and element, including changes to the
  // nested array, leave original as it was.
  Variant copy = original;
  copy.SetElement({0}, 10);
  Variant inner = copy.GetElement({1});
  inner.SetElement({0}, 20);
  copy.SetElement({1}, inner);

  Variant assigned = "something else";
  assigned = original;
  assigned.SetElement({0}, 30);

  Variant element = original.GetElement({1});
  element.SetElement({0}, 40);

  EXPECT_TRUE(original.GetElement({0}) == Variant(1));
  EXPECT_TRUE(original.GetElement({1}).GetElement({0}) == Variant(2));
  EXPECT_TRUE(copy.GetElement({1}).GetElement({0}) == Variant(20));
  // copy differs in both elements, so it compares unequal, while a fresh copy of original compares
  // equal element by element.
  EXPECT_FALSE(copy == original);
  EXPECT_TRUE(Variant(original) == original);
}

TEST(Variant, AnArrayCanBeStoredIntoItself) {
  Variant a = Variant::VarArrayOf({1, 2});
  // Storing a into one of its own elements keeps the contents a had before the store, so the
  // nested array holds 1 and 2 instead of referring to itself.
  a.SetElement({0}, a);
  const Variant nested = a.GetElement({0});
  EXPECT_TRUE(nested.GetElement({0}) == Variant(1));
  EXPECT_TRUE(nested.GetElement({1}) == Variant(2));
  // Assigning from one of a's own elements replaces a with that nested array, whose first element
  // is 1.
  a = a.GetElement({0});
  EXPECT_TRUE(a.GetElement({0}) == Variant(1));
}

TEST(Variant, AMovedFromVariantIsEmpty) {
  Variant a = Variant::VarArrayOf({1});
  // Moving leaves the source Empty, both for move construction and for move assignment, and the
  // target takes over the array.
  Variant b = std::move(a);
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.VarType(), varEmpty);
  Variant c = "x";
  c = std::move(b);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(c.GetElement({0}) == Variant(1));
}

// ---- references -----------------------------------------------------------------------------------------------

TEST(Variant, AReferenceReadsItsTargetEachTimeAndCopiesShareIt) {
  double target = 1.5;
  // A reference holds the address of target and reads it on each access, so later writes to target
  // show through. Copying the reference copies the address, not the value.
  const Variant ref = Variant::ByRef(varDouble, &target);
  EXPECT_EQ(ref.VarType(), varByRef | varDouble);
  EXPECT_EQ(VarToStr(ref), "1.5");
  target = 2.25;
  EXPECT_EQ(VarToStr(ref), "2.25");
  const Variant copy = ref;
  target = 3;
  EXPECT_TRUE(copy.IsByRef());
  EXPECT_EQ(copy.AsDouble(), 3.0);
}

TEST(Variant, AReferenceReadsTheStorageOfItsBaseType) {
  std::int16_t smallint = -2;
  std::int32_t integer = 7;
  float single = 0.1f;
  double dbl = 2.5;
  std::int64_t currency = 12345;
  double date = 45000.5;
  std::string text = "txt";
  std::int16_t wordBoolTrue = -1;
  std::int16_t wordBoolFalse = 0;
  std::int8_t shortInt = -8;
  std::uint8_t byte = 255;
  std::uint16_t word = 65535;
  std::uint32_t longWord = 4000000000u;
  std::int64_t int64 = -9000000000;
  std::uint64_t uint64 = 18000000000000000000u;
  Variant variant = "inner";
  // Each base type reads its own storage: varBoolean reads a 16-bit integer where -1 is True and 0
  // is False, varCurrency reads an int64 in ten-thousandths, varDate reads a double, and all three
  // string kinds read a std::string.
  const std::vector<std::tuple<std::uint16_t, void*, std::string>> cases = {
      {varSmallint, &smallint, "-2"},
      {varInteger, &integer, "7"},
      {varSingle, &single, "0.1"},
      {varDouble, &dbl, "2.5"},
      {varCurrency, &currency, "1.2345"},
      {varDate, &date, DateTimeToStr(TDateTime(45000.5))},
      {varOleStr, &text, "txt"},
      {varString, &text, "txt"},
      {varUString, &text, "txt"},
      {varBoolean, &wordBoolTrue, "True"},
      {varBoolean, &wordBoolFalse, "False"},
      {varShortInt, &shortInt, "-8"},
      {varByte, &byte, "255"},
      {varWord, &word, "65535"},
      {varLongWord, &longWord, "4000000000"},
      {varInt64, &int64, "-9000000000"},
      {varUInt64, &uint64, "18000000000000000000"},
      {varVariant, &variant, "inner"},
  };
  for (const auto& [baseType, target, expected] : cases) {
    SCOPED_TRACE(VarTypeAsText(baseType));
    const Variant ref = Variant::ByRef(baseType, target);
    EXPECT_EQ(ref.VarType(), varByRef | baseType);
    EXPECT_EQ(VarToStr(ref), expected);
  }
  std::int32_t errorCode = 3;
  // A reference to an Error code still refuses to convert to an integer.
  ExpectError<EVariantTypeCastError>([&] { (void)VarAsType(Variant::ByRef(varError, &errorCode), varInteger); },
                                     CastMessage("Error", "Integer"));
}

TEST(Variant, AReferenceNeedsATargetAndAScalarOrVariantBaseType) {
  double target = 0;
  // ByRef refuses Empty, Null, Dispatch, Unknown, Decimal, unnamed codes, array or reference base
  // types, and a null target, all with invalid argument.
  const std::vector<std::pair<std::uint16_t, void*>> cases = {
      {varEmpty, &target},   {varNull, &target}, {varDispatch, &target},           {varUnknown, &target},
      {varDecimal, &target}, {0x000F, &target},  {varArray | varInteger, &target}, {varByRef | varDouble, &target},
      {varDouble, nullptr},
  };
  for (const auto& [baseType, p] : cases) {
    SCOPED_TRACE(VarTypeAsText(baseType));
    ExpectError<EVariantInvalidArgError>([&] { (void)Variant::ByRef(baseType, p); }, kInvalidArgument);
  }
}

TEST(Variant, AReferenceToAVariantActsOnThatVariant) {
  Variant target = Variant::Null();
  // A varVariant reference passes queries, text and element writes on to the variant it points at,
  // so SetElement through ref changes target itself.
  Variant ref = Variant::ByRef(varVariant, &target);
  EXPECT_EQ(ref.VarType(), varByRef | varVariant);
  EXPECT_TRUE(ref.IsNull());
  EXPECT_EQ(VarToStr(ref), "");
  target = Variant();
  EXPECT_TRUE(ref.IsEmpty());
  target = Variant::VarArrayOf({1, 2});
  EXPECT_TRUE(ref.IsArray());
  EXPECT_EQ(ref.VarArrayDimCount(), 1);
  EXPECT_EQ(ref.VarArrayHighBound(1), 1);
  ref.SetElement({0}, 9);
  EXPECT_TRUE(target.GetElement({0}) == Variant(9));
  EXPECT_TRUE(ref.GetElement({0}) == Variant(9));
}

TEST(Variant, AVariantArrayStoresTheValueOfAReferenceNotTheReference) {
  double target = 1;
  Variant a = Variant::VarArrayCreate({{0, 0}}, varVariant);
  // Both SetElement and VarArrayOf store the current value of the referenced double as a plain
  // varDouble, so changing target to 2 afterwards leaves the stored 1.
  a.SetElement({0}, Variant::ByRef(varDouble, &target));
  const Variant of = Variant::VarArrayOf({Variant::ByRef(varDouble, &target)});
  target = 2;
  for (const Variant& stored : {a.GetElement({0}), of.GetElement({0})}) {
    EXPECT_EQ(stored.VarType(), varDouble);
    EXPECT_EQ(stored.AsDouble(), 1.0);
  }
}

TEST(Variant, AReferenceToItselfRaisesInsteadOfLoopingForever) {
  Variant v;
  v = Variant::ByRef(varVariant, &v);
  // Text and emptiness queries both follow the reference chain, and each of them detects the
  // cycle.
  ExpectError<EVariantInvalidArgError>([&] { (void)VarToStr(v); }, kInvalidArgument);
  ExpectError<EVariantInvalidArgError>([&] { (void)v.IsEmpty(); }, kInvalidArgument);
}

// ---- equality -------------------------------------------------------------------------------------------------

TEST(Variant, EqualityComparesValuesAcrossStringKindsAndNumberTypes) {
  double refTarget = 0.5;
  // Numbers compare by value across types. Int64 and UInt64 neighbours just above 2^53, which a
  // double cannot tell apart, still compare unequal, and -1 does not equal UInt64 max. A single
  // does not equal the double with the same digits, and NaN equals nothing. Texts compare with
  // letter case and are equal across string kinds. A boolean, a text or Empty never equals a
  // number here.
  const std::vector<std::tuple<const char*, Variant, Variant, bool>> cases = {
      {"same integers", 5, 5, true},
      {"different integers", 5, 6, false},
      {"integer and Int64", 5, std::int64_t{5}, true},
      {"-1 and UInt64 max", -1, std::numeric_limits<std::uint64_t>::max(), false},
      {"Int64 max and UInt64", std::numeric_limits<std::int64_t>::max(),
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), true},
      {"large Int64 neighbours", std::int64_t{9007199254740993}, std::int64_t{9007199254740992}, false},
      {"large Int64 and UInt64 neighbours", std::int64_t{9007199254740993}, std::uint64_t{9007199254740992}, false},
      {"integer and double", 2, 2.0, true},
      {"double and currency", 0.5, Variant::Currency(5000), true},
      {"double and date", 1.5, TDateTime(1.5), true},
      {"single and its double", 0.1f, 0.1, false},
      {"NaN", std::nan(""), std::nan(""), false},
      {"same texts", "abc", "abc", true},
      {"text letter case", "abc", "ABC", false},
      {"UnicodeString and OleStr", "abc", Variant::OleStr("abc"), true},
      {"AnsiString and UnicodeString", Variant::AnsiString("x"), "x", true},
      {"text and number", "1", 1, false},
      {"boolean and -1", true, -1, false},
      {"booleans", true, true, true},
      {"empty and empty", Variant(), Variant(), true},
      {"null and null", Variant::Null(), Variant::Null(), true},
      {"empty and null", Variant(), Variant::Null(), false},
      {"empty and zero", Variant(), 0, false},
      {"reference and its value", Variant::ByRef(varDouble, &refTarget), 0.5, true},
      {"equal arrays", Variant::VarArrayOf({1, "a"}), Variant::VarArrayOf({1, "a"}), true},
      {"arrays with other elements", Variant::VarArrayOf({1, "a"}), Variant::VarArrayOf({1, "b"}), false},
      {"arrays with other bounds", Variant::VarArrayCreate({{0, 1}}, varVariant),
       Variant::VarArrayCreate({{1, 2}}, varVariant), false},
  };
  // Each pair is checked in both orders, so equality must not depend on which side holds which
  // type.
  for (const auto& [name, a, b, equal] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a == b, equal);
    EXPECT_EQ(b == a, equal);
  }
}

// ---- reflection -----------------------------------------------------------------------------------------------

TEST(Variant, ReflectionDescribesItAsTheSystemVariantType) {
  // Two calls give the same descriptor pointer, so comparing pointers identifies the type.
  const PTypeInfo type = TypeOf<Variant>();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type, TypeOf<Variant>());
  EXPECT_EQ(type->Kind, tkVariant);
  EXPECT_EQ(type->Name, "Variant");
  EXPECT_EQ(type->UnitName, "System");
  // The descriptor's default value is an Empty variant, and a variant array survives a round trip
  // through TValue.
  EXPECT_TRUE(TValue::Default(type).AsType<Variant>().IsEmpty());
  const Variant v = Variant::VarArrayOf({1, "x"});
  EXPECT_TRUE(TValue::From(v).AsType<Variant>() == v);
}

TEST(Variant, ATValueShowsTheVariantsTextOrItsTypeWhenThereIsNone) {
  Variant self;
  // A self-reference has no text (VarToStr raises on it), yet TValue still shows it by its type
  // word.
  self = Variant::ByRef(varVariant, &self);
  // Variants with text show it as it is, Empty and Null show nothing, and those without text show
  // their VarTypeAsText in parentheses.
  const std::vector<std::pair<Variant, std::string>> cases = {
      {42, "42"},
      {"text", "text"},
      {1.5, "1.5"},
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant::VarArrayOf({1}), "(Array Variant)"},
      {Variant::Error(1), "(Error)"},
      {self, "(Ref Variant)"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(TValue::From(v).ToString(), text) << text;
}

}  // namespace
}  // namespace rtl
