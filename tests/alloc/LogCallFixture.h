// Log calls whose allocations fail part-way, against a real broker: for every allocation that fails, the call returns
// without throwing and its record is dropped, counted and reported to the broker with the next record; otherwise the
// record arrives whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../logging/BrokerFixture.h"
#include "FailingAllocation.h"
#include "logging/CloudLogging.h"
#include "rtl/core/Exception.h"

namespace testsupport {

// A log call and the text of the record it sends. Scene holds what the call logs, made afresh for each attempt.
template <class Scene>
struct TLogCall {
  std::string Name;  // also the test's name
  std::function<void(Scene&)> Call;
  std::string Text;
  bool TextIsPrefix = false;  // the record's text only starts with Text (the rest varies)
};

template <class Scene>
class TLogCallAllocTest : public TBrokerTest, public testing::WithParamInterface<TLogCall<Scene>> {
 protected:
  void SetUp() override {
    TBrokerTest::SetUp();
    ConnectToBroker();
    logging::CloudLog::SetLogLevel(logging::Info);
  }

  // Runs the call once for every allocation it makes, that one failing, and checks what reached the broker.
  void CheckEachFailingAllocation() {
    const TLogCall<Scene>& c = this->GetParam();
    {
      // Once whole first, so that what a process makes on first use (a class's member lists, say) is made, and each
      // attempt below counts the same allocations whatever ran before.
      Scene scene;
      c.Call(scene);
      TextsUpToMarker();
    }
    const int attempts = ForEachFailingAllocation([&](long n) {
      FBroker->Clear();
      Scene scene;
      const std::uint64_t dropped = logging::CloudLog::DroppedCount();
      bool failed;
      std::exception_ptr thrown;
      {
        TFailingAllocation fault(n);
        try {
          c.Call(scene);
        } catch (...) {
          thrown = std::current_exception();
        }
        failed = fault.Failed();
      }
      EXPECT_FALSE(thrown) << "allocation " << n << " threw into the caller: " << Message(thrown);
      logging::CloudLog::Send("marker", logging::Error, "", logging::LOG_FORMAT_NONE, {}, "", {});
      WaitForText("marker");
      if (failed) {
        EXPECT_EQ(logging::CloudLog::DroppedCount(), dropped + 1) << "allocation " << n;
        // The report of the drop goes with the first record delivered after it.
        WaitForText("log records dropped = 1");
        EXPECT_EQ(Texts(), (std::vector<std::string>{"marker", "log records dropped = 1"})) << "allocation " << n;
      } else {
        EXPECT_EQ(logging::CloudLog::DroppedCount(), dropped);
        const std::vector<std::string> texts = Texts();
        EXPECT_EQ(texts.size(), 2u) << "the record did not arrive whole";
        if (texts.size() == 2) {
          EXPECT_TRUE(texts[0] == c.Text || (c.TextIsPrefix && texts[0].starts_with(c.Text))) << texts[0];
        }
      }
      return failed;
    });
    if (!HasFailure()) {
      EXPECT_GT(attempts, 1) << "the call allocated nothing";
    }
  }

 private:
  static std::string Message(const std::exception_ptr& thrown) {
    if (!thrown) return "";
    try {
      std::rethrow_exception(thrown);
    } catch (...) {
      return rtl::CurrentExceptionMessage();
    }
  }
};

// A call shows as its name.
template <class Scene>
void PrintTo(const TLogCall<Scene>& call, std::ostream* out) {
  *out << call.Name;
}

// The test's name: its call's name.
template <class Scene>
std::string LogCallName(const testing::TestParamInfo<TLogCall<Scene>>& info) {
  return info.param.Name;
}

}  // namespace testsupport
