/*
 * Runs each module's start and stop hooks in table order. A counter for each entry pairs up
 * repeated Initialize and Finalize calls, so that each hook runs only on the outermost call.
 * FStarted marks how far the table has started and sets where Finalize begins.
 */
#include "app/ModuleTable.h"

#include <algorithm>

#include "logging/CloudLogging.h"
#include "logging/LogTest.h"
#include "services/DBService.h"
#include "services/FileService.h"
#include "services/FileServiceTypes.h"
#include "services/WsShared.h"
#include "services/XAllXData.h"
#include "xJson/lib/AJO.h"
#include "xJson/lib/AO.h"
#include "xJson/lib/JSerial.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/SerializerOptions.h"
#include "xJson/lib/XJson.h"

namespace app {

TModuleTable::TModuleTable(std::vector<TModuleStep> steps) : FSteps(std::move(steps)), FCounters(FSteps.size(), 0) {}

void TModuleTable::Initialize() {
  for (std::size_t i = 0; i < FSteps.size(); ++i) {
    // Counters start at 0, so only the first call runs the hook. A second Initialize takes the
    // counter from -1 to -2 and skips it.
    if (--FCounters[i] == -1) {
      try {
        if (FSteps[i].Initialize) FSteps[i].Initialize();
      } catch (...) {
        // The failed entry counts as not started. If step 2 fails, FStarted becomes 2 and Finalize
        // stops steps 1 and 0, after which the exception goes on to the caller.
        FCounters[i] = 0;
        FStarted = i;
        Finalize();
        throw;
      }
    }
    FStarted = std::max(FStarted, i + 1);
  }
}

void TModuleTable::Finalize() {
  // The i-- > 0 form walks from FStarted - 1 down to 0 without wrapping the unsigned index.
  // Counters of entries without a Finalize hook still rise, so later calls stay balanced.
  for (std::size_t i = FStarted; i-- > 0;) {
    if (++FCounters[i] == 0 && FSteps[i].Finalize) FSteps[i].Finalize();
  }
  while (FStarted > 0 && FCounters[FStarted - 1] == 0) --FStarted;
}

TModuleTable& ProgramModules() {
  using logging::CloudLog;
  using xjson::XPersistence;
  // Built once, on the first call. Entries with no hooks still hold their place in the order.
  static TModuleTable table({
      {"x.CloudLogging.Protocol", nullptr, nullptr},
      {"CloudLog", &CloudLog::InitializeClass, &CloudLog::FinalizeClass},
      {"x.CloudLogging", nullptr, [] { logging::SetLoggerInfoStr(""); }},
      {"xAll.xData", nullptr, &services::FinalizeXAllXDataModule},
      {"x.DBService", &services::InitializeDBServiceModule, nullptr},
      {"libRTTI", &xjson::InitializeSerializerOptionsModule, nullptr},
      {"libXJson", &xjson::InitializeJSerialModule, nullptr},
      {"x.ajo", &xjson::InitializeAjoModule, nullptr},
      {"x.ao", &xjson::InitializeAoModule, nullptr},
      {"XPersistence", nullptr, &XPersistence::FinalizeClass},
      {"x.Persistence", &XPersistence::InitializeModule, nullptr},
      {"x.json.globals", &xjson::InitializeJsonGlobalsModule, nullptr},
      {"x.json", &xjson::InitializeJsonModule, nullptr},
      {"liblogtest", &logging::InitializeLogTestModule, &logging::FinalizeLogTestModule},
      {"x.ws.shared", nullptr, &services::FinalizeWsSharedModule},
      {"x.FileServiceTypes", &services::InitializeFileServiceTypesModule, nullptr},
      {"x.FileService", &services::InitializeFileServiceModule, &services::FinalizeFileServiceModule},
  });
  return table;
}

}  // namespace app
