/*
 * Checks the JSON writer by running short call chains against a string stream and comparing the
 * text it produces. The writer keeps its text until it is freed or told to deliver, so the helpers
 * scope the writer before reading the stream. Other cases cover misuse that must raise a named
 * error, number and string formatting, indentation, and the dotted object path the writer tracks
 * beside its output. The last cases check that a text stream ends up in the same state as a string
 * stream, and that a stream refusing bytes is put back to how it was.
 */
#include "xJson/lib/JSONWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rtl/core/FormatSettings.h"
#include "rtl/core/SysUtils.h"

using namespace xjson;
using namespace rtl;

namespace {

// Runs f on a fresh writer and gives the text the stream received when the writer was freed.
std::string Written(const std::function<void(XJSONWriter&)>& f) {
  // Each call starts from an empty stream, so nothing from an earlier case can leak into the
  // result.
  TStringStream stream("");
  {
    // The inner block ends the writer's life before the stream is read; the text reaches the
    // stream only then, so reading inside the block would give an empty string.
    XJSONWriter w(&stream);
    f(w);
  }
  return stream.DataString();
}

template <class E>
void ExpectRaises(const char* name, const std::function<void(XJSONWriter&)>& f) {
  // The trace puts the case name on any failure, since every case here runs through the same
  // EXPECT_THROW line.
  SCOPED_TRACE(name);
  TStringStream stream("");
  // The writer is never delivered here, so only the exception matters and the stream's content is
  // not checked.
  XJSONWriter w(&stream);
  EXPECT_THROW(f(w), E);
}

}  // namespace

// Compact mode writes no blanks or line breaks, and each name comes out quoted before its value.
TEST(JSONWriter, ObjectsArraysAndScalarsAreCompact) {
  EXPECT_EQ(Written([](XJSONWriter& w) {
              w.WriteBeginObject().WriteName("a").WriteInteger(1).WriteName("b").WriteBoolean(true);
              w.WriteName("c").WriteNull().WriteName("d").WriteString("x").WriteEndObject();
            }),
            R"({"a":1,"b":true,"c":null,"d":"x"})");
  EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteBeginArray().WriteBeginObject().WriteEndObject().WriteBeginArray().WriteEndArray().WriteEndArray(); }),
            "[{},[]]");
  // The most negative 64-bit value is written whole, with no overflow from negating it.
  EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteBeginArray().WriteInteger(INT64_MIN).WriteEndArray(); }),
            "[-9223372036854775808]");
  EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteNullDocument(); }), "null");
  // A null document counts as a complete root, so opening an array after it is a second root.
  ExpectRaises<XJSONWriter::EMultipleRootNotAllowed>("a null document is whole",
                                                     [](XJSONWriter& w) { w.WriteNullDocument().WriteBeginArray(); });
}

TEST(JSONWriter, MisuseRaisesItsError) {
  // The root must be an object or an array; a bare scalar first raises at once.
  ExpectRaises<XJSONWriter::EObjectOrArrayExpected>("scalar root", [](XJSONWriter& w) { w.WriteString("x"); });
  ExpectRaises<XJSONWriter::EMultipleRootNotAllowed>(
      "second root", [](XJSONWriter& w) { w.WriteBeginObject().WriteEndObject().WriteBeginObject(); });
  ExpectRaises<XJSONWriter::EMissingValue>(
      "name without value", [](XJSONWriter& w) { w.WriteBeginObject().WriteName("a").WriteEndObject(); });
  ExpectRaises<XJSONWriter::EMissingValue>(
      "two names", [](XJSONWriter& w) { w.WriteBeginObject().WriteName("a").WriteName("b"); });
  // An empty name is checked before the pending-name rule, so its own error wins over
  // EMissingValue.
  ExpectRaises<XJSONWriter::EEmptyName>(
      "empty name while another is pending", [](XJSONWriter& w) { w.WriteBeginObject().WriteName("a").WriteName(""); });
  ExpectRaises<XJSONWriter::EInvalidNesting>(
      "value without name", [](XJSONWriter& w) { w.WriteBeginObject().WriteInteger(1); });
  ExpectRaises<XJSONWriter::EInvalidNesting>("unbalanced close",
                                             [](XJSONWriter& w) { w.WriteBeginObject().WriteEndArray(); });
  // Close with an array still open is a nesting error, not a silent finish.
  ExpectRaises<XJSONWriter::EInvalidNesting>("close of an open document",
                                             [](XJSONWriter& w) { w.WriteBeginArray().Close(); });
  TStringStream stream("");
  XJSONWriter w(&stream);
  w.WriteBeginArray().WriteName("a");
  // WriteName inside an array is accepted; the error is raised only when the value that would
  // follow it is written.
  EXPECT_THROW(w.WriteInteger(1), XJSONWriter::ECannotWriteName) << "a name in an array fails at the next value";
  XJSONWriter::EEmptyJson e;
  EXPECT_EQ(e.Message(), "Json is still empty. Cannot perform operation.");
  EXPECT_EQ(XJSONWriter::ETooManyDepthLevels().Message(), "Maximum level of nested structured reached.");
}

