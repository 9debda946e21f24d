// A test that starts and ends with the engine's process-wide state as the program has it: the key "$type" and no
// root object.
#pragma once

#include <gtest/gtest.h>

#include "xJson/lib/Persistence.h"

namespace xfixture {

class TEngineTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

 private:
  static void Reset() {
    xjson::XPersistence::InitializeModule();
    xjson::XPersistence::SetRootObject(nullptr);
  }
};

}  // namespace xfixture
