/*
 * Checks the rtl string and conversion routines against tables of inputs and expected outputs. The
 * areas covered are ASCII and Unicode case mapping and comparison, trimming, replacing and
 * quoting, integer, float and boolean text, Format specifiers, UTF-8/UTF-16 conversion, GUID text
 * and hex bytes. Most tests build a vector of Case structs and loop over it under SCOPED_TRACE, so
 * a failure names the input that broke. Float tests run each case twice, once with EnUS and once
 * with CommaSettings, so the separators are shown to come only from the TFormatSettings passed in.
 * Failing conversions are checked by their exact EConvertError message through
 * testsupport::MessageOf, so the wording is part of the contract.
 */
#include "rtl/core/SysUtils.h"

#include <gtest/gtest.h>

#include "../common/TestSupport.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using rtl::TFormatSettings;

// Starts from EnUS and swaps only the two separators, so any difference between a test's dot and
// comma expectations can come only from DecimalSeparator or ThousandSeparator.
TFormatSettings CommaSettings() {
  TFormatSettings s = TFormatSettings::EnUS();
  s.DecimalSeparator = ",";
  s.ThousandSeparator = ".";
  return s;
}


// --- case and comparison ---

TEST(SysUtilsCase, AsciiCaseMappingLeavesOtherBytesAlone) {
  // UpperCase and LowerCase change ASCII letters only, so the trailing multi-byte sequence passes
  // through byte for byte; '{' sits right after 'z' in ASCII and shows that UpCase leaves the
  // neighbouring non-letter alone.
  EXPECT_EQ(rtl::UpperCase("abc xyz 09 \xC3\xA4"), "ABC XYZ 09 \xC3\xA4");
  EXPECT_EQ(rtl::LowerCase("ABC XYZ \xC3\x84"), "abc xyz \xC3\x84");
  EXPECT_EQ(rtl::UpCase('q'), 'Q');
  EXPECT_EQ(rtl::UpCase('{'), '{');
}

// AnsiUpperCase and AnsiLowerCase map letters beyond ASCII, yet a letter without a single-letter
// counterpart, an invalid byte and a four-byte sequence come through unchanged while the ASCII
// letters around them still change.
TEST(SysUtilsCase, AnsiCaseMappingCoversUnicodeLetters) {
  struct Case {
    std::string text, upper, lower;
  };
  const std::vector<Case> cases = {
      {"abC", "ABC", "abc"},
      {"\xC3\xA4\xC3\x96\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // äÖü
      {"\xCF\x83\xCE\x91", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                          // σΑ
      {"\xD0\xB4\xD0\x90", "\xD0\x94\xD0\x90", "\xD0\xB4\xD0\xB0"},                          // дА
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},  // ß has no single upper-case letter
      {"a\xFF"
       "B",
       "A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes are kept
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rtl::AnsiUpperCase(c.text), c.upper);
    EXPECT_EQ(rtl::AnsiLowerCase(c.text), c.lower);
  }
}

// CompareStr compares raw bytes, so "abc" against "ABC" is positive because lower-case ASCII
// letters come after upper-case ones. CompareText folds ASCII only, so in the last row the
// two-byte letters still differ by their second byte (0xA4 against 0x84) and the result is
// positive, while AnsiCompareText folds them and gives 0.
TEST(SysUtilsCase, ComparisonsReportOrder) {
  struct Case {
    std::string a, b;
    int text, str, ansiText;  // expected signs
  };
  const std::vector<Case> cases = {
      {"abc", "abc", 0, 0, 0},
      {"abc", "ABC", 0, 1, 0},
      {"abc", "ABD", -1, 1, -1},
      {"a", "B", -1, 1, -1},
      {"ab", "a", 1, 1, 1},
      {"", "a", -1, -1, -1},
      {"a_", "AZ", 1, 1, -1},  // '_' sorts after 'Z' when folded to upper case, before 'z' when folded to lower
      {"\xC3\xA4pfel", "\xC3\x84PFEL", 1, 1, 0},
  };
  // The comparisons promise only a sign, so any magnitude is collapsed: a return of 32 gives (1) -
  // (0) = 1, and -5 gives 0 - 1 = -1.
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(sign(rtl::CompareText(c.a, c.b)), c.text);
    EXPECT_EQ(sign(rtl::CompareStr(c.a, c.b)), c.str);
    EXPECT_EQ(sign(rtl::AnsiCompareText(c.a, c.b)), c.ansiText);
    // SameText must agree exactly with CompareText, including its ASCII-only folding, so the last
    // row expects false even though AnsiCompareText calls the two equal.
    EXPECT_EQ(rtl::SameText(c.a, c.b), c.text == 0);
  }
}

