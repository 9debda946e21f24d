/*
 * Tests the request hook of tXxDataClient against the scripted service host. Every request through
 * its xdc service client gets a CPU header holding the machine name and, while UseWS is set, a wsg
 * header holding the module guid from WsCurGuid. ConnectForGuid drives a real TwsClient against
 * the chat server so that this guid changes, and Last() reads the request the host received.
 */
#include "services/XDataClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceHostFixture.h"
#include "services/FileService.h"
#include "services/WsClient.h"

namespace {

using namespace services;
using peers::TChatMisbehaviour;
using testsupport::PumpUntil;
using testsupport::TServiceHostTest;

class XDataClient : public TServiceHostTest {
 protected:
  void TearDown() override {
    FWs.reset();
    TServiceHostTest::TearDown();
  }

  // Connects a WebSocket client to the chat server and waits until the guid count-th of the server's has arrived.
  void ConnectForGuid(std::size_t count) {
    // The WebSocket client is made once and reused; disconnecting before each connect forces a new
    // connection, so the server sends another guid.
    if (!FWs) {
      FWs = rtl::New<TwsClient>();
      FWs->Client()->SetPort(FChat->Port());
    }
    FWs->disConnect();
    FWs->connect();
    // The wait ends once the server has handed out count guids and the module guid equals the
    // latest of them.
    ASSERT_TRUE(PumpUntil([&] { return FChat->Guids().size() >= count && WsCurGuid() == FChat->Guids().back(); }));
  }

  std::string ServerDirWithWsg() {
    const std::unique_ptr<IFileService> svc = FClient->xdc()->Service<IFileService>();
    EXPECT_EQ(svc->GetServerDir(), "/srv/vorn");
    const peers::TServiceRequest r = Last();
    EXPECT_TRUE(r.HasHeader("wsg"));
    EXPECT_EQ(r.Header("CPU"), MachineName());
    return r.Header("wsg");
  }

  std::unique_ptr<TwsClient> FWs;
};

TEST_F(XDataClient, TheWsgHeaderIsEmptyBeforeTheFirstGuidThenTheGuidTheChatServerAssignedLast) {
  EXPECT_EQ(ServerDirWithWsg(), "") << "before any guid: an empty header";
  ConnectForGuid(1);
  EXPECT_EQ(ServerDirWithWsg(), FChat->Guids()[0]);
  FChat->SetMisbehaviour(TChatMisbehaviour::SecondGuid);
  // SecondGuid makes the server send two guids on one connection, so count 3 is the earlier guid
  // plus two, and wsg takes the last.
  ConnectForGuid(3);
  EXPECT_EQ(ServerDirWithWsg(), FChat->Guids()[2]) << "after a second \"mkGuid\": the new guid";
  EXPECT_NE(FChat->Guids()[2], FChat->Guids()[1]);
}

TEST_F(XDataClient, AGuidWithALineBreakIsRefusedAndTheRequestIsNotSent) {
  FChat->SetMisbehaviour(TChatMisbehaviour::GuidWithCrLf);
  ConnectForGuid(1);
  ASSERT_NE(WsCurGuid().find("\r\n"), std::string::npos);
  const std::unique_ptr<IFileService> svc = FClient->xdc()->Service<IFileService>();
  // A guid holding a line break makes the request fail before it is sent, so the host records no
  // request.
  EXPECT_EQ(testsupport::MessageOf<rtl::ENetHTTPRequestException>([&] { svc->GetServerDir(); }),
            "The value of the header \"wsg\" holds a line break or a NUL character");
  EXPECT_TRUE(FHost->Requests().empty());
  // The length argument keeps the NUL inside the third string, which otherwise would end after the
  // a.
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    SetWsCurGuid(bad);
    EXPECT_THROW(svc->GetServerDir(), rtl::ENetHTTPRequestException);
  }
  EXPECT_TRUE(FHost->Requests().empty()) << "X-Injected never reaches the host";
}

TEST_F(XDataClient, TheHookReplacesHeadersAlreadySetAndLeavesWsgOutWithoutUseWS) {
  SetWsCurGuid("g-1");
  rtl::THTTPRequest request("GET", "http://127.0.0.1/");
  // The names differ from the hook's only in letter case. The hook replaces these headers rather
  // than adding new ones, and afterwards they carry its spelling.
  request.SetHeader("WSG", "old");
  request.SetHeader("cpu", "old");
  FClient->xdSend(request);
  EXPECT_EQ(request.GetHeader("wsg"), "g-1");
  EXPECT_EQ(request.GetHeader("CPU"), MachineName());
  ASSERT_EQ(request.Headers().size(), 2u) << "replaced, not added";
  EXPECT_EQ(request.Headers()[0].Name, "wsg");
  EXPECT_EQ(request.Headers()[1].Name, "CPU");

  EXPECT_TRUE(FClient->UseWS) << "set by the constructor";
  FClient->UseWS = false;
  // With UseWS off, CPU is still sent but wsg is left out.
  FClient->xdc()->Service<IFileService>()->GetServerDir();
  EXPECT_FALSE(Last().HasHeader("wsg"));
  EXPECT_EQ(Last().Header("CPU"), MachineName());
}

TEST_F(XDataClient, ABaseAddressIsTakenOnlyWhenOneIsGiven) {
  // Uri stays empty unless a non-empty base is given, and a service call on such a client throws
  // EServiceClientException.
  EXPECT_EQ(rtl::New<tXxDataClient>()->xdc()->Uri(), "");
  EXPECT_EQ(rtl::New<tXxDataClient>("")->xdc()->Uri(), "");
  EXPECT_EQ(FClient->xdc()->Uri(), FHost->BaseUrl());
  const auto unaimed = rtl::New<tXxDataClient>();
  EXPECT_EQ(testsupport::MessageOf<rtl::EServiceClientException>(
                [&] { unaimed->xdc()->Service<IFileService>()->GetServerDir(); }),
            "The service client has no base address");
}

}  // namespace
