/*
 * Checks the rtl string list classes with GoogleTest: TStrings as a plain base, and TStringList
 * with sorting, duplicate modes, owned objects, change notification and deferred item runs. Small
 * helpers fill lists, snapshot each item's text and object pair, and check both the exception type
 * and its message. Test doubles derive from TObject to count their destructions, or from
 * TDeferredItems to make items on request and count how many were made. Most tests are tables
 * whose cases each run on a fresh list under SCOPED_TRACE, so a failure names its case. The
 * handler tests attach an OnChange that throws, then check that the list closed its update and
 * still works.
 */
#include "rtl/core/Strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using rtl::TStringList;
using rtl::TStrings;
using Items = std::vector<std::string>;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Clears first, so a list that already holds items ends up with exactly the given items. Each item
// goes through Add, so a list that is already Sorted, or has a Duplicates mode set, orders or
// drops them as Add would.
void Fill(TStrings& list, const Items& items) {
  list.Clear();
  for (const auto& s : items) list.Add(s);
}

// Runs an action that must raise E with exactly that message.
template <class E>
void ExpectError(const std::function<void()>& action, const std::string& message) {
  // If the action returns normally, the test is marked failed but goes on. An exception of any
  // type other than E is not caught here; it propagates to GoogleTest, which reports it as a
  // failure.
  try {
    action();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    // Message() is the rtl exception accessor, so E must be an rtl exception such as EListError or
    // EConvertError.
    EXPECT_EQ(e.Message(), message);
  }
}

// Counts its destructions, to see what an owning list frees.
class TTracked : public rtl::TObject {
 public:
  // Keeps a reference, so the counter must outlive every TTracked that points at it; the tests
  // declare it in the enclosing scope.
  explicit TTracked(int& destroyed) : FDestroyed(destroyed) {}
  // Each destruction adds one, so after an owning list is gone the counter equals the number of
  // objects it freed.
  ~TTracked() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// A list as a case wants it: sorted, owning, or neither.
enum class TKind { Plain, Sorted, Owning };

std::unique_ptr<TStringList> MakeList(TKind kind, const Items& items) {
  // The constructor's bool is the owns-objects flag: TStringList(true) frees its objects, as the
  // ownership tests show.
  auto list = std::make_unique<TStringList>(kind == TKind::Owning);
  // Sorted is set before filling, so the kind Sorted built from {c,b,a} holds a,b,c, while Plain
  // and Owning keep c,b,a.
  list->SetSorted(kind == TKind::Sorted);
  Fill(*list, items);
  return list;
}

// Each item's text and object, to see where the objects went.
using TItemsWithObjects = std::vector<std::pair<std::string, const rtl::TObject*>>;

// Reads each item through Strings and Objects by index, so it works on any TStrings and forces a
// deferred run to be made. Comparing two snapshots shows whether each object stayed with its text.
TItemsWithObjects ItemsWithObjects(const TStrings& list) {
  TItemsWithObjects items;
  for (int i = 0; i < list.Count(); ++i) items.emplace_back(list.Strings(i), list.Objects(i));
  return items;
}

// ---- delimited text ------------------------------------------------------------------------------------------------

struct TWriteCase {
  const char* name;
  Items items;
  std::string expected;
};

// An empty item is quoted only when it is the only item. {""} writes "" because an empty text
// reads back as no items at all, whereas {"a",""} writes "a," because a trailing delimiter already
// reads back as an empty item.
TEST(StringsDelimitedText, CommaTextQuotesItemsWithDelimiterQuoteBlankOrControlChar) {
  const std::vector<TWriteCase> cases = {
      {"plain items", {"a", "bc", "d"}, "a,bc,d"},
      {"item with a comma", {"a,b", "c"}, "\"a,b\",c"},
      {"item with a blank", {"a b", "c"}, "\"a b\",c"},
      {"item with quotes doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {"one empty item", {""}, "\"\""},
      {"empty list", {}, ""},
      {"empty item among others", {"a", "", "b"}, "a,,b"},
      {"two empty items", {"", ""}, ","},
      {"trailing empty item", {"a", ""}, "a,"},
      {"control char", {"a\tb"}, "\"a\tb\""},
      {"line break", {"a\nb"}, "\"a\nb\""},
      {"leading blank", {" a"}, "\" a\""},
      {"non-ASCII letters are plain", {"grüße"}, "grüße"},
      {"other punctuation is plain", {"a;b'c=d"}, "a;b'c=d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    Fill(list, c.items);
    EXPECT_EQ(list.CommaText(), c.expected);
    // With the default delimiter ',' and quote char '"', DelimitedText must match CommaText
    // exactly.
    EXPECT_EQ(list.DelimitedText(), c.expected);
  }
}

// In strict mode, blanks and control characters no longer separate items when reading, so writing
// leaves them bare. Only the delimiter, the quote char and a lone empty item still need quotes.
TEST(StringsDelimitedText, StrictDelimiterQuotesOnlyForDelimiterOrQuoteChar) {
  const std::vector<TWriteCase> cases = {
      {"blank is plain", {"a b", "c"}, "a b,c"},
      {"control char is plain", {"a\tb"}, "a\tb"},
      {"delimiter is quoted", {"a,b"}, "\"a,b\""},
      {"quote is quoted", {"q\"x"}, "\"q\"\"x\""},
      {"one empty item", {""}, "\"\""},
      {"empty item among others", {"a", "", "b"}, "a,,b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetStrictDelimiter(true);
    Fill(list, c.items);
    EXPECT_EQ(list.CommaText(), c.expected);
  }
}

// CommaText always uses ',' and '"', whatever Delimiter and QuoteChar say, while DelimitedText
// uses the configured pair. The last two checks show that SetCommaText does not reset either
// setting.
TEST(StringsDelimitedText, DelimitedTextUsesDelimiterAndQuoteCharButCommaTextDoesNot) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  Fill(list, {"a;b", "it's", "c,d"});
  // 'it''s' shows the quote char doubled inside a quoted item; c,d stays bare because ',' is not
  // the delimiter here.
  EXPECT_EQ(list.DelimitedText(), "'a;b';'it''s';c,d");
  // Under CommaText, the ';' and the apostrophe are plain text, and "c,d" is quoted because it
  // contains a comma.
  EXPECT_EQ(list.CommaText(), "a;b,it's,\"c,d\"");

  list.SetDelimitedText("x;'y;z';'it''s'");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("x", "y;z", "it's"));
  list.SetCommaText("x;y,\"p,q\"");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("x;y", "p,q"));
  EXPECT_EQ(list.Delimiter(), ';');
  EXPECT_EQ(list.QuoteChar(), '\'');
}

// strict is applied before the text is read; expected is the complete item list after parsing.
struct TReadCase {
  const char* name;
  std::string text;
  bool strict;
  Items expected;
};