// The Text forms ignore ASCII case and the Str forms do not. Starts and Ends take the affix first
// and the text second, while Contains takes the text first; an affix longer than the text never
// matches.
TEST(SysUtilsCase, StartsEndsContains) {
  EXPECT_TRUE(rtl::StartsText("he", "Hello"));
  EXPECT_FALSE(rtl::StartsText("Hello!", "Hello"));
  EXPECT_TRUE(rtl::EndsText("LO", "hello"));
  EXPECT_FALSE(rtl::EndsText("xhello", "hello"));
  EXPECT_TRUE(rtl::ContainsText("Hello World", "o w"));
  EXPECT_FALSE(rtl::ContainsText("Hello", "z"));
  EXPECT_TRUE(rtl::StartsStr("He", "Hello"));
  EXPECT_FALSE(rtl::StartsStr("he", "Hello"));
  EXPECT_TRUE(rtl::EndsStr("llo", "Hello"));
  EXPECT_FALSE(rtl::EndsStr("LLO", "Hello"));
  EXPECT_TRUE(rtl::ContainsStr("Hello", "ell"));
  EXPECT_FALSE(rtl::ContainsStr("Hello", "ELL"));
  // An empty prefix or substring matches any text.
  EXPECT_TRUE(rtl::StartsText("", "x"));
  EXPECT_TRUE(rtl::ContainsStr("x", ""));
}

// --- trimming, replacing, quoting ---

