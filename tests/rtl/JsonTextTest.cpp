/*
 * Tests the lower text layer. JsonEscape escapes string content, keeping UTF-8 when its flag is
 * false and writing ASCII only when it is true. TJsonTextWriter builds JSON text from a sequence
 * of start, end, name and value calls.
 */
#include "rtl/json/JsonText.h"

#include <gtest/gtest.h>

using namespace rtl;

TEST(JsonText, EscapingOfStringContent) {
  struct Case {
    const char* name;
    std::string text;
    std::string plain;
    std::string ascii;
  };
  // Each case gives the text, the escaped form that keeps UTF-8, and the ASCII-only form. Invalid
  // UTF-8 becomes U+FFFD: a sequence cut short counts as one replacement, while a byte that can
  // start no sequence and each byte of an encoded surrogate give one replacement apiece.
  const Case cases[] = {
      {"quote, backslash, solidus", "a\"b\\c/d", "a\\\"b\\\\c\\/d", "a\\\"b\\\\c\\/d"},
      {"short escapes", "\b\t\n\f\r", "\\b\\t\\n\\f\\r", "\\b\\t\\n\\f\\r"},
      {"other controls", std::string("\x01\x1F\0", 3), "\\u0001\\u001F\\u0000", "\\u0001\\u001F\\u0000"},
      {"beyond ASCII", "\xC3\xA9", "\xC3\xA9", "\\u00E9"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
      {"delete stays", "\x7F", "\x7F", "\x7F"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "a\\uFFFDb"},
      {"a cut sequence is one replacement",
       "\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A",
       "\\uFFFDA"},
      {"a byte no sequence starts with", "\xFF\xC0", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\uFFFD\\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\uFFFD\\uFFFD\\uFFFD"},
      {"a cut sequence at the end", "x\xF0\x9F\x98", "x\xEF\xBF\xBD", "x\\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonEscape(c.text, false), c.plain);
    EXPECT_EQ(JsonEscape(c.text, true), c.ascii);
  }
}

TEST(JsonText, TheWriterPlacesCommasAndColons) {
  TJsonTextWriter w;
  // The writer places commas between values and a colon after each name by itself; its calls
  // chain.
  w.WriteStartObject().WritePropertyName("a").WriteValue(std::int64_t{1});
  w.WritePropertyName("b").WriteStartArray().WriteValue(true).WriteNull().WriteValue("x").WriteStartObject();
  w.WriteEndObject().WriteEndArray().WritePropertyName("c").WriteStartObject().WriteEndObject();
  // Depth counts the containers still open, here only the outer object.
  EXPECT_EQ(w.Depth(), 1);
  w.WriteEndObject();
  EXPECT_EQ(w.Text(), R"({"a":1,"b":[true,null,"x",{}],"c":{}})");
}
