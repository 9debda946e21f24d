/*
 * Checks the JSON serializer's output and reading: escaped versus plain Unicode text, compact and
 * indented. It also checks that its constructor and setters reach the underlying engine, and that
 * the serialize level decides which properties are covered. The same calls are then made through
 * the ISerializer interface. Two small persistent classes in an anonymous namespace supply the
 * properties.
 */
#include "xJson/lib/JsonSerializer.h"

#include <gtest/gtest.h>

#include <string>

#include "SerialFixtures.h"

using namespace xjson;
using namespace rtl;
using namespace sfixture;

namespace {

class TLabel : public TPersistent {
  RTL_CLASS(TLabel, TPersistent, "x.SerialFixture")

 public:
  std::string Caption = "caf\xC3\xA9 a/b \xF0\x9F\x98\x80";
  static void Describe(TClassBuilder<TLabel>& b) { b.published("Caption", &TLabel::Caption); }
};

class TPublicToo : public TPersistent {
  RTL_CLASS(TPublicToo, TPersistent, "x.SerialFixture")

 public:
  int Shown = 1;
  int Inner = 2;
  static void Describe(TClassBuilder<TPublicToo>& b) {
    // Shown is published and Inner only public, so the serialize level passed to the serializer
    // decides whether Inner is written or read.
    b.published("Shown", &TPublicToo::Shown).public_("Inner", &TPublicToo::Inner);
  }
};

}  // namespace

TEST(JsonSerializer, EscapedAndPlainTextCompactAndIndented) {
  TLabel label;
  TJsonSerializer s;
  EXPECT_EQ(s.ObjectToJson(&label, false), R"({"Caption":"caf\u00E9 a\/b \uD83D\uDE00"})");
  EXPECT_EQ(s.ObjectToJsonString(&label, false), "{\"Caption\":\"caf\xC3\xA9 a\\/b \xF0\x9F\x98\x80\"}");
  EXPECT_EQ(s.ObjectToJson(&label, true), "{\n  \"Caption\": \"caf\\u00E9 a\\/b \\uD83D\\uDE00\"\n}");
  EXPECT_EQ(s.O()->JS(), R"({"Caption":"caf\u00E9 a\/b \uD83D\uDE00"})") << "the compact text, also when indented";
  s.O()->SetJS("kept");
  s.ObjectToJsonString(&label, true);
  EXPECT_EQ(s.O()->JS(), "kept") << "only ObjectToJson fills JS";
  // A null object gives an empty string rather than an exception.
  EXPECT_EQ(s.ObjectToJson(nullptr, false), "");
  EXPECT_EQ(s.ObjectToJsonObject(&label)->ToJSON(), R"({"Caption":"caf\u00E9 a\/b \uD83D\uDE00"})");
}

TEST(JsonSerializer, SwitchesReachTheEngineAndOptionsCanBeReplaced) {
  TJsonSerializer s(slPublicProperty, false);
  EXPECT_EQ(s.Engine().SerializeLevel(), slPublicProperty);
  EXPECT_FALSE(s.Engine().UseEnumNames());
  EXPECT_FALSE(s.UseJsonCaseSense());
  s.SetSerializeLevel(slPublishedProperty);
  s.SetUseEnumNames(true);
  s.SetUseJsonCaseSense(true);
  EXPECT_EQ(s.Engine().SerializeLevel(), slPublishedProperty);
  EXPECT_TRUE(s.Engine().UseEnumNames());
  EXPECT_TRUE(s.Engine().UseJsonCaseSense());

  tSerializeroptions mine;
  tSerializeroptions* own = s.O();
  ASSERT_NE(own, nullptr);
  s.SetO(&mine);
  TLabel label;
  s.ObjectToJson(&label, false);
  EXPECT_FALSE(mine.JS().empty());
  EXPECT_TRUE(own->JS().empty());
}

TEST(JsonSerializer, ThePublicLevelTakesPublicPropertiesToo) {
  TPublicToo obj;
  EXPECT_EQ(TJsonSerializer(slPublishedProperty, true).ObjectToJsonString(&obj, false), R"({"Shown":1})");
  EXPECT_EQ(TJsonSerializer(slPublicProperty, true).ObjectToJsonString(&obj, false), R"({"Shown":1,"Inner":2})");
  TJsonSerializer reader(slPublicProperty, true);
  // Reading at the public level also writes the public-only member.
  reader.JsonToObject(&obj, R"({"Shown":3,"Inner":4})");
  EXPECT_EQ(obj.Inner, 4);
}

TEST(JsonSerializer, ThroughItsInterface) {
  TJsonSerializer s;
  ISerializer& i = s;
  TLabel label;
  const std::string text = i.ObjectToJson(&label, false);
  // Reading by class creates a new object, owned by the returned pointer.
  std::unique_ptr<TObject> copy = i.JsonToObject(TLabel::StaticClass(), text);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<TLabel*>(copy.get())->Caption, label.Caption) << "escapes read back";
  TLabel other;
  EXPECT_EQ(i.JsonToObject(&other, R"({"Caption":"x"})"), &other);
  EXPECT_EQ(other.Caption, "x");
  EXPECT_EQ(i.ValueToJson(TValue::From(42), false), "42");
  // An empty JSON object reads back as an empty value.
  EXPECT_TRUE(s.JsonToValue("{}").IsEmpty());
}