TEST(SysUtilsText, TrimRemovesControlCharactersAndBlanksOnly) {
  // Trim strips control characters and blanks from both ends, so the trailing " \x01\n" goes
  // entirely; TrimLeft and TrimRight touch only their own end, which is why \x01 survives in
  // TrimLeft's result.
  const std::string s = " \t\r\n a b \x01\n";
  EXPECT_EQ(rtl::Trim(s), "a b");
  EXPECT_EQ(rtl::TrimLeft(s), "a b \x01\n");
  EXPECT_EQ(rtl::TrimRight(s), " \t\r\n a b");
  EXPECT_EQ(rtl::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not a blank here
  // A string made only of blanks, or an empty one, trims to the empty string rather than failing.
  EXPECT_EQ(rtl::Trim("   "), "");
  EXPECT_EQ(rtl::Trim(""), "");
}

// Without rfReplaceAll only the first match is replaced, with or without rfIgnoreCase. Replacement
// text is never rescanned, so replacing "a" by "aa" in "aaa" gives six letters rather than growing
// without end. An empty pattern, or one longer than the text, leaves the text unchanged.
TEST(SysUtilsText, StringReplace) {
  const std::string kelvin = "\xE2\x84\xAA";
  const std::string capitalSharpS = "\xE1\xBA\x9E";
  const std::string sharpS = "\xC3\x9F";
  struct Case {
    std::string s, oldPattern, newPattern;
    int flags;
    std::string expected;
  };
  // In the ignore-case rows the match is found on folded text, but the bytes removed are those of
  // the original characters. For example, in "x", capital sharp s, "y" the three bytes of the
  // capital match the two-byte sharp s pattern and are replaced by "ss", giving "xssy". In the
  // Docs row the offset after the longer and shorter folded letters must still land on "/Docs/".
  // Invalid bytes match only themselves.
  const std::vector<Case> cases = {
      {"aXbXc", "X", "-", 0, "a-bXc"},
      {"aXbXc", "X", "-", rtl::rfReplaceAll, "a-b-c"},
      {"aXbxc", "x", "-", rtl::rfReplaceAll, "aXb-c"},
      {"aXbxc", "x", "-", rtl::rfReplaceAll | rtl::rfIgnoreCase, "a-b-c"},
      {"aXbxc", "x", "-", rtl::rfIgnoreCase, "a-bxc"},
      {"aaa", "a", "aa", rtl::rfReplaceAll, "aaaaaa"},
      {"abcabc", "BC", "", rtl::rfReplaceAll | rtl::rfIgnoreCase, "aa"},
      {"abc", "", "x", rtl::rfReplaceAll, "abc"},
      {"abc", "abcd", "x", rtl::rfReplaceAll, "abc"},
      {"\xC3\xA4-\xC3\xA4", "\xC3\xA4", "ae", rtl::rfReplaceAll, "ae-ae"},
      // Letter case is folded beyond ASCII, and a folded character may be shorter or longer than the letter it folds
      // (the Kelvin sign folds to "k", capital sharp s to sharp s): the replaced bytes are still the matched
      // characters.
      {"\xC3\x84-\xC3\xA4", "\xC3\xA4", "ae", rtl::rfReplaceAll | rtl::rfIgnoreCase, "ae-ae"},
      {kelvin + "elvin!", "KELVIN", "k", rtl::rfIgnoreCase, "k!"},
      {capitalSharpS + "tra" + sharpS + "e/Docs/a", "docs/", "D:", rtl::rfIgnoreCase,
       capitalSharpS + "tra" + sharpS + "e/D:a"},
      {"x" + capitalSharpS + "y", sharpS, "ss", rtl::rfIgnoreCase, "xssy"},
      {sharpS + sharpS + "a" + sharpS, "A" + capitalSharpS, "-", rtl::rfIgnoreCase, sharpS + sharpS + "-"},
      {"bad \xFF byte \xFF", "BYTE \xFF", "ok", rtl::rfIgnoreCase, "bad \xFF ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s + " / " + c.oldPattern + " / " + std::to_string(c.flags));
    EXPECT_EQ(rtl::StringReplace(c.s, c.oldPattern, c.newPattern, c.flags), c.expected);
  }
}

// Both functions wrap the text in the quote character and double each quote inside it, so an empty
// string becomes just the two quotes.
TEST(SysUtilsText, QuotingDoublesTheQuote) {
  EXPECT_EQ(rtl::QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(rtl::QuotedStr(""), "''");
  EXPECT_EQ(rtl::AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
}

// AnsiExtractQuotedStr returns the unquoted content and moves the view past the closing quote. A
// doubled quote inside stands for one quote, so "''''" yields a single quote. An unterminated
// string takes the rest of the input. Input that does not start with the quote gives an empty
// result and leaves the view where it was.
TEST(SysUtilsText, AnsiExtractQuotedStrAdvancesPastTheQuotedPart) {
  struct Case {
    std::string input;
    std::string extracted;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"'it''s' rest", "it's", " rest"}, {"'a'", "a", ""}, {"''", "", ""}, {"''''", "'", ""}, {"'open", "open", ""},
      {"noquote", "", "noquote"},        {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The view refers to c.input, which lives for the whole iteration, so the advanced view can
    // still be compared after the call.
    std::string_view s = c.input;
    EXPECT_EQ(rtl::AnsiExtractQuotedStr(s, '\''), c.extracted);
    EXPECT_EQ(s, c.rest);
  }
}

// --- integers ---

TEST(SysUtilsIntegers, IntegerText) {
  // IntToStr takes 64-bit values, and the 64-bit minimum, whose magnitude has no positive int64
  // counterpart, is written in full.
  EXPECT_EQ(rtl::IntToStr(0), "0");
  EXPECT_EQ(rtl::IntToStr(-42), "-42");
  EXPECT_EQ(rtl::IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(rtl::UIntToStr(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // IntToHex pads to at least the given digit count and never truncates, so 0x1234 with 2 still
  // gives four digits. Negative values are written as their 64-bit pattern: -1 gives sixteen F's,
  // and -2 padded to 20 gets four zeros in front of sixteen digits.
  EXPECT_EQ(rtl::IntToHex(255, 4), "00FF");
  EXPECT_EQ(rtl::IntToHex(0x1234, 2), "1234");
  EXPECT_EQ(rtl::IntToHex(0, 0), "0");
  EXPECT_EQ(rtl::IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(rtl::IntToHex(-2, 20), "0000FFFFFFFFFFFFFFFE");
}

// Leading whitespace and a sign are accepted, and hex may be introduced by $, 0x or x in either
// case. Hex text is read as a 32-bit pattern, so $FFFFFFFF is -1 and $80000000 is the Integer
// minimum. Decimal text must fit the signed range.
TEST(SysUtilsIntegers, StrToIntReadsValText) {
  const std::vector<std::pair<std::string, rtl::Integer>> valid = {
      {"42", 42},
      {"  42", 42},
      {"\t7", 7},
      {"-42", -42},
      {"+42", 42},
      {"007", 7},
      {"$FF", 255},
      {"$ff", 255},
      {"0x1f", 31},
      {"0X1F", 31},
      {"x10", 16},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<rtl::Integer>::min()},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<rtl::Integer>::min()},
  };
  for (const auto& [text, expected] : valid) {
    SCOPED_TRACE(text);
    rtl::Integer value = 0;
    EXPECT_TRUE(rtl::TryStrToInt(text, value));
    EXPECT_EQ(value, expected);
    EXPECT_EQ(rtl::StrToInt(text), expected);
  }
  // Rejected inputs include trailing or inner blanks, values one past either end of the range,
  // nine hex digits, a prefix or sign with no digits, fractions, exponents, and a multi-byte
  // sequence that is not an ASCII digit.
  const std::vector<std::string> invalid = {"",           " ",   "42 ",         "4 2", "2147483648", "-2147483649",
                                            "$100000000", "1.5", "abc",         "--1", "0x",         "$",
                                            "+",          "1e3", "\xEF\xBC\x91"};
  for (const std::string& text : invalid) {
    SCOPED_TRACE(text);
    rtl::Integer value = 0;
    EXPECT_FALSE(rtl::TryStrToInt(text, value));
    EXPECT_EQ(rtl::StrToIntDef(text, -7), -7);
    // The message quotes the input exactly as given, so an empty input appears as two adjacent
    // quotes.
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToInt(text); }), "'" + text + "' is not a valid integer value");
  }
}

// Same grammar as StrToInt with 64-bit limits: sixteen hex F's are -1, seventeen hex digits are
// rejected, and 4294967296 shows the value is not cut down to 32 bits.
TEST(SysUtilsIntegers, StrToInt64UsesTheWholeRange) {
  const std::vector<std::pair<std::string, rtl::Int64>> valid = {
      {"9223372036854775807", std::numeric_limits<rtl::Int64>::max()},
      {"-9223372036854775808", std::numeric_limits<rtl::Int64>::min()},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"4294967296", 4294967296LL},
  };
  for (const auto& [text, expected] : valid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rtl::StrToInt64(text), expected);
  }
  for (const std::string text : {"9223372036854775808", "-9223372036854775809", "$10000000000000000", "x"}) {
    SCOPED_TRACE(text);
    rtl::Int64 value = 0;
    EXPECT_FALSE(rtl::TryStrToInt64(text, value));
    EXPECT_EQ(rtl::StrToInt64Def(text, 5), 5);
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToInt64(text); }), "'" + text + "' is not a valid integer value");
  }
}

// --- floats ---

