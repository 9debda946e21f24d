#include "xJson/lib/JSONReader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <memory>
#include <string>

#include "rtl/core/FormatSettings.h"
#include "xJson/lib/JSONWriter.h"

using namespace xjson;
using namespace rtl;
using R = XJSONReader;

namespace {

// The reader copies its input, so the stream may go at once.
std::unique_ptr<R> Reader(const std::string& text) {
  TStringStream stream(text);
  return std::make_unique<R>(&stream);
}

std::string ErrorText(const Exception& e) {
  return std::string(e.ClassName()) + ": " + e.Message();
}

const std::string kValue = "EExpectedValue: Value expected but invalid character found";
const std::string kName = "ENameExpected: Name expected";
const std::string kColon = "EColonExpected: Colon expected";
const std::string kObject = "EUnterminatedObject: Unterminated object";
const std::string kArray = "EUnterminatedArray: Unterminated array";
const std::string kMultipleRoots = "EMultipleRootNotAllowed: Multiple root values not allowed";
const std::string kRoot = "EObjectOrArrayExpected: Object or array expected as top-level value";
const std::string kDepth = "ETooManyDepthLevels: Maximum level of nested structured reached.";
const std::string kEnd = "EEndOfInputReached: End of JSON input reached.";
std::string State(int state) {
  return "EInvalidStateException: Invalid Json parser state. Expected state: " + std::to_string(state) + " ";
}
std::string Convert(const std::string& text) {
  return "EConvertError: '" + text + "' is not a valid floating point value";
}

// Walks the whole document through Peek and gives one word per token ("{", "a:", "'text'", "#12", "true", "$" for
// the end), then the error it ended in. Every token consumes input, so a walk longer than the text has stalled.
std::string Tokens(const std::string& text) {
  auto r = Reader(text);
  std::string out;
  try {
    for (std::size_t step = 0; step <= text.size() + 1; ++step) {
      switch (r->Peek()) {
        case R::jstoBeginObject:
          r->ReadBeginObject();
          out += "{ ";
          break;
        case R::jstoEndObject:
          r->ReadEndObject();
          out += "} ";
          break;
        case R::jstoBeginArray:
          r->ReadBeginArray();
          out += "[ ";
          break;
        case R::jstoEndArray:
          r->ReadEndArray();
          out += "] ";
          break;
        case R::jstoName:
          out += r->ReadName() + ": ";
          break;
        case R::jstoBoolean:
          out += r->ReadBoolean() ? "true " : "false ";
          break;
        case R::jstoNull:
          r->ReadNull();
          out += "null ";
          break;
        case R::jstoText:
          out += "'" + r->ReadString() + "' ";
          break;
        case R::jstoNumber:
          out += "#" + r->ReadString() + " ";
          break;
        case R::jstoEOF:
          return out + "$";
      }
    }
    return out + "stalled";
  } catch (const Exception& e) {
    return out + ErrorText(e);
  }
}

std::string DoubleText(double d) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

// Reads the first element of "[element]" with `read`; its result as text, or the error it raised.
std::string First(const std::string& element, const std::function<std::string(R&)>& read) {
  auto r = Reader("[" + element + "]");
  try {
    r->ReadBeginArray();
    return read(*r);
  } catch (const Exception& e) {
    return ErrorText(e);
  }
}

const std::function<std::string(R&)> kString = [](R& r) { return r.ReadString(); };
const std::function<std::string(R&)> kInteger = [](R& r) { return std::to_string(r.ReadInteger()); };
const std::function<std::string(R&)> kInt64 = [](R& r) { return std::to_string(r.ReadInt64()); };
const std::function<std::string(R&)> kDouble = [](R& r) { return DoubleText(r.ReadDouble()); };

struct TextCase {
  const char* name;
  std::string json;
  std::string expected;
};

void ExpectTokens(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokens(c.json), c.expected) << c.json;
  }
}

class JSONReader : public testing::Test {
 protected:
  TFormatSettingsOverride FPoint{".", ","};
};

}  // namespace

// ---- acceptance --------------------------------------------------------------------------------------------------

TEST_F(JSONReader, AcceptedTextsGiveTheirTokens) {
  ExpectTokens({
      {"empty object", "{}", "{ } $"},
      {"empty array", "[]", "[ ] $"},
      {"white space after the root", "{} \t\r\n\f", "{ } $"},
      {"members of every kind", R"({"a":1,"b":[true,{"c":null}],"d":"x","e":-2.5E-3,"f":false})",
       "{ a: #1 b: [ true { c: null } ] d: 'x' e: #-2.5E-3 f: false } $"},
      {"nested empty containers", "[[],{},[[]]]", "[ [ ] { } [ [ ] ] ] $"},
      {"keywords in any case", "[TRUE,True,tRuE,False,FALSE,fAlSe,nULL,Null]",
       "[ true true true false false false null null ] $"},
      {"white space after structural characters", "[\t1,\r\n2,\f 3]", "[ #1 #2 #3 ] $"},
      {"white space after a colon and a comma", "{ \"a\":\n1,  \"b\": [ 2]}", "{ a: #1 b: [ #2 ] } $"},
      {"a keyword at the very end", "[true", "[ true " + kArray},
      {"an unterminated string ends with the input", "[\"abc", "[ 'abc' " + kArray},
      {"an escaped backslash", R"(["a\u005Cb","c"])", "[ 'a\\b' 'c' ] $"},
  });
}

