#include "xJson/lib/LogConfigFile.h"

#include "logging/LogConfig.h"
#include "xJson/lib/JSerial.h"

namespace xjson {

namespace {

void LoadLogConfig(logging::tLogCFG& cfg, const std::string& fileName) {
  TJSerial serial;
  serial.Loadobject(&cfg, fileName, nullptr);
  // An element of "classes" without members makes no entry: it names no class, and the configuration takes only
  // entries.
  for (int i = cfg.classes.Count() - 1; i >= 0; --i)
    if (!cfg.classes.Items(i)) cfg.classes.Delete(i);
}

bool SaveLogConfig(logging::tLogCFG& cfg, const std::string& fileName) {
  return GSZ().SaveObject(&cfg, fileName, nullptr);
}

}  // namespace

void InstallLogConfigFile() {
  logging::tLogCFG::SetLoader(&LoadLogConfig);
  logging::tLogCFG::SetSaver(&SaveLogConfig);
}

}  // namespace xjson