TEST(SysUtilsFloat, FloatToStrWritesFifteenSignificantDigits) {
  // FloatToStr writes at most fifteen significant digits, drops trailing zeros and never groups
  // thousands. It switches to exponent form below 1E-4 (0.0001 stays fixed, 0.00001 becomes 1E-5)
  // and once more than fifteen integer digits are needed (1e14 has fifteen and stays fixed, 1e15
  // becomes 1E15). The exponent has no plus sign or padding. Rounding to fifteen digits hides
  // binary noise, so 0.1 + 0.2 prints as 0.3. Negative zero prints as "0", and the non-finite
  // words do not depend on the settings.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string dot, comma;
  };
  const std::vector<Case> cases = {
      {1.5, "1.5", "1,5"},
      {100, "100", "100"},
      {0.0001, "0.0001", "0,0001"},
      {0.00001, "1E-5", "1E-5"},
      {0.000123, "0.000123", "0,000123"},
      {0.0000123, "1.23E-5", "1,23E-5"},
      {1e15, "1E15", "1E15"},
      {1e14, "100000000000000", "100000000000000"},
      {999999999999999.0, "999999999999999", "999999999999999"},
      {9999999999999999.0, "1E16", "1E16"},  // rounds up to 16 integer digits
      {123456789012345678.0, "1.23456789012346E17", "1,23456789012346E17"},
      {0.1, "0.1", "0,1"},
      {0.1 + 0.2, "0.3", "0,3"},
      {1.0 / 3, "0.333333333333333", "0,333333333333333"},
      {2.0 / 3, "0.666666666666667", "0,666666666666667"},
      {1.0000000000000002, "1", "1"},
      {12345.678, "12345.678", "12345,678"},  // no thousand separators
      {-2.5, "-2.5", "-2,5"},
      {-1e20, "-1E20", "-1E20"},
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {1e-300, "1E-300", "1E-300"},
      {5e-324, "4.94065645841247E-324", "4,94065645841247E-324"},
      {1.7976931348623157e308, "1.79769313486232E308", "1,79769313486232E308"},
      {std::nan(""), "NAN", "NAN"},
      {inf, "INF", "INF"},
      {-inf, "-INF", "-INF"},
  };
  const TFormatSettings dot = TFormatSettings::EnUS();
  const TFormatSettings comma = CommaSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dot);
    EXPECT_EQ(rtl::FloatToStr(c.value, dot), c.dot);
    EXPECT_EQ(rtl::FloatToStr(c.value, comma), c.comma);
  }
}

// The overload without settings reads the calling thread's effective settings, so the same call
// gives a comma once the override has been made on this thread.
TEST(SysUtilsFloat, FloatToStrUsesTheThreadsEffectiveSettings) {
  EXPECT_EQ(rtl::FloatToStr(1.5), "1.5");
  const rtl::TFormatSettingsOverride decimalComma(",", ".");
  EXPECT_EQ(rtl::FloatToStr(1.5), "1,5");
}

// digits counts decimals for ffNumber, ffCurrency and ffFixed, and ffNumber and ffCurrency add
// thousand separators. precision caps significant digits first: 123.456 at precision 4 becomes
// 123.5, then gets padded to two decimals as "123.50". A value rounding to zero loses its minus
// sign. If the integer part needs more digits than precision allows, as 1e20 does, the result
// falls back to exponent form. ffExponent uses precision as significant digits and digits as the
// minimum exponent width with an explicit sign; 9.99 at precision 2 rounds up to 1.0E+1. ffGeneral
// pads the exponent to digits without a plus sign.
TEST(SysUtilsFloat, FloatToStrF) {
  using rtl::TFloatFormat;
  struct Case {
    double value;
    TFloatFormat format;
    int precision, digits;
    std::string dot, comma;
  };
  const std::vector<Case> cases = {
      {1234567.891, TFloatFormat::ffNumber, 15, 2, "1,234,567.89", "1.234.567,89"},
      {-1234567, TFloatFormat::ffNumber, 15, 1, "-1,234,567.0", "-1.234.567,0"},
      {123, TFloatFormat::ffNumber, 15, 0, "123", "123"},
      {1234, TFloatFormat::ffCurrency, 15, 2, "1,234.00", "1.234,00"},
      {1.5, TFloatFormat::ffFixed, 15, 2, "1.50", "1,50"},
      {1.005, TFloatFormat::ffFixed, 15, 2, "1.01", "1,01"},  // 15 digits first, then half away from zero
      {2.5, TFloatFormat::ffFixed, 15, 0, "3", "3"},
      {-2.5, TFloatFormat::ffFixed, 15, 0, "-3", "-3"},
      {0.4, TFloatFormat::ffFixed, 15, 0, "0", "0"},
      {0.001, TFloatFormat::ffFixed, 15, 2, "0.00", "0,00"},
      {-0.001, TFloatFormat::ffFixed, 15, 2, "0.00", "0,00"},
      {9.996, TFloatFormat::ffFixed, 15, 2, "10.00", "10,00"},
      {0.05, TFloatFormat::ffFixed, 15, 1, "0.1", "0,1"},
      {123.456, TFloatFormat::ffFixed, 4, 2, "123.50", "123,50"},
      {1e20, TFloatFormat::ffFixed, 15, 2, "1E20", "1E20"},
      {1.5, TFloatFormat::ffExponent, 5, 2, "1.5000E+00", "1,5000E+00"},
      {-0.000123, TFloatFormat::ffExponent, 3, 4, "-1.23E-0004", "-1,23E-0004"},
      {0, TFloatFormat::ffExponent, 3, 2, "0.00E+00", "0,00E+00"},
      {9.99, TFloatFormat::ffExponent, 2, 0, "1.0E+1", "1,0E+1"},
      {123456, TFloatFormat::ffGeneral, 3, 0, "1.23E5", "1,23E5"},
      {123456, TFloatFormat::ffGeneral, 3, 2, "1.23E05", "1,23E05"},
      {123, TFloatFormat::ffGeneral, 3, 0, "123", "123"},
      {std::nan(""), TFloatFormat::ffFixed, 15, 2, "NAN", "NAN"},
  };
  const TFormatSettings dot = TFormatSettings::EnUS();
  const TFormatSettings comma = CommaSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dot);
    EXPECT_EQ(rtl::FloatToStrF(c.value, c.format, c.precision, c.digits, dot), c.dot);
    EXPECT_EQ(rtl::FloatToStrF(c.value, c.format, c.precision, c.digits, comma), c.comma);
  }
}

