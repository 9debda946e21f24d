// The JSON front door with an allocation that fails part-way: the call fails and says so, and the registry keeps no
// operation set for an object that is gone.
#include "xJson/lib/XJson.h"

#include <gtest/gtest.h>

#include <string>

#include "../xjson/Fixtures.h"
#include "FailingAllocation.h"

using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;
using namespace xjson;
using namespace xfixture;

TEST(XJsonAlloc, AWriteThatFailsPartWayLeavesNoSetForTheObjectOnceItIsFreed) {
  XPersistence::InitializeModule();
  const std::string expected = R"({"$type":"TFoo","A":"written","b":2})";
  const int attempts = ForEachFailingAllocation([&](long n) {
    const std::size_t setsBefore = xJson().ObjectSetCount();
    bool failed;
    {
      TFoo obj;
      obj.A = "written";
      std::string text;
      bool threw = false;
      {
        TFailingAllocation fault(n);
        try {
          text = xj(&obj);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        failed = fault.Failed();
      }
      EXPECT_EQ(threw, failed) << "allocation " << n;
      EXPECT_EQ(text, failed ? "" : expected) << "allocation " << n;
      EXPECT_EQ(xj(&obj), expected) << "allocation " << n << ": the next write";
    }
    EXPECT_EQ(xJson().ObjectSetCount(), setsBefore) << "allocation " << n << ": the object's set went with it";
    return failed;
  });
  EXPECT_GT(attempts, 1);
}
