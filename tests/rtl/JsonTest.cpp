#include "rtl/json/Json.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../common/TestSupport.h"

using namespace rtl;

namespace {

// Builds depth copies of open, then inner, then depth copies of close. For example, Nested(2, "[",
// "]") is "[[]]" and Nested(2, "{\"a\":", "}", "1") is {"a":{"a":1}}; an empty close gives text
// that is never closed.
std::string Nested(int depth, const char* open, const char* close, const char* inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace

TEST(Json, ValidTextParsesAndWritesBackAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"members keep their order", R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {"a repeated name stays twice", R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {"white space between tokens goes", " {\t\"a\" :\r\n [ 1 , 2 ] } ", R"({"a":[1,2]})"},
      {"a float keeps its text", "[1.50,1E5,-0.0,2e-3]", "[1.50,1E5,-0.0,2e-3]"},
      {"integers of any size", "[9223372036854775807,-9223372036854775808,18446744073709551615]",
       "[9223372036854775807,-9223372036854775808,18446744073709551615]"},
      {"an integer beyond 64 bits keeps its text", "123456789012345678901234567890", "123456789012345678901234567890"},
      {"scalars at the top", "\"x\"", "\"x\""},
      {"true false null", "[true,false,null]", "[true,false,null]"},
      {"empty containers", R"({"a":{},"b":[]})", R"({"a":{},"b":[]})"},
      {"escapes are read", R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")",
       R"("a\"b\\c\/d\b\f\n\r\t\u00E9\uD83D\uDE00")"},
      {"a leading byte-order mark is skipped", "\xEF\xBB\xBF[1]", "[1]"},
      {"an empty name", R"({"":1})", R"({"":1})"},
  };
  for (const Case& c : cases) {
    // The cases share one test, so the trace attaches each case's name to any failure inside the
    // loop.
    SCOPED_TRACE(c.name);
    std::unique_ptr<TJSONValue> v = TJSONValue::ParseJSONValue(c.text);
    // ASSERT ends the test at the first text that fails to parse, so v is never dereferenced while
    // null.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ToJSON(), c.json);
  }
}

TEST(Json, BadTextGivesNothing) {
  // Each text breaks the grammar in one way: no comments, single quotes, NaN, leading zeros,
  // trailing commas, lone surrogates or anything after the value. The whole text is refused rather
  // than giving a partial tree. The NUL case is built with an explicit length of 4 so the zero
  // byte stays in the string.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty text", ""},
      {"white space only", "  \n"},
      {"a bare word", "abc"},
      {"an open object", "{"},
      {"a trailing comma in an array", "[1,]"},
      {"a trailing comma in an object", R"({"a":1,})"},
      {"two values", "1 2"},
      {"text after the value", "[1] x"},
      {"single quotes", "{'a':1}"},
      {"a comment", "/*x*/1"},
      {"NaN", "NaN"},
      {"a leading zero", "01"},
      {"a control character in a string", std::string("\"a\x01\"")},
      {"bytes that are not UTF-8", "\"\xFF\""},
      {"a lone surrogate escape", R"("\ud800")"},
      {"a name without a value", R"({"a"})"},
      {"a NUL byte after the value", std::string("[1]\0", 4)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TJSONValue::ParseJSONValue(text), nullptr);
  }
}

TEST(Json, NestingIsCappedSoDeepTextGivesNothingNotACrash) {
  // Exactly JSONMaxDepth nested arrays still parse and one level more is refused. 100000 levels of
  // arrays, of objects, or of arrays never closed must give null rather than exhaust the stack.
  EXPECT_NE(TJSONValue::ParseJSONValue(Nested(JSONMaxDepth, "[", "]")), nullptr);
  EXPECT_EQ(TJSONValue::ParseJSONValue(Nested(JSONMaxDepth + 1, "[", "]")), nullptr);
  EXPECT_EQ(TJSONValue::ParseJSONValue(Nested(100000, "[", "]")), nullptr);
  EXPECT_EQ(TJSONValue::ParseJSONValue(Nested(100000, "{\"a\":", "}", "1")), nullptr);
  EXPECT_EQ(TJSONValue::ParseJSONValue(Nested(100000, "[", "")), nullptr) << "unclosed";
}

TEST(Json, ATreeBuiltDeeperThanTheCapIsFreedAndRefusedByTheWriters) {
  // A chain built through the API is not limited by the parser's cap, so the writers must refuse
  // it themselves by throwing EJSONException.
  auto root = std::make_unique<TJSONArray>();
  TJSONArray* at = root.get();
  // at always points at the innermost array; raw is taken before the move because next is empty
  // afterwards.
  for (int i = 0; i < 100000; ++i) {
    auto next = std::make_unique<TJSONArray>();
    TJSONArray* raw = next.get();
    at->Add(std::move(next));
    at = raw;
  }
  EXPECT_THROW(root->ToJSON(), EJSONException);
  EXPECT_THROW(root->Write(TJSONOutput::Plain, 2), EJSONException);
  // Destroying the root has to free all 100000 levels without recursing that deep.
  root.reset();  // must not run out of stack
}

TEST(Json, EscapedAndPlainForms) {
  TJSONObject o;
  // The name holds é as UTF-8. The value holds é, a solidus, a control byte, a tab, a quote, a
  // backslash and a four-byte emoji, so each escaping rule is exercised once.
  o.AddPair("t\xC3\xA9", "\xC3\xA9/\x01\t\"\\ \xF0\x9F\x98\x80");
  // ToJSON escapes everything beyond ASCII, with the emoji as a surrogate pair. ToString on the
  // next line keeps the UTF-8 bytes but still escapes the solidus, control characters, the quote
  // and the backslash.
  EXPECT_EQ(o.ToJSON(), R"({"t\u00E9":"\u00E9\/\u0001\t\"\\ \uD83D\uDE00"})");
  EXPECT_EQ(o.ToString(), "{\"t\xC3\xA9\":\"\xC3\xA9\\/\\u0001\\t\\\"\\\\ \xF0\x9F\x98\x80\"}");
  // A lone 0xFF byte is not UTF-8, and replacing it with U+FFFD keeps the written text parseable.
  o.AddPair("bad", "\xFF");
  EXPECT_NE(TJSONValue::ParseJSONValue(o.ToString()), nullptr) << "bytes that are not UTF-8 are written as U+FFFD";
  EXPECT_EQ(o.GetValue("bad")->Write(TJSONOutput::Escaped, 0), "\"\\uFFFD\"");
}