// StrToFloat allows blanks on both sides, unlike StrToInt, and takes the decimal separator only
// from the settings given. Results that underflow become 0 and are accepted, however large the
// negative exponent.
TEST(SysUtilsFloat, StrToFloatReadsTheSettingsSeparator) {
  struct Case {
    std::string text;
    bool commaSettings;
    double expected;
  };
  const std::vector<Case> valid = {
      {"1.5", false, 1.5},
      {" 1.5 ", false, 1.5},
      {"-1.5e3", false, -1500},
      {"1E-5", false, 1e-5},
      {".5", false, 0.5},
      {"5.", false, 5},
      {"+2", false, 2},
      {"1,5", true, 1.5},
      {"-0,25E+2", true, -25},
      {"1e-400", false, 0},
      {"0.1", false, 0.1},
      {"00012", false, 12},
      {"1.7976931348623157e308", false, 1.7976931348623157e308},
      {"1e-9223372036854775807", false, 0},
      {"1e-99999999999999999999999", false, 0},
  };
  for (const Case& c : valid) {
    SCOPED_TRACE(c.text);
    // A fresh settings object is built for each case, because which separator applies is part of
    // each case.
    const TFormatSettings settings = c.commaSettings ? CommaSettings() : TFormatSettings::EnUS();
    double value = 0;
    EXPECT_TRUE(rtl::TryStrToFloat(c.text, value, settings));
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(rtl::StrToFloat(c.text, settings), c.expected);
  }
  // The separator of the other settings is rejected in both directions, thousand separators and
  // hex prefixes are never accepted, and overflow such as 1e400 fails instead of giving infinity.
  const std::vector<std::pair<std::string, bool>> invalid = {
      {"1.5", true},  {"1,5", false}, {"1,000.5", false}, {"", false},     {" ", false},    {"e5", false},
      {"1e", false},  {"1e+", false}, {"abc", false},     {"1.5x", false}, {"0x10", false}, {"1e400", false},
      {"--1", false}, {".", false},   {"1 000", false},   {"1..5", false},
      // Exponents at and beyond the range of long: out of range, without overflowing on the way.
      {"1e9223372036854775807", false}, {"10e9223372036854775807", false}, {"1e99999999999999999999999", false},
  };
  for (const auto& [text, commaSettings] : invalid) {
    SCOPED_TRACE(text);
    const TFormatSettings settings = commaSettings ? CommaSettings() : TFormatSettings::EnUS();
    double value = 0;
    EXPECT_FALSE(rtl::TryStrToFloat(text, value, settings));
    EXPECT_EQ(rtl::StrToFloatDef(text, 9.5, settings), 9.5);
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToFloat(text, settings); }),
              "'" + text + "' is not a valid floating point value");
  }
}

// The words FloatToStr writes for non-finite values parse back, without regard to case and with an
// optional sign, using the default settings.
TEST(SysUtilsFloat, NonFiniteWordsReadBack) {
  EXPECT_TRUE(std::isnan(rtl::StrToFloat("NAN")));
  EXPECT_EQ(rtl::StrToFloat("INF"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(rtl::StrToFloat("-inf"), -std::numeric_limits<double>::infinity());
}

// The tolerance is relative, at most 1e-14 of the value, matching fifteen written digits. For
// 5e-324 the product underflows to zero, so that text must parse back exactly.
TEST(SysUtilsFloat, FloatTextRoundTripsAtFifteenDigits) {
  for (const double value : {1.5, -2.25, 0.1, 1e-10, 123456.789, 6.02214076e23, 5e-324, 3.14159265358979}) {
    for (const TFormatSettings& settings : {TFormatSettings::EnUS(), CommaSettings()}) {
      SCOPED_TRACE(rtl::FloatToStr(value, settings));
      const double back = rtl::StrToFloat(rtl::FloatToStr(value, settings), settings);
      EXPECT_NEAR(back, value, std::fabs(value) * 1e-14);
    }
  }
}

// --- booleans ---

TEST(SysUtilsBool, BoolText) {
  // BoolToStr writes -1 and 0 by default and the words True and False when its second argument is
  // true. StrToBool accepts the words in any case and any number, treating nonzero as true, so "2"
  // is true and "0.0" is false.
  EXPECT_EQ(rtl::BoolToStr(true), "-1");
  EXPECT_EQ(rtl::BoolToStr(false), "0");
  EXPECT_EQ(rtl::BoolToStr(true, true), "True");
  EXPECT_EQ(rtl::BoolToStr(false, true), "False");
  const std::vector<std::pair<std::string, bool>> valid = {
      {"true", true}, {"TRUE", true}, {"False", false}, {"0", false}, {"-1", true}, {"2", true}, {"0.0", false},
  };
  for (const auto& [text, expected] : valid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rtl::StrToBool(text), expected);
  }
  // Only whole words or numbers count: "truex" is rejected rather than read as a prefix, and the
  // empty string is rejected too.
  for (const std::string text : {"yes", "", "truex"}) {
    SCOPED_TRACE(text);
    bool value = false;
    EXPECT_FALSE(rtl::TryStrToBool(text, value));
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToBool(text); }), "'" + text + "' is not a valid boolean value");
  }
}

