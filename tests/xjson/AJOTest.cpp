/*
 * Tests the annotation analyser aJ(). It turns JSON text into annotation sets (TAJInfo) and keeps
 * a cache of those sets keyed by document. Its parse pass moves "$field-prop" members of objects
 * into the set, reorders fields by their order annotations, and runs the converter that is
 * registered under a dtype. Prepare writes the annotations back into the document. Text helpers
 * render a set, or the error a call raised, so that table cases compare single strings. The random
 * tests compare prepare and the order step with step-by-step models of themselves.
 */
#include "xJson/lib/AJO.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "BrokerLog.h"
#include "logging/CloudLogging.h"
#include "rtl/core/SysUtils.h"
#include "rtl/os/OSInfo.h"

#if defined(__SANITIZE_ADDRESS__)
// gcc defines __SANITIZE_ADDRESS__, while clang reports the sanitizer through __has_feature.
// __has_feature is tested in a nested #if because on a compiler without it the combined expression
// could not be evaluated.
#define VORN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ASAN 1
#endif
#endif
#ifdef VORN_ASAN
// The AddressSanitizer runtime's count of bytes in live blocks (gcc ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace xjson;
using rtl::TJSONObject;
using rtl::TJSONValue;

namespace {

// A converter that writes a string value in upper case.
class TUpperCase : public tAJC {
  RTL_CLASS(TUpperCase, tAJC, "x.Fixture")

