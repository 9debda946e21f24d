/*
 * Tests the JSON wire form of twsMessage and the event bus of twsClientBase. Message and Wire
 * build a message and its expected JSON from one table of texts, and that table is used for
 * writing, for writing under a comma-decimal locale, and for reading back. The client-base tests
 * call DoEvent directly. TListener handlers append to a shared call log, and the tests check
 * registration order, duplicate handlers, removal during a walk, a handler that frees the client,
 * and exceptions. TCountingClient turns connect into a counter, so Send and AutoConnect can be
 * tested without a transport.
 */
#include "services/WsShared.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "ChatFixture.h"
#include "rtl/core/FormatSettings.h"

namespace {

using namespace services;
using testsupport::TChatTest;
using testsupport::TGermanLocale;

std::unique_ptr<twsMessage> Message(const std::string& dataString) {
  auto message = twsMessage::newText(dataString, nullptr);
  // A fixed guid and MsgGuid make GetJson's output exactly comparable with Wire; without them
  // MsgGuid would be a fresh stamp on each message.
  message->guid = "g1";
  message->MsgGuid = "45000,5";
  return message;
}

// Only DataString varies. The members come in this fixed order, and a message without data writes
// data as an empty string.
std::string Wire(const std::string& escapedDataString) {
  return R"({"$type":"twsMessage","data":"","DataString":")" + escapedDataString +
         R"(","fn":"","guid":"g1","Kind":"mktext","MsgGuid":"45000,5","ReplyGuid":""})";
}

struct TWireCase {
  const char* Name;
  std::string Text;
  std::string Escaped;
};

const std::vector<TWireCase> kWireCases = {
    {"plain text", "hello", "hello"},
    {"empty text", "", ""},
    {"double quote and backslash", R"(say "hi" \o/)", R"(say \u0022hi\u0022 \u005Co/)"},
    {"control characters", "a\bb\fc\nd\re\tf", R"(a\u0008b\u000Cc\u000Ad\u000De\u0009f)"},
    {"letters above 127", "Grüße, é", R"(Gr\u00FC\u00DFe, \u00E9)"},
    {"a character outside the basic plane", "\xF0\x9F\x98\x80", R"(\uD83D\uDE00)"},
    {"markup", "<b>x</b>", "<b>x</b>"},
};

TEST(WsMessage, WireFormHasTheMembersInOrderAndEscapesToPureAscii) {
  for (const TWireCase& c : kWireCases) EXPECT_EQ(Message(c.Text)->GetJson(), Wire(c.Escaped)) << c.Name;
}

TEST(WsMessage, WireFormIsTheSameUnderACommaDecimalLocaleWhileTheStampUsesTheComma) {
  // Under the comma locale the JSON stays identical, while the stamp of a fresh message from New
  // holds a comma and no period.
  const TGermanLocale german;
  for (const TWireCase& c : kWireCases) EXPECT_EQ(Message(c.Text)->GetJson(), Wire(c.Escaped)) << c.Name;
  const auto fresh = twsMessage::New(mktext);
  EXPECT_NE(fresh->MsgGuid.find(','), std::string::npos) << fresh->MsgGuid;
  EXPECT_EQ(fresh->MsgGuid.find('.'), std::string::npos) << fresh->MsgGuid;
}

TEST(WsMessage, ReadsBackWhatItWrites) {
  for (const TWireCase& c : kWireCases) {
    const auto original = Message(c.Text);
    bool read = false;
    const auto back = twsMessage::Create(original->GetJson(), &read);
    EXPECT_TRUE(read) << c.Name;
    EXPECT_EQ(back->DataString, c.Text) << c.Name;
    EXPECT_EQ(back->Kind, mktext) << c.Name;
    EXPECT_EQ(back->guid, "g1") << c.Name;
    EXPECT_EQ(back->MsgGuid, "45000,5") << c.Name;
    // The wire form carries data only as an empty string, so it reads back as null.
    EXPECT_EQ(back->data, nullptr) << c.Name;
  }
}

TEST(WsMessage, ReadsAFrameAlikeWithOrWithoutTheTypeMember) {
  const std::string body = R"("DataString":"x","Kind":"mkGuid","guid":"","fn":"f")";
  // $type may be present or absent, and the members may come in a different order from the written
  // form.
  for (const std::string& text : {"{\"$type\":\"twsMessage\"," + body + "}", "{" + body + "}"}) {
    bool read = false;
    const auto message = twsMessage::Create(text, &read);
    EXPECT_TRUE(read) << text;
    EXPECT_EQ(message->Kind, "mkGuid") << text;
    EXPECT_EQ(message->DataString, "x") << text;
    EXPECT_EQ(message->fn, "f") << text;
  }
}

TEST(WsMessage, TextThatIsNotAMessageStillGivesAMessageWithAFreshStamp) {
  for (const std::string text : {"", "not json", "[1,2]", R"({"Kind":"mktext","DataString":)"}) {
    // read starts as true, so a false value shows that Create set it. Create still returns a
    // message, with empty DataString and a fresh stamp.
    bool read = true;
    const auto message = twsMessage::Create(text, &read);
    EXPECT_FALSE(read) << text;
    EXPECT_FALSE(message->MsgGuid.empty()) << text;
    EXPECT_EQ(message->DataString, "") << text;
  }
}