TEST(StringsDelimitedText, ReadingFollowsTheClassLibraryRule) {
  const std::vector<TReadCase> cases = {
      {"mixed separators", "a b,\"c \"\"d\"\"\",,e", false, {"a", "b", "c \"d\"", "", "e"}},
      {"mixed separators, strict", "a b,\"c \"\"d\"\"\",,e", true, {"a b", "c \"d\"", "", "e"}},
      {"empty text", "", false, {}},
      {"blanks only", "  \t ", false, {}},
      {"blanks only, strict", "  ", true, {"  "}},
      {"two quote chars", "\"\"", false, {""}},
      {"trailing delimiter adds an empty item", "a,", false, {"a", ""}},
      {"delimiter then blank adds nothing", "a, ", false, {"a"}},
      {"delimiter then blank, strict", "a, ", true, {"a", " "}},
      {"leading delimiter", ",a", false, {"", "a"}},
      {"lone delimiter", ",", false, {"", ""}},
      {"blanks around items are dropped", "  a  ,  b  ", false, {"a", "b"}},
      {"blanks around items are kept, strict", "  a  ,  b  ", true, {"  a  ", "  b  "}},
      {"control chars separate", "a\tb\nc", false, {"a", "b", "c"}},
      {"quote inside an item is text", "a\"b,c", false, {"a\"b", "c"}},
      {"text right after a closing quote starts an item", "\"a\"b", false, {"a", "b"}},
      {"quoted delimiter and blank", "\"a, b\",c", false, {"a, b", "c"}},
      {"unterminated quote takes the rest", "x,\"abc, d", false, {"x", "abc, d"}},
      {"NUL outside quotes separates as a blank", std::string("x,y\0,z", 6), false, {"x", "y", "z"}},
      {"NUL outside quotes is text, strict", std::string("x,y\0,z", 6), true, {"x", std::string("y\0", 2), "z"}},
      {"NUL inside quotes is text", std::string("\"a\0b\",c", 7), false, {std::string("a\0b", 3), "c"}},
      {"non-ASCII bytes are item text", "grüße,ü", false, {"grüße", "ü"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetStrictDelimiter(c.strict);
    // The stale item shows that SetCommaText replaces the list's contents rather than appending to
    // them.
    list.Add("stale");
    list.SetCommaText(c.text);
    EXPECT_THAT(list.ToStringArray(), ElementsAreArray(c.expected));
  }
}

TEST(StringsDelimitedText, WrittenTextReadsBackToTheSameItems) {
  const std::vector<Items> lists = {
      {"plain", "with,comma", "with space", " lead", "trail ", "\"quoted\"", "", "tab\t", "ünï", "\"", ",,"},
      {""},
      {},
      {"", ""},
      {"a", ""},
      {"", "a"},
  };
  // Both modes must round-trip: the writer quotes exactly what the reader of the same mode would
  // otherwise split or trim.
  for (bool strict : {false, true}) {
    for (const auto& items : lists) {
      SCOPED_TRACE(testing::Message() << (strict ? "strict " : "") << testing::PrintToString(items));
      TStringList source;
      source.SetStrictDelimiter(strict);
      Fill(source, items);
      TStringList copy;
      copy.SetStrictDelimiter(strict);
      copy.SetCommaText(source.CommaText());
      EXPECT_THAT(copy.ToStringArray(), ElementsAreArray(items));
    }
  }
}

// A NUL is a character like any other: the written text holds it (quoted as a blank unless strict), and reading it
// back gives every item whole. Before, the reader stopped at the NUL: ["a\0b", "next"] came back as ["a"], and
// [NUL, "next"] as [].
TEST(StringsDelimitedText, TextWithANulReadsBackToTheSameItems) {
  const std::string nul(1, '\0');
  struct TCase {
    Items items;
    bool strict;
    std::string written;
  };
  // Non-strict writing quotes a NUL as it quotes a blank, because the non-strict reader treats an
  // unquoted NUL as a separator. Strict writing leaves it bare, because strict reading keeps it as
  // text. Quotes and delimiters inside an item still force quoting, even in strict mode.
  const std::vector<TCase> cases = {
      {{nul, "next"}, false, "\"" + nul + "\",next"},
      {{nul, "next"}, true, nul + ",next"},
      {{"a" + nul + "b", "next"}, false, "\"a" + nul + "b\",next"},
      {{"a" + nul + "b", "next"}, true, "a" + nul + "b,next"},
      {{nul}, false, "\"" + nul + "\""},
      {{nul}, true, nul},
      {{"x", nul + nul, "", "y" + nul}, false, "x,\"" + nul + nul + "\",,\"y" + nul + "\""},
      {{"x", nul + nul, "", "y" + nul}, true, "x," + nul + nul + ",,y" + nul},
      {{"q\"" + nul, "a,b" + nul}, true, "\"q\"\"" + nul + "\",\"a,b" + nul + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.strict ? "strict " : "") << testing::PrintToString(c.items));
    TStringList source;
    source.SetStrictDelimiter(c.strict);
    Fill(source, c.items);
    EXPECT_EQ(source.CommaText(), c.written);
    TStringList copy;
    copy.SetStrictDelimiter(c.strict);
    copy.SetCommaText(source.CommaText());
    EXPECT_THAT(copy.ToStringArray(), ElementsAreArray(c.items));
    // The same round trip with ';' and '\'' shows that NUL handling does not depend on the default
    // delimiter and quote char.
    source.SetDelimiter(';');
    source.SetQuoteChar('\'');
    copy.SetDelimiter(';');
    copy.SetQuoteChar('\'');
    copy.SetDelimitedText(source.DelimitedText());
    EXPECT_THAT(copy.ToStringArray(), ElementsAreArray(c.items)) << "with another delimiter and quote char";
  }
}

// ---- text ----------------------------------------------------------------------------------------------------------

TEST(StringsText, EveryItemIsFollowedByTheLineBreak) {
  TStringList list;
  // An empty list gives empty text. Otherwise every item, the empty middle one included, is
  // followed by LineBreak, so three items give three breaks.
  EXPECT_EQ(list.Text(), "");
  Fill(list, {"a", "", "b"});
  EXPECT_EQ(list.Text(), "a\n\nb\n");
  // Changing LineBreak changes only what Text writes; the items stay the same.
  list.SetLineBreak("\r\n");
  EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
}

TEST(StringsText, SetTextSplitsOnCrLfLfOrCr) {
  // A final break ends the last line without adding an item ("a\n" gives one item), but "\n" alone
  // gives one empty item. Only CR followed by LF is a single break, so "a\n\rb" has an empty item
  // between a and b. Blanks and tabs are kept.
  const std::vector<std::pair<std::string, Items>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {" padded \t", {" padded \t"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    TStringList list;
    list.Add("stale");
    list.SetText(text);
    EXPECT_THAT(list.ToStringArray(), ElementsAreArray(expected));
  }
}

// With LineBreak "|", SetText splits only on "|". The LF in "x\ny" stays inside the item, and the
// trailing "|" ends "z" without adding an empty item.
TEST(StringsText, ACustomLineBreakIsSplitOnAsWritten) {
  TStringList list;
  list.SetLineBreak("|");
  Fill(list, {"a", "b"});
  EXPECT_EQ(list.Text(), "a|b|");
  list.SetText("x\ny|z|");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("x\ny", "z"));
}

// ---- names and values ----------------------------------------------------------------------------------------------

TEST(StringsNameValue, NamesValuesAndLookupIgnoringCase) {
  TStringList list;
  // Names split at the first separator, so "k=v=w" has the name k and the value v=w. An item with
  // no '=' has an empty name and is never found by IndexOfName. "empty=" is found and has an empty
  // value, so Values gives the same result for an empty value and for a missing name. Matching is
  // on the whole name and ignores case: "hos" does not find "Host".
  Fill(list, {"Host=example", "port=8080", "flag", "empty=", "k=v=w"});
  EXPECT_EQ(list.Values("HOST"), "example");
  EXPECT_EQ(list.IndexOfName("Port"), 1);
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  EXPECT_EQ(list.IndexOfName("flag"), -1);
  EXPECT_EQ(list.Names(4), "k");
  EXPECT_EQ(list.Values("k"), "v=w");
  EXPECT_EQ(list.IndexOfName("empty"), 3);
  EXPECT_EQ(list.Values("empty"), "");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.IndexOfName("hos"), -1);
}

TEST(StringsNameValue, SetValuesReplacesAppendsAndDeletes) {
  TStringList list;
  Fill(list, {"Host=example", "port=8080"});
  // SetValues keeps the item in its place but rewrites it with the name as passed, so "port=8080"
  // becomes "PORT=9090". An unknown name is appended at the end.
  list.SetValues("PORT", "9090");
  list.SetValues("new", "1");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("Host=example", "PORT=9090", "new=1"));
  // An empty value deletes the named item; an empty value for a missing name changes nothing.
  list.SetValues("host", "");
  list.SetValues("missing", "");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("PORT=9090", "new=1"));
}

TEST(StringsNameValue, AddPairAndSeparator) {
  TStringList list;
  // AddPair returns the list itself, which allows chained calls.
  list.AddPair("a", "1").AddPair("b", "2");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("a=1", "b=2"));
  list.SetNameValueSeparator(':');
  list.AddPair("c", "x=y");
  EXPECT_EQ(list.Values("c"), "x=y");
  // After the separator becomes ':', "a=1" has no name under ':', so Values("a") is empty. "c:x=y"
  // splits at the first ':' only.
  EXPECT_EQ(list.Values("a"), "");
  EXPECT_EQ(list.Strings(2), "c:x=y");
}

TEST(StringsNameValue, CaseSensitiveListMatchesNamesExactly) {
  TStringList list;
  list.SetCaseSensitive(true);
  Fill(list, {"Host=example"});
  // Case sensitivity also governs name lookup, so "host" no longer finds "Host".
  EXPECT_EQ(list.IndexOfName("host"), -1);
  EXPECT_EQ(list.Values("Host"), "example");
}

// ---- items and objects ---------------------------------------------------------------------------------------------

TEST(StringsItems, PositionalEditsKeepObjectsWithTheirStrings) {
  rtl::TObject a, b, c;
  TStringList list;
  // AddObject returns the new item's index; on an unsorted list that is the old Count.
  EXPECT_EQ(list.AddObject("a", &a), 0);
  EXPECT_EQ(list.AddObject("b", &b), 1);
  list.InsertObject(0, "c", &c);
  // Insert accepts indexes 0 to Count, so Insert(3) appends to a list of 3; the index readers
  // accept only 0 to Count-1.
  list.Insert(3, "d");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("c", "a", "b", "d"));
  EXPECT_EQ(list.Objects(0), &c);
  EXPECT_EQ(list.Objects(3), nullptr);

  list.Exchange(0, 2);
  EXPECT_THAT(list.ToStringArray(), ElementsAre("b", "a", "c", "d"));
  EXPECT_EQ(list.Objects(0), &b);
  // Move(0, 3) takes the item out and puts it back at index 3: b,a,c,d becomes a,c,d,b, and b's
  // object travels with it.
  list.Move(0, 3);
  EXPECT_THAT(list.ToStringArray(), ElementsAre("a", "c", "d", "b"));
  EXPECT_EQ(list.Objects(3), &b);
  EXPECT_EQ(list.IndexOfObject(&c), 1);
  // IndexOfObject(nullptr) finds the first item without an object, which is d at index 2.
  EXPECT_EQ(list.IndexOfObject(nullptr), 2);

  list.SetObjects(2, &a);
  // SetStrings replaces only the text; the object set just before stays with the item.
  list.SetStrings(2, "e");
  EXPECT_EQ(list.Strings(2), "e");
  EXPECT_EQ(list.Objects(2), &a);
  list.Delete(0);
  EXPECT_THAT(list.ToStringArray(), ElementsAre("c", "e", "b"));
}