 public:
  int Inits = 0;
  void init() override { ++Inits; }
  // Converts any value through its Value() text, so a number is upper-cased as its digits.
  std::unique_ptr<TJSONValue> Convert(const TJSONValue& jv) override {
    return std::make_unique<rtl::TJSONString>(rtl::UpperCase(jv.Value()));
  }
};

// The annotations of a set as "{key=value,...}" in the table's order.
std::string PropsText(const TAJInfo& info) {
  std::string text = "{";
  // The comma is added only once something follows the opening brace, so an empty table gives
  // "{}".
  for (const auto& [key, value] : info.Props()) text += (text.size() > 1 ? "," : "") + key + "=" + value;
  return text + "}";
}

// What a set holds: its document's JSON text (or "none") and its annotations.
std::string Held(const TAJInfo& info) {
  // A set made from text that is not JSON has no document, which shows up as "none".
  return (info.jv() ? info.jv()->ToJSON() : "none") + " " + PropsText(info);
}

// Runs f; an exception gives its class and message instead of f's text.
std::string Outcome(const std::function<std::string()>& f) {
  // Only rtl::Exception is turned into text; any other exception reaches gtest and fails the test.
  try {
    return f();
  } catch (const rtl::Exception& e) {
    return std::string("raises ") + e.ClassName() + ": " + e.Message();
  }
}

// Analyses text, runs the parse pass and gives what the set holds; a pass that raises gives the error and then what
// the document kept.
std::string Parsed(const std::string& text, bool noinfo = false) {
  std::unique_ptr<TAJInfo> info = aJ().joInfo(text);
  // The lambda returns an empty string on success, so an empty result means the pass did not
  // raise.
  const std::string raised = Outcome([&] {
    aJ().parse(info->jv(), noinfo);
    return std::string();
  });
  return (raised.empty() ? "" : raised + " | ") + Held(*info);
}

// Worked example: "$a-b-c" splits at its first '-', giving field "a" and prop "b-c". A name
// without a leading '$' or without a '-' gives empty strings for both.
std::string PropAndField(const std::string& name) {
  return "prop '" + tAJO::isProp(name) + "' field '" + tAJO::propField(name) + "'";
}

std::string Unescaped(const std::string& text) {
  // The second argument is what "\n" becomes, which is why the unescape cases expect "\r\n".
  return Outcome([&] { return TAJInfo::JSONUnescape(text, "\r\n"); });
}

TEST(AJO, EdgeCasesOfTheAnalyser) {
  std::unique_ptr<TUpperCase> upper = rtl::New<TUpperCase>();
  upper->Setname("upper");

  struct TCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  // Trace of "the position counts the annotation pairs": in {"$b-order":1,"a":1,"b":2}, b is
  // inserted at index 1 while the annotation still sits at index 0, giving [$b-order, b, a].
  // Removing the annotation then leaves b first.
  const std::vector<TCase> cases = {
      {"an order annotation is recorded and removed", [] { return Parsed(R"({"price":10,"$price-order":0})"); },
       R"({"price":10} {$price-order=0})"},
      {"order 0 moves the field first", [] { return Parsed(R"({"a":1,"b":2,"$b-order":0})"); },
       R"({"b":2,"a":1} {$b-order=0})"},
      {"the position counts the annotation pairs", [] { return Parsed(R"({"$b-order":1,"a":1,"b":2})"); },
       R"({"b":2,"a":1} {$b-order=1})"},
      {"nested annotations go to the document's set, fields unqualified",
       [] { return Parsed(R"({"x":{"p":1,"$p-hl":2},"list":[{"q":1,"$q-dtype":"money"},3,[{"$r-x":true}]]})"); },
       R"({"x":{"p":1},"list":[{"q":1},3,[{"$r-x":true}]]} {$p-hl=2,$q-dtype=money})"},
      {"noinfo records nothing of the top object, but of objects in it",
       [] { return Parsed(R"({"a":1,"$a-hl":1,"in":{"b":1,"$b-hl":2}})", true); }, R"({"a":1,"in":{"b":1}} {$b-hl=2})"},
      {"noinfo is not passed into an array", [] { return Parsed(R"([{"a":1,"$a-hl":1}])", true); },
       R"([{"a":1}] {$a-hl=1})"},
      {"an unregistered converter changes nothing", [] { return Parsed(R"({"v":"10","$v-dtype":"nosuch"})"); },
       R"({"v":"10"} {$v-dtype=nosuch})"},
      {"a registered converter converts the field", [] { return Parsed(R"({"name":"ab","$name-dtype":"upper"})"); },
       R"({"name":"AB"} {$name-dtype=upper})"},
      {"the member's name is lower-cased, quotes removed",
       [] { return Parsed(R"({"N\"AME":"ab","$name-dtype":"upper"})"); }, R"({"N\"AME":"AB"} {$name-dtype=upper})"},
      {"a field with capitals matches no member", [] { return Parsed(R"({"Name":"ab","$Name-dtype":"upper"})"); },
       R"({"Name":"ab"} {$Name-dtype=upper})"},
      {"props compare exactly", [] { return Parsed(R"({"x":"ab","$x-DTYPE":"upper","$x-ORDER":"zz"})"); },
       R"({"x":"ab"} {$x-DTYPE=upper,$x-ORDER=zz})"},
      {"every dtype before any order", [] { return Parsed(R"({"a":"x","b":"y","$b-order":0,"$b-dtype":"upper"})"); },
       R"({"b":"Y","a":"x"} {$b-order=0,$b-dtype=upper})"},
      {"container annotations go unrecorded", [] { return Parsed(R"({"a":1,"$a-list":[1],"$a-o":{}})"); },
       R"({"a":1} {})"},
      {"an order that is no integer leaves the object as it was", [] { return Parsed(R"({"a":1,"$a-order":"x"})"); },
       R"(raises EConvertError: 'x' is not a valid integer value | {"a":1,"$a-order":"x"} {$a-order=x})"},
      {"an order out of range leaves the object as it was", [] { return Parsed(R"({"a":1,"$a-order":2})"); },
       R"(raises EArgumentOutOfRangeException: Argument out of range | {"a":1,"$a-order":2} {$a-order=2})"},
      {"an order for no member does nothing", [] { return Parsed(R"({"a":1,"$b-order":7})"); },
       R"({"a":1} {$b-order=7})"},
      {"an order moves the first member of its field", [] { return Parsed(R"({"a":1,"b":2,"a":3,"$a-order":2})"); },
       R"({"b":2,"a":3,"a":1} {$a-order=2})"},
      {"a move that carries an annotation behind the pass leaves it unapplied",
       [] { return Parsed(R"({"b":1,"$b-order":2,"$a-order":0,"a":2})"); }, R"({"b":1,"a":2} {$b-order=2,$a-order=0})"},
      {"a later annotation of the key replaces the earlier", [] { return Parsed(R"([{"$a-hl":1},{"$a-hl":2}])"); },
       R"([{},{}] {$a-hl=2})"},
      {"a scalar document is left alone", [] { return Parsed(R"("$a-b")"); }, R"("$a-b" {})"},
      {"text that is not JSON gives a set without a document", [] { return Parsed("{oops"); }, "none {}"},
      {"names: $a-b-c", [] { return PropAndField("$a-b-c"); }, "prop 'b-c' field 'a'"},
      {"names: no leading $", [] { return PropAndField("a-b"); }, "prop '' field ''"},
      {"names: no -", [] { return PropAndField("$ab"); }, "prop '' field ''"},
      {"names: plain", [] { return PropAndField("price"); }, "prop '' field ''"},
      {"names: empty field", [] { return PropAndField("$-x"); }, "prop 'x' field ''"},
      {"names: underscore", [] { return PropAndField("$order_id-order"); }, "prop 'order' field 'order_id'"},
      {"names: quotes leave the field", [] { return PropAndField("$pr\"ice-dtype"); }, "prop 'dtype' field 'price'"},
      {"joInfo of one value twice is one set",
       [] {
         std::unique_ptr<TAJInfo> info = aJ().joInfo(R"({"a":1})");
         const TJSONValue* doc = info->jv();
         // Looking a document up gives back the cached set itself, without owning it, so two
         // lookups give one pointer.
         return std::string(aJ().joInfo(doc) == info.get() && aJ().joInfo(doc) == info.get() ? "same" : "different");
       },
       "same"},
      {"joInfo of one text twice is two sets",
       [] {
         std::unique_ptr<TAJInfo> first = aJ().joInfo(R"({"a":1})"), second = aJ().joInfo(R"({"a":1})");
         // Each analysis of text parses its own document, so equal texts still give two sets and
         // two documents.
         return std::string(first.get() != second.get() && first->jv() != second->jv() ? "different" : "same");
       },
       "different"},
      {"ArraytoList keys the elements by a member",
       [] { return Held(*aJ().ArraytoList(R"([{"id":"x","v":1},{"id":"y","v":2}])", "id")); },
       R"({"x":{"v":1},"y":{"v":2}} {$x-hl=1,$x-order=0,$y-hl=1,$y-order=0})"},
      {"ArraytoList keeps two elements of one name",
       [] { return Held(*aJ().ArraytoList(R"([{"id":"x","v":1},{"id":"x","v":2}])", "id")); },
       R"({"x":{"v":1},"x":{"v":2}} {$x-hl=1,$x-order=0})"},
      {"ArraytoList takes an array only", [] { return Held(*aJ().ArraytoList(R"({"id":"x"})", "id")); },
       "raises EInvalidCast: Invalid class typecast: the list builder takes a JSON array"},
      {"getHL and isHL",
       [] {
         // Trace: on an empty set, getHL gives -1 and isHL is false. hl3 makes it 3, and hl sets
         // 12. A non-numeric "high" reads as -1, while isHL stays true because the annotation
         // exists.
         TAJInfo info;
         std::string text =
             std::to_string(info.getHL("f")) + std::to_string(info.getHL("")) + (info.isHL("f") ? "y" : "n");
         info.hl3("f");
         text += " " + std::to_string(info.getHL("f")) + (info.isHL("f") ? "y" : "n");
         info.hl("f", 12);
         text += " " + std::to_string(info.getHL("f"));
         info.AddProp("f", "hl", "high");
         text += " " + std::to_string(info.getHL("f")) + (info.isHL("f") ? "y" : "n");
         return text;
       },
       "-1-1n 3y 12 -1y"},
      {"the writers",
       [] {
         // Keys read "$field-prop" in the order they were written. hltop writes both hl=1 and the
         // order, and Prop of an absent key gives "".
         TAJInfo info;
         info.dtype("a", "money");
         info.hl2("b");
         info.hltop("c", 4);
         info.Order("a", -1);
         return PropsText(info) + " '" + info.Prop("c", "order") + "' '" + info.Prop("z", "order") + "'";
       },
       "{$a-dtype=money,$b-hl=2,$c-hl=1,$c-order=4,$a-order=-1} '4' ''"},
      {"unescape", [] { return Unescaped(R"(a\nb\tc\/d\\e\u0041\rf\")"); }, "a\r\nb\tc/d\\eAf\""},
      {"unescape a quoted text", [] { return Unescaped(R"("a\u00e9")"); }, "\"a\u00e9\""},
      {"unescape nothing", [] { return Unescaped(""); }, ""},
      {"a backslash at the end", [] { return Unescaped(R"(ab\)"); }, "raises Exception: Invalid escape at position 3"},
      {"a backslash before the closing quote", [] { return Unescaped(R"("ab\")"); },
       "raises Exception: Invalid escape at position 4"},
      {"a short \\u", [] { return Unescaped(R"(x\u12)"); }, "raises Exception: Invalid escape at position 2"},
      {"a short \\u before the closing quote", [] { return Unescaped(R"("\u123")"); },
       "raises Exception: Invalid escape at position 2"},
      {"\\b and \\f are refused", [] { return Unescaped(R"(a\b)") + " / " + Unescaped(R"(a\fb)"); },
       "raises Exception: Invalid escape at position 2 / raises Exception: Invalid escape at position 2"},
      {"a \\u that is no hex", [] { return Unescaped(R"(\u12G4)"); },
       "raises EConvertError: '$12G4' is not a valid integer value"},
      {"positions count UTF-16 code units",
       [] { return Unescaped("\u00e9\U0001F600\\x") + " / " + Unescaped("\\u\u00e9\u00e9\u00e9"); },
       "raises Exception: Invalid escape at position 4 / raises Exception: Invalid escape at position 1"},
  };
  // Each case runs through Outcome, so a case that raises compares its exception text rather than
  // failing the test.
  for (const TCase& c : cases) EXPECT_EQ(Outcome(c.run), c.expected) << c.name;
  EXPECT_EQ(upper->Inits, 1) << "init runs once, in the derived class";
}

TEST(AJO, JSONUnescapeCombinesSurrogatePairs) {
  // These are the UTF-8 bytes of U+FFFD. Each unpaired or misordered surrogate becomes one of
  // them, while a high surrogate followed by a low one becomes one character.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\uD83D\uDE00)", "\U0001F600"},
      {R"(a\ud83d\ude00b)", "a\U0001F600b"},
      {R"(\uDBFF\uDFFF)", "\U0010FFFF"},
      {R"(\uD83D)", fffd},
      {R"(\uDE00)", fffd},
      {R"(\uD83Dx\uDE00)", fffd + "x" + fffd},
      {R"(\uD83D\u0041)", fffd + "A"},
      {R"(\uD83D\n)", fffd + "\r\n"},
      {R"(\uD83D\uD83D\uDE00)", fffd + "\U0001F600"},
      {R"(\uDE00\uD83D)", fffd + fffd},
      {R"("\uD83D\uDE00")", "\"\U0001F600\""},
      {R"(\u0000)", std::string(1, '\0')},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Unescaped(text), expected) << text;

  // The indented text escapes what lies above 127, so display text gets these characters back whole.
  std::unique_ptr<TAJInfo> info = aJ().joInfo("{\"face\":\"\U0001F600 \u00e9\",\"path\":\"a/b\",\"lines\":\"1\\n2\"}");
  // jvString undoes the escapes by default, so the "\n" inside the string value comes back as the
  // "\r\n" that JSONUnescape writes.
  EXPECT_EQ(info->jvString(),
            "{\n  \"face\": \"\U0001F600 \u00e9\",\n  \"path\": \"a/b\",\n  \"lines\": \"1\r\n2\"\n}");
}

TEST(AJO, JvStringIndentsAndUndoesTheEscapesAsAsked) {
  std::unique_ptr<TAJInfo> info = aJ().joInfo(R"({"a":"x/y","b":[1,{"c":"é"}],"e":{}})");
  // The defaults are an indent of 2 with escapes undone, and an empty object stays "{}" on one
  // line.
  EXPECT_EQ(info->jvString(),
            "{\n  \"a\": \"x/y\",\n  \"b\": [\n    1,\n    {\n      \"c\": \"é\"\n    }\n  ],\n  \"e\": {}\n}");
  info->StringOptions().indent = 4;
  info->StringOptions().RemoveEsc = false;
  EXPECT_EQ(info->jvString(),
            "{\n    \"a\": \"x\\/y\",\n    \"b\": [\n        1,\n        {\n            \"c\": \"\\u00E9\"\n        "
            "}\n    ],\n"
            "    \"e\": {}\n}");
  info->StringOptions().indent = 0;
  // An indent of 0 writes the compact text with no line breaks.
  EXPECT_EQ(info->jvString(), R"({"a":"x\/y","b":[1,{"c":"\u00E9"}],"e":{}})");
}

TEST(AJO, PrepareHandsTheAnnotationsBackToTheObjectsAndTheirArrays) {
  std::unique_ptr<TAJInfo> info = aJ().joInfo(R"({"a":1,"$a-hl":2,"list":[{"b":1},7],"o":{"c":1}})");
  aJ().parse(info->jv(), false);
  info->hl1("b");
  EXPECT_FALSE(info->prepared());
  // Every annotation, including hl1("b") added after the parse, goes as a string to the top object
  // and to the objects inside arrays. The object under "o" receives none.
  const std::string prepared =
      R"({"a":1,"list":[{"b":1,"$a-hl":"2","$b-hl":"1"},7],"o":{"c":1},"$a-hl":"2","$b-hl":"1"})";
  info->prepare();
  EXPECT_TRUE(info->prepared());
  EXPECT_EQ(info->jv()->ToJSON(), prepared);
  info->prepare();
  EXPECT_EQ(info->jv()->ToJSON(), prepared) << "a second run leaves one member per annotation";

  std::unique_ptr<TAJInfo> empty = aJ().joInfo("not json");
  // A set without a document still counts as prepared after prepare.
  empty->prepare();
  EXPECT_TRUE(empty->prepared());
}

// Random JSON text for the passes: arrays of objects whose members come from a few names, annotation names among
// them, with numbers, strings and now and then an array of objects.
class TRandomDocs {
 public:
  // The seed is fixed, so every run draws the same documents.
  explicit TRandomDocs(unsigned seed) : FRandom(seed) {}

