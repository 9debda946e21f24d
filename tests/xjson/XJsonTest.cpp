#include "xJson/lib/XJson.h"

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "rtl/core/SysUtils.h"
#include "logging/LogTest.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/TextUtils.h"

using namespace xjson;
using namespace xfixture;
using namespace rtl;

namespace {

// Each published property as "name=text": values by their text, objects by their persisted JSON, events by the
// name of the method they are bound to.
std::vector<std::string> PropertyTexts(TObject* obj) {
  std::vector<std::string> texts;
  for (PPropInfo prop : obj->ClassType()->SortedPublishedProperties()) {
    std::string text;
    if (auto* picture = dynamic_cast<TPicture*>(prop->Kind() == tkClass ? prop->GetObj(obj) : nullptr)) {
      const TBytes& data = picture->Graphic() ? picture->Graphic()->Data() : TBytes();
      text = BytesToHex(data.data(), data.size());
    } else if (prop->Kind() == tkClass) {
      TObject* value = prop->GetObj(obj);
      tXJOps ops(value);
      ops.mode = xjDef;
      tXJItem* item = value ? ops.json(value, "") : nullptr;
      text = item ? item->json : "nil";
    } else if (prop->Kind() == tkMethod) {
      text = obj->ClassType()->MethodName(prop->GetMethod(obj).Code);
    } else {
      text = prop->GetValue(obj).ToString();
    }
    texts.push_back(prop->Name + "=" + text);
  }
  return texts;
}

// The paths that include every property of TAllKinds in mode 2, nested objects and list items included.
void IncludeEverything(tXJOps& ops) {
  ops.apd();
  for (const char* name : {"Child", "Font", "Files", "Named", "Notes", "k"}) ops.apo(name);
  ops.ap("Stars");
}

}  // namespace

TEST(XJson, EveryModeRoundTripsEveryProperty) {
  for (tXJMode mode : {xjDef, xjEx, xjInc}) {
    SCOPED_TRACE(logging::tLogTest::Enum(mode));
    TAllKinds original;
    original.Fill();
    tXJOps writing(&original);
    writing.mode = mode;
    if (mode == xjInc) IncludeEverything(writing);
    XPersistence::SetRootObject(&original);
    const std::string text = writing.json(nullptr, "")->json;

    TAllKinds copy;
    tXJOps reading(&copy);
    reading.mode = mode;
    if (mode == xjInc) IncludeEverything(reading);
    ASSERT_EQ(reading.LoadFromJson(&copy, text), text);

    std::vector<std::string> expected = PropertyTexts(&original);
    if (mode != xjDef) {
      // Modes 1 and 2 leave events out.
      std::replace(expected.begin(), expected.end(), std::string("OnChange=Changed"), std::string("OnChange="));
    }
    EXPECT_EQ(PropertyTexts(&copy), expected) << text;
  }
}

TEST(XJson, OneSetAndOneItemPerObject) {
  TFoo foo;
  EXPECT_EQ(xj(&foo), R"({"$type":"TFoo","A":"x","b":2})");
  tXJOps& ops = xJson().GetOps(&foo);
  ASSERT_EQ(ops.Items.Count(), 1);
  EXPECT_EQ(ops.Items[0]->name, "0");
  xj(&foo);
  EXPECT_EQ(&xJson().GetOps(&foo), &ops);
  ASSERT_EQ(ops.Items.Count(), 1);
  EXPECT_EQ(ops.Items[0]->name, "1") << "the count is taken while the set already holds the item";
  EXPECT_EQ(ops.Items[0]->classname, "TFoo");
  TFoo other;
  EXPECT_NE(&xJson().GetOps(&other), &ops);
  EXPECT_NE(xJson().GetOps().get(), xJson().GetOps().get());
  EXPECT_EQ(&xJson().GetOps(TFoo::StaticClass()), &xJson().GetOps(TFoo::StaticClass()));
  EXPECT_EQ(xj(nullptr), "");
}

TEST(XJson, ShortLivedObjectsLeaveNoSetsBehind) {
  const std::size_t before = xJson().ObjectSetCount();
  for (int i = 0; i < 1000; ++i) {
    auto message = New<TMessage>();
    message->DataString = "message " + std::to_string(i);
    xj(message.get());
  }
  EXPECT_EQ(xJson().ObjectSetCount(), before);
}