TEST(Json, IndentedOutput) {
  std::unique_ptr<TJSONValue> v = TJSONValue::ParseJSONValue(R"({"a":1,"b":[true,{}],"c":{"d":[]},"e":[{"f":null}]})");
  ASSERT_NE(v, nullptr);
  // With indentation 2 each member or item goes on its own line, and each nesting level adds two
  // blanks. A colon is followed by one blank, and empty containers stay on one line as {} and [].
  EXPECT_EQ(v->Write(TJSONOutput::Escaped, 2),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": []\n"
            "  },\n"
            "  \"e\": [\n"
            "    {\n"
            "      \"f\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reparsing the plain output with indentation 4 gives the same compact text, so indentation adds
  // nothing but white space.
  EXPECT_EQ(TJSONValue::ParseJSONValue(v->Write(TJSONOutput::Plain, 4))->ToJSON(), v->ToJSON());
}

// An indentation the writer cannot use (below 0, or so large that a line's blanks at the deepest level would not fit
// an int) is refused with EJSONException before anything is written, so the text already in the output stays as it
// was. Before, -1 raised std::length_error with "prefix:{\n" written, and 2^30 overflowed an int (UBSan) and raised
// std::length_error in the plain build.
TEST(Json, AnIndentationTheWriterCannotUseIsRefusedBeforeAnythingIsWritten) {
  std::unique_ptr<TJSONValue> v = TJSONValue::ParseJSONValue(R"({"a":{"b":[1]}})");
  ASSERT_NE(v, nullptr);
  // largest is the greatest indentation accepted; the message names it as the upper end of the
  // range.
  const int largest = INT_MAX / JSONMaxDepth;
  // The values cover the negative side and values just above and far above largest; every one must
  // give the same refusal.
  for (const int indentation : {-1, INT_MIN, largest + 1, 1 << 30, INT_MAX}) {
    SCOPED_TRACE(indentation);
    std::string out = "prefix:";
    EXPECT_EQ(testsupport::MessageOf<EJSONException>([&] { v->WriteTo(out, TJSONOutput::Escaped, indentation); }),
              "The indentation " + std::to_string(indentation) + " is not between 0 and " + std::to_string(largest));
    EXPECT_EQ(out, "prefix:");
    EXPECT_THROW(v->Write(TJSONOutput::Plain, indentation), EJSONException);
    EXPECT_THROW(TJSONNull().Write(TJSONOutput::Plain, indentation), EJSONException) << "whatever the value";
  }
  TJSONArray flat;
  flat.Add(std::make_unique<TJSONNumber>(1));
  // At depth one the only item line holds exactly largest blanks, between "[\n" and "\n]".
  EXPECT_EQ(flat.Write(TJSONOutput::Escaped, largest), "[\n" + std::string(largest, ' ') + "1\n]")
      << "the largest indentation is still taken";
}

TEST(Json, MembersAndItemsByPosition) {
  TJSONObject o;
  // AddPair returns the object so calls chain. The name "a" is added twice and both members stay.
  o.AddPair("a", std::make_unique<TJSONNumber>(1)).AddPair("b", "x").AddPair("a", std::make_unique<TJSONBool>(true));
  EXPECT_EQ(o.GetValue("a")->Value(), "1") << "the first of two members of one name";
  // Gives 2, the position of the later "a".
  EXPECT_EQ(o.IndexOf("a", 1), 2);
  EXPECT_EQ(o.GetValue("A"), nullptr) << "names compare exactly";
  // A null value is accepted and written as null, and inserting at Count() appends.
  o.InsertPair(0, "z", nullptr);
  o.InsertPair(o.Count(), "end", std::make_unique<TJSONNull>());
  EXPECT_EQ(o.ToJSON(), R"({"z":null,"a":1,"b":"x","a":true,"end":null})");
  // Removing by name takes only the first member of that name and hands it back. On the next line,
  // position 1 after that removal is "b", and a missing name gives null rather than an exception.
  EXPECT_EQ(o.RemovePair("a")->Value(), "1");
  EXPECT_EQ(o.RemovePair(1)->Value(), "x");
  EXPECT_EQ(o.RemovePair("missing"), nullptr);
  EXPECT_EQ(o.ToJSON(), R"({"z":null,"a":true,"end":null})");
  // Three members remain, so position 3 and inserting at 5 are out of range and throw.
  EXPECT_THROW(o.Pairs(3), EJSONException);
  EXPECT_THROW(o.InsertPair(5, "x", nullptr), EJSONException);

  TJSONObject m;
  for (const char* name : {"a", "b", "c", "d"}) m.AddPair(name, name);
  // Each move takes the member out at from and puts it at to. For example, 0 to 2 on a,b,c,d gives
  // b,c,a,d, then 3 to 0 gives d,b,c,a. Moving 1 to 1 changes nothing.
  const std::vector<std::tuple<int, int, std::string>> moves = {{0, 2, R"({"b":"b","c":"c","a":"a","d":"d"})"},
                                                                {3, 0, R"({"d":"d","b":"b","c":"c","a":"a"})"},
                                                                {1, 1, R"({"d":"d","b":"b","c":"c","a":"a"})"},
                                                                {2, 3, R"({"d":"d","b":"b","a":"a","c":"c"})"}};
  for (const auto& [from, to, expected] : moves) {
    m.MovePair(from, to);
    EXPECT_EQ(m.ToJSON(), expected) << from << " to " << to;
  }
  // Both positions must lie between 0 and Count() - 1.
  EXPECT_THROW(m.MovePair(4, 0), EJSONException);
  EXPECT_THROW(m.MovePair(0, -1), EJSONException);

  TJSONArray a;
  a.Add(std::make_unique<TJSONNumber>(1)).Add(std::make_unique<TJSONNumber>(3));
  // Insert at 1 places 2 between 1 and 3, and Insert at 0 then puts "s" first.
  a.Insert(1, std::make_unique<TJSONNumber>(2));
  a.Insert(0, std::make_unique<TJSONString>("s"));
  EXPECT_EQ(a.ToJSON(), R"(["s",1,2,3])");
  EXPECT_EQ(a.Remove(0)->Value(), "s");
  EXPECT_EQ(a.ToJSON(), "[1,2,3]");
  EXPECT_THROW(a.Items(3), EJSONException);
  EXPECT_THROW(a.Remove(-1), EJSONException);
}

TEST(Json, NumbersKeepTheirTextAndConvertWithoutTheLocale) {
  struct Case {
    const char* name;
    std::unique_ptr<TJSONNumber> number;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"an integer", std::make_unique<TJSONNumber>(std::int64_t{-42}), "-42"});
  cases.push_back({"a 64-bit integer", std::make_unique<TJSONNumber>(std::int64_t{1} << 40), "1099511627776"});
  cases.push_back({"an unsigned integer", std::make_unique<TJSONNumber>(std::uint64_t{18446744073709551615u}),
                   "18446744073709551615"});
  cases.push_back({"a half", std::make_unique<TJSONNumber>(0.5), "0.5"});
  cases.push_back({"the shortest text that reads back", std::make_unique<TJSONNumber>(0.1), "0.1"});
  cases.push_back({"a whole double", std::make_unique<TJSONNumber>(3.0), "3"});
  cases.push_back({"a large double", std::make_unique<TJSONNumber>(1e21), "1e+21"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.number->Text(), c.text);
    EXPECT_EQ(TJSONValue::ParseJSONValue(c.text)->AsNumber()->Text(), c.text);
  }
  // NaN has no JSON text, so the constructor throws.
  EXPECT_THROW(TJSONNumber(std::nan("")), EJSONException);
  EXPECT_EQ(TJSONNumber::FromText("12")->AsInt64(), 12);
  EXPECT_TRUE(TJSONNumber::FromText("12")->IsInteger());
  // IsInteger follows the text's form: "1e2" is not an integer although its value is 100, and
  // AsInt64 throws on "1.5".
  EXPECT_FALSE(TJSONNumber::FromText("1e2")->IsInteger());
  EXPECT_THROW(TJSONNumber::FromText("1.5")->AsInt64(), EJSONException);
  EXPECT_DOUBLE_EQ(TJSONNumber::FromText("1.5")->AsDouble(), 1.5);
  EXPECT_EQ(TJSONNumber::FromText("18446744073709551615")->AsUInt64(), 18446744073709551615u);
}