  std::string Array(int depth = 0) {
    std::string text = "[";
    // Five draws in six give an object, and the sixth gives the number 7.
    for (int n = Below(5); n-- > 0;) text += (text.size() > 1 ? "," : "") + (Below(6) ? Object(depth) : "7");
    return text + "]";
  }

  std::string Object(int depth) {
    static const char* const kNames[] = {"a", "b", "c", "$a-hl", "$b-order", "$c-order", "$a-order", "$z-order"};
    const int count = Below(8);
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
      const std::string name = kNames[Below(8)];
      std::string value = std::to_string(Below(count));  // an order names a position inside the object
      // Nesting stops at depth 2, and each member has a one-in-eight chance of holding an array.
      if (depth < 2 && Below(8) == 0) value = Array(depth + 1);
      text += (i ? ",\"" : "\"") + name + "\":" + value;
    }
    return text + "}";
  }

  // n of 0 gives 0 rather than taking a modulo by zero.
  int Below(int n) { return n > 0 ? static_cast<int>(FRandom() % static_cast<unsigned>(n)) : 0; }

 private:
  std::mt19937 FRandom;
};

// What prepare does, step by step: every annotation removes the first member of its name and is added at the end.
void PrepareByRemoveAndAdd(const TAJInfo& info, TJSONValue& v) {
  // Within an array, only object elements are visited. Within an object, only array-valued members
  // are descended into, so an object directly inside an object gets nothing, matching the "o"
  // member above.
  if (rtl::TJSONArray* a = v.AsArray()) {
    for (const auto& item : *a)
      if (item->IsObject()) PrepareByRemoveAndAdd(info, *item);
  } else if (TJSONObject* o = v.AsObject()) {
    for (const auto& [key, value] : info.Props()) {
      o->RemovePair(key);
      o->AddPair(key, value);
    }
    for (const rtl::TJSONPair& pair : *o)
      if (pair.Value->IsArray()) PrepareByRemoveAndAdd(info, *pair.Value);
  }
}

