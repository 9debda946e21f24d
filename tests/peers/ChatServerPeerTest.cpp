#include "peers/chatserver/ChatServerPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using peers::ChatMessageJson;
using peers::ParseChatMessage;
using peers::TChatFrame;

TEST(ChatServerPeer, WritesMessagesInTheClientsOwnEscaping) {
  struct TCase {
    const char* Name;
    std::string DataString;
    std::string Escaped;
  };
  const std::vector<TCase> cases = {
      {"plain", "hi", "hi"},
      {"quote and backslash", "\"\\", R"(\u0022\u005C)"},
      {"line break", "a\r\nb", R"(a\u000D\u000Ab)"},
      {"two-byte letter", "\xC3\xA9", R"(\u00E9)"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", R"(\uD83D\uDE00)"},
      {"a byte that is not UTF-8", "\xFF", R"(\uFFFD)"},
  };
  for (const TCase& c : cases) {
    // The whole text is compared, so the member order and the empty strings of the unset members
    // are fixed too.
    EXPECT_EQ(ChatMessageJson("mktext", c.DataString),
              R"({"$type":"twsMessage","data":"","DataString":")" + c.Escaped +
                  R"(","fn":"","guid":"","Kind":"mktext","MsgGuid":"","ReplyGuid":""})")
        << c.Name;
  }
}

TEST(ChatServerPeer, ReadsTheMembersOfAClientMessage) {
  TChatFrame frame;
  ASSERT_TRUE(ParseChatMessage(R"({"$type":"twsMessage","DataString":"\u00E9","guid":"g","Kind":"mkinit"})", frame));
  EXPECT_EQ(frame.Kind, "mkinit");
  EXPECT_EQ(frame.Guid, "g");
  EXPECT_EQ(frame.DataString, "\xC3\xA9");
  // Only an object has members to read, so an empty text, non-JSON, an array and a bare string all
  // fail.
  for (const char* text : {"", "not json", "[1]", "\"text\""}) {
    TChatFrame other;
    EXPECT_FALSE(ParseChatMessage(text, other)) << text;
  }
}

}  // namespace