TEST_F(JSONReader, RejectedTextsRaiseTheirError) {
  ExpectTokens({
      {"a second root", "{}{}", "{ } " + kMultipleRoots},
      {"a second root after blanks", "[] []", "[ ] " + kMultipleRoots},
      {"trailing comma in an array", "[1,]", "[ #1 " + kValue},
      {"trailing comma in an object", R"({"a":1,})", "{ a: #1 " + kName},
      {"no colon", R"({"a" 1})", "{ a: " + kColon},
      {"no colon before the end", R"({"a"})", "{ a: " + kColon},
      {"no value after the colon", R"({"a":})", "{ a: " + kValue},
      {"a keyword as root", "true", kRoot},
      {"a number as root", "1", kRoot},
      {"a string as root", "\"x\"", kRoot},
      {"empty input", "", kRoot},
      {"only white space", " \r\n", kRoot},
      {"a closing brace as root", "}", kRoot},
      {"a closing bracket as root", "]", kValue},
      {"a comma first in an array", "[,1]", "[ " + kValue},
      {"two commas", "[1,,2]", "[ #1 " + kValue},
      {"a comma first in an object", "{,}", "{ " + kName},
      {"a name without quotes", "{a:1}", "{ " + kName},
      {"two elements without a comma", "[1 2]", "[ #1 " + kArray},
      {"an array closed by a brace", "[1}", "[ #1 " + kArray},
      {"an array opened and closed by a brace", "[}", "[ " + kValue},
      {"an object closed by a bracket", R"({"a":1])", "{ a: #1 " + kObject},
      {"two members without a comma", R"({"a":1 "b":2})", "{ a: #1 " + kObject},
      {"an object opened and closed by a bracket", "{]", "{ " + kName},
      {"an open array at the end", "[1", "[ " + kEnd},
      {"an open object at the end", R"({"a":1)", "{ a: " + kEnd},
      {"a name at the end", R"({"a")", "{ a: " + kColon},
      {"a keyword with more letters", "[truex]", "[ " + kValue},
      {"a keyword followed by a quote", "[true\"]", "[ " + kValue},
      {"a misspelt keyword", "[nul]", "[ " + kValue},
      {"a keyword cut short by the input", "[tru", "[ " + kEnd},
      {"a single quote string", "['a']", "[ " + kValue},
      {"a plus sign", "[+1]", "[ " + kValue},
  });
}

// White space is consumed only right after "{", "[", "," and ":"; anywhere else it takes the place of the next
// structural character, and a character after white space that ends the input reads as nothing.
TEST_F(JSONReader, WhiteSpaceOnlyAfterStructuralCharacters) {
  ExpectTokens({
      {"before a comma in an object", R"({"a":1 ,"b":2})", "{ a: #1 " + kName},
      {"before a comma in an array", "[1 ,2]", "[ #1 " + kValue},
      {"before a colon", R"({"a" :1})", "{ a: " + kValue},
      {"before the final brace", R"({"a":1 })", "{ a: #1 " + kObject},
      {"before the final bracket", "[1 ]", "[ #1 " + kArray},
      {"before an inner bracket", "[[1 ]]", "[ [ #1 ] ] " + kMultipleRoots},
      {"before the root", " {\"a\":1}", "{ " + kName},
      {"after a string", R"(["a" ,"b"])", "[ 'a' " + kValue},
      {"after a keyword", "[true ,false]", "[ true " + kValue},
  });
}

TEST_F(JSONReader, KeywordsAndNumbersEndAtADelimiterOrTheInput) {
  const std::pair<std::string, R::XJSONToken> values[] = {
      {"true", R::jstoBoolean}, {"null", R::jstoNull}, {"12", R::jstoNumber}, {"1.5", R::jstoNumber}};
  for (const char delimiter : std::string("/\\;#{}[]:,' \r\n\f\t")) {
    for (const auto& [value, token] : values) {
      const std::string json = "[" + value + delimiter;
      SCOPED_TRACE(json);
      auto r = Reader(json);
      r->ReadBeginArray();
      EXPECT_EQ(r->Peek(), token);
    }
  }
  for (const char* json : {"[true\"", "[null0", "[falsex", "[1\"", "[1x", "[1.5a", "[0x10"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Tokens(json), "[ " + kValue);
  }
  EXPECT_EQ(Tokens("[false"), "[ false " + kArray) << "a keyword may end with the input";
  EXPECT_EQ(Tokens("[12"), "[ " + kEnd) << "a number may not";
}