// What the order step of the parse pass does, step by step: the members are visited by index while the orders move
// them, each order moving the first member of its field; then the annotations go.
void OrderByMoves(TJSONObject& o) {
  // Moves happen during the scan, so a member moved past index i is visited again or skipped. This
  // is what leaves an annotation unapplied once it has been carried behind the pass.
  for (int i = 0; i < o.Count(); ++i) {
    const rtl::TJSONPair& pair = o.Pairs(i);
    if (pair.Value->IsArray() || tAJO::isProp(pair.Name) != "order") continue;
    const int target = o.IndexOf(tAJO::propField(pair.Name));
    if (target < 0) continue;
    const int position = rtl::StrToInt(pair.Value->Value());
    std::string name = o.Pairs(target).Name;
    // The member is removed before the insert, so the position counts the members without it.
    std::unique_ptr<TJSONValue> value = o.RemovePair(target);
    o.InsertPair(position, std::move(name), std::move(value));
  }
  // Once the moves are done, every member whose name yields a prop is dropped, including ones that
  // were never applied.
  o.RemovePairsIf([](const rtl::TJSONPair& pair) { return !tAJO::isProp(pair.Name).empty(); });
}

TEST(AJO, PrepareAndTheOrderStepGiveWhatTheirStepsGiveOnRandomDocuments) {
  TRandomDocs docs(114);
  // Each round checks prepare on an array first, then the parse's order step on a single object,
  // both drawn from the same generator.
  for (int round = 0; round < 2000; ++round) {
    const std::string text = docs.Array();
    SCOPED_TRACE(text);

    std::unique_ptr<TAJInfo> info = aJ().joInfo(text);
    static const char* const kKeys[][2] = {{"a", "hl"}, {"b", "order"}, {"x", "hl"}, {"c", "order"}};
    for (int n = docs.Below(5); n-- > 0;) {
      const auto& key = kKeys[docs.Below(4)];
      info->AddProp(key[0], key[1], std::to_string(docs.Below(3)));
    }
    // The expected document is parsed separately from the same text, so the model and prepare
    // never share a document.
    std::unique_ptr<TJSONValue> expected = TJSONValue::ParseJSONValue(text);
    PrepareByRemoveAndAdd(*info, *expected);
    info->prepare();
    ASSERT_EQ(info->jv()->ToJSON(), expected->ToJSON());

    // Members are not nested in the objects, so each object is one order step.
    const std::string object = docs.Object(2);
    SCOPED_TRACE(object);
    std::unique_ptr<TAJInfo> ordered = aJ().joInfo(object);
    aJ().parse(ordered->jv(), false);
    std::unique_ptr<TJSONValue> moved = TJSONValue::ParseJSONValue(object);
    OrderByMoves(*moved->AsObject());
    ASSERT_EQ(ordered->jv()->ToJSON(), moved->ToJSON());
  }
}

