// The JSON layer started once for every JSON test, as the program starts it.
#include <gtest/gtest.h>

#include "JsonModules.h"

namespace {

class TJsonModules : public testing::Environment {
 public:
  void SetUp() override { testsupport::StartJsonModules(); }
};

testing::Environment* const gJsonModules = testing::AddGlobalTestEnvironment(new TJsonModules());

}  // namespace
