// The JSON layer as the program starts it: ZeroMQ loaded (records that the JSON classes log at Error go to a
// broker), the reflection utility, the serializer facade (with the logger's configuration file), the annotation
// analyser, the list of persistent objects, the class-type key "$type", the settings object (JSON logging off) and the
// registry.
#include <gtest/gtest.h>

#include "rtl/zmq/ZmqApi.h"
#include "xJson/lib/AJO.h"
#include "xJson/lib/AO.h"
#include "xJson/lib/JSerial.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/SerializerOptions.h"
#include "xJson/lib/XJson.h"

namespace {

class TJsonModules : public testing::Environment {
 public:
  void SetUp() override {
    rtl::LoadZmq();
    xjson::InitializeSerializerOptionsModule();
    xjson::InitializeJSerialModule();
    xjson::InitializeAjoModule();
    xjson::InitializeAoModule();
    xjson::XPersistence::InitializeModule();
    xjson::InitializeJsonGlobalsModule();
    xjson::InitializeJsonModule();
  }
};

testing::Environment* const gJsonModules = testing::AddGlobalTestEnvironment(new TJsonModules());

}  // namespace