TEST(WsMessage, FactoriesSetKindFunctionDataAndText) {
  rtl::TObject payload;
  struct TCase {
    const char* Name;
    std::unique_ptr<twsMessage> Message;
    const char* Kind;
    const char* Fn;
    rtl::TObject* Data;
    const char* DataString;
  };
  // Each factory leaves guid and ReplyGuid empty and stamps a MsgGuid; newText fixes the kind to
  // mktext and newFN fixes it to mkfn.
  TCase cases[] = {
      {"New(kind)", twsMessage::New("mkx"), "mkx", "", nullptr, ""},
      {"New(all)", twsMessage::New("mky", "f", &payload, "d"), "mky", "f", &payload, "d"},
      {"newText", twsMessage::newText("", nullptr), "mktext", "", nullptr, ""},
      {"newFN", twsMessage::newFN("go", &payload, "args"), "mkfn", "go", &payload, "args"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Message->Kind, c.Kind) << c.Name;
    EXPECT_EQ(c.Message->fn, c.Fn) << c.Name;
    EXPECT_EQ(c.Message->data, c.Data) << c.Name;
    EXPECT_EQ(c.Message->DataString, c.DataString) << c.Name;
    EXPECT_EQ(c.Message->guid, "") << c.Name;
    EXPECT_EQ(c.Message->ReplyGuid, "") << c.Name;
    EXPECT_FALSE(c.Message->MsgGuid.empty()) << c.Name;
  }
}

// ---- the client base ----------------------------------------------------------------------------------------------

struct TCall {
  std::string Who;
  twcEventType Event;
  std::string Text;
};

// Other adds ".Other" to the name, so two methods of one object show up as different handlers;
// Throw always throws.
class TListener : public rtl::TObject {
  RTL_CLASS(TListener, rtl::TObject, "tests")

 public:
  TListener(std::string name, std::vector<TCall>& calls) : FName(std::move(name)), FCalls(calls) {}
  void Handle(twcEventType aEvent, twsMessage*, const std::string& aString) {
    FCalls.push_back({FName, aEvent, aString});
  }
  void Other(twcEventType aEvent, twsMessage*, const std::string& aString) {
    FCalls.push_back({FName + ".Other", aEvent, aString});
  }
  void Throw(twcEventType, twsMessage*, const std::string&) { throw std::runtime_error("handler failed"); }

 private:
  std::string FName;
  // This is a reference to the test's call log, which must outlive the listener.
  std::vector<TCall>& FCalls;
};

// A client whose transport only counts.
class TCountingClient : public twsClientBase {
  RTL_CLASS(TCountingClient, twsClientBase, "tests")

 public:
  // connect only counts, so a test can see whether Send called it without any network.
  void connect() override { ++Connects; }
  int Connects = 0;
};

class WsClientBase : public TChatTest {};

TEST_F(WsClientBase, AHandlerRegisteredTwiceIsCalledOnceAndOthersInRegistrationOrder) {
  std::vector<TCall> calls;
  TListener a("a", calls), b("b", calls);
  twsClientBase client;
  client.EventWatch(twcEvent(&a, &TListener::Handle));
  client.EventWatch(twcEvent(&b, &TListener::Handle));
  client.EventWatch(twcEvent(&a, &TListener::Handle));
  client.EventWatch(twcEvent(&a, &TListener::Other));
  // a.Handle registered twice gives three handlers, while a.Other counts as a separate one,
  // because equality covers the method as well as the object.
  EXPECT_EQ(client.EventCount(), 3u);
  client.DoEvent(ceError, nullptr, "boom");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Who, "a");
  EXPECT_EQ(calls[1].Who, "b");
  EXPECT_EQ(calls[2].Who, "a.Other");
  EXPECT_EQ(calls[2].Event, ceError);
  EXPECT_EQ(calls[2].Text, "boom");
  // The broker line reports how many handlers the event was given to.
  EXPECT_TRUE(WaitForBroker("DoEvent = 3"));
}

