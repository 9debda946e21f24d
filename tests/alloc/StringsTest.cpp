// A string list whose allocations fail part-way: the call fails, and the list is as before or whole.
#include "rtl/core/Strings.h"

#include <gtest/gtest.h>

#include "FailingAllocation.h"

using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;

TEST(StringsAlloc, AnAddThatCannotAllocateLeavesTheListAsBefore) {
  const int attempts = ForEachFailingAllocation([](long n) {
    rtl::TStringList list;
    list.Add("first item, long enough to need its own memory");
    bool failed;
    bool threw = false;
    {
      TFailingAllocation fault(n);
      try {
        list.Add("second item, long enough to need its own memory");
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failed = fault.Failed();
    }
    EXPECT_EQ(threw, failed) << "allocation " << n;
    EXPECT_EQ(list.Count(), failed ? 1 : 2) << "allocation " << n;
    return failed;
  });
  EXPECT_GT(attempts, 1);
}