TEST(XJson, LoadingAcceptsTextWithOrWithoutTheTypeMemberAndRestoresTheKey) {
  TFoo foo;
  EXPECT_TRUE(xjtoObject(R"({"$type":"TFoo","A":"with"})", &foo));
  EXPECT_EQ(foo.A, "with");
  EXPECT_TRUE(xjtoObject(R"({"A":"without"})", &foo));
  EXPECT_EQ(foo.A, "without");
  EXPECT_FALSE(xjtoObject("", &foo));
  EXPECT_FALSE(xjtoObject(R"({"A":)", &foo));
  EXPECT_FALSE(xjtoObject("[]", &foo)) << "an array cannot fill an object";
  EXPECT_EQ(foo.A, "without");
  EXPECT_EQ(XPersistence::ClassTypeVariable(), "$type") << "the key is back after a failed load";
  EXPECT_EQ(xj(&foo), R"({"$type":"TFoo","A":"without","b":2})");
}

TEST(XJson, AChatMessageMakesTheRoundTrip) {
  TMessage sent;
  sent.DataString = "  hello, \"world\" \xC3\xA9";
  TMessage received;
  received.DataString.clear();
  received.guid.clear();
  ASSERT_TRUE(xjtoObject(xj(&sent), &received));
  EXPECT_EQ(received.DataString, sent.DataString);
  EXPECT_EQ(received.guid, "g1");
  EXPECT_EQ(received.MsgGuid, "45000.5");
}

TEST(XJson, PathListsOfTheModes) {
  EXPECT_EQ(tXJOps::checkProp("Font"), "root.Font");
  EXPECT_EQ(tXJOps::checkProp("ROOT.Font"), "ROOT.Font");
  EXPECT_EQ(tXJOps::checkProp("root"), "root.root");
  tXJOps ops;
  ops.ap("Font.Size");
  ops.mode = xjInc;
  ops.MakeArray();
  EXPECT_EQ(ops.props, (XExcludePropertyListArray{"root.Font", "root.Font.Size"}));
  ops.mode = xjEx;
  ops.MakeArray();
  EXPECT_EQ(ops.props, (XExcludePropertyListArray{"root.Font.Size"}));
  ops.apo("Font");
  ops.MakeArray();
  EXPECT_EQ(ops.props, (XExcludePropertyListArray{"root.Font*", "root.Font.Size"}));
  TFoo foo;
  tXJOps withObject(&foo);
  EXPECT_EQ(withObject.apd(), 2);
  std::unique_ptr<TStringList> from = withObject.ApFrom("Child", &foo);
  EXPECT_EQ(from->ToStringArray(), (std::vector<std::string>{"Child.b", "Child.A"}));
  withObject.MakeArray();
  EXPECT_EQ(withObject.props, (XExcludePropertyListArray{"root.A", "root.b", "root.Child.A", "root.Child.b"}));
  withObject.reset();
  EXPECT_TRUE(withObject.props.empty());
}

TEST(XJson, DelimitedPathStrings) {
  EXPECT_EQ(txStr::chop("a.b.c", '.', -1), "a.b");
  EXPECT_EQ(txStr::chop("a.b.c", '.', 0), "b.c");
  EXPECT_THROW(txStr::chop("a.b", '.', 5), EListError);
  TStringList paths;
  paths.SetDelimiter('.');
  paths.Add("a.b.c");
  EXPECT_EQ(txStr::Spider(paths)->ToStringArray(), (std::vector<std::string>{"a.b", "a"}));
}

TEST(XJson, TheLogSwitchTurnsTheJsonLoggersOnAndOff) {
  xjGlobals().setlog(true);
  for (const char* name : {"XPersistence", "XJSONWriter", "XWriter", "XReader", "XJSONReader", "tXJOps"})
    EXPECT_TRUE(logging::vornCFG(name).Enabled()) << name;
  EXPECT_TRUE(xJsonLog.load());
  xjGlobals().setlog(false);
  for (const char* name : {"XPersistence", "XJSONWriter", "XWriter", "XReader", "XJSONReader", "tXJOps"})
    EXPECT_FALSE(logging::vornCFG(name).Enabled()) << name;
  EXPECT_FALSE(xJsonLog.load());
}
