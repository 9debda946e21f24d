// How the benchmarks start the JSON layer: as the program does, before anything is written or read.
#pragma once

#include "rtl/core/Threads.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/XJson.h"

namespace bench {

// The main thread marked, the class-type key "$type", the JSON globals and the registry of operation sets.
inline void StartJsonLayer() {
  rtl::InitMainThread();
  xjson::XPersistence::InitializeModule();
  xjson::InitializeJsonGlobalsModule();
  xjson::InitializeJsonModule();
}

}  // namespace bench
