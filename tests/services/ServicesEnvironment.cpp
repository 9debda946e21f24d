// The modules the services need, started in the program's order: ZeroMQ for the logger, the database-service
// contract, the serializer facade, the annotation analyser, the persistent-object list, the class-type key "$type",
// the JSON settings (JSON logging off), the registry, the file-service types and the file-service contract.
#include <gtest/gtest.h>

#include "../xjson/JsonModules.h"
#include "rtl/zmq/ZmqApi.h"
#include "services/DBService.h"
#include "services/FileService.h"
#include "services/FileServiceTypes.h"

namespace {

class TServicesModules : public testing::Environment {
 public:
  void SetUp() override {
    rtl::LoadZmq();
    services::InitializeDBServiceModule();
    testsupport::StartJsonModules();  // loads ZeroMQ again, which does nothing
    services::InitializeFileServiceTypesModule();
    services::InitializeFileServiceModule();
  }
};

testing::Environment* const gServicesModules = testing::AddGlobalTestEnvironment(new TServicesModules());

}  // namespace