TEST(StringsItems, IndexOfIgnoresCaseUnlessCaseSensitive) {
  // A bare TStrings can be instantiated and compares without regard to case. Matching is on the
  // whole string, so "alph" finds nothing.
  TStrings plain;
  Fill(plain, {"Alpha", "beta"});
  EXPECT_EQ(plain.IndexOf("ALPHA"), 0);
  EXPECT_EQ(plain.IndexOf("Beta"), 1);
  EXPECT_EQ(plain.IndexOf("alph"), -1);

  TStringList list;
  Fill(list, {"Alpha", "beta"});
  EXPECT_EQ(list.IndexOf("alpha"), 0);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("alpha"), -1);
  EXPECT_EQ(list.IndexOf("Alpha"), 0);
}

TEST(StringsItems, BadIndexRaisesListIndexError) {
  // Each message carries the offending index. Exchange(0, 2) and Move(0, 2) report the bad 2, not
  // the good 0. Because Insert accepts Count (2), 3 is the first bad insert index.
  const std::vector<std::pair<std::string, std::function<void(TStringList&)>>> cases = {
      {"List index out of bounds (2)", [](TStringList& l) { (void)l.Strings(2); }},
      {"List index out of bounds (-1)", [](TStringList& l) { (void)l.Strings(-1); }},
      {"List index out of bounds (5)", [](TStringList& l) { l.SetStrings(5, "x"); }},
      {"List index out of bounds (2)", [](TStringList& l) { (void)l.Objects(2); }},
      {"List index out of bounds (2)", [](TStringList& l) { l.SetObjects(2, nullptr); }},
      {"List index out of bounds (2)", [](TStringList& l) { l.Delete(2); }},
      {"List index out of bounds (3)", [](TStringList& l) { l.Insert(3, "x"); }},
      {"List index out of bounds (-1)", [](TStringList& l) { l.Insert(-1, "x"); }},
      {"List index out of bounds (2)", [](TStringList& l) { l.Exchange(0, 2); }},
      {"List index out of bounds (2)", [](TStringList& l) { l.Move(0, 2); }},
      {"List index out of bounds (2)", [](TStringList& l) { (void)l.Names(2); }},
  };
  for (const auto& [message, action] : cases) {
    SCOPED_TRACE(message);
    TStringList list;
    Fill(list, {"a", "b"});
    ExpectError<rtl::EListError>([&] { action(list); }, message);
    // After each error the list still holds a,b, so a rejected call leaves it unchanged.
    EXPECT_THAT(list.ToStringArray(), ElementsAre("a", "b"));
  }
}

TEST(StringsItems, AssignCopiesItemsObjectsAndTextSettings) {
  rtl::TObject obj;
  TStringList source;
  source.SetDelimiter(';');
  source.SetQuoteChar('\'');
  source.SetNameValueSeparator(':');
  source.SetStrictDelimiter(true);
  source.SetLineBreak("\r\n");
  source.AddObject("b", &obj);
  source.Add("a");

  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add("stale");
  // The target keeps its own Sorted flag: b,a arrive as a,b, the object travels with "b" to index
  // 1, and the stale item is gone. The text settings are copied from the source.
  sorted.Assign(&source);
  EXPECT_THAT(sorted.ToStringArray(), ElementsAre("a", "b"));
  EXPECT_EQ(sorted.Objects(1), &obj);
  EXPECT_EQ(sorted.Delimiter(), ';');
  EXPECT_EQ(sorted.QuoteChar(), '\'');
  EXPECT_EQ(sorted.NameValueSeparator(), ':');
  EXPECT_TRUE(sorted.StrictDelimiter());
  EXPECT_EQ(sorted.LineBreak(), "\r\n");

  TStrings plain;
  plain.Assign(&source);
  EXPECT_TRUE(plain.Equals(source));
  // Assigning a list to itself leaves it unchanged.
  plain.Assign(&plain);
  EXPECT_TRUE(plain.Equals(source));
}

TEST(StringsItems, AssignFromAnotherKindRaisesConvertError) {
  rtl::TCollection collection;
  TStringList list;
  // The message names both classes; a TCollection is not a TStrings.
  ExpectError<rtl::EConvertError>([&] { list.Assign(&collection); }, "Cannot assign a TCollection to a TStringList");
}

TEST(StringsItems, AddStringsAppendsAlsoToItself) {
  TStringList list;
  Fill(list, {"a", "b"});
  // Only the two items present when the call started are appended, so the call ends with four
  // items.
  list.AddStrings(list);
  EXPECT_THAT(list.ToStringArray(), ElementsAre("a", "b", "a", "b"));
}

TEST(StringsItems, EqualsComparesStringsWithCaseAndOrder) {
  // Equals compares the strings in order and with case; a difference in case or in length makes
  // the lists unequal.
  TStringList a, b;
  Fill(a, {"x", "y"});
  Fill(b, {"x", "y"});
  EXPECT_TRUE(a.Equals(b));
  b.SetStrings(1, "Y");
  EXPECT_FALSE(a.Equals(b));
  b.Delete(1);
  EXPECT_FALSE(a.Equals(b));
}

// ---- sorted lists --------------------------------------------------------------------------------------------------

TEST(StringsSorted, DuplicatesModes) {
  struct TCase {
    const char* name;
    rtl::TDuplicates duplicates;
    Items expected;
    std::vector<int> indexes;  // what each Add returned
  };
  // Both cases add b, a, C, A in that order. Under dupIgnore, A equals a when case is ignored, so
  // it is dropped and Add returns 0, the index of the existing a. Under dupAccept, A is inserted
  // at 0, before a. C goes to index 2, after a and b.
  const std::vector<TCase> cases = {
      {"ignore", rtl::dupIgnore, {"a", "b", "C"}, {0, 0, 2, 0}},
      {"accept", rtl::dupAccept, {"A", "a", "b", "C"}, {0, 0, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.duplicates);
    std::vector<int> indexes;
    for (const char* s : {"b", "a", "C", "A"}) indexes.push_back(list.Add(s));
    EXPECT_THAT(list.ToStringArray(), ElementsAreArray(c.expected));
    EXPECT_THAT(indexes, ElementsAreArray(c.indexes));
  }
}

TEST(StringsSorted, DupErrorRaisesWhileSortedOnly) {
  // dupError applies only while the list is sorted: Fill keeps both "a", and switching Sorted on
  // does not raise. The later Add("A") raises, and Count stays 2.
  TStringList list;
  list.SetDuplicates(rtl::dupError);
  Fill(list, {"a", "a"});
  list.SetSorted(true);
  ExpectError<rtl::EListError>([&] { list.Add("A"); }, "String list does not allow duplicates");
  EXPECT_EQ(list.Count(), 2);
}

TEST(StringsSorted, FindGivesTheMatchOrTheInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(rtl::dupAccept);
  for (const char* s : {"delta", "alpha", "charlie", "bravo", "bravo"}) list.Add(s);
  // Find returns true and the index of the first match among duplicates, so BRAVO gives 1 where
  // the two bravos sit at 1 and 2. On a miss it returns false and the insertion point: "bz" goes
  // between bravo and charlie at 3, and "zulu" at Count, 5. IndexOf agrees on a match and returns
  // -1 on a miss.
  const std::vector<std::tuple<std::string, bool, int>> cases = {
      {"alpha", true, 0}, {"BRAVO", true, 1}, {"charlie", true, 3}, {"delta", true, 4},
      {"a", false, 0},    {"bz", false, 3},   {"zulu", false, 5},
  };
  for (const auto& [s, found, index] : cases) {
    SCOPED_TRACE(s);
    // at starts at -1 so that a Find that leaves it unset fails the index check.
    int at = -1;
    EXPECT_EQ(list.Find(s, at), found);
    EXPECT_EQ(at, index);
    EXPECT_EQ(list.IndexOf(s), found ? index : -1);
  }
}

TEST(StringsSorted, PositionalChangesAreRefused) {
  // A sorted list refuses any change that places an item at a chosen index or rewrites an item's
  // text in place. SetValues of an existing name would rewrite that item, so it is refused too.
  // The list stays at a=1,b=2.
  const std::vector<std::pair<const char*, std::function<void(TStringList&)>>> cases = {
      {"Insert", [](TStringList& l) { l.Insert(0, "x"); }},
      {"InsertObject", [](TStringList& l) { l.InsertObject(0, "x", nullptr); }},
      {"SetStrings", [](TStringList& l) { l.SetStrings(0, "x"); }},
      {"Move", [](TStringList& l) { l.Move(0, 1); }},
      {"SetValues of an existing name", [](TStringList& l) { l.SetValues("a", "9"); }},
  };
  for (const auto& [name, action] : cases) {
    SCOPED_TRACE(name);
    TStringList list;
    list.SetSorted(true);
    Fill(list, {"b=2", "a=1"});
    ExpectError<rtl::EListError>([&] { action(list); }, "Operation not allowed on sorted list");
    EXPECT_THAT(list.ToStringArray(), ElementsAre("a=1", "b=2"));
  }
}

TEST(StringsSorted, SetValuesOfANewNameAddsInOrder) {
  TStringList list;
  list.SetSorted(true);
  Fill(list, {"c=3", "a=1"});
  // A new name goes through Add, so the sorted list places b=2 between a=1 and c=3.
  list.SetValues("b", "2");
  EXPECT_THAT(list.ToStringArray(), ElementsAre("a=1", "b=2", "c=3"));
}

TEST(StringsSorted, SettingSortedOrCaseSensitiveSorts) {
  TStringList list;
  Fill(list, {"b", "B", "a", "C"});
  // Setting CaseSensitive on an unsorted list does not reorder it.
  list.SetCaseSensitive(true);
  EXPECT_THAT(list.ToStringArray(), ElementsAre("b", "B", "a", "C"));
  list.SetSorted(true);
  // Case-sensitive order puts the uppercase letters first (B,C,a,b), as their byte values do.
  EXPECT_THAT(list.ToStringArray(), ElementsAre("B", "C", "a", "b"));
  // Turning case sensitivity off while sorted re-sorts the list without regard to case, so "a"
  // comes first and "C" last, and IndexOf("c") finds it at 3.
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.Strings(0), "a");
  EXPECT_EQ(list.Strings(3), "C");
  EXPECT_EQ(list.IndexOf("c"), 3);
}

