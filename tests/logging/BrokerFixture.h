// A real log broker on an ephemeral port for the logging tests, with the facade reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "logging/CloudLogging.h"
#include "logging/LogTest.h"
#include "peers/broker/BrokerPeer.h"
#include "rtl/zmq/ZmqApi.h"

namespace testsupport {

// A port nobody listens on: taken from a broker that is stopped again.
inline int UnusedPort() {
  peers::TBrokerPeer probe(0);
  probe.Start();
  const int port = probe.Port();
  probe.Stop();
  return port;
}

class TBrokerTest : public testing::Test {
 protected:
  static constexpr std::chrono::seconds kWait{10};  // bounds a failure only

  static void SetUpTestSuite() { rtl::LoadZmq(); }

  void SetUp() override {
    // As in the program, the logging module's globals (the watch thread, the process-wide logger) exist before
    // anything is logged; their making logs nothing that passes the filter.
    logging::createvorn();
    logging::CloudLog::Disconnect();
    logging::CloudLog::InitializeClass();
    logging::CloudLog::SetOnSend({});
    logging::CloudLog::SetOnLoggerCreate({});
    FBroker = std::make_unique<peers::TBrokerPeer>(0);
    FBroker->Start();
  }

  void TearDown() override {
    logging::CloudLog::Disconnect();
    logging::CloudLog::SetOnSend({});
    logging::CloudLog::SetOnLoggerCreate({});
    FBroker.reset();
  }

  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(FBroker->Port()); }

  // Waits for the first record whose text is text; fails the test when none arrives.
  peers::TReceived WaitForText(const std::string& text) {
    const auto has = [&](const std::vector<peers::TReceived>& all) {
      for (const auto& r : all)
        if (r.Decoded && r.Record.MessageText == text) return true;
      return false;
    };
    EXPECT_TRUE(FBroker->WaitFor(has, kWait)) << "no record \"" << text << "\" arrived";
    for (const auto& r : FBroker->Received())
      if (r.Decoded && r.Record.MessageText == text) return r;
    return {};
  }

  // Points the facade at this broker and waits until the client is heard; what arrived so far is forgotten.
  void ConnectToBroker() {
    logging::CloudLog::Connect(Url(), "svc");
    WaitForText("connected");
    FBroker->Clear();
  }

  // Sends a marker at Error and waits for it, so everything sent before it has arrived; gives the texts before it.
  std::vector<std::string> TextsUpToMarker() {
    logging::CloudLog::Send("marker", logging::Error, "", logging::LOG_FORMAT_NONE, {}, "", {});
    WaitForText("marker");
    std::vector<std::string> texts = Texts();
    texts.pop_back();
    return texts;
  }

  // The texts received so far, in arrival order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& r : FBroker->Received()) texts.push_back(r.Record.MessageText);
    return texts;
  }

  std::unique_ptr<peers::TBrokerPeer> FBroker;
};

}  // namespace testsupport