// --- Format ---

TEST(SysUtilsFormat, FormatsEachSpecifier) {
  // Arguments are given as a braced list of TFormatArg, built here from ints of several widths,
  // bool, size_t, C strings, std::string, string_view, char, float, double and a pointer. The
  // pointer is made from an integer and only printed, never dereferenced, so %p can be checked for
  // its sixteen zero-padded hex digits.
  const std::string owned = "owned";
  const int* pointer = reinterpret_cast<const int*>(0x1234);
  struct Case {
    std::string name, expected, actual;
  };
  const TFormatSettings en = TFormatSettings::EnUS();
  // Some expectations follow the argument's width and kind. %u and %x of an int -1 use 32 bits
  // (4294967295, eight F's) while an int64 -1 gives sixteen F's. %.4d zero-pads the digits and
  // keeps the sign in front, and a shorter precision never truncates. %s width and precision count
  // characters, not bytes, so "%.1s" keeps the whole two-byte letter. %f defaults to two decimals,
  // and %e gives fifteen significant digits with a signed three-digit exponent. After "%0:s" a
  // plain "%s" takes argument 1, and a negative * width left-justifies.
  const std::vector<Case> cases = {
      {"d", "42", rtl::Format("%d", {42}, en)},
      {"d width", "   42", rtl::Format("%5d", {42}, en)},
      {"d left", "42   |", rtl::Format("%-5d|", {42}, en)},
      {"d precision", "0007", rtl::Format("%.4d", {7}, en)},
      {"d precision negative", "-0007", rtl::Format("%.4d", {-7}, en)},
      {"d precision short", "123", rtl::Format("%.2d", {123}, en)},
      {"d int64", "-9223372036854775808", rtl::Format("%d", {std::numeric_limits<std::int64_t>::min()}, en)},
      {"d unsigned 64", "18446744073709551615", rtl::Format("%d", {std::numeric_limits<std::uint64_t>::max()}, en)},
      {"d bool", "1 0", rtl::Format("%d %d", {true, false}, en)},
      {"d size_t", "5", rtl::Format("%d", {std::size_t{5}}, en)},
      {"D upper", "3", rtl::Format("%D", {3}, en)},
      {"u negative int", "4294967295", rtl::Format("%u", {-1}, en)},
      {"x", "FF", rtl::Format("%x", {255}, en)},
      {"x negative int", "FFFFFFFF", rtl::Format("%x", {-1}, en)},
      {"x negative int64", "FFFFFFFFFFFFFFFF", rtl::Format("%x", {std::int64_t{-1}}, en)},
      {"x precision", "00FF", rtl::Format("%.4x", {255}, en)},
      {"s", "abc", rtl::Format("%s", {"abc"}, en)},
      {"s std::string", "owned", rtl::Format("%s", {owned}, en)},
      {"s temporary", "tmp", rtl::Format("%s", {std::string("tmp")}, en)},
      {"s string_view", "view", rtl::Format("%s", {std::string_view("view")}, en)},
      {"s char", "x", rtl::Format("%s", {'x'}, en)},
      {"s width", "  abc|abc  |", rtl::Format("%5s|%-5s|", {"abc", "abc"}, en)},
      {"s precision", "ab", rtl::Format("%.2s", {"abcdef"}, en)},
      {"s counts characters", "\xC3\xA4|  \xC3\xA4", rtl::Format("%.1s|%3s", {"\xC3\xA4x", "\xC3\xA4"}, en)},
      {"f default", "1.50", rtl::Format("%f", {1.5}, en)},
      {"f precision", "2.000", rtl::Format("%.3f", {2.0}, en)},
      {"f zero decimals", "3", rtl::Format("%.0f", {2.5}, en)},
      {"f float", "0.25", rtl::Format("%.2f", {0.25f}, en)},
      {"f comma", "1,50", rtl::Format("%f", {1.5}, CommaSettings())},
      {"n", "1,234,567.89", rtl::Format("%n", {1234567.891}, en)},
      {"n comma", "1.234.567,9", rtl::Format("%.1n", {1234567.891}, CommaSettings())},
      {"m", "1,234.50", rtl::Format("%m", {1234.5}, en)},
      {"e", "1.23456789000000E+008", rtl::Format("%e", {123456789.0}, en)},
      {"e 15 digits", "1.23456789012346E+017", rtl::Format("%e", {123456789012345678.0}, en)},
      {"e precision", "-1.23E-003", rtl::Format("%.3e", {-0.0012345}, en)},
      {"g", "0.1", rtl::Format("%g", {0.1}, en)},
      {"g large", "1E20", rtl::Format("%g", {1e20}, en)},
      {"g precision", "1.23E3", rtl::Format("%.3g", {1234.5}, en)},
      {"g comma", "0,1", rtl::Format("%g", {0.1}, CommaSettings())},
      {"p", "0000000000001234", rtl::Format("%p", {static_cast<const void*>(pointer)}, en)},
      {"percent", "100% 5", rtl::Format("100%% %d", {5}, en)},
      {"index", "b a", rtl::Format("%1:s %0:s", {"a", "b"}, en)},
      {"index then next", "a b a", rtl::Format("%0:s %s %0:s", {"a", "b"}, en)},
      {"star width", "   42", rtl::Format("%*d", {5, 42}, en)},
      {"star negative width", "42   |", rtl::Format("%*d|", {-5, 42}, en)},
      {"star precision", "3.14", rtl::Format("%.*f", {2, 3.14159}, en)},
      {"literal only", "no specifiers", rtl::Format("no specifiers", {}, en)},
      {"argument text kept", "%d", rtl::Format("%s", {"%d"}, en)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// Without a settings argument, Format also reads the thread's effective settings, both for the
// decimal separator of %f and for the grouping of %n.
TEST(SysUtilsFormat, FloatsFollowTheThreadsSettingsByDefault) {
  const rtl::TFormatSettingsOverride decimalComma(",", ".");
  EXPECT_EQ(rtl::Format("%.2f %n", {1.5, 1234.5}), "1,50 1.234,50");
}

// A type mismatch, an unknown letter, a trailing lone '%' or a spec with no letter gives the
// "invalid" message, while too few arguments or an index past the end gives the "No argument"
// message. Both quote the whole format string.
TEST(SysUtilsFormat, WrongOrMissingArgumentsThrow) {
  struct Case {
    std::string fmt;
    std::vector<rtl::TFormatArg> args;
    std::string message;
  };
  const auto invalid = [](const std::string& fmt) {
    return "Format '" + fmt + "' invalid or incompatible with argument";
  };
  const auto missing = [](const std::string& fmt) { return "No argument for format '" + fmt + "'"; };
  const std::vector<Case> cases = {
      {"%d", {"x"}, invalid("%d")}, {"%d", {1.5}, invalid("%d")},      {"%s", {1}, invalid("%s")},
      {"%s", {2.5}, invalid("%s")}, {"%f", {1}, invalid("%f")},        {"%p", {1}, invalid("%p")},
      {"%x", {"a"}, invalid("%x")}, {"%y", {1}, invalid("%y")},        {"abc%", {1}, invalid("abc%")},
      {"%5", {1}, invalid("%5")},   {"%*d", {"w", 1}, invalid("%*d")}, {"%d %d", {1}, missing("%d %d")},
      {"%d", {}, missing("%d")},    {"%2:d", {1}, missing("%2:d")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] {
                // Format takes a braced list rather than a vector, so the case's arguments are
                // spelled out by count; no case has more than two.
                switch (c.args.size()) {
                  case 0:
                    rtl::Format(c.fmt, {});
                    break;
                  case 1:
                    rtl::Format(c.fmt, {c.args[0]});
                    break;
                  default:
                    rtl::Format(c.fmt, {c.args[0], c.args[1]});
                    break;
                }
              }),
              c.message);
  }
}

// --- Unicode ---

TEST(SysUtilsUnicode, Utf8ToUtf16) {
  // Each ill-formed part becomes one U+FFFD. A truncated but otherwise well-formed start is one
  // part, so "\xE2\x82" followed by "x" gives one replacement. A lead byte that can start no valid
  // sequence makes each of its bytes a separate part, so the overlong, surrogate and above-range
  // rows give two, three and four replacements.
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"", u""},
      {"A", u"A"},
      {"\xC3\xA4", u"\u00E4"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                              // truncated sequence
      {"\xE2\x82x", u"\uFFFDx"},                          // one replacement for the whole truncated part
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80z", u"\uFFFDz"},
  };
  for (const auto& [utf8, utf16] : cases) {
    SCOPED_TRACE(testing::PrintToString(utf8));
    EXPECT_EQ(rtl::Utf8ToUtf16(utf8), utf16);
  }
}

