// The JSON layer as the program starts it: the reflection utility and the serializer facade (with the logger's
// configuration file), the class-type key "$type", the settings object (JSON logging off) and the registry.
#include <gtest/gtest.h>

#include "xJson/lib/JSerial.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/SerializerOptions.h"
#include "xJson/lib/XJson.h"

namespace {

class TJsonModules : public testing::Environment {
 public:
  void SetUp() override {
    xjson::InitializeSerializerOptionsModule();
    xjson::InitializeJSerialModule();
    xjson::XPersistence::InitializeModule();
    xjson::InitializeJsonGlobalsModule();
    xjson::InitializeJsonModule();
  }
};

testing::Environment* const gJsonModules = testing::AddGlobalTestEnvironment(new TJsonModules());

}  // namespace