TEST(AJO, AFreedSetLeavesTheCacheSoALaterDocumentAtItsAddressFindsNone) {
  const std::size_t before = aJ().InfoCount();
  std::unique_ptr<TAJInfo> info = aJ().joInfo(R"({"a":1,"$a-hl":3})");
  aJ().parse(info->jv(), false);
  const TJSONValue* address = info->jv();
  EXPECT_EQ(aJ().InfoCount(), before + 1);
  info.reset();
  EXPECT_EQ(aJ().InfoCount(), before);
  // Once a set is freed, its document's address finds no set.
  EXPECT_EQ(aJ().joInfo(address), nullptr);

  // The allocator hands the freed address out again soon; the document made there gets a set of its own.
  std::vector<std::unique_ptr<TAJInfo>> later;
  bool reused = false;
  // Keeps allocating until the freed address comes back, for at most 1000 tries. If it never does,
  // the reuse checks inside the loop simply do not run.
  for (int i = 0; i < 1000 && !reused; ++i) {
    auto doc = std::make_unique<TJSONObject>();
    reused = doc.get() == address;
    EXPECT_EQ(aJ().joInfo(doc.get()), nullptr) << "a document in no set finds none";
    // Handing over the document makes the analyser create and cache a set that owns it.
    later.push_back(aJ().joInfo(std::move(doc)));
    if (reused) {
      EXPECT_EQ(aJ().joInfo(address), later.back().get());
      EXPECT_EQ(later.back()->Props().Count(), 0) << "nothing of the freed set";
    }
  }
  // Every document kept in later holds one set, so the count rises by exactly later.size().
  EXPECT_EQ(aJ().InfoCount(), before + later.size());
  later.clear();
  EXPECT_EQ(aJ().InfoCount(), before);

  // A document that no set of the analyser holds is refused before anything changes.
  auto loose = TJSONValue::ParseJSONValue(R"({"a":1,"$a-hl":1})");
  // The parse pass refuses a document that no set holds and leaves it unchanged, as the next line
  // checks.
  EXPECT_THROW(aJ().parse(loose.get(), false), rtl::EInvalidOperation);
  EXPECT_EQ(loose->ToJSON(), R"({"a":1,"$a-hl":1})");

  // Sets outlive an analyser that goes first.
  auto own = rtl::New<tAJO>();
  std::unique_ptr<TAJInfo> kept = own->joInfo(R"([1])");
  EXPECT_EQ(own->InfoCount(), 1u);
  // The analyser is freed first, and the set it made still holds its document.
  own.reset();
  EXPECT_EQ(kept->jv()->ToJSON(), "[1]");
}