// Each unpaired surrogate, whether a lone high, a lone low, a high at the end or a low before a
// high, becomes one replacement character, while a proper pair becomes one four-byte sequence.
TEST(SysUtilsUnicode, Utf16ToUtf8) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"", ""},
      {u"A\u00E4\u20AC", "A\xC3\xA4\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{0xD800, u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{0xDC00}, "\xEF\xBF\xBD"},
      {std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [utf16, utf8] : cases) {
    SCOPED_TRACE(testing::PrintToString(utf8));
    EXPECT_EQ(rtl::Utf16ToUtf8(utf16), utf8);
  }
}

// IsValidUtf8 rejects the same kinds of ill-formed input that Utf8ToUtf16 replaces, and accepts
// the highest three- and four-byte values in range.
TEST(SysUtilsUnicode, IsValidUtf8) {
  for (const std::string valid :
       {"", "plain", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"}) {
    SCOPED_TRACE(testing::PrintToString(valid));
    EXPECT_TRUE(rtl::IsValidUtf8(valid));
  }
  for (const std::string invalid : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    SCOPED_TRACE(testing::PrintToString(invalid));
    EXPECT_FALSE(rtl::IsValidUtf8(invalid));
  }
}

// Utf8Prefix returns the longest prefix of at most maxBytes that ends on a character boundary. For
// "a" and a three-byte character with maxBytes 3, adding the character would need four bytes, so
// only "a" is kept. Each ill-formed part counts as one unit: a stray byte on its own, a truncated
// sequence as a whole.
TEST(SysUtilsUnicode, Utf8PrefixEndsBetweenTwoCharacters) {
  struct TCase {
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"abc", 3, "abc"},
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xC3\xA4", 2, "a"},                                        // not in the middle of a two-byte character
      {"a\xE2\x82\xAC", 3, "a"},                                    // nor of a three-byte one
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},  // nor of a four-byte one
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC\xE2\x82\xAC"},
      {"a\xFF\xFF", 2, "a\xFF"},  // a byte that is no character's start stands alone
      {"a\xE2\x82x", 2, "a"},     // a truncated sequence is one ill-formed part
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.maxBytes) + " bytes");
    EXPECT_EQ(rtl::Utf8Prefix(c.text, c.maxBytes), c.expected);
  }
}