TEST(StringsSorted, CustomSortOrdersUnsortedListsOnly) {
  rtl::TObject first, second, third;
  TStringList list;
  list.AddObject("ccc", &first);
  list.AddObject("a", &second);
  list.AddObject("bb", &third);
  // The compare gets the list and two indexes and returns a three-way result: negative, zero or
  // positive. Here it orders by string length, and each object moves with its string.
  auto byLength = [](TStringList& l, int i, int j) {
    return static_cast<int>(l.Strings(i).size()) - static_cast<int>(l.Strings(j).size());
  };
  list.CustomSort(byLength);
  EXPECT_THAT(list.ToStringArray(), ElementsAre("a", "bb", "ccc"));
  EXPECT_EQ(list.Objects(0), &second);
  EXPECT_EQ(list.Objects(2), &first);

  TStringList sorted;
  Fill(sorted, {"bb", "a", "ccc"});
  sorted.SetSorted(true);
  // A Sorted list keeps its own order: this compare, which reverses by index, leaves a,bb,ccc as
  // they were.
  sorted.CustomSort([](TStringList&, int i, int j) { return j - i; });
  EXPECT_THAT(sorted.ToStringArray(), ElementsAre("a", "bb", "ccc"));
}

// A compare that is no strict weak order (here it answers at random) is the caller's bug, but the sort reads nothing
// outside its buffers and ends with the same items, each with its object, in some order. Before, ASan reported a
// heap-buffer-overflow just before the sort's index buffer.
TEST(StringsSorted, ACustomSortWithAnInconsistentCompareKeepsEveryItem) {
  // The fixed seed gives the same random answers on every run, so a failure can be reproduced.
  std::mt19937 random(49);
  std::uniform_int_distribution<int> answer(-1, 1);
  std::vector<std::unique_ptr<rtl::TObject>> objects;
  TStringList list;
  for (int i = 0; i < 2000; ++i) {
    objects.push_back(std::make_unique<rtl::TObject>());
    list.AddObject("s" + std::to_string(i), objects.back().get());
  }
  TItemsWithObjects before = ItemsWithObjects(list);
  // Sorting a snapshot by text and then by object pointer makes it independent of the order that
  // CustomSort leaves. Equal snapshots mean no item was lost, doubled or parted from its object.
  std::sort(before.begin(), before.end());
  // Sorted again and again: a sort that trusts its compare goes astray only now and then.
  for (int round = 0; round < 30; ++round) {
    // The compare ignores its indexes and answers -1, 0 or 1 at random, so two calls can
    // contradict each other.
    list.CustomSort([&](TStringList&, int, int) { return answer(random); });
    TItemsWithObjects after = ItemsWithObjects(list);
    std::sort(after.begin(), after.end());
    // ASSERT stops at the first bad round, so later rounds cannot add noise to the report.
    ASSERT_TRUE(after == before) << "round " << round << " lost, doubled or separated items";
  }
}

// ---- owned objects -------------------------------------------------------------------------------------------------

TEST(StringsOwnership, OwningListFreesDeletedClearedAndRemainingObjects) {
  int destroyed = 0;
  {
    // Trace: Delete(0) frees a's object (1). SetText replaces all six items and frees b to e (5);
    // the item without an object frees nothing. Move and Exchange only reorder f and g. Leaving
    // the scope frees f and g (7).
    TStringList list(true);
    for (const char* s : {"a", "b", "c", "d", "e"}) list.AddObject(s, new TTracked(destroyed));
    list.Add("no object");
    list.Delete(0);
    EXPECT_EQ(destroyed, 1);
    list.SetText("x\ny");
    EXPECT_EQ(destroyed, 5);
    list.AddObject("f", new TTracked(destroyed));
    list.AddObject("g", new TTracked(destroyed));
    list.Move(2, 0);
    list.Exchange(0, 3);
    EXPECT_EQ(destroyed, 5);
  }
  EXPECT_EQ(destroyed, 7);
}

TEST(StringsOwnership, ListThatDoesNotOwnLeavesObjectsAlone) {
  int destroyed = 0;
  // a and b are stack objects that outlive the inner scope. The count is checked before they are
  // destroyed at the end of the test.
  TTracked a(destroyed), b(destroyed);
  {
    TStringList list;
    list.AddObject("a", &a);
    list.AddObject("b", &b);
    list.Delete(0);
    list.Clear();
    list.AddObject("b", &b);
    TStringList owner(true);
    owner.AddObject("a", &a);
    // Turning ownership off before the list is destroyed means owner leaves a alone.
    owner.SetOwnsObjects(false);
  }
  EXPECT_EQ(destroyed, 0);
}

// Adding a list to itself: an owning list that holds objects refuses with a clear error and stays as it was, since it
// would own each object twice; without objects, or not owning, the items are added again. Before, an owning list held
// each object twice and freed it twice (heap-use-after-free under ASan); the plain build sees the objects held twice
// and the count of frees, and the test lets go of the second hold so that the list is freed safely.
TEST(StringsOwnership, AnOwningListAddedToItselfRefusesToHoldAnObjectTwice) {
  struct TCase {
    const char* name;
    bool owning;
    bool objects;
    bool sorted;
    rtl::TDuplicates duplicates;
    bool refused;
    bool added;
  };
  // refused means AddStrings of the list itself must raise. added means that, when it is not
  // refused, a second copy of every item is expected. In the last case, the sorted list ignores
  // duplicates, so nothing is added and nothing is refused.
  const std::vector<TCase> cases = {
      {"owning, with objects", true, true, false, rtl::dupIgnore, true, false},
      {"owning, without objects", true, false, false, rtl::dupIgnore, false, true},
      {"not owning, with objects", false, true, false, rtl::dupIgnore, false, true},
      {"owning, sorted, accepting duplicates", true, true, true, rtl::dupAccept, true, false},
      // Every item is a duplicate that such a list does not keep: nothing would be held twice.
      {"owning, sorted, ignoring duplicates", true, true, true, rtl::dupIgnore, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    // Takes the objects of a non-owning list, so that they are freed at the end of the iteration,
    // after the destruction count has been checked.
    std::vector<std::unique_ptr<TTracked>> notOwned;
    {
      TStringList list(c.owning);
      list.SetSorted(c.sorted);
      list.SetDuplicates(c.duplicates);
      for (const char* s : {"a", "b", "c"}) {
        TTracked* obj = c.objects ? new TTracked(destroyed) : nullptr;
        if (obj && !c.owning) notOwned.emplace_back(obj);
        list.AddObject(s, obj);
      }
      const TItemsWithObjects before = ItemsWithObjects(list);
      TItemsWithObjects expected = before;
      if (c.refused) {
        ExpectError<rtl::EListError>([&] { list.AddStrings(list); }, "An owning list cannot hold an object twice");
      } else {
        list.AddStrings(list);
        if (c.added) expected.insert(expected.end(), before.begin(), before.end());
      }
      EXPECT_EQ(ItemsWithObjects(list), expected);
      if (list.OwnsObjects()) {
        for (int i = 0; i < list.Count(); ++i) {
          // An item whose object also sits at a lower index is reported, and its slot is cleared.
          // The list's destructor then frees each object once, and the count below stays
          // meaningful.
          if (!list.Objects(i) || list.IndexOfObject(list.Objects(i)) == i) continue;
          ADD_FAILURE() << "the owning list holds the object of item " << i << " twice";
          list.SetObjects(i, nullptr);
        }
      }
    }
    // Three frees for an owning list that holds objects; none otherwise, since non-owned objects
    // are freed later through notOwned.
    EXPECT_EQ(destroyed, c.owning && c.objects ? 3 : 0) << "an owning list frees each object once";
  }
}

// ---- change notification -------------------------------------------------------------------------------------------

TEST(StringsOnChange, EachChangeFiresOnce) {
  // Each call, including bulk ones such as SetText, Assign and AddStrings of the list itself, must
  // fire OnChange exactly once, not once per item.
  const std::vector<std::pair<const char*, std::function<void(TStringList&)>>> cases = {
      {"Add", [](TStringList& l) { l.Add("x"); }},
      {"AddPair", [](TStringList& l) { l.AddPair("n", "v"); }},
      {"Insert", [](TStringList& l) { l.Insert(1, "x"); }},
      {"Delete", [](TStringList& l) { l.Delete(0); }},
      {"Clear", [](TStringList& l) { l.Clear(); }},
      {"SetStrings", [](TStringList& l) { l.SetStrings(0, "x"); }},
      {"SetObjects", [](TStringList& l) { l.SetObjects(0, nullptr); }},
      {"Exchange", [](TStringList& l) { l.Exchange(0, 2); }},
      {"Move", [](TStringList& l) { l.Move(0, 2); }},
      {"Sort", [](TStringList& l) { l.Sort(); }},
      {"SetText", [](TStringList& l) { l.SetText("x\ny\nz"); }},
      {"SetCommaText", [](TStringList& l) { l.SetCommaText("x,y,z"); }},
      {"SetValues", [](TStringList& l) { l.SetValues("n", "v"); }},
      {"AddStrings", [](TStringList& l) { l.AddStrings(l); }},
      {"Assign",
       [](TStringList& l) {
         TStringList other;
         other.SetText("p\nq");
         l.Assign(&other);
       }},
  };
  for (const auto& [name, action] : cases) {
    SCOPED_TRACE(name);
    TStringList list;
    // c,b,a is unsorted, so Sort really changes the order and fires. The indexes used by Exchange
    // and Move are valid for three items.
    Fill(list, {"c", "b", "a"});
    int changes = 0;
    // FromCallable wraps the lambda as the event; the sender must be the list itself.
    list.OnChange = rtl::TNotifyEvent::FromCallable([&](rtl::TObject* sender) {
      EXPECT_EQ(sender, &list);
      ++changes;
    });
    action(list);
    EXPECT_EQ(changes, 1);
  }
}

TEST(StringsOnChange, NothingFiresWhenNothingChanged) {
  TStringList list;
  int changes = 0;
  list.OnChange = rtl::TNotifyEvent::FromCallable([&](rtl::TObject*) { ++changes; });
  // Clear and Sort on an empty list, Move(0, 0), and SetSorted on an empty list change nothing and
  // fire nothing. The second Add("a") on the now sorted list fires nothing either, so only the
  // first Add counts.
  list.Clear();
  list.Sort();
  list.Move(0, 0);
  list.SetSorted(true);
  list.Add("a");
  list.Add("a");
  EXPECT_EQ(changes, 1);
}

TEST(StringsOnChange, FiresOnceAtTheOutermostEndUpdate) {
  TStringList list;
  int changes = 0;
  list.OnChange = rtl::TNotifyEvent::FromCallable([&](rtl::TObject*) { ++changes; });
  // Updates nest by count: changes made inside are held back, and OnChange fires once, when the
  // outermost EndUpdate brings the count back to 0.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("a");
  list.Add("b");
  list.EndUpdate();
  EXPECT_EQ(changes, 0);
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.UpdateCount(), 0);
  // An extra EndUpdate at count 0 leaves UpdateCount at 0, and the next Add fires as usual.
  list.EndUpdate();
  list.Add("c");
  EXPECT_EQ(changes, 2);
}