TEST(Json, ParsedNumbersKeepTheirPointUnderALocaleWithADecimalComma) {
  // Under a locale whose decimal separator is a comma, conversion must still read the point and
  // the text must stay as written.
  const testsupport::TGermanLocale german;
  const std::vector<std::pair<std::string, double>> cases = {{"3.75", 3.75}, {"-0.5e-3", -0.0005}, {"1E+2", 100}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(R"({"value":)" + text + "}");
    ASSERT_NE(value, nullptr);
    const TJSONNumber* number = value->AsObject()->GetValue("value")->AsNumber();
    EXPECT_EQ(number->Text(), text);
    // Exact equality holds because each expected double is the one the compiler reads from the
    // same literal.
    EXPECT_EQ(number->AsDouble(), expected);
    EXPECT_EQ(value->ToJSON(), R"({"value":)" + text + "}");
  }
}

TEST(Json, CloneIsDeepAndKindsAnswer) {
  // The object has two members named "a"; the copy must stay whole after the original loses its
  // first member.
  std::unique_ptr<TJSONValue> v = TJSONValue::ParseJSONValue(R"({"a":[1,{"b":"c"}],"a":false})");
  std::unique_ptr<TJSONValue> copy = v->Clone();
  v->AsObject()->RemovePair(0);
  EXPECT_EQ(copy->ToJSON(), R"({"a":[1,{"b":"c"}],"a":false})");
  EXPECT_TRUE(copy->IsObject());
  EXPECT_EQ(copy->AsArray(), nullptr);
  // For an object, Value gives the same text as ToJSON.
  EXPECT_EQ(copy->Value(), copy->ToJSON());
  // Pairs(i) gives a pair whose Value points at the member's value, while Items(i) gives a
  // reference.
  const TJSONValue& first = *copy->AsObject()->Pairs(0).Value;
  EXPECT_TRUE(first.IsArray());
  EXPECT_TRUE(first.AsArray()->Items(0).IsNumber());
  EXPECT_EQ(first.AsArray()->Items(1).AsObject()->GetValue("b")->AsString()->Text(), "c");
  EXPECT_TRUE(copy->AsObject()->Pairs(1).Value->IsBool());
  // The bool is reached only as a TJSONValue, so it is cast after IsBool on the line above has
  // checked its kind.
  EXPECT_FALSE(static_cast<const TJSONBool&>(*copy->AsObject()->Pairs(1).Value).AsBoolean());
}
