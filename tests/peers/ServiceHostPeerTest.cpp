/*
 * Runs an in-process HTTP service host against a real HTTP client. The host records each request
 * it receives and answers a few operations of two services. It can be scripted to fail in named
 * ways, per operation or for all of them with "*". The fixture starts the host before each test
 * and gives the client a two-second timeout. Call builds the URL from BaseUrl and sets the JSON
 * content type only when a body is sent.
 */
#include "peers/servicehost/ServiceHostPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtl/http/HttpClient.h"

namespace {

using peers::TServiceFailure;
using peers::TServiceHostPeer;

class ServiceHostPeer : public testing::Test {
 protected:
  void SetUp() override {
    FHost.Start();
    FClient.TimeoutMs = 2000;
  }

  rtl::THTTPResponse Call(const std::string& method, const std::string& operation, const std::string& body = "") {
    rtl::THTTPRequest request(method, FHost.BaseUrl() + "/" + operation);
    request.Body = body;
    if (!body.empty()) request.SetHeader("Content-Type", "application/json");
    return FClient.Execute(request);
  }

  TServiceHostPeer FHost;
  rtl::THTTPClient FClient;
};

TEST_F(ServiceHostPeer, RecordsEachRequestAsItArrived) {
  rtl::THTTPRequest request("POST", FHost.BaseUrl() + "/DBService/EchoString?x=%20y&z");
  request.Body = R"({"Value":"v"})";
  request.SetHeader("Content-Type", "application/json");
  request.SetHeader("wsg", "");
  request.SetHeader("CPU", "PC1");
  EXPECT_EQ(FClient.Execute(request).Body, R"({"value":"v"})");
  ASSERT_EQ(FHost.Requests().size(), 1u);
  const peers::TServiceRequest r = FHost.Requests()[0];
  EXPECT_EQ(r.Method, "POST");
  // BaseUrl already carries /Demo, so the recorded Path starts with it, while Operation is the
  // last segment alone.
  EXPECT_EQ(r.Path, "/Demo/DBService/EchoString");
  EXPECT_EQ(r.Operation(), "EchoString");
  EXPECT_EQ(r.Query, "x=%20y&z") << "the query as sent";
  EXPECT_EQ(r.Body, R"({"Value":"v"})");
  EXPECT_TRUE(r.HasHeader("WSG")) << "an empty header is recorded too";
  // Header lookups ignore case, as WSG and cpu show.
  EXPECT_EQ(r.Header("cpu"), "PC1");
  FHost.Clear();
  EXPECT_TRUE(FHost.Requests().empty());
}

TEST_F(ServiceHostPeer, FailsAsScriptedPerOperationOrForAll) {
  // A 50 ms delay keeps the Slow case short; Slow still gives the normal answer, only late.
  FHost.SetSlowMs(50);
  struct Case {
    TServiceFailure Failure;
    long Status;
    std::string Body;
  };
  const std::vector<Case> cases = {
      {TServiceFailure::NotFound, 404, R"({"error":{"code":"NotFound","message":"Scripted failure: not found"}})"},
      {TServiceFailure::ServerError, 500,
       R"({"error":{"code":"InternalServerError","message":"Scripted failure: server error"}})"},
      {TServiceFailure::EmptyValue, 200, R"({"value":""})"},
      {TServiceFailure::BadJson, 200, "{this is not JSON"},
      {TServiceFailure::Slow, 200, R"({"value":"/srv/vorn"})"},
      {TServiceFailure::None, 200, R"({"value":"/srv/vorn"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(peers::FailureName(c.Failure)));
    // FailureName and FailureFromName must round-trip each failure.
    EXPECT_EQ(peers::FailureFromName(peers::FailureName(c.Failure)), c.Failure);
    FHost.Fail("GetServerDir", c.Failure);
    const rtl::THTTPResponse response = Call("GET", "FileService/GetServerDir");
    EXPECT_EQ(response.StatusCode, c.Status);
    EXPECT_EQ(response.Body, c.Body);
    EXPECT_EQ(Call("POST", "FileService/GetPathMap").StatusCode, 200) << "other operations answer as usual";
  }
  // Close drops the connection without an answer, which the client reports as an exception.
  FHost.Fail("*", TServiceFailure::Close);
  EXPECT_THROW(Call("POST", "DBService/EchoString", "{}"), rtl::ENetHTTPClientException);
  FHost.Fail("EchoString", TServiceFailure::ServerError);
  EXPECT_EQ(Call("POST", "DBService/EchoString", "{}").StatusCode, 500) << "the operation's own script wins";
  // Two requests per case plus the closed call and the last one: requests are recorded even when
  // the host fails or closes them.
  EXPECT_EQ(FHost.Requests().size(), 2 * cases.size() + 2);
  EXPECT_EQ(peers::FailureFromName("sometimes"), std::nullopt);
}

TEST_F(ServiceHostPeer, RefusesWhatNoClientOfTheContractsSends) {
  // 405 for a method the operation doesn't take, 400 for a body or argument it can't use, 404 for
  // an unknown operation or service.
  EXPECT_EQ(Call("POST", "FileService/GetServerDir").StatusCode, 405);
  EXPECT_EQ(Call("GET", "FileService/GetPathMap").StatusCode, 405);
  EXPECT_EQ(Call("POST", "FileService/ToURL", "[1]").StatusCode, 400);
  EXPECT_EQ(Call("GET", "DBService/Sum").StatusCode, 400);
  EXPECT_EQ(Call("POST", "FileService/Nothing").StatusCode, 404);
  EXPECT_EQ(Call("GET", "Elsewhere/GetServerDir").StatusCode, 404);
}

TEST_F(ServiceHostPeer, StopEndsASlowAnswerAtOnce) {
  FHost.SetSlowMs(60000);
  FHost.Fail("*", TServiceFailure::Slow);
  FClient.TimeoutMs = 0;
  // The host would hold the answer for a minute, so the thread ends promptly only if Stop cuts it
  // off.
  std::thread caller([&] { EXPECT_THROW(Call("GET", "FileService/GetServerDir"), rtl::ENetHTTPClientException); });
  // Waiting until the request is recorded means Stop interrupts an answer in progress rather than
  // refusing a connection.
  ASSERT_TRUE(FHost.WaitForRequests(1));
  FHost.Stop();
  caller.join();
}

}  // namespace
