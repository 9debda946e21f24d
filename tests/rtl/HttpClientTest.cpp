/*
 * Runs THTTPClient against two local peers: a file server whose routes set each answer's status
 * and body, and a service host that records every request it receives, so the tests can inspect
 * what actually went out. The first group checks answers and the failures that raise
 * ENetHTTPClientException with a reason in the message. The second group checks the header rules
 * of THTTPRequest, the OnSendingRequest hook and the total time-out. Each fixture starts its peer
 * in SetUp.
 */
#include "rtl/http/HttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "peers/fileserver/FileServerPeer.h"
#include "peers/servicehost/ServiceHostPeer.h"

using namespace rtl;
using peers::TRoute;

// Starts a file server before each test; routes are set per case through Route.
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
  // 404 and 500 come back as responses, not exceptions. The last body needs the explicit length 4
  // because it holds a NUL, and it must arrive byte for byte.
  const std::vector<Case> cases = {
      {"ok", {200, "hello", 0, 0, 0}},
      {"not found", {404, "nope", 0, 0, 0}},
      {"server error", {500, "", 0, 0, 0}},
      {"a slow but steady body", {200, std::string(5000, 'x'), 100, 1000, 100}},
      {"bytes of every value", {200, std::string("\0\xFF\r\n", 4), 0, 0, 0}},
  };
  THTTPClient client;
  // One client serves every case, so each answer must leave it ready for the next; the stall limit
  // bounds the paced case.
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
  // Both 3000-byte bodies exceed the 2000-byte cap, one sent whole and one in pieces, so the cap
  // must hold whether or not the length is known first.
  client.MaxBodyBytes = 2000;
  client.StallTimeoutSeconds = 1;
  struct Case {
    const char* name;
    std::string url;
    std::string reason;
  };
  // Each reason is matched as a substring: "onnect" fits either capital, and the empty reason of
  // the last case matches any message, so that case only checks that an exception is raised.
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
      // Reached only if Get returned, which fails the case.
      ADD_FAILURE() << "no error";
    } catch (const ENetHTTPClientException& e) {
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
  }
}

// ---- requests of any method, with headers and a hook ---------------------------------------------------------------

class HttpRequestTest : public testing::Test {
 protected:
  // Starts a service host that records each request; Echo gives the URL of its EchoString service,
  // which answers with the key lower-cased.
  void SetUp() override { FHost.Start(); }
  std::string Echo() const { return FHost.BaseUrl() + "/DBService/EchoString"; }
  peers::TServiceHostPeer FHost;
};

TEST_F(HttpRequestTest, ThePostCarriesItsBodyAndHeadersAsSetAndNothingLibcurlWouldAdd) {
  THTTPClient client;
  THTTPRequest request("POST", Echo());
  request.Body = R"({"Value":"hi"})";
  request.SetHeader("Content-Type", "application/json");
  request.SetHeader("X-Twice", "first");
  // Header names match without regard to case, so this replaces the X-Twice value instead of
  // adding a second line.
  request.SetHeader("x-twice", "second");
  request.SetHeader("wsg", "");
  const THTTPResponse response = client.Execute(request);
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.Body, R"({"value":"hi"})");
  EXPECT_EQ(response.ContentType, "application/json");

  ASSERT_EQ(FHost.Requests().size(), 1u);
  const peers::TServiceRequest sent = FHost.Requests()[0];
  EXPECT_EQ(sent.Method, "POST");
  EXPECT_EQ(sent.Body, R"({"Value":"hi"})");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("X-Twice"), "second") << "a header set again replaces its value";
  EXPECT_TRUE(sent.HasHeader("wsg")) << "an empty value is sent as an empty header";
  EXPECT_EQ(sent.Header("wsg"), "");
  // Only the headers set on the request may be sent, so no Expect header goes out even with a POST
  // body.
  EXPECT_FALSE(sent.HasHeader("Expect"));

  THTTPRequest bare("POST", Echo());
  client.Execute(bare);
  EXPECT_FALSE(FHost.Requests().back().HasHeader("Content-Type")) << "no form content type for a bare body";
}

