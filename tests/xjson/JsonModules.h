// The JSON layer as the program starts it, for the JSON tests and the programs they run as child processes: ZeroMQ
// loaded (records that the JSON classes log at Error go to a broker), the reflection utility, the serializer facade
// (with the logger's configuration file), the annotation analyser, the list of persistent objects, the class-type key
// "$type", the settings object (JSON logging off) and the registry.
#pragma once

#include "rtl/zmq/ZmqApi.h"
#include "xJson/lib/AJO.h"
#include "xJson/lib/AO.h"
#include "xJson/lib/JSerial.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/SerializerOptions.h"
#include "xJson/lib/XJson.h"

namespace testsupport {

inline void StartJsonModules() {
  rtl::LoadZmq();
  xjson::InitializeSerializerOptionsModule();
  xjson::InitializeJSerialModule();
  xjson::InitializeAjoModule();
  xjson::InitializeAoModule();
  xjson::XPersistence::InitializeModule();
  xjson::InitializeJsonGlobalsModule();
  xjson::InitializeJsonModule();
}

}  // namespace testsupport
