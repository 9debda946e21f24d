// A real service host on an ephemeral port beside the chat server and the log broker, and the window's kind of
// service-host client aimed at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../common/TestSupport.h"
#include "ChatFixture.h"
#include "peers/servicehost/ServiceHostPeer.h"
#include "rtl/core/SysUtils.h"
#include "services/WsShared.h"
#include "services/XDataClient.h"

namespace testsupport {

class TServiceHostTest : public TChatTest {
 protected:
  void SetUp() override {
    TChatTest::SetUp();
    services::SetWsCurGuid("");
    FHost = std::make_unique<peers::TServiceHostPeer>(0);
    FHost->Start();
    FClient = rtl::New<services::tXxDataClient>(FHost->BaseUrl());
  }

  void TearDown() override {
    FClient.reset();
    FHost.reset();
    services::SetWsCurGuid("");
    TChatTest::TearDown();
  }

  // The last request the host received.
  peers::TServiceRequest Last() const {
    const auto requests = FHost->Requests();
    return requests.empty() ? peers::TServiceRequest() : requests.back();
  }

  // What the header "CPU" must say: this machine's name in upper case.
  static std::string MachineName() { return rtl::UpperCase(CommandOutput("hostname")); }

  std::unique_ptr<peers::TServiceHostPeer> FHost;
  std::unique_ptr<services::tXxDataClient> FClient;
};

}  // namespace testsupport