TEST_F(WsClientBase, RemovingTakesTheEqualHandlerAndIgnoresOnesNotRegistered) {
  std::vector<TCall> calls;
  TListener a("a", calls), b("b", calls);
  twsClientBase client;
  // Removing a handler that is not registered is ignored, and removing a.Other leaves a.Handle in
  // place.
  client.EventRemove(twcEvent(&a, &TListener::Handle));
  client.EventWatch(twcEvent(&a, &TListener::Handle));
  client.EventWatch(twcEvent(&b, &TListener::Handle));
  client.EventRemove(twcEvent(&a, &TListener::Other));
  client.EventRemove(twcEvent(&a, &TListener::Handle));
  client.DoEvent(CeCon, nullptr, "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Who, "b");
}

TEST_F(WsClientBase, AHandlerRemovedWhileTheBusIsWalkedIsNotCalled) {
  // A subscriber that leaves the bus in its destructor, as the main window does.
  class TSubscriber : public TListener {
   public:
    TSubscriber(std::vector<TCall>& calls, twsClientBase& client) : TListener("leaving", calls), FClient(client) {
      FClient.EventWatch(twcEvent(this, &TListener::Handle));
    }
    ~TSubscriber() override { FClient.EventRemove(twcEvent(this, &TListener::Handle)); }

   private:
    twsClientBase& FClient;
  };
  std::vector<TCall> calls;
  twsClientBase client;
  std::unique_ptr<TSubscriber> leaving;
  client.EventWatch(twcEvent::FromCallable([&](twcEventType aEvent, twsMessage*, const std::string& aString) {
    calls.push_back({"freeing", aEvent, aString});
    // Resetting the subscriber runs its destructor, which calls EventRemove in the middle of the
    // walk.
    leaving.reset();
  }));
  leaving = std::make_unique<TSubscriber>(calls, client);
  TListener last("last", calls);
  client.EventWatch(twcEvent(&last, &TListener::Handle));
  client.DoEvent(CeCon, nullptr, "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Who, "freeing");
  EXPECT_EQ(calls[1].Who, "last") << "the freed subscriber is skipped and the walk goes on";
  // The walk skips the removed subscriber and still reaches last, and two handlers stay
  // registered.
  EXPECT_EQ(client.EventCount(), 2u);
}

TEST_F(WsClientBase, AHandlerThatFreesTheClientEndsTheWalk) {
  std::vector<TCall> calls;
  TListener first("first", calls), last("last", calls);
  auto client = std::make_unique<twsClientBase>();
  client->EventWatch(twcEvent(&first, &TListener::Handle));
  client->EventWatch(twcEvent::FromCallable([&](twcEventType aEvent, twsMessage*, const std::string& aString) {
    calls.push_back({"freeing", aEvent, aString});
    client.reset();
  }));
  client->EventWatch(twcEvent(&last, &TListener::Handle));
  client->DoEvent(ceMsg, nullptr, "bye");
  // The handler nulled client during the walk, and DoEvent returned without reaching last.
  EXPECT_EQ(client, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Who, "first");
  EXPECT_EQ(calls[1].Who, "freeing");
}

TEST_F(WsClientBase, WithNoHandlersTheEventIsOnlyLogged) {
  twsClientBase client;
  client.DoEvent(ceMsg, nullptr, "");
  EXPECT_TRUE(WaitForBroker("DoEvent = 0"));
}

TEST_F(WsClientBase, AHandlerExceptionEndsTheWalkAndReachesTheCaller) {
  std::vector<TCall> calls;
  TListener a("a", calls), b("b", calls);
  twsClientBase client;
  client.EventWatch(twcEvent(&a, &TListener::Throw));
  client.EventWatch(twcEvent(&b, &TListener::Handle));
  EXPECT_THROW(client.DoEvent(ceMsg, nullptr, ""), std::runtime_error);
  // The exception propagates out of DoEvent, and b, registered after a, never runs.
  EXPECT_TRUE(calls.empty());
}

TEST(WsClientBaseGuid, SettingTheGuidSetsTheModulesGuidAndTheShortForm) {
  struct TCase {
    std::string Guid;
    std::string Short;
  };
  // guidShort keeps the first four characters, or the whole guid when it is shorter; an empty guid
  // stays empty.
  const std::vector<TCase> cases = {{"abcdef", "abcd"}, {"abcd", "abcd"}, {"ab", "ab"}, {"", ""}};
  twsClientBase client;
  for (const TCase& c : cases) {
    client.setGuid(c.Guid);
    EXPECT_EQ(client.guid(), c.Guid);
    EXPECT_EQ(client.guidShort(), c.Short) << c.Guid;
    EXPECT_EQ(WsCurGuid(), c.Guid);
  }
  client.setGuid("kept");
  // FinalizeWsSharedModule clears the module-wide guid but leaves the client's own guid alone.
  FinalizeWsSharedModule();
  EXPECT_EQ(WsCurGuid(), "") << "the module's final step clears it";
  EXPECT_EQ(client.guid(), "kept");
}

TEST(WsClientBaseSend, SendStampsTheClientsGuidAndConnectsFirstOnlyWithAutoConnect) {
  TCountingClient client;
  client.setGuid("mine");
  auto message = twsMessage::newText("x", nullptr);
  message->guid = "theirs";
  // Send overwrites the message's guid with the client's even though the base part sends nothing
  // and returns false.
  EXPECT_FALSE(client.Send(*message)) << "the base part sends nothing";
  EXPECT_EQ(message->guid, "mine");
  EXPECT_EQ(client.Connects, 0);
  client.AutoConnect = true;
  // Only after AutoConnect is set does sendText call connect first.
  client.sendText("y");
  EXPECT_EQ(client.Connects, 1);
}

}  // namespace