TEST(StringsOnChange, AFailedBulkChangeEndsItsUpdate) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(rtl::dupError);
  int changes = 0;
  list.OnChange = rtl::TNotifyEvent::FromCallable([&](rtl::TObject*) { ++changes; });
  // The sorted dupError list raises at the second "a", but still closes its own update. The count
  // returns to 0, OnChange fires once for the items already added, and later changes notify again.
  EXPECT_THROW(list.SetCommaText("a,b,a"), rtl::EListError);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changes, 1);
  list.Add("c");
  EXPECT_EQ(changes, 2);
}

// ---- deferred runs -------------------------------------------------------------------------------------------------

// Items "n<i>" whose object is the i-th of its own objects; counts the items it is asked to make.
class TNumbered : public TStrings::TDeferredItems {
 public:
  explicit TNumbered(int size) {
    // TNumbered owns these objects for its whole life; the lists hold only pointers to them.
    for (int i = 0; i < size; ++i) FObjects.push_back(std::make_unique<rtl::TObject>());
  }
  // Appends count items, starting at first, to items. Made adds up every item made, across calls
  // and across threads.
  void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
    Made += count;
    for (int i = first; i < first + count; ++i) items.push_back({"n" + std::to_string(i), Object(i)});
  }
  // Has no bounds check: i must be below the size given to the constructor.
  rtl::TObject* Object(int i) const { return FObjects[static_cast<std::size_t>(i)].get(); }

  // Atomic and mutable because MakeItems is const and is called from several reader threads in the
  // threading test.
  mutable std::atomic<int> Made{0};

 private:
  std::vector<std::unique_ptr<rtl::TObject>> FObjects;
};

// What a list shows: each item with the index of its object in the source (-1 for none or another object).
std::vector<std::pair<std::string, int>> Shown(const TStrings& list, const TNumbered& source) {
  std::vector<std::pair<std::string, int>> shown;
  for (int i = 0; i < list.Count(); ++i) {
    int object = -1;
    // Probes only the first 10 source objects, the size every TNumbered here is built with. An
    // object outside them, or none at all, shows as -1.
    for (int k = 0; k < 10; ++k)
      if (list.Objects(i) == source.Object(k)) object = k;
    shown.emplace_back(list.Strings(i), object);
  }
  return shown;
}

// A list with "a", then the deferred items 2 to 4 given as two runs that join; and the same list built item by item.
struct TTwins {
  std::shared_ptr<TNumbered> Source = std::make_shared<TNumbered>(10);
  TStringList Deferred;
  TStringList Eager;
  // Runs 2..3 and 4 follow each other in one source, so Deferred holds "a" then n2, n3, n4. Eager
  // adds the same items and objects directly and serves as the reference.
  TTwins() {
    Deferred.Add("a");
    Deferred.AddDeferred(Source, 2, 2);
    Deferred.AddDeferred(Source, 4, 1);
    Eager.Add("a");
    for (int i = 2; i < 5; ++i) Eager.AddObject("n" + std::to_string(i), Source->Object(i));
  }
};

TEST(StringsDeferred, ARunReadsAsTheItemsAddedOneByOneAndIsMadeOnlyWhenRead) {
  // Each reader touches the list in one way. Any of them, even Count or a read at a bad index,
  // must make the whole run (Made becomes 3) and give the same answer as the eager twin.
  const std::vector<std::pair<const char*, std::function<std::string(const TStrings&)>>> readers = {
      {"Count", [](const TStrings& l) { return std::to_string(l.Count()); }},
      {"Strings", [](const TStrings& l) { return l.Strings(2); }},
      {"IndexOf", [](const TStrings& l) { return std::to_string(l.IndexOf("N4")); }},
      {"Text", [](const TStrings& l) { return l.Text(); }},
      {"CommaText", [](const TStrings& l) { return l.CommaText(); }},
      {"ToStringArray", [](const TStrings& l) { return l.ToStringArray().back(); }},
      {"Objects", [](const TStrings& l) { return std::to_string(l.IndexOfObject(l.Objects(3))); }},
      {"bad index",
       [](const TStrings& l) {
         try {
           // Index 4 equals Count for a list of four items; the error message must match the eager
           // list's.
           l.Strings(4);
           return std::string("no error");
         } catch (const rtl::EListError& e) {
           return e.Message();
         }
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    TTwins twins;
    EXPECT_EQ(twins.Source->Made, 0) << "nothing is made before the list is read";
    EXPECT_EQ(read(twins.Deferred), read(twins.Eager));
    EXPECT_EQ(twins.Source->Made, 3);
    // A second, full read through Shown must not make the run again, so Made stays 3.
    EXPECT_EQ(Shown(twins.Deferred, *twins.Source), Shown(twins.Eager, *twins.Source));
    EXPECT_EQ(twins.Source->Made, 3) << "made once";
  }
}

TEST(StringsDeferred, ChangesActOnTheItemsOfTheRun) {
  const std::vector<std::pair<const char*, std::function<void(TStringList&, const std::shared_ptr<TNumbered>&)>>>
      changes = {
          {"Add", [](TStringList& l, auto&) { l.Add("x"); }},
          {"Insert", [](TStringList& l, auto&) { l.Insert(2, "x"); }},
          {"Delete", [](TStringList& l, auto&) { l.Delete(3); }},
          {"Exchange", [](TStringList& l, auto&) { l.Exchange(0, 3); }},
          {"Move", [](TStringList& l, auto&) { l.Move(3, 0); }},
          {"SetStrings", [](TStringList& l, auto&) { l.SetStrings(1, "x"); }},
          {"SetObjects", [](TStringList& l, auto&) { l.SetObjects(2, nullptr); }},
          {"Clear", [](TStringList& l, auto&) { l.Clear(); }},
          {"Sort", [](TStringList& l, auto&) { l.CustomSort([](TStringList&, int i, int j) { return j - i; }); }},
          {"AddStrings to itself", [](TStringList& l, auto&) { l.AddStrings(l); }},
          {"a run that does not follow", [](TStringList& l, auto& source) { l.AddDeferred(source, 7, 2); }},
          {"a run that follows", [](TStringList& l, auto& source) { l.AddDeferred(source, 5, 2); }},
          {"a run of another source",
           [](TStringList& l, auto&) { l.AddDeferred(std::make_shared<TNumbered>(3), 0, 3); }},
          {"an empty run", [](TStringList& l, auto& source) { l.AddDeferred(source, 5, 0); }},
      };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TTwins twins;
    change(twins.Deferred, twins.Source);
    // The eager twin gets the same change with every run made at once.
    if (std::string(name).find("run") == std::string::npos) {
      change(twins.Eager, twins.Source);
    } else {
      TStringList made;
      change(made, twins.Source);
      for (int i = 0; i < made.Count(); ++i) twins.Eager.AddObject(made.Strings(i), made.Objects(i));
    }
    EXPECT_EQ(twins.Deferred.ToStringArray(), twins.Eager.ToStringArray());
    EXPECT_EQ(Shown(twins.Deferred, *twins.Source), Shown(twins.Eager, *twins.Source));
  }
}

TEST(StringsDeferred, ASortedOrOwningListMakesAndPlacesTheItemsAtOnce) {
  auto source = std::make_shared<TNumbered>(10);
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add("n5");
  // A sorted list must place each item by its text, so it makes the run at once: Made is 4
  // straight after AddDeferred. The run n3 to n6 meets the existing n5; only one n5 remains, and
  // it is the original, without an object.
  sorted.AddDeferred(source, 3, 4);
  EXPECT_EQ(source->Made, 4);
  EXPECT_THAT(sorted.ToStringArray(), ElementsAre("n3", "n4", "n5", "n6")) << "the duplicate n5 is ignored";
  EXPECT_EQ(sorted.Objects(2), nullptr) << "the item that was there first stays";

  int destroyed = 0;
  // Makes fresh TTracked objects on every call; the list that receives them owns them.
  struct TOwnedItems : TStrings::TDeferredItems {
    int* Destroyed;
    void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
      for (int i = first; i < first + count; ++i) items.push_back({std::to_string(i), new TTracked(*Destroyed)});
    }
  };
  auto owned = std::make_shared<TOwnedItems>();
  owned->Destroyed = &destroyed;
  {
    TStringList owner(true);
    owner.AddDeferred(owned, 0, 2);
    EXPECT_EQ(owner.Count(), 2);
  }
  EXPECT_EQ(destroyed, 2) << "an owning list frees what it was given";
}