// ---- numbers -------------------------------------------------------------------------------------------------------

TEST_F(JSONReader, NumberText) {
  const std::string max254 = "1" + std::string(253, '0');
  const std::string tooLong = max254 + "0";
  const std::string digits300(300, '7');
  struct Case {
    const char* name;
    std::string json;
    std::string text;   // ReadString
    std::string int64;  // ReadInt64
  };
  const Case cases[] = {
      {"zero", "0", "0", "0"},
      {"negative zero is the integer 0", "-0", "0", "0"},
      {"a negative integer", "-42", "-42", "-42"},
      {"the largest 64-bit value", "9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"the smallest 64-bit value", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"one beyond the largest stays text", "9223372036854775808", "9223372036854775808", State(11)},
      {"one beyond the smallest stays text", "-9223372036854775809", "-9223372036854775809", "-9223372036854775808"},
      {"twenty digits", "12345678901234567890", "12345678901234567890", State(11)},
      {"a fraction", "0.5", "0.5", State(11)},
      {"an exponent", "1e5", "1e5", "100000"},
      {"a signed exponent", "25E-1", "25E-1", State(11)},
      {"a plus in the exponent", "1.5e+2", "1.5e+2", "150"},
      {"254 characters", max254, max254, State(11)},
      {"255 characters", tooLong, kValue, kValue},
      {"300 digits", digits300, kValue, kValue},
      {"a leading zero", "01", kValue, kValue},
      {"a negative leading zero", "-01", kValue, kValue},
      {"two zeros", "00", kValue, kValue},
      {"a lone minus", "-", kValue, kValue},
      {"two minus signs", "--1", kValue, kValue},
      {"a minus after a digit", "1-", kValue, kValue},
      {"ends in the point", "1.", kValue, kValue},
      {"starts with the point", ".5", kValue, kValue},
      {"a point in the exponent", "1e5.0", kValue, kValue},
      {"a second exponent", "1e5e5", kValue, kValue},
      {"ends in the exponent letter", "1e", kValue, kValue},
      {"ends in the exponent sign", "1e-", kValue, kValue},
      {"an exponent right after the point", "1.e5", kValue, kValue},
      {"a letter", "1x", kValue, kValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(First(c.json, kString), c.text);
    EXPECT_EQ(First(c.json, kInt64), c.int64);
  }
}

// Every numeric read per look-ahead: integers, number text, quoted text, and what is no number.
TEST_F(JSONReader, NumericReadsByLookAhead) {
  struct Case {
    std::string json;
    std::string text, integer, int64, real;  // ReadString, ReadInteger, ReadInt64, ReadDouble
  };
  const Case cases[] = {
      {"12", "12", "12", "12", "12"},
      {"2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
      {"-2147483648", "-2147483648", "-2147483648", "-2147483648", "-2147483648"},
      {"2147483648", "2147483648", State(11), "2147483648", "2147483648"},
      {"-2147483649", "-2147483649", State(11), "-2147483649", "-2147483649"},
      {"4294967297", "4294967297", State(11), "4294967297", "4294967297"},
      {"9223372036854775808", "9223372036854775808", State(11), State(11), "9223372036854775808"},
      {"1.0", "1.0", "1", "1", "1"},
      {"1e3", "1e3", "1000", "1000", "1000"},
      {"1.5", "1.5", State(11), State(11), "1.5"},
      {"-2.5", "-2.5", State(11), State(11), "-2.5"},
      {"3e9", "3e9", State(11), "3000000000", "3e+09"},
      {"1e300", "1e300", State(11), State(11), "1e+300"},
      {"1e999", "1e999", Convert("1e999"), Convert("1e999"), Convert("1e999")},
      {"1e-999", "1e-999", "0", "0", "0"},
      {"\"12\"", "12", "12", "12", "12"},
      {"\"1.0\"", "1.0", "1", "1", "1"},
      {"\"1.5\"", "1.5", State(11), State(11), "1.5"},
      {"\" 7\"", " 7", "7", "7", "7"},
      {"\"abc\"", "abc", Convert("abc"), Convert("abc"), Convert("abc")},
      {"\"\"", "", Convert(""), Convert(""), Convert("")},
      {"\"$FFFFFFFF\"", "$FFFFFFFF", "-1", "4294967295", Convert("$FFFFFFFF")},
      {"\"INF\"", "INF", State(11), State(11), "inf"},
      {"\"-INF\"", "-INF", State(11), State(11), "-inf"},
      {"\"NAN\"", "NAN", State(11), State(11), "nan"},
      {"\"1e999\"", "1e999", Convert("1e999"), Convert("1e999"), Convert("1e999")},
      {"true", State(8), State(11), State(11), State(12)},
      {"null", State(8), State(11), State(11), State(12)},
      {"[]", State(8), State(11), State(11), State(12)},
      {"{}", State(8), State(11), State(11), State(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(First(c.json, kString), c.text);
    EXPECT_EQ(First(c.json, kInteger), c.integer);
    EXPECT_EQ(First(c.json, kInt64), c.int64);
    EXPECT_EQ(First(c.json, kDouble), c.real);
  }
}

TEST_F(JSONReader, BooleansAndNullByLookAhead) {
  const std::function<std::string(R&)> boolean = [](R& r) { return r.ReadBoolean() ? "true" : "false"; };
  const std::function<std::string(R&)> null = [](R& r) {
    r.ReadNull();
    return "null";
  };
  const std::function<std::string(R&)> isNull = [](R& r) { return r.IsNull() ? "yes" : "no"; };
  const TextCase cases[] = {
      {"true", "TRUE", "true"},         {"false", "False", "false"}, {"number", "1", State(5)},
      {"quoted", "\"true\"", State(5)}, {"null", "null", State(5)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(First(c.json, boolean), c.expected);
  }
  EXPECT_EQ(First("nULL", null), "null");
  EXPECT_EQ(First("0", null), State(7));
  EXPECT_EQ(First("\"null\"", null), State(7));
  EXPECT_EQ(First("Null", isNull), "yes");
  EXPECT_EQ(First("\"null\"", isNull), "no");
}

TEST_F(JSONReader, TheProcessWideDecimalSeparatorReadsNumberText) {
  const TFormatSettingsOverride comma(",", ".");
  EXPECT_EQ(First("\"1,5\"", kDouble), "1.5");
  EXPECT_EQ(First("1.5", kDouble), Convert("1.5"));
  EXPECT_EQ(First("15", kDouble), "15") << "integers need no separator";
}

// A read that raises EInvalidStateException has consumed nothing; a failed conversion keeps the text pending.
TEST_F(JSONReader, AFailedReadLeavesTheValuePending) {
  auto r = Reader(R"([1.5,true,"abc",1e999,2147483648,[1]])");
  r->ReadBeginArray();
  EXPECT_THROW(r->ReadInteger(), R::EInvalidStateException);
  EXPECT_EQ(r->ReadDouble(), 1.5);
  EXPECT_THROW(r->ReadString(), R::EInvalidStateException);
  EXPECT_TRUE(r->ReadBoolean());
  EXPECT_THROW(r->ReadInt64(), EConvertError);
  EXPECT_THROW(r->ReadDouble(), EConvertError) << "still the same text";
  EXPECT_EQ(r->Peek(), R::jstoText);
  EXPECT_EQ(r->ReadString(), "abc");
  EXPECT_THROW(r->ReadDouble(), EConvertError);
  EXPECT_EQ(r->ReadString(), "1e999");
  EXPECT_THROW(r->ReadInteger(), R::EInvalidStateException);
  EXPECT_EQ(r->ReadInt64(), 2147483648);
  EXPECT_THROW(r->ReadInteger(), R::EInvalidStateException);
  r->SkipValue();
  r->ReadEndArray();
  EXPECT_TRUE(r->Eof());
}

// ---- strings and names ---------------------------------------------------------------------------------------------

TEST_F(JSONReader, StringsAreUnescaped) {
  const TextCase cases[] = {
      {"plain", R"("abc")", "abc"},
      {"empty", R"("")", ""},
      {"a leading blank is kept", R"(" abc")", " abc"},
      {"blanks only are kept", "\"  \t \"", "  \t "},
      {"trailing blanks", "\"a  \"", "a  "},
      {"the writer's escapes", R"("\u0022\u005C\u0008\u000C\u000A\u000D\u0009")", "\"\\\b\f\n\r\t"},
      {"short escapes", R"("\\\/\b\f\n\r\t")", "\\/\b\f\n\r\t"},
      {"lower-case hex", R"("\u00e9")", "\xC3\xA9"},
      {"the basic plane", R"("\u00E9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {"a surrogate pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {"a lone low surrogate", R"("\uDE00")", "\xEF\xBF\xBD"},
      {"a reversed pair", R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"escapes keep their order", R"("\u00E9\n\u00E9")", "\xC3\xA9\n\xC3\xA9"},
      {"a pair split by a character", R"("\uD83Da\uDE00")",
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"a zero unit", R"("a\u0000b")", std::string("a\0b", 3)},
      {"UTF-8 passes through", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"other high bytes pass through", "\"\xFF\xFE\"", "\xFF\xFE"},
      {"a NUL byte", std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
      {"a bad escape", R"("a\q")", "Exception: Invalid code at position 2"},
      {"a short \\u", R"("\u12")", "Exception: Invalid code at position 1"},
      {"a \\u that is not hex", R"("ab\u12G4")", "Exception: Invalid code at position 3"},
      {"a \\u with a sign", R"("\u-123")", "Exception: Invalid code at position 1"},
      {"position after other escapes", R"("\u00E9\x")", "Exception: Invalid code at position 7"},
      {"another writer's escaped quote", R"("x\"y")", "Exception: Unexpected end of string"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(First(c.json, kString), c.expected);
  }
}

TEST_F(JSONReader, AStringEndsAtTheFirstQuote) {
  auto r = Reader(R"(["x\"y"])");
  r->ReadBeginArray();
  EXPECT_THROW(r->ReadString(), Exception);
  EXPECT_THROW(r->ReadEndArray(), R::EUnterminatedArray) << "the string was consumed up to the inner quote";
}

TEST_F(JSONReader, NamesAreUnescapedLikeValues) {
  auto r = Reader(R"({" a\u0022\u00E9":1,"b":2,"c\q":3})");
  r->ReadBeginObject();
  EXPECT_TRUE(r->HasNext());
  EXPECT_EQ(r->PeekName(), " a\"\xC3\xA9");
  EXPECT_EQ(r->PeekName(), " a\"\xC3\xA9") << "peeking leaves the name pending";
  EXPECT_EQ(r->ReadName(), " a\"\xC3\xA9");
  EXPECT_EQ(r->fDeferredName, " a\"\xC3\xA9");
  EXPECT_THROW(r->PeekName(), R::EInvalidStateException) << "a value is next";
  EXPECT_EQ(r->ReadInteger(), 1);
  EXPECT_EQ(r->ReadName(), "b");
  EXPECT_EQ(r->ReadInteger(), 2);
  try {
    r->ReadName();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(ErrorText(e), "Exception: Invalid code at position 2");
  }
  EXPECT_EQ(r->ReadInteger(), 3) << "the name was consumed";
  r->ReadEndObject();
  EXPECT_TRUE(r->Eof());
}

TEST_F(JSONReader, ReadsBackWhatTheWriterWrote) {
  const std::string awkward = " a\"b\\c\n\t/\x01\xC3\xA9\xF0\x9F\x98\x80 ";
  TStringStream stream("");
  {
    XJSONWriter w(&stream);
    w.WriteBeginObject().WriteName(awkward).WriteString(awkward).WriteName("blanks").WriteString("   ");
    w.WriteName("min").WriteInteger(INT64_MIN).WriteName("ratio").WriteDouble(0.1).WriteName("tiny");
    w.WriteDouble(0.00001).WriteName("list").WriteBeginArray().WriteBoolean(false).WriteNull();
    w.WriteBeginObject().WriteEndObject().WriteEndArray().WriteEndObject();
  }
  TStringStream input(stream.DataString());
  R r(&input);
  r.ReadBeginObject();
  EXPECT_EQ(r.ReadName(), awkward);
  EXPECT_EQ(r.ReadString(), awkward);
  EXPECT_EQ(r.ReadName(), "blanks");
  EXPECT_EQ(r.ReadString(), "   ");
  EXPECT_EQ(r.ReadName(), "min");
  EXPECT_EQ(r.ReadInt64(), INT64_MIN);
  EXPECT_EQ(r.ReadName(), "ratio");
  EXPECT_EQ(r.ReadDouble(), 0.1);
  EXPECT_EQ(r.ReadName(), "tiny");
  EXPECT_EQ(r.ReadDouble(), 0.00001);
  EXPECT_EQ(r.ReadName(), "list");
  r.ReadBeginArray();
  EXPECT_FALSE(r.ReadBoolean());
  EXPECT_TRUE(r.IsNull());
  r.ReadNull();
  r.ReadBeginObject();
  EXPECT_FALSE(r.HasNext());
  r.ReadEndObject();
  EXPECT_FALSE(r.HasNext());
  r.ReadEndArray();
  r.ReadEndObject();
  EXPECT_TRUE(r.Eof());
  EXPECT_TRUE(r.HasNext()) << "the end of the input is no closing bracket";
}

// ---- reads out of turn and the end -------------------------------------------------------------------------------

TEST_F(JSONReader, ReadsOutOfTurnNameTheStateTheyExpected) {
  struct Case {
    std::string json;
    std::function<void(R&)> read;
    std::string error;
  };
  const Case cases[] = {
      {"[]", [](R& r) { r.ReadBeginObject(); }, State(1)},
      {"[]",
       [](R& r) {
         r.ReadBeginArray();
         r.ReadEndObject();
       },
       State(2)},
      {"{}", [](R& r) { r.ReadBeginArray(); }, State(3)},
      {"{}",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadEndArray();
       },
       State(4)},
      {"{\"a\":1}",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadString();
       },
       State(8)},
      {"{\"a\":1}",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadName();
         r.ReadName();
       },
       State(10)},
      {"{\"a\":1}",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadEndObject();
       },
       State(2)},
      {"{}",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadEndObject();
         r.ReadBeginObject();
       },
       State(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + " " + c.error);
    auto r = Reader(c.json);
    try {
      c.read(*r);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(ErrorText(e), c.error);
    }
  }
}

TEST_F(JSONReader, DepthAndTheEnd) {
  auto r = Reader(R"({"a":[{}]} )");
  EXPECT_EQ(r->Depth(), 1);
  r->ReadBeginObject();
  EXPECT_EQ(r->Depth(), 2);
  EXPECT_TRUE(r->HasNext());
  r->ReadName();
  r->ReadBeginArray();
  r->ReadBeginObject();
  EXPECT_EQ(r->Depth(), 4);
  r->ReadEndObject();
  r->ReadEndArray();
  EXPECT_FALSE(r->HasNext());
  EXPECT_EQ(r->Peek(), R::jstoEndObject);
  r->ReadEndObject();
  EXPECT_EQ(r->Depth(), 1);
  EXPECT_TRUE(r->Eof());
  EXPECT_EQ(r->Peek(), R::jstoEOF) << "the end stays the end";
}

// ---- nesting -------------------------------------------------------------------------------------------------------

TEST_F(JSONReader, TwoHundredFiftyFiveLevelsAtMost) {
  auto r = Reader(std::string(255, '[') + std::string(255, ']'));
  for (int i = 0; i < 255; ++i) r->ReadBeginArray();
  EXPECT_EQ(r->Depth(), 256);
  for (int i = 0; i < 255; ++i) r->ReadEndArray();
  EXPECT_TRUE(r->Eof());

  const auto nestedObjects = [](int levels) {
    std::string json;
    for (int i = 1; i < levels; ++i) json += "{\"a\":";
    return json + "{}" + std::string(static_cast<std::size_t>(levels - 1), '}');
  };
  const std::string objects = Tokens(nestedObjects(255));
  EXPECT_EQ(objects.substr(objects.size() - 3), "} $");
  const std::string tooDeep = Tokens(nestedObjects(256));
  EXPECT_EQ(tooDeep.substr(tooDeep.size() - kDepth.size()), kDepth);

  auto deep = Reader(std::string(256, '[') + std::string(256, ']'));
  for (int i = 0; i < 255; ++i) deep->ReadBeginArray();
  try {
    deep->ReadBeginArray();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(ErrorText(e), kDepth);
  }
}

// ---- skipping ------------------------------------------------------------------------------------------------------

TEST_F(JSONReader, SkipValueSkipsExactlyOneValue) {
  auto r = Reader(R"({"v":{"x":[1,{"y":null}],"z":"}"},"w":2})");
  r->ReadBeginObject();
  EXPECT_EQ(r->ReadName(), "v");
  r->SkipValue();
  EXPECT_EQ(r->Depth(), 2);
  EXPECT_EQ(r->fFullName, "root") << "skipping keeps no path";
  EXPECT_EQ(r->ReadName(), "w");
  EXPECT_EQ(r->ReadInteger(), 2);
  r->ReadEndObject();
  EXPECT_TRUE(r->Eof());

  auto scalars = Reader(R"([1,"a}",true,null,1.5e3,{},[],"x"])");
  scalars->ReadBeginArray();
  for (int i = 0; i < 7; ++i) scalars->SkipValue();
  EXPECT_EQ(scalars->ReadString(), "x");
  scalars->ReadEndArray();
  EXPECT_TRUE(scalars->Eof());
}

TEST_F(JSONReader, SkipValueAtANameOrAClose) {
  auto r = Reader(R"({"a":1,"b":[[]]})");
  r->ReadBeginObject();
  r->SkipValue();
  EXPECT_EQ(r->ReadInteger(), 1) << "only the name was skipped";
  EXPECT_EQ(r->ReadName(), "b");
  r->ReadBeginArray();
  r->ReadBeginArray();
  r->SkipValue();
  EXPECT_EQ(r->Depth(), 3) << "the close of the inner array";
  r->ReadEndArray();
  r->ReadEndObject();
  EXPECT_TRUE(r->Eof());
}

TEST_F(JSONReader, SkippingIsBoundedByTheScopeStack) {
  auto r = Reader(std::string(10 << 20, '['));
  try {
    r->SkipValue();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(ErrorText(e), kDepth);
  }
  auto deep = Reader(std::string(255, '[') + std::string(255, ']'));
  deep->SkipValue();
  EXPECT_TRUE(deep->Eof());
}

// After a failed property the caller at its own level carries on with the next member; the objects closed on the
// way leave the path as ReadEndObject would, the objects skipped inside do not touch it.
TEST_F(JSONReader, SkipToDepthRecoversAfterAFailedRead) {
  const std::string json = R"({"z":{"a":{"b":true,"c":[1,{"d":"x"}],"e":{}},"f":2},"g":3})";
  struct Case {
    const char* name;
    std::function<void(R&)> fail;  // starts in the object "z", after the name "a"
    std::string deferredName;      // after the recovery
  };
  const Case cases[] = {
      {"at the value itself", [](R& r) { r.ReadInteger(); }, "a"},
      {"at the start of the nested object",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadName();
         r.ReadInteger();
       },
       ""},
      {"in an array inside it",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadName();
         r.ReadBoolean();
         r.ReadName();
         r.ReadBeginArray();
         r.ReadInteger();
         r.ReadString();
       },
       ""},
      {"two levels down, with an object after it",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadName();
         r.SkipValue();
         r.ReadName();
         r.ReadBeginArray();
         r.SkipValue();
         r.ReadBeginObject();
         r.ReadName();
         r.ReadInteger();
       },
       ""},
      {"between a member's name and its value",
       [](R& r) {
         r.ReadBeginObject();
         r.ReadName();
         throw Exception("the property of that name failed");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Reader(json);
    r->ReadBeginObject();
    EXPECT_EQ(r->ReadName(), "z");
    r->ReadBeginObject();
    EXPECT_EQ(r->ReadName(), "a");
    EXPECT_THROW(c.fail(*r), Exception);
    r->SkipToDepth(3);
    EXPECT_EQ(r->Depth(), 3);
    EXPECT_EQ(r->fFullName, "root.z");
    EXPECT_EQ(r->fDeferredName, c.deferredName);
    EXPECT_TRUE(r->HasNext());
    EXPECT_EQ(r->ReadName(), "f");
    EXPECT_EQ(r->ReadInteger(), 2);
    r->ReadEndObject();
    EXPECT_EQ(r->fFullName, "root");
    EXPECT_EQ(r->ReadName(), "g");
    EXPECT_EQ(r->ReadInteger(), 3);
    r->ReadEndObject();
    EXPECT_TRUE(r->Eof());
  }
}

TEST_F(JSONReader, SkipToDepthWithinAnArrayAndAtTheDocument) {
  auto r = Reader(R"([1,{"x":[2]},"y",3])");
  r->ReadBeginArray();
  EXPECT_EQ(r->ReadInteger(), 1);
  EXPECT_THROW(r->ReadInteger(), R::EInvalidStateException);
  r->SkipToDepth(2);
  EXPECT_THROW(r->ReadInteger(), EConvertError);
  r->SkipToDepth(2);
  EXPECT_EQ(r->ReadInteger(), 3);
  r->SkipToDepth(2);
  EXPECT_FALSE(r->HasNext()) << "nothing owed before the close";
  r->SkipToDepth(0);
  EXPECT_TRUE(r->Eof()) << "below the document level is the document level";

  auto named = Reader(R"({"a\q":{"z":[1]},"b":2})");
  named->ReadBeginObject();
  EXPECT_THROW(named->ReadName(), Exception);
  named->SkipToDepth(5);
  EXPECT_EQ(named->ReadName(), "b") << "the value of the failed name is owed and skipped";
  named->SkipToDepth(2);
  EXPECT_FALSE(named->HasNext()) << "so is the value of a name read without failure";
  named->ReadEndObject();

  auto nested = Reader(R"({"a":{"b":{"c":1}}})");
  nested->ReadBeginObject();
  nested->ReadName();
  nested->ReadBeginObject();
  nested->ReadName();
  nested->ReadBeginObject();
  EXPECT_EQ(nested->fFullName, "root.a.b");
  nested->SkipToDepth(1);
  EXPECT_EQ(nested->fFullName, "root");
  EXPECT_TRUE(nested->Eof());
}

TEST_F(JSONReader, SkipToDepthRaisesWhatThePeekRaises) {
  auto r = Reader(R"({"a":{"b":1 "c":2}})");
  r->ReadBeginObject();
  r->ReadName();
  r->ReadBeginObject();
  r->ReadName();
  EXPECT_THROW(r->ReadBoolean(), R::EInvalidStateException);
  EXPECT_THROW(r->SkipToDepth(2), R::EUnterminatedObject);
}

// ---- the object path -----------------------------------------------------------------------------------------------

TEST_F(JSONReader, TheObjectPathFollowsTheObjectsBeingRead) {
  // Walks the document and notes the path after each object opens or closes.
  const auto paths = [](const std::string& json, const std::string& objName) {
    auto r = Reader(json);
    r->fObjName = objName;
    std::string out;
    while (!r->Eof()) {
      switch (r->Peek()) {
        case R::jstoBeginObject:
          r->ReadBeginObject();
          out += "{" + r->fFullName + " ";
          break;
        case R::jstoEndObject:
          r->ReadEndObject();
          out += "}" + r->fFullName + " ";
          break;
        case R::jstoBeginArray:
          r->ReadBeginArray();
          break;
        case R::jstoEndArray:
          r->ReadEndArray();
          break;
        case R::jstoName:
          r->ReadName();
          break;
        default:
          r->SkipValue();
          break;
      }
    }
    return out;
  };
  struct Case {
    std::string json, objName, expected;
  };
  const Case cases[] = {
      {R"({"Font":{"Size":1}})", "", "{root {root.Font }root }root "},
      {R"({"a":{"b":{"c":{}}}})", "", "{root {root.a {root.a.b {root.a.b.c }root.a.b }root.a }root }root "},
      {R"({"a":1,"b":{}})", "", "{root {root.b }root }root "},
      {R"({"List":[{"x":1},{"y":2}]})", "", "{root {root.List }root {root }root }root "},
      {R"([{"Name":"a"}])", "Files.Item3", "{root.Files.Item3 }root.Files "},
      {R"({"a":{}})", "Files.Item3", "{root.Files.Item3 {root.Files.Item3.a }root.Files.Item3 }root.Files "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(paths(c.json, c.objName), c.expected);
  }
}

TEST_F(JSONReader, ChopNameDropsTheLastPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"root.Font.Style", "root.Font"},
      {"root.Font", "root"},
      {"root", "root"},
      {"", "root"},
      {"a.b.c.d", "a.b.c"},
      {"x..y", "x."},
      {"a.b.", "a.b"},
      {"..", "."},
  };
  auto r = Reader("{}");
  for (const auto& [path, chopped] : cases) EXPECT_EQ(r->ChopName(path), chopped) << path;
}

