// What every fuzz target needs once: the JSON layer started as the program starts it, and no log records leaving
// the process (there is no broker to take them).
#pragma once

#include "logging/LogTest.h"
#include "rtl/core/Threads.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/XJson.h"

namespace fuzz {

inline bool StartJsonLayer() {
  rtl::InitMainThread();
  xjson::XPersistence::InitializeModule();
  xjson::InitializeJsonGlobalsModule();
  xjson::InitializeJsonModule();
  logging::vorn().setenabled(false);
  return true;
}

}  // namespace fuzz