TEST(StringsDeferred, CopiesShareTheRunUntilReadAndChangeOnTheirOwn) {
  TTwins twins;
  TStringList copy;
  copy.Add("old");
  // Assign and MoveStrings keep the run deferred, so nothing is made yet. MoveStrings leaves its
  // source empty.
  copy.Assign(&twins.Deferred);
  TStringList moved;
  moved.MoveStrings(copy);
  EXPECT_EQ(twins.Source->Made, 0) << "copying and moving make nothing";
  EXPECT_EQ(copy.Count(), 0);

  // Delete(1) removes n2, and AddDeferred(5, 1) adds n5. The moved copy keeps a,n2,n3,n4 with the
  // eager twin's objects.
  twins.Deferred.Delete(1);
  twins.Deferred.AddDeferred(twins.Source, 5, 1);
  EXPECT_THAT(twins.Deferred.ToStringArray(), ElementsAre("a", "n3", "n4", "n5"));
  EXPECT_THAT(moved.ToStringArray(), ElementsAre("a", "n2", "n3", "n4")) << "the copy keeps what it was given";
  EXPECT_EQ(Shown(moved, *twins.Source), Shown(twins.Eager, *twins.Source));

  TStringList pending;
  pending.AddDeferred(twins.Source, 7, 2);
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add("n9");
  // A pending run moved into a sorted list is made and placed in order around n9, and pending is
  // left empty.
  sorted.MoveStrings(pending);
  EXPECT_THAT(sorted.ToStringArray(), ElementsAre("n7", "n8", "n9"));
  EXPECT_EQ(pending.Count(), 0);
}

TEST(StringsDeferred, OnChangeFiresOncePerRun) {
  auto source = std::make_shared<TNumbered>(10);
  TStringList list;
  int changes = 0;
  list.OnChange = rtl::TNotifyEvent::FromCallable([&](rtl::TObject*) { ++changes; });
  // Each AddDeferred fires once, even though 0..2 and 3 follow each other in the source; 8..9
  // starts a separate run.
  list.AddDeferred(source, 0, 3);
  list.AddDeferred(source, 3, 1);
  list.AddDeferred(source, 8, 2);
  EXPECT_EQ(changes, 3);
  // Count makes the six items, but making them is not a change, so the count of changes stays 3.
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(changes, 3) << "making the items is no change";
}

TEST(StringsDeferred, ThreadsReadingOneListSeeTheSameItems) {
  auto source = std::make_shared<TNumbered>(10);
  TStringList list;
  list.AddDeferred(source, 0, 10);
  TStringList copy;
  // The copy shares the list's run before either is read, so the first read in any thread may be
  // the one that makes it.
  copy.Assign(&list);
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      // Odd t reads the list, even t reads the copy; the static_cast gives both branches of ?: the
      // same type.
      const TStrings& read = t % 2 ? static_cast<const TStrings&>(list) : copy;
      // Each thread writes only its own slot in seen, so the vector needs no lock. Every thread
      // also assigns the list to a local list.
      seen[t] = read.ToStringArray();
      TStringList another;
      another.Assign(&list);
      EXPECT_EQ(another.Count(), 10);
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& items : seen) EXPECT_EQ(items, list.ToStringArray());
}

// Items "r<i>" of short runs only: a list that took a run it should have refused must not go on to make it.
class TShortRunItems : public TStrings::TDeferredItems {
 public:
  // Throws std::length_error for runs over 100 items. A list that accepted an oversized run and
  // later made it would therefore surface this error, not the library's argument error.
  void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
    if (count > 100) throw std::length_error("a run too long to make");
    for (int k = 0; k < count; ++k) items.push_back({"r" + std::to_string(first + k), nullptr});
  }
};

// A run with no source, or one whose end or whose list's length an int cannot count, is refused with the library's
// argument errors, and the list stays as it was and usable. Before, a null source was read at the next look (at once
// on a sorted or owning list): a null member call under UBSan, a segfault in a plain build; the counts overflowed int.
TEST(StringsDeferred, ARunWithoutASourceOrPastWhatAnIntCountsIsRefusedAndTheListStaysAsItWas) {
  const auto runs = std::make_shared<TShortRunItems>();
  struct TCase {
    const char* name;
    int pending;  // a run of that many items added first, from 0 on
    std::shared_ptr<const TStrings::TDeferredItems> source;
    int first;
    int count;
    const char* error;  // the class name of the exception
  };
  // Worked ends: 1 + INT_MAX and INT_MAX + 1 overflow int. Joining 5 pending items with a run from
  // 5 of INT_MAX - 2 items ends at INT_MAX + 3. The last run ends in range, but three existing
  // items plus INT_MAX - 1 make INT_MAX + 2 items.
  const std::vector<TCase> cases = {
      {"no source", 0, nullptr, 0, 3, "EArgumentException"},
      {"no source after a run", 2, nullptr, 2, 3, "EArgumentException"},
      {"a run ending past INT_MAX", 0, runs, 1, INT_MAX, "EArgumentOutOfRangeException"},
      {"a run from INT_MAX", 0, runs, INT_MAX, 1, "EArgumentOutOfRangeException"},
      {"a run joining the pending one past INT_MAX", 5, runs, 5, INT_MAX - 2, "EArgumentOutOfRangeException"},
      {"a list longer than INT_MAX items", 0, runs, 0, INT_MAX - 1, "EArgumentOutOfRangeException"},
  };
  for (const TKind kind : {TKind::Plain, TKind::Sorted, TKind::Owning}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", list kind " << static_cast<int>(kind));
      const std::unique_ptr<TStringList> list = MakeList(kind, {"c", "b", "a"});
      // twin gets the same setup but not the refused call, so it shows what "as it was" means.
      const std::unique_ptr<TStringList> twin = MakeList(kind, {"c", "b", "a"});
      if (c.pending != 0) {
        list->AddDeferred(runs, 0, c.pending);
        twin->AddDeferred(runs, 0, c.pending);
      }
      int changes = 0;
      // Attached after the setup, so only the refused call could fire it.
      list->OnChange = rtl::TNotifyEvent::FromCallable([&](rtl::TObject*) { ++changes; });
      try {
        list->AddDeferred(c.source, c.first, c.count);
        ADD_FAILURE() << "no exception, expected " << c.error;
      } catch (const rtl::Exception& e) {
        // The check is on the exception's class name, not on its message.
        EXPECT_STREQ(e.ClassName(), c.error);
      }
      EXPECT_EQ(changes, 0);
      EXPECT_EQ(list->ToStringArray(), twin->ToStringArray());
      // A valid run 7..8 afterwards must give the same items on both lists, which shows the list
      // still accepts runs.
      list->AddDeferred(runs, 7, 2);
      twin->AddDeferred(runs, 7, 2);
      EXPECT_EQ(list->ToStringArray(), twin->ToStringArray()) << "the list is usable";
    }
  }
}

