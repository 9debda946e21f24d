// A real broker that receives what the JSON layer logs: the facade points at it with the level filter at Info.
#pragma once

#include <string>
#include <vector>

#include "../logging/BrokerFixture.h"
#include "logging/CloudLogging.h"

namespace testsupport {

class TBrokerLogTest : public TBrokerTest {
 protected:
  void SetUp() override {
    TBrokerTest::SetUp();
    logging::CloudLog::Connect(Url(), "svc");
    logging::CloudLog::SetLogLevel(logging::Info);
    WaitForText("connected");
    FBroker->Clear();
  }

  // Sends a marker and waits for it, so everything logged before it has arrived; gives the texts before it.
  std::vector<std::string> TextsUpToMarker() {
    logging::CloudLog::Send("marker", logging::Error, "", logging::LOG_FORMAT_NONE, {}, "", {});
    WaitForText("marker");
    std::vector<std::string> texts = Texts();
    texts.pop_back();
    return texts;
  }
};

}  // namespace testsupport