// Bytes the allocator holds for live blocks: freed blocks (and, under AddressSanitizer, its quarantine) not counted.
std::size_t HeapInUse() {
#ifdef VORN_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  // Under glibc, uordblks is the total number of bytes in blocks currently allocated.
  return mallinfo2().uordblks;
#endif
}

TEST(AJO, AHundredThousandAnalysesOfDifferentTextsKeepMemoryFlat) {
  logging::CloudLog::Disconnect();
  logging::CloudLog::InitializeClass();  // the start-up filter: the sets' lines at xNormal stay in the process
  const auto analyse = [](int n) {
    // n varies every text, so no two analyses read the same input. The warm-up uses negative n, so
    // its texts differ from the ones that are measured.
    const std::string text = R"({"id":)" + std::to_string(n) + R"(,"name":"item )" + std::to_string(n) +
                             R"(","$name-hl":"1","list":[{"v":)" + std::to_string(n * 7) + R"(,"$v-order":"0"}]})";
    std::unique_ptr<TAJInfo> info = aJ().joInfo(text);
    aJ().parse(info->jv(), false);
    info->prepare();
    return info->jvString().size();
  };
  std::size_t written = 0;
  for (int n = 0; n < 2000; ++n) written += analyse(-n);  // warms the allocator and the loggers up
  // The count is taken after the warm-up. Each set is freed when analyse returns, so by the end
  // the count must be back to this value.
  const std::size_t sets = aJ().InfoCount();
  const std::size_t heapBefore = HeapInUse();
  const std::int64_t rssBefore = rtl::WorkingSetSize();
  for (int n = 0; n < 100000; ++n) written += analyse(n);
  const std::size_t heapAfter = HeapInUse();
  const std::int64_t rssAfter = rtl::WorkingSetSize();

  std::cout << "100000 analyses: heap in use " << heapBefore << " -> " << heapAfter << " bytes, VmRSS " << rssBefore
            << " -> " << rssAfter << " bytes\n";
  EXPECT_GT(written, 0u);
  EXPECT_EQ(aJ().InfoCount(), sets);
  // 64 KiB over 100000 analyses allows less than one byte of growth per analysis: 65536 / 100000 ≈
  // 0.66.
  EXPECT_LT(static_cast<std::int64_t>(heapAfter) - static_cast<std::int64_t>(heapBefore), 64 * 1024);