// ---- moving --------------------------------------------------------------------------------------------------------

// A deferred run of the items it was given.
class TGivenItems : public TStrings::TDeferredItems {
 public:
  explicit TGivenItems(std::vector<TStrings::TStringItem> items) : FItems(std::move(items)) {}
  void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
    // Copies the items from first up to first + count. The object pointers are copied, so the
    // receiving list holds the very objects that the test created.
    items.insert(items.end(), FItems.begin() + first, FItems.begin() + first + count);
  }

 private:
  std::vector<TStrings::TStringItem> FItems;
};

// A move into a sorted list that refuses a duplicate: the items taken are in the target, the refused one and those
// after it stay in the source in order, each with its object, and owning lists free each object once. Before, the
// items from the refused one on were in neither list (and an owning source's objects leaked).
TEST(StringsMove, AMoveStoppedByARefusedDuplicateLeavesEachItemInTheTargetOrTheSourceWithItsObject) {
  enum class TSource { Plain, Owning, Deferred };
  struct TCase {
    const char* name;
    TSource kind;
    Items target;
    Items source;
    Items targetAfter;
    Items sourceAfter;
  };
  // Trace for the first case: the sorted target holds b; a is taken in, then the source's b is
  // refused, so the target holds a,b and the source keeps b,c,d. With a duplicate inside the
  // source, c and a are taken (target a,c,x), the second c is refused, and the source keeps c,b.
  const std::vector<TCase> cases = {
      {"plain lists", TSource::Plain, {"b"}, {"a", "b", "c", "d"}, {"a", "b"}, {"b", "c", "d"}},
      {"owning lists", TSource::Owning, {"b"}, {"a", "b", "c", "d"}, {"a", "b"}, {"b", "c", "d"}},
      {"a source with a deferred run", TSource::Deferred, {"b"}, {"a", "b", "c", "d"}, {"a", "b"}, {"b", "c", "d"}},
      {"the first item refused", TSource::Owning, {"b"}, {"B", "a"}, {"b"}, {"B", "a"}},
      {"a duplicate within the source", TSource::Owning, {"x"}, {"c", "a", "c", "b"}, {"a", "c", "x"}, {"c", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool owning = c.kind == TSource::Owning;
    int destroyed = 0;
    std::vector<std::unique_ptr<TTracked>> notOwned;
    // Objects for non-owning lists go to notOwned, which frees them after the destruction count
    // has been checked.
    auto object = [&] {
      auto* obj = new TTracked(destroyed);
      if (!owning) notOwned.emplace_back(obj);
      return obj;
    };
    {
      TStringList target(owning);
      target.SetSorted(true);
      target.SetDuplicates(rtl::dupError);
      for (const auto& s : c.target) target.AddObject(s, object());
      TStringList source(owning);
      std::vector<TStrings::TStringItem> sourceItems;
      for (const auto& s : c.source) sourceItems.push_back({s, object()});
      // The deferred source holds the objects only as pointers in the run until the move makes it.
      if (c.kind == TSource::Deferred) {
        source.AddDeferred(std::make_shared<TGivenItems>(sourceItems), 0, static_cast<int>(sourceItems.size()));
      } else {
        for (const auto& item : sourceItems) source.AddObject(item.Text, item.Object);
      }
      TItemsWithObjects held = ItemsWithObjects(target);
      const TItemsWithObjects moving = ItemsWithObjects(source);

      ExpectError<rtl::EListError>([&] { target.MoveStrings(source); }, "String list does not allow duplicates");
      EXPECT_THAT(target.ToStringArray(), ElementsAreArray(c.targetAfter));
      EXPECT_THAT(source.ToStringArray(), ElementsAreArray(c.sourceAfter));
      // taken is the number of items moved before the refusal: 4 - 3 = 1 in the first cases, and 4
      // - 2 = 2 when the duplicate is within the source. min keeps the unsigned difference from
      // wrapping.
      const auto taken = static_cast<std::ptrdiff_t>(moving.size() - std::min(moving.size(), c.sourceAfter.size()));
      // The source keeps the remaining items in their original order, each with its own object.
      EXPECT_THAT(ItemsWithObjects(source), ElementsAreArray(moving.begin() + taken, moving.end()));
      held.insert(held.end(), moving.begin(), moving.begin() + taken);
      // The sorted target reorders what it takes, so the comparison ignores order.
      EXPECT_THAT(ItemsWithObjects(target), testing::UnorderedElementsAreArray(held));
      EXPECT_EQ(destroyed, 0);
    }
    // Owning lists free every object in both lists exactly once as they go out of scope.
    EXPECT_EQ(destroyed, owning ? static_cast<int>(c.target.size() + c.source.size()) : 0)
        << "an owning list frees each object it holds once";
  }
}

// ---- handlers that throw -------------------------------------------------------------------------------------------

// What the throwing OnChange handler raises.
class EHandlerFailed : public std::runtime_error {
 public:
  EHandlerFailed() : std::runtime_error("the OnChange handler failed") {}
};

// An OnChange handler that counts its calls and throws while armed.
struct TThrowingHandler {
  // Calls counts every call, armed or not; setting Armed to false turns the handler into a plain
  // counter.
  int Calls = 0;
  bool Armed = true;
  void Attach(TStrings& list) {
    // Captures this, so the handler object must stay alive for as long as the list can fire
    // OnChange.
    list.OnChange = rtl::TNotifyEvent::FromCallable([this](rtl::TObject*) {
      ++Calls;
      if (Armed) throw EHandlerFailed();
    });
  }
};

// After a change whose handler threw: no update is left open, and the next change is made and fires OnChange again.
void ExpectUsableAfterwards(TStringList& list, TThrowingHandler& handler, const std::string& added,
                            const Items& expected) {
  EXPECT_EQ(list.UpdateCount(), 0);
  // Disarms the handler first, so that the probing Add succeeds; exactly one more call then shows
  // OnChange is still attached and no update is left open.
  handler.Armed = false;
  const int calls = handler.Calls;
  list.Add(added);
  EXPECT_EQ(handler.Calls, calls + 1);
  EXPECT_THAT(list.ToStringArray(), ElementsAreArray(expected));
}

// Items "d<i>" without objects.
class TPlainItems : public TStrings::TDeferredItems {
 public:
  void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
    // Item texts carry only the index, so d3 and d4 sort after a, b and c.
    for (int i = first; i < first + count; ++i) items.push_back({"d" + std::to_string(i), nullptr});
  }
};

TEST(StringsThrowingHandler, ABulkChangePassesTheErrorOnOnceItIsMadeAndEndsItsUpdate) {
  struct TCase {
    const char* name;
    TKind kind;
    std::function<void(TStringList&)> change;
    Items expected;
  };
  // Each change fires OnChange once, at its end, when the change is already complete; the expected
  // items show that state. Sorted cases end in order; the owning list appends the made run at its
  // end.
  const std::vector<TCase> cases = {
      {"SetText", TKind::Plain, [](TStringList& l) { l.SetText("x\ny"); }, {"x", "y"}},
      {"SetCommaText", TKind::Plain, [](TStringList& l) { l.SetCommaText("x,\"y z\""); }, {"x", "y z"}},
      {"SetDelimitedText",
       TKind::Plain,
       [](TStringList& l) {
         // SetDelimiter must not fire OnChange: with Calls expected to be 1, a firing here would
         // throw before the items were set.
         l.SetDelimiter(';');
         l.SetDelimitedText("x;\"y;z\"");
       },
       {"x", "y;z"}},
      {"AddStrings",
       TKind::Plain,
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"p", "q"});
         l.AddStrings(other);
       },
       {"c", "b", "a", "p", "q"}},
      {"AddStrings of itself", TKind::Plain, [](TStringList& l) { l.AddStrings(l); }, {"c", "b", "a", "c", "b", "a"}},
      {"Assign",
       TKind::Plain,
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"q", "p"});
         l.Assign(&other);
       },
       {"q", "p"}},
      {"Assign to a sorted list",
       TKind::Sorted,
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"q", "p"});
         l.Assign(&other);
       },
       {"p", "q"}},
      {"MoveStrings to a sorted list",
       TKind::Sorted,
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"q", "p"});
         l.MoveStrings(other);
       },
       {"a", "b", "c", "p", "q"}},
      {"AddDeferred to a sorted list",
       TKind::Sorted,
       [](TStringList& l) { l.AddDeferred(std::make_shared<TPlainItems>(), 3, 2); },
       {"a", "b", "c", "d3", "d4"}},
      {"AddDeferred to an owning list",
       TKind::Owning,
       [](TStringList& l) { l.AddDeferred(std::make_shared<TPlainItems>(), 3, 2); },
       {"c", "b", "a", "d3", "d4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TStringList> list = MakeList(c.kind, {"c", "b", "a"});
    TThrowingHandler handler;
    handler.Attach(*list);
    EXPECT_THROW(c.change(*list), EHandlerFailed);
    EXPECT_EQ(handler.Calls, 1);
    EXPECT_THAT(list->ToStringArray(), ElementsAreArray(c.expected));
    // "zz" sorts after every item here and is appended on unsorted lists, so it ends up last in
    // every case.
    Items added = c.expected;
    added.push_back("zz");
    ExpectUsableAfterwards(*list, handler, "zz", added);
  }
}

