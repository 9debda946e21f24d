/*
 * Checks TRegEx replacement over a table of cases: whole matches, numbered and braced group
 * references, groups that took no part, raw bytes that are not UTF-8, and ASCII-only white space.
 * It also checks that a bad pattern raises ERegularExpressionError with the PCRE offset in its
 * message, and that one compiled pattern serves many texts.
 */
#include "rtl/core/RegularExpressions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rtl;

TEST(RegularExpressions, ReplaceTakesEveryMatchAndItsGroups) {
  struct Case {
    const char* name;
    std::string input;
    const char* pattern;
    const char* replacement;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"every match", "a1b22c", "[0-9]+", "#", "a#b#c"},
      {"groups by number", "John Smith", "(\\w+) (\\w+)", "$2, ${1}", "Smith, John"},
      {"a group that did not take part stands for nothing", "x-y", "(x)|-", "[$1]", "[x][]y"},
      {"no match leaves the text", "abc", "z", "-", "abc"},
      {"bytes that are not UTF-8 are matched as bytes",
       "a\xFF"
       "b",
       "\xFF", "?", "a?b"},
      {"white space without Unicode",
       "a \t\n\v\f\rb\xC2\xA0"
       "c",
       "\\s+", "",
       "ab\xC2\xA0"
       "c"},
      {"a replacement longer than the text", "ab", "(.)", "$1$1$1$1$1$1$1$1$1$1", "aaaaaaaaaabbbbbbbbbb"},
      {"empty input", "", "x", "y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TRegEx::Replace(c.input, c.pattern, c.replacement), c.expected);
  }
}

TEST(RegularExpressions, ABadPatternIsRefusedWithPcreMessage) {
  try {
    TRegEx bad("(unclosed");
    FAIL() << "compiled";
  } catch (const ERegularExpressionError& e) {
    // "(unclosed" is 9 characters long, so the missing ")" is reported at offset 9, its end.
    EXPECT_NE(e.Message().find("offset 9"), std::string::npos) << e.Message();
  }
}

TEST(RegularExpressions, OneCompiledPatternServesManyTexts) {
  const TRegEx digits("[0-9]");
  EXPECT_EQ(digits.Replace("a1", "_"), "a_");
  // Each of the 2^20 digits is its own match, and each is replaced with nothing, so the result is
  // empty.
  EXPECT_EQ(digits.Replace(std::string(1 << 20, '7'), ""), "");
}