TEST(JSONWriter, TwoHundredFiftyFiveLevelsAtMost) {
  TStringStream stream("");
  XJSONWriter w(&stream);
  // 255 nested arrays are accepted; the 256th opening raises ETooManyDepthLevels.
  for (int i = 0; i < 255; ++i) w.WriteBeginArray();
  EXPECT_THROW(w.WriteBeginArray(), XJSONWriter::ETooManyDepthLevels);
}

TEST(JSONWriter, StringsAreWrittenInPureAscii) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"the seven escaped characters", "a\"b\\c\n\b\f\r\t", R"("a\u0022b\u005Cc\u000A\u0008\u000C\u000D\u0009")"},
      {"beyond ASCII", "\xC3\xA9\xE2\x82\xAC", R"("\u00E9\u20AC")"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
      {"solidus and delete stay", "/\x7F", "\"/\x7F\""},
      {"other control characters are escaped", std::string("\x01\x1F", 2), R"("\u0001\u001F")"},
      {"a byte that is not UTF-8", "a\xFF" "b", R"("a\uFFFDb")"},
      {"a sequence cut short is one replacement", "\xE2\x82", R"("\uFFFD")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written([&](XJSONWriter& w) { w.WriteBeginArray().WriteString(c.text).WriteEndArray(); }),
              "[" + c.json + "]");
  }
  EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteBeginObject().WriteName("\xC3\xA9").WriteInteger(1).WriteEndObject(); }),
            R"({"\u00E9":1})")
      << "names are escaped the same way";
  // WriteRawString skips all escaping, so even a bare quote inside it reaches the output
  // unchanged.
  EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteBeginArray().WriteRawString("\xC3\xA9\"").WriteEndArray(); }),
            "[\"\xC3\xA9\"\"]");
}

// Whole values lose their fraction, and exponent form starts below 0.0001 (0.00001 gives 1E-5) and
// at 1E15. Negative zero prints as 0.
TEST(JSONWriter, NumbersUseTheCurrentDecimalSeparator) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100.0, "100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1e15, "1E15"},
      {-2.5e-7, "-2.5E-7"},
      {-0.0, "0"},
      // Where 15 significant digits would read back as another double, the shortest digits that do not.
      {123456789012345678.0, "1.2345678901234568E17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.1 * 1.1, "1.2100000000000002"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014E-308"},
  };
  // This scope fixes the decimal separator to a point, because the writer follows the current
  // format settings.
  const TFormatSettingsOverride point(".", ",");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Written([&](XJSONWriter& w) { w.WriteBeginArray().WriteDouble(c.value).WriteEndArray(); }),
              "[" + std::string(c.text) + "]");
  }
  // A single is widened and printed with 15 significant digits, so 0.1f shows its binary value as
  // 0.100000001490116.
  EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteBeginArray().WriteSingle(0.1f).WriteEndArray(); }),
            "[0.100000001490116]")
      << "a single keeps its 15-digit text, which reads back as the same single";
  {
    // With a comma as separator the writer emits "0,1", which is not valid JSON; this pins the
    // behaviour down rather than endorsing it.
    const TFormatSettingsOverride comma(",", ".");
    EXPECT_EQ(Written([](XJSONWriter& w) { w.WriteBeginArray().WriteDouble(0.1).WriteEndArray(); }), "[0,1]");
  }
  // NaN and infinity are each written as null, so the array keeps its length.
  EXPECT_EQ(Written([](XJSONWriter& w) {
              w.WriteBeginArray().WriteDouble(std::numeric_limits<double>::quiet_NaN());
              w.WriteDouble(std::numeric_limits<double>::infinity()).WriteEndArray();
            }),
            "[null,null]")
      << "a number that is not finite would not be JSON";
}