#ifndef VORN_ASAN
  // The resident-size check runs only without AddressSanitizer.
  EXPECT_LT(rssAfter - rssBefore, 4 * 1024 * 1024);
#endif
}

TEST(AJO, ConvertersRegisterByNameAndLeaveTheRegistryWhenFreed) {
  const int before = ajcList().Count();
  auto first = rtl::New<TUpperCase>();
  auto second = rtl::New<TUpperCase>();
  first->Setname("conv");
  EXPECT_EQ(tAJO::GetAJC("conv"), first.get());
  EXPECT_EQ(tAJO::GetAJC("CONV"), nullptr) << "names compare exactly";
  second->Setname("conv");
  // Registration is by name, so Setname with a taken name points the lookup at the newer
  // converter.
  EXPECT_EQ(tAJO::GetAJC("conv"), second.get()) << "a later converter of the name replaces the earlier";
  first.reset();
  EXPECT_EQ(tAJO::GetAJC("conv"), second.get()) << "freeing the replaced one takes nothing";
  second->Setname("other");
  EXPECT_EQ(tAJO::GetAJC("other"), second.get());
  // Renaming registers the new name and keeps the old entry, so freeing the converter must remove
  // both.
  EXPECT_EQ(tAJO::GetAJC("conv"), second.get()) << "the earlier name stays";
  second.reset();
  EXPECT_EQ(tAJO::GetAJC("conv"), nullptr);
  EXPECT_EQ(tAJO::GetAJC("other"), nullptr);
  EXPECT_EQ(ajcList().Count(), before);

  auto base = rtl::New<tAJC>();
  base->Setname("same");
  std::unique_ptr<TAJInfo> info = aJ().joInfo(R"({"v":[1,"2"],"$v-dtype":"same"})");
  EXPECT_EQ(aJ().GetInfo(true), nullptr);
  aJ().parse(info->jv(), false);
  // The base converter hands the array value back unchanged, and the parse still removes the dtype
  // annotation.
  EXPECT_EQ(info->jv()->ToJSON(), R"({"v":[1,"2"]})") << "the base converter gives the value unchanged";
}