TEST(StringsThrowingHandler, AFailedBulkChangeKeepsItsOwnErrorAndEndsItsUpdate) {
  struct TCase {
    const char* name;
    std::function<void(TStringList&)> change;
    Items expected;
  };
  // The sorted dupError list holds "a" and raises at the second "x". Changes that replace the
  // contents (SetText, SetCommaText, Assign) leave x,y, and changes that append (AddStrings,
  // MoveStrings) keep a in front. The handler's own error is dropped, so the caller sees the
  // duplicate error.
  const std::vector<TCase> cases = {
      {"SetText", [](TStringList& l) { l.SetText("x\ny\nx"); }, {"x", "y"}},
      {"SetCommaText", [](TStringList& l) { l.SetCommaText("x,y,x"); }, {"x", "y"}},
      {"AddStrings",
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"x", "y", "x"});
         l.AddStrings(other);
       },
       {"a", "x", "y"}},
      {"Assign",
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"x", "y", "x"});
         l.Assign(&other);
       },
       {"x", "y"}},
      {"MoveStrings",
       [](TStringList& l) {
         TStringList other;
         Fill(other, {"x", "y", "x"});
         l.MoveStrings(other);
       },
       {"a", "x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(rtl::dupError);
    list.Add("a");
    TThrowingHandler handler;
    handler.Attach(list);
    ExpectError<rtl::EListError>([&] { c.change(list); }, "String list does not allow duplicates");
    EXPECT_EQ(handler.Calls, 1) << "the update ends with OnChange, whose error gives way to the one on its way";
    EXPECT_THAT(list.ToStringArray(), ElementsAreArray(c.expected));
    Items added = c.expected;
    added.push_back("zz");
    ExpectUsableAfterwards(list, handler, "zz", added);
  }
}

TEST(StringsThrowingHandler, AnOwningListFreesWhatItRemoves) {
  struct TCase {
    const char* name;
    std::function<void(TStringList&)> change;
    int freed;
    Items expected;
  };
  // The objects are freed before the handler throws: 1 for Delete and 3 for Clear. The final Clear
  // frees whatever is left, 3 in total, and the added "zz" has no object.
  const std::vector<TCase> cases = {
      {"Delete", [](TStringList& l) { l.Delete(1); }, 1, {"a", "c"}},
      {"Clear", [](TStringList& l) { l.Clear(); }, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    TStringList list(true);
    for (const char* s : {"a", "b", "c"}) list.AddObject(s, new TTracked(destroyed));
    TThrowingHandler handler;
    handler.Attach(list);
    EXPECT_THROW(c.change(list), EHandlerFailed);
    EXPECT_EQ(destroyed, c.freed);
    EXPECT_EQ(list.Count(), static_cast<int>(c.expected.size()));
    Items added = c.expected;
    added.push_back("zz");
    ExpectUsableAfterwards(list, handler, "zz", added);
    list.Clear();
    EXPECT_EQ(destroyed, 3);
  }
}

// A move whose source's handler throws: the items have left the source, and the target takes them over all the same
// (an owning target then frees them with itself); the caller hears of the failure. Before, they were in neither list,
// and an owning source's objects leaked.
TEST(StringsThrowingHandler, AMoveWhoseSourceHandlerThrowsStillHandsTheItemsOver) {
  // The source never owns its objects. With a plain target, the test deletes the moved objects
  // itself (items 1 to 3, after "t"), so the count reaches 3 in both rounds.
  for (const bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "an owning target" : "a plain target");
    int destroyed = 0;
    {
      TStringList target(owning);
      target.Add("t");
      TStringList source;
      for (const char* s : {"a", "b", "c"}) source.AddObject(s, new TTracked(destroyed));
      TThrowingHandler handler;
      handler.Attach(source);
      // The move must finish handing over all three items even though the source's OnChange
      // throws; the target's update is closed afterwards.
      EXPECT_THROW(target.MoveStrings(source), EHandlerFailed);
      EXPECT_EQ(source.Count(), 0);
      EXPECT_THAT(target.ToStringArray(), ElementsAre("t", "a", "b", "c"));
      EXPECT_EQ(target.UpdateCount(), 0);
      EXPECT_EQ(destroyed, 0);
      if (!owning)
        for (int i = 1; i < target.Count(); ++i) delete target.Objects(i);
    }
    EXPECT_EQ(destroyed, 3);
  }
}

// A string list whose memory is wiped as it is freed, so that reading the freed list finds it owns nothing in a plain
// build too, where the freed memory would otherwise still say what the list was.
class TWipedStringList : public TStringList {
 public:
  using TStringList::TStringList;
  // Class-level new and delete make the sized operator delete below run for this type.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  // Receives the size of the object being freed and zeroes those bytes before releasing them.
  static void operator delete(void* p, std::size_t size) {
    std::memset(p, 0, size);
    ::operator delete(p, size);
  }
};

// An owning list freed by its own OnChange as it deletes an item: the item's object is freed once, with the others,
// and nothing reads the freed list. Before, Delete read whether it owned its objects from the freed list: ASan
// reported heap-use-after-free, and the plain build, reading the wiped list, left the deleted item's object unfreed.
TEST(StringsThrowingHandler, AnOwningListFreedByItsOwnHandlerDuringADeleteFreesEachObjectOnce) {
  int destroyed = 0;
  // Held through a TStringList pointer. TObject's destructor is virtual, so deleting through this
  // pointer still calls TWipedStringList's operator delete.
  TStringList* list = new TWipedStringList(true);
  for (const char* s : {"a", "b"}) list->AddObject(s, new TTracked(destroyed));
  // std::exchange nulls the test's pointer before deleting, so a null pointer afterwards proves
  // that the handler ran.
  list->OnChange = rtl::TNotifyEvent::FromCallable([&list](rtl::TObject*) { delete std::exchange(list, nullptr); });
  // Delete fires OnChange, which destroys the list in the middle of Delete. a's object must be
  // freed once, and b's object by the destruction, which makes 2.
  list->Delete(0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(destroyed, 2);
}

TEST(StringsThrowingHandler, ASortedListStaysSortedAndSaysSoWhenItsSortOrderChanges) {
  struct TCase {
    const char* name;
    bool caseSensitive;
    bool sorted;
    std::function<void(TStringList&)> change;
    Items expected;
  };
  // The list re-sorts before it fires OnChange, so the handler's throw finds Sorted true and the
  // order settled. Case-sensitive order puts C before a and b; the case-insensitive order puts it
  // last.
  const std::vector<TCase> cases = {
      {"SetCaseSensitive(true)", false, true, [](TStringList& l) { l.SetCaseSensitive(true); }, {"C", "a", "b"}},
      {"SetCaseSensitive(false)", true, true, [](TStringList& l) { l.SetCaseSensitive(false); }, {"a", "b", "C"}},
      {"SetSorted(true)", false, false, [](TStringList& l) { l.SetSorted(true); }, {"a", "b", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetCaseSensitive(c.caseSensitive);
    list.SetSorted(c.sorted);
    // The settings and items are applied before the handler is attached, so none of them reaches
    // the handler.
    Fill(list, {"b", "a", "C"});
    TThrowingHandler handler;
    handler.Attach(list);
    EXPECT_THROW(c.change(list), EHandlerFailed);
    EXPECT_EQ(handler.Calls, 1);
    EXPECT_TRUE(list.Sorted());
    EXPECT_THAT(list.ToStringArray(), ElementsAreArray(c.expected));
    // "0" sorts before the letters in both orders, so it lands first.
    Items added = {"0"};
    added.insert(added.end(), c.expected.begin(), c.expected.end());
    ExpectUsableAfterwards(list, handler, "0", added);
  }
}

// ---- reflection ----------------------------------------------------------------------------------------------------

TEST(StringsReflection, CountTextAndCommaTextArePublicAndNothingIsPublished) {
  TStringList list;
  // The class info names TStringList with TStrings as its parent and no published properties, yet
  // Count, Text and CommaText can still be found by name.
  const rtl::TClassInfo* cls = list.ClassType();
  EXPECT_EQ(cls->Name(), "TStringList");
  EXPECT_EQ(cls->UnitName(), "System.Classes");
  EXPECT_EQ(cls->Parent(), TStrings::StaticClass());
  EXPECT_THAT(cls->PublishedProperties(), IsEmpty());

  // Setting Text through the property splits "a\nb c" into 2 items, and CommaText then quotes "b
  // c" because of its blank.
  cls->FindProperty("Text")->SetStr(&list, "a\nb c");
  EXPECT_EQ(cls->FindProperty("Count")->GetOrd(&list), 2);
  // Count can be read but not written.
  EXPECT_FALSE(cls->FindProperty("Count")->IsWritable);
  EXPECT_EQ(cls->FindProperty("CommaText")->GetStr(&list), "a,\"b c\"");
  cls->FindProperty("CommaText")->SetStr(&list, "x,y,z");
  // CommaText set through the property reads back through Text with a line break after each item.
  EXPECT_EQ(cls->FindProperty("Text")->GetStr(&list), "x\ny\nz\n");
}

}  // namespace