// Two rules are checked together: the text must read back as the exact double, and wherever
// 15-digit FloatToStr text already reads back exactly, the writer's text must match it character
// for character.
TEST(JSONWriter, EveryDoubleReadsBackAsItselfAndKeepsItsFifteenDigitTextWhereThatIsExact) {
  const TFormatSettingsOverride point(".", ",");
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-320, 308);
  std::uniform_int_distribution<std::uint64_t> bits;
  int kept = 0;
  for (int i = 0; i < 100000; ++i) {
    // One value in three is an arbitrary bit pattern, so NaN, infinities and denormals occur; the
    // rest are decimal-looking values spread over the whole exponent range.
    double value = i % 3 == 0 ? std::bit_cast<double>(bits(random)) : mantissa(random) * std::pow(10.0, exponent(random));
    // Values rounded to two decimals plus a whole number resemble everyday data, where 15 digits
    // are nearly always exact.
    if (i % 3 == 2) value = std::round(value * 100) / 100 + i;  // prices and day numbers
    // Non-finite values are skipped because they are written as null and cannot read back.
    if (!std::isfinite(value)) continue;
    std::string text;
    AppendJsonDouble(text, value, ".");
    double back = 0;
    ASSERT_TRUE(TryStrToFloat(text, back)) << text;
    ASSERT_EQ(back, value) << text;
    const std::string fifteen = FloatToStr(value);
    double fifteenBack = 0;
    if (TryStrToFloat(fifteen, fifteenBack) && fifteenBack == value) {
      ASSERT_EQ(text, fifteen) << "15 digits are exact here, so the text stays as it was";
      ++kept;
    }
  }
  // Without this bound, a generator that never hit the exact-15-digit branch would pass without
  // testing the second rule.
  EXPECT_GT(kept, 10000) << "the comparison with the 15-digit text was made";
}

// Indentation uses CR LF line breaks and the given number of blanks per level. A name is followed
// by a colon and one blank, as in {\r\n "a": 1\r\n} with length 1.
TEST(JSONWriter, IndentedOutput) {
  EXPECT_EQ(Written([](XJSONWriter& w) {
              w.SetIndentLength(2);
              w.WriteBeginArray().WriteInteger(1).WriteBeginArray().WriteInteger(2).WriteEndArray().WriteEndArray();
            }),
            "[\r\n  1,\r\n  [\r\n    2\r\n  ]\r\n]");
  EXPECT_EQ(Written([](XJSONWriter& w) {
              w.SetIndentLength(1);
              w.WriteBeginObject().WriteName("a").WriteInteger(1).WriteEndObject();
            }),
            "{\r\n \"a\": 1\r\n}");
}

// FullName is the dotted path of open objects, starting at "root". It gains a segment when a named
// object opens and loses one when that object closes.
TEST(JSONWriter, TheObjectPathFollowsTheObjectsBeingWritten) {
  TStringStream stream("");
  XJSONWriter w(&stream);
  w.WriteBeginObject();
  EXPECT_EQ(w.FullName(), "root");
  w.WriteName("Font").WriteBeginObject();
  EXPECT_EQ(w.FullName(), "root.Font");
  w.WriteName("Size");
  EXPECT_EQ(w.CurrentFullName(), "root.Font.Size");
  w.WriteInteger(8).WriteName("Inner").WriteBeginObject();
  EXPECT_EQ(w.FullName(), "root.Font.Inner");
  w.WriteEndObject();
  EXPECT_EQ(w.FullName(), "root.Font");
  w.WriteEndObject();
  EXPECT_EQ(w.FullName(), "root");
  w.WriteName("List").WriteBeginArray().WriteBeginObject();
  // An object opened inside an array has no name, so its path starts over at "root".
  EXPECT_EQ(w.FullName(), "root") << "a list item starts over at root";
  w.WriteEndObject();
  // SetObjName supplies the segment for the next object opened, here two segments at once.
  w.SetObjName("Files.Item3");
  w.WriteBeginObject();
  EXPECT_EQ(w.FullName(), "root.Files.Item3");
  w.WriteEndObject().WriteEndArray().WriteEndObject();
  EXPECT_EQ(w.FullName(), "root");
}

// Closing an object cuts the path just before its last dot. With no dot, or only a dot at index 0,
// the path becomes "root". For example ".." has its last dot at index 1 and becomes ".", while
// ".x" leaves nothing and becomes "root".
TEST(JSONWriter, ClosingAnObjectCutsThePathBeforeItsLastDotOrStartsOverAtRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"root.Font.Style", "root.Font"},
      {"root.Font", "root"},
      {"a.b.c.d", "a.b.c"},
      {"x", "root"},
      {"", "root"},
      {".x", "root"},
      {"..", "."},
      {"a..", "a."},
      {"root.Files.Item3", "root.Files"},
  };
  for (const auto& [path, chopped] : cases) {
    SCOPED_TRACE(path);
    TStringStream stream("");
    XJSONWriter w(&stream);
    w.WriteBeginObject();
    w.SetFullName(path);
    w.WriteEndObject();
    EXPECT_EQ(w.FullName(), chopped);
  }
}

