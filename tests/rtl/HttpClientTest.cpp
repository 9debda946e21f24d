#include "rtl/http/HttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/fileserver/FileServerPeer.h"

using namespace rtl;
using peers::TRoute;

class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override { FServer.Start(); }
  peers::TFileServerPeer FServer;
};

TEST_F(HttpClientTest, AnswersComeWithTheirStatusAndBody) {
  struct Case {
    const char* name;
    TRoute route;
  };
  const std::vector<Case> cases = {
      {"ok", {200, "hello", 0, 0, 0}},
      {"not found", {404, "nope", 0, 0, 0}},
      {"server error", {500, "", 0, 0, 0}},
      {"a slow but steady body", {200, std::string(5000, 'x'), 100, 1000, 100}},
      {"bytes of every value", {200, std::string("\0\xFF\r\n", 4), 0, 0, 0}},
  };
  THTTPClient client;
  client.StallTimeoutSeconds = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FServer.Route("/f", c.route);
    const THTTPResponse response = client.Get(FServer.Url("/f"));
    EXPECT_EQ(response.StatusCode, c.route.Status);
    EXPECT_EQ(response.Body, c.route.Body);
  }
}

TEST_F(HttpClientTest, FailuresRaiseWithAReason) {
  FServer.Route("/big", {200, std::string(3000, 'b'), 0, 0, 0});
  FServer.Route("/big-in-pieces", {200, std::string(3000, 'b'), 0, 500, 10});
  FServer.Route("/stalled", {200, "late", 4000, 0, 0});
  THTTPClient client;
  client.MaxBodyBytes = 2000;
  client.StallTimeoutSeconds = 1;
  struct Case {
    const char* name;
    std::string url;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a body over the cap", FServer.Url("/big"), "larger than 2000 bytes"},
      {"a body over the cap without a length known first", FServer.Url("/big-in-pieces"), "larger than 2000 bytes"},
      {"a server that sends nothing", FServer.Url("/stalled"), "Operation too slow"},
      {"another scheme", "file:///etc/hostname", "file"},
      {"nobody listening", "http://127.0.0.1:1/", "onnect"},
      {"not an address", "http://", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      client.Get(c.url);
      ADD_FAILURE() << "no error";
    } catch (const ENetHTTPClientException& e) {
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
  }
}