// --- GUIDs ---

TEST(SysUtilsGuid, TextRoundTrip) {
  // TGUID text is {D1-D2-D3-D4[0..1]-D4[2..7]} in upper-case hex with leading zeros. StringToGUID
  // accepts lower case as well, and the zeroed TGUID{} prints as all zeros.
  rtl::TGUID guid;
  guid.D1 = 0x12345678;
  guid.D2 = 0x9ABC;
  guid.D3 = 0xDEF0;
  for (int i = 0; i < 8; ++i) guid.D4[i] = static_cast<rtl::Byte>(i + 1);
  EXPECT_EQ(rtl::GUIDToString(guid), "{12345678-9ABC-DEF0-0102-030405060708}");
  EXPECT_EQ(rtl::StringToGUID("{12345678-9ABC-DEF0-0102-030405060708}"), guid);
  EXPECT_EQ(rtl::StringToGUID("{12345678-9abc-def0-0102-030405060708}"), guid);
  EXPECT_EQ(rtl::GUIDToString(rtl::TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(SysUtilsGuid, StringToGUIDRejectsOtherLayouts) {
  // Rejected layouts: an empty string, missing braces, a missing dash, a non-hex digit, one digit
  // too many, and a leading sign where a digit belongs.
  for (const std::string text : {"", "12345678-9ABC-DEF0-0102-030405060708", "{12345678-9ABC-DEF0-0102-030405060708",
                                 "{12345678-9ABC-DEF0-0102030405060708}", "{12345678-9ABC-DEF0-0102-03040506070G}",
                                 "{12345678-9ABC-DEF0-0102-0304050607080}", "{+2345678-9ABC-DEF0-0102-030405060708}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StringToGUID(text); }), "'" + text + "' is not a valid GUID value");
  }
}

// D3 >> 12 is its top four bits, which must be 4, and D4[0] & 0xC0 keeps the top two bits, which
// must be binary 10. A hundred calls must give a hundred distinct texts, each of which parses back
// to the same value.
TEST(SysUtilsGuid, CreateGUIDMakesDistinctVersion4Values) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const rtl::TGUID guid = rtl::CreateGUID();
    EXPECT_EQ(guid.D3 >> 12, 4);
    EXPECT_EQ(guid.D4[0] & 0xC0, 0x80);
    const std::string text = rtl::GUIDToString(guid);
    EXPECT_EQ(rtl::StringToGUID(text), guid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// --- bytes ---

TEST(SysUtilsBytes, HexText) {
  // BytesToHex writes two upper-case digits per byte, and a null pointer with length zero gives an
  // empty string. HexToBytes accepts either case.
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(rtl::BytesToHex(bytes, sizeof bytes), "000FA5FF");
  EXPECT_EQ(rtl::BytesToHex(nullptr, 0), "");
  EXPECT_EQ(rtl::HexToBytes("0fA5"), (rtl::TBytes{0x0F, 0xA5}));
  EXPECT_EQ(rtl::HexToBytes(""), rtl::TBytes{});

  // Covers every byte value; byte 0x7E starts at character 0x7E * 2 = 252, so the eight characters
  // there span 0x7E through 0x81.
  rtl::TBytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string hex = rtl::BytesToHex(all.data(), all.size());
  EXPECT_EQ(hex.substr(0x7E * 2, 8), "7E7F8081");
  EXPECT_EQ(rtl::HexToBytes(hex), all);
  EXPECT_EQ(rtl::HexToBytes(rtl::LowerCase(hex)), all);
}

TEST(SysUtilsBytes, HexToBytesRejectsBadText) {
  // Odd length, non-hex characters, a leading blank and a 0x prefix each give the same message.
  for (const std::string text : {"abc", "zz", "0g", " 0", "0x00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::HexToBytes(text); }), "Invalid hexadecimal text");
  }
}

TEST(SysUtilsBytes, BytesOfAndStringOfKeepEveryByte) {
  // The length is passed explicitly so the embedded NUL stays in the string, which shows both
  // conversions go by length and keep every byte, including 0xFF.
  const std::string text("a\0b\xFF", 4);
  const rtl::TBytes bytes = rtl::BytesOf(text);
  EXPECT_EQ(bytes, (rtl::TBytes{'a', 0, 'b', 0xFF}));
  EXPECT_EQ(rtl::StringOf(bytes), text);
}

}  // namespace