class AJOLog : public testsupport::TBrokerLogTest {};

TEST_F(AJOLog, ArraytoListSkipsAndLogsElementsThatAreNoObjectOrLackTheName) {
  std::unique_ptr<TAJInfo> info = aJ().ArraytoList(R"([{"id":"x"},3,{"v":1},"s",{"id":7,"w":[]}])", "id");
  // Elements are counted from 0. Elements 1 and 3 are not objects, and element 2 lacks "id", so
  // all three are skipped. The number 7 becomes the key "7", the id member is dropped from each
  // kept element, and each key gets hl=1 and order=0.
  EXPECT_EQ(Held(*info), R"({"x":{},"7":{"w":[]}} {$x-hl=1,$x-order=0,$7-hl=1,$7-order=0})");
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"ArraytoList = element 1 is not an object: skipped",
                                                         "ArraytoList = element 2 has no \"id\": skipped",
                                                         "ArraytoList = element 3 is not an object: skipped"}));
  FBroker->Clear();
  EXPECT_THROW(aJ().ArraytoList("not json", "id"), rtl::EInvalidCast);
  EXPECT_EQ(aJ().ArraytoList("[]", "id")->jv()->ToJSON(), "{}");
}

TEST_F(AJOLog, AFreedSetLogsOnceAndAFailedRenderingLogsWhatItHad) {
  aJ().joInfo("[]").reset();
  // A freed set writes exactly one log line.
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"AJINFO DESTROY!"}));
  FBroker->Clear();

  std::unique_ptr<TAJInfo> info = aJ().joInfo(R"({"bell":"a\bc"})");
  // A rendering that fails gives an empty string and logs two lines: the error, then the text it
  // had built.
  EXPECT_EQ(info->jvString(), "");
  std::unique_ptr<TAJInfo> none = aJ().joInfo("");
  EXPECT_EQ(none->jvString(), "");
  // MaxIndent + 1 is 256, one past the 0..255 range named in the logged error.
  info->StringOptions().indent = TAJStringOptions::MaxIndent + 1;
  EXPECT_EQ(info->jvString(), "");
  EXPECT_EQ(
      TextsUpToMarker(),
      (std::vector<std::string>{"JVString = Invalid escape at position 15", "String = {\n  \"bell\": \"a\\bc\"\n}",
                                "JVString = The annotation set holds no JSON value",
                                "String = ", "JVString = The indentation 256 is not between 0 and 255", "String = "}));
}

TEST_F(AJOLog, AnObjectNestedTooDeepForPrepareIsLoggedAndTheRestDone) {
  auto root = std::make_unique<TJSONObject>();
  TJSONObject* at = root.get();
  // Builds a chain of JSONMaxDepth objects, each holding an array that holds the next object.
  for (int i = 0; i < rtl::JSONMaxDepth; ++i) {
    auto list = std::make_unique<rtl::TJSONArray>();
    auto inner = std::make_unique<TJSONObject>();
    TJSONObject* next = inner.get();
    list->Add(std::move(inner));
    at->AddPair("l", std::move(list));
    at = next;
  }
  std::unique_ptr<TAJInfo> info = aJ().joInfo(std::move(root));
  info->hl1("f");
  info->prepare();
  // The annotation still reaches the top object even though the deepest object fails and is
  // logged.
  EXPECT_EQ(info->jv()->AsObject()->GetValue("$f-hl")->Value(), "1");
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{"DoObject = JSON nested deeper than 512 levels"}));
  FBroker->Clear();
  // The parse pass raises on the same depth, whereas prepare only logged it.
  EXPECT_THROW(aJ().parse(info->jv(), false), rtl::EJSONException);
  info.reset();
}

}  // namespace