TEST_F(HttpRequestTest, HeadersThatCouldAddLinesToTheRequestAreRefused) {
  struct Case {
    const char* Name;
    std::string Header;
    std::string Value;
    bool Accepted;
  };
  // Values may hold blanks, symbols and UTF-8 bytes. Any CR, LF or NUL is refused because it could
  // end the header line, and a name must be non-empty with no colon, blank or line break.
  const std::vector<Case> cases = {
      {"plain", "wsg", "0f9c-11aa", true},
      {"empty value", "wsg", "", true},
      {"blanks and symbols", "CPU", "PC 1 (x64); ok", true},
      {"UTF-8 text", "CPU", "M\xC3\x9CLLER", true},
      {"carriage return", "wsg", "abc\rX-Injected: 1", false},
      {"line feed", "wsg", "abc\nX-Injected: 1", false},
      {"CR LF", "wsg", "abc\r\nX-Injected: 1", false},
      {"NUL", "wsg", std::string("abc\0def", 7), false},
      {"empty name", "", "v", false},
      {"name with a colon", "wsg:", "v", false},
      {"name with a blank", "w sg", "v", false},
      {"name with a line feed", "w\nX", "v", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THTTPRequest request("GET", "http://127.0.0.1/");
    // A header set beforehand lets the refused cases check that the request is left untouched.
    request.SetHeader("wsg", "before");
    if (c.Accepted) {
      EXPECT_NO_THROW(request.SetHeader(c.Header, c.Value));
      EXPECT_EQ(request.GetHeader(c.Header), c.Value);
    } else {
      EXPECT_THROW(request.SetHeader(c.Header, c.Value), ENetHTTPRequestException);
      EXPECT_EQ(request.GetHeader("wsg"), "before") << "a refused header changes nothing";
    }
  }
}

TEST_F(HttpRequestTest, TheHookSeesEveryRequestLastAndWhatItThrowsStopsTheRequest) {
  THTTPClient client;
  client.OnSendingRequest = [](THTTPRequest& request) { request.SetHeader("X-Hook", request.Method); };
  THTTPRequest request("POST", Echo());
  request.SetHeader("X-Hook", "set by the caller");
  client.Execute(request);
  // The hook runs after the caller's headers are set, so its value wins.
  EXPECT_EQ(FHost.Requests().back().Header("X-Hook"), "POST");

  client.OnSendingRequest = [](THTTPRequest& request) { request.SetHeader("X-Hook", "line\r\nbreak"); };
  THTTPRequest refused("POST", Echo());
  // A header the hook sets is checked like any other, and the exception stops Execute before
  // anything is sent.
  EXPECT_THROW(client.Execute(refused), ENetHTTPRequestException);
  EXPECT_EQ(FHost.Requests().size(), 1u) << "nothing was sent";
}

// A hook that installs the next stage and then reads what it captured: the hook that runs lasts until it returns, and
// the next request meets the new one. Before, the sanitizer build saw a read of the freed hook.
TEST_F(HttpRequestTest, AHookThatReplacesItselfRunsToItsEndAndTheNextRequestMeetsTheNewOne) {
  THTTPClient client;
  const std::string token(40, 't');  // longer than the short-string buffer
  client.OnSendingRequest = [&client, token](THTTPRequest& request) {
    client.OnSendingRequest = [](THTTPRequest& next) { next.SetHeader("X-Stage", "second"); };
    request.SetHeader("X-Stage", "first " + token);
  };
  THTTPRequest first("POST", Echo());
  client.Execute(first);
  EXPECT_EQ(FHost.Requests().back().Header("X-Stage"), "first " + token);
  THTTPRequest second("POST", Echo());
  client.Execute(second);
  EXPECT_EQ(FHost.Requests().back().Header("X-Stage"), "second");
}

// The hook runs in place, so what its closure keeps lasts from one request to the next (a request counter, a cached
// token). Before, each request ran a copy of the hook, which counted 1, 1, 1.
TEST_F(HttpRequestTest, AHookKeepsItsStateFromOneRequestToTheNext) {
  THTTPClient client;
  EXPECT_TRUE(client.OnSendingRequest == nullptr) << "no hook at first";
  client.OnSendingRequest = [count = 0](THTTPRequest& request) mutable {
    request.SetHeader("X-Count", std::to_string(++count));
  };
  for (const char* expected : {"1", "2", "3"}) {
    THTTPRequest request("POST", Echo());
    client.Execute(request);
    EXPECT_EQ(FHost.Requests().back().Header("X-Count"), expected);
  }
}

TEST_F(HttpRequestTest, TheTotalTimeOutEndsAnAnswerThatTakesTooLong) {
  // The host holds EchoString for 5000 ms, far past the 300 ms total limit, so the message must
  // name the time-out.
  FHost.SetSlowMs(5000);
  FHost.Fail("EchoString", peers::TServiceFailure::Slow);
  THTTPClient client;
  client.TimeoutMs = 300;
  THTTPRequest request("POST", Echo());
  const std::string message = testsupport::MessageOf<ENetHTTPClientException>([&] { client.Execute(request); });
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
}