// CurrentFullName is the object path plus the last name written. Each WriteName replaces that last
// name, so "a" is gone once "bb" is written.
TEST(JSONWriter, TheCurrentFullNameIsTheObjectPathAndTheLastName) {
  TStringStream stream("");
  XJSONWriter w(&stream);
  w.WriteBeginObject().WriteName("a");
  EXPECT_EQ(w.CurrentFullName(), "root.a");
  w.WriteInteger(1).WriteName("bb");
  EXPECT_EQ(w.CurrentFullName(), "root.bb");
  w.WriteBeginObject().WriteName("c");
  EXPECT_EQ(w.CurrentFullName(), "root.bb.c");
  w.WriteNull().WriteEndObject().WriteName("d");
  EXPECT_EQ(w.CurrentFullName(), "root.d");
  // SetCurrentFullName lasts only until the next WriteName, which rebuilds the value from the
  // object path.
  w.SetCurrentFullName("set");
  w.WriteNull().WriteName("e");
  EXPECT_EQ(w.CurrentFullName(), "root.e");
  // SetFullName replaces the object path itself, so later names hang off "other".
  w.SetFullName("other");
  w.WriteNull().WriteName("f");
  EXPECT_EQ(w.CurrentFullName(), "other.f");
}

// Text stays buffered until the writer is freed, and what was buffered before a failing call is
// still delivered then, unfinished.
TEST(JSONWriter, TheTextReachesTheStreamWhenTheWriterIsFreedEvenAfterAnError) {
  TStringStream stream("");
  {
    XJSONWriter w(&stream);
    w.WriteBeginArray().WriteInteger(1);
    EXPECT_EQ(stream.DataString(), "") << "nothing before the writer is freed";
    EXPECT_THROW(w.WriteEndObject(), XJSONWriter::EInvalidNesting);
  }
  EXPECT_EQ(stream.DataString(), "[1");
}

// Each case runs the same writes on both stream kinds, with earlier content and a start position
// that may overwrite, run past the end or lie beyond it. Size, position and text must all agree.
TEST(JSONWriter, ATextStreamReceivesTheTextAsAStringStreamDoes) {
  struct TCase {
    const char* name;
    std::string before;
    std::int64_t position;
  };
  const std::vector<TCase> cases = {
      {"empty stream", "", 0},
      {"text before, at its end", "abc", 3},
      {"text before, overwritten from its start", "abcdefghijkl", 0},
      {"text before, overwritten in the middle and run on", "abcdef", 2},
      {"empty stream, position beyond its end", "", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto write = [&](TStream& stream) {
      stream.WriteBuffer(c.before.data(), static_cast<std::int64_t>(c.before.size()));
      stream.SetPosition(c.position);
      XJSONWriter w(&stream);
      w.WriteBeginObject().WriteName("a").WriteString("b\xC3\xA9").WriteEndObject();
    };
    TStringStream expected("");
    write(expected);
    XJSONTextStream text;
    write(text);
    EXPECT_EQ(text.Size(), expected.Size());
    EXPECT_EQ(text.Position(), expected.Position());
    EXPECT_EQ(text.ReleaseText(), expected.DataString());
    // ReleaseText hands over the stored text and leaves the stream empty.
    EXPECT_EQ(text.Size(), 0) << "the text was given away";
  }
}

namespace {

// A string stream that takes a limited number of bytes, written at any position, and refuses any more.
class TLimitedStream : public TStringStream {
 public:
  TLimitedStream(const std::string& text, std::int64_t limit) : TStringStream(text), FLeft(limit) {}
  // Accepts at most FLeft bytes over the stream's whole life and reports fewer than asked, which
  // is how the refusal reaches the writer.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t n = std::min(count, FLeft);
    FLeft -= n;
    // Once the budget is spent, the base Write is not called at all, so the stored text stays as
    // it was.
    return n > 0 ? TStringStream::Write(buffer, n) : 0;
  }

 private:
  std::int64_t FLeft;
};

}  // namespace

// Each case has a five-byte budget, too small for the object, so delivery must fail. The stream's
// content and position must return to their state before the writer started, including a position
// beyond the end.
TEST(JSONWriter, AStreamThatRefusesThePartOfTheTextPastItsLimitRaisesAndIsCutBackToWhereItWas) {
  struct TCase {
    const char* name;
    std::string before;
    std::int64_t position;
  };
  const std::vector<TCase> cases = {
      {"empty stream", "", 0},
      {"text before, at its end", "kept", 4},
      {"text before, position beyond its end", "kept", 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLimitedStream stream(c.before, 5);
    stream.SetPosition(c.position);
    {
      XJSONWriter w(&stream);
      w.WriteBeginObject().WriteName("a").WriteString("more than five bytes").WriteEndObject();
      // Deliver pushes the text now and raises the write error; freeing the writer afterwards must
      // not try again.
      EXPECT_THROW(w.Deliver(), EWriteError);
    }
    EXPECT_EQ(stream.DataString(), c.before) << "and the writer hands nothing over when it is freed";
    EXPECT_EQ(stream.Position(), c.position);
  }
}