// ---- the character source and hostile input ------------------------------------------------------------------------

TEST_F(JSONReader, TheCharacterSource) {
  TStringStream stream("ab");
  XJSONStreamReader s(&stream);
  stream.WriteString("cd");
  EXPECT_EQ(s.PeekChar(), 'a');
  EXPECT_EQ(s.ReadChar(), 'a');
  s.Backup();
  s.MoveNext(1);
  EXPECT_EQ(s.NextChar(), 'b');
  EXPECT_TRUE(s.Eof()) << "the copy was taken when the reader was made";
  EXPECT_EQ(s.ReadChar(), '\0');
  EXPECT_EQ(s.PeekChar(), '\0');
  try {
    s.NextChar();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(ErrorText(e), kEnd);
  }
  s.MoveNext(5);
  s.Backup();
  EXPECT_EQ(s.ReadChar(), 'b') << "moving stops at the end";
  s.MoveNext(-3);
  EXPECT_TRUE(s.Eof());
  for (int i = 0; i < 4; ++i) s.Backup();
  EXPECT_EQ(s.ReadChar(), 'a') << "and backing up at the start";

  const std::string big(3 << 20, 'x');
  TStringStream bigStream("[\"" + big + "\"]");
  XJSONReader r(&bigStream);
  r.ReadBeginArray();
  EXPECT_EQ(r.ReadString(), big) << "copied block by block";

  XJSONReader none(nullptr);
  EXPECT_THROW(none.Peek(), R::EObjectOrArrayExpected);
}

// Every prefix of a document and every one-byte change of it ends in a value or one of the reader's errors, whether
// it is walked token by token or skipped as a whole.
TEST_F(JSONReader, EveryPrefixAndChangeEndsInAnEndOrAnError) {
  const std::string json = R"({"a":[1,-2.5e3,"x\u00E9\uD83D",true,null,{"b":{}}],"c":"\\"," d":9223372036854775808})";
  const std::string replacements = "{}[]:,\"\\ -0.eEtx\x01\xFF";
  const auto check = [](const std::string& text) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Tokens(text).find("stalled"), std::string::npos);
    auto r = Reader(text);
    try {
      r->SkipValue();
      r->Eof();
    } catch (const Exception&) {
    }
  };
  for (std::size_t n = 0; n <= json.size(); ++n) check(json.substr(0, n));
  for (std::size_t i = 0; i < json.size(); ++i) {
    for (const char c : replacements) {
      std::string changed = json;
      changed[i] = c;
      check(changed);
    }
  }
}
