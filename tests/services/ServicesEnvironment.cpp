// The modules the WebSocket client needs, started as the program starts them: ZeroMQ for the logger, the
// class-type key "$type", the JSON settings (JSON logging off) and the registry.
#include <gtest/gtest.h>

#include "rtl/zmq/ZmqApi.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/XJson.h"

namespace {

class TServicesModules : public testing::Environment {
 public:
  void SetUp() override {
    rtl::LoadZmq();
    xjson::XPersistence::InitializeModule();
    xjson::InitializeJsonGlobalsModule();
    xjson::InitializeJsonModule();
  }
};

testing::Environment* const gServicesModules = testing::AddGlobalTestEnvironment(new TServicesModules());

}  // namespace
