// A real broker that receives what the JSON layer logs: the facade points at it with the level filter at Info.
#pragma once

#include "../logging/BrokerFixture.h"
#include "logging/CloudLogging.h"

namespace testsupport {

class TBrokerLogTest : public TBrokerTest {
 protected:
  void SetUp() override {
    TBrokerTest::SetUp();
    ConnectToBroker();
    logging::CloudLog::SetLogLevel(logging::Info);
  }
};

}  // namespace testsupport
