// The persistence engine's saves and loads with an allocation that fails part-way: the call fails and says so, the
// caller's stream or file is as before, and the engine's state names no freed object.
#include "xJson/lib/Persistence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "../xjson/Fixtures.h"
#include "FailingAllocation.h"
#include "rtl/core/Streams.h"
#include "xJson/lib/XJson.h"

using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;
using namespace xjson;
using namespace xfixture;
using namespace rtl;

namespace {

// Starts and ends with the engine's state as the program has it: the key "$type", no root object, no IO reference.
class PersistenceAlloc : public testsupport::TTempFolderTest {
 protected:
  void SetUp() override {
    TTempFolderTest::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    TTempFolderTest::TearDown();
  }

  static void Reset() {
    XPersistence::InitializeModule();
    XPersistence::SetRootObject(nullptr);
    XPersistence::SetIOReference(nullptr);
  }

  // Runs the call with its n-th allocation failing; gives whether that allocation was reached, and in threw whether
  // the call raised.
  template <class F>
  static bool FailingAt(long n, bool& threw, F call) {
    threw = false;
    TFailingAllocation fault(n);
    try {
      call();
    } catch (const std::exception&) {
      threw = true;
    }
    return fault.Failed();
  }

  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(FDir), {}));
  }
};

}  // namespace

TEST_F(PersistenceAlloc, ASaveToAFileThatCannotAllocateRaisesAndKeepsTheOldFile) {
  TAllKinds obj;
  obj.Fill();
  const std::string file = Path("settings.json");
  const std::string old = R"({"$type":"TAllKinds","Text":"old"})";
  XPersistence::SaveSettingsToFile(&obj, file);
  const std::string whole = Content(file);
  const int attempts = ForEachFailingAllocation([&](long n) {
    Put(file, old);
    bool threw;
    const bool failed = FailingAt(n, threw, [&] { XPersistence::SaveSettingsToFile(&obj, file); });
    EXPECT_EQ(threw, failed) << "allocation " << n;
    EXPECT_EQ(Content(file), failed ? old : whole) << "allocation " << n;
    EXPECT_EQ(FilesInFolder(), 1u) << "allocation " << n << ": no temporary file is left";
    XPersistence::SaveSettingsToFile(&obj, file);
    EXPECT_EQ(Content(file), whole) << "allocation " << n << ": the next save";
    return failed;
  });
  EXPECT_GT(attempts, 1);
}

TEST_F(PersistenceAlloc, ASaveToAStreamThatFailsPartWayRaisesAndLeavesTheStreamAsBefore) {
  struct TTarget {
    const char* name;
    std::string before;
    std::int64_t position;
  };
  const std::vector<TTarget> targets = {
      {"empty stream", "", 0},
      {"text before, at its end", "kept text", 9},
      {"text before, overwritten in the middle and run on", "kept text", 2},
  };
  TAllKinds obj;
  obj.Fill();
  for (const TTarget& target : targets) {
    SCOPED_TRACE(target.name);
    const auto streamOf = [&] {
      auto stream = std::make_unique<TStringStream>(target.before);
      stream->SetPosition(target.position);
      return stream;
    };
    const std::unique_ptr<TStringStream> expected = streamOf();
    XPersistence::SaveSettingsToStream(&obj, *expected);
    const int attempts = ForEachFailingAllocation([&](long n) {
      const std::unique_ptr<TStringStream> stream = streamOf();
      bool threw;
      const bool failed = FailingAt(n, threw, [&] { XPersistence::SaveSettingsToStream(&obj, *stream); });
      EXPECT_EQ(threw, failed) << "allocation " << n;
      if (failed) {
        EXPECT_EQ(stream->DataString(), target.before) << "allocation " << n;
        EXPECT_EQ(stream->Size(), static_cast<std::int64_t>(target.before.size())) << "allocation " << n;
        EXPECT_EQ(stream->Position(), target.position) << "allocation " << n;
        XPersistence::SaveSettingsToStream(&obj, *stream);
      }
      EXPECT_EQ(stream->DataString(), expected->DataString()) << "allocation " << n;
      EXPECT_EQ(stream->Position(), expected->Position()) << "allocation " << n;
      return failed;
    });
    EXPECT_GT(attempts, 1);
  }
}

namespace {

// Loads into an object of this call's own, which is gone when the call returns: each call's object has the same
// address. With failAt, the failAt-th allocation of the load fails. Gives the object's address.
[[gnu::noinline]] std::uintptr_t LoadIntoShortLivedObject(long failAt, bool& loaded, bool& failed) {
  TAllKinds obj;
  const std::string text = R"({"Text":"loaded"})";
  failed = false;
  if (failAt == 0) {
    loaded = xjtoObject(text, &obj);
  } else {
    TFailingAllocation fault(failAt);
    loaded = xjtoObject(text, &obj);
    failed = fault.Failed();
  }
  if (loaded && obj.Text != "loaded") loaded = false;
  return reinterpret_cast<std::uintptr_t>(&obj);
}

}  // namespace

TEST_F(PersistenceAlloc, ALoadThatFailsPartWayLeavesTheEngineNamingNoFreedObject) {
  const int attempts = ForEachFailingAllocation([&](long n) {
    bool loaded = false;
    bool failed = false;
    bool ignored = false;
    const std::uintptr_t first = LoadIntoShortLivedObject(0, loaded, ignored);
    EXPECT_TRUE(loaded) << "allocation " << n << ": the first load";
    const std::uintptr_t middle = LoadIntoShortLivedObject(n, loaded, failed);
    EXPECT_EQ(loaded, !failed) << "allocation " << n << ": the load says whether it failed";
    const std::uintptr_t last = LoadIntoShortLivedObject(0, loaded, ignored);
    EXPECT_TRUE(loaded) << "allocation " << n << ": the load after the failed one";
    EXPECT_EQ(first, middle) << "the three objects share one address";
    EXPECT_EQ(middle, last) << "the three objects share one address";
    EXPECT_EQ(XPersistence::RootObject(), nullptr) << "allocation " << n;
    EXPECT_EQ(XPersistence::IOReference(), nullptr) << "allocation " << n;
    // A save names an assigned handler through the root object's class: with the root object gone, it is null.
    TAllKinds other;
    other.OnChange = TNotifyEvent(&other, &TAllKinds::Changed);
    TStringStream stream("");
    XPersistence::SaveSettingsToStream(&other, stream);
    EXPECT_NE(stream.DataString().find(R"("OnChange":null)"), std::string::npos) << "allocation " << n;
    TFoo foo;
    EXPECT_TRUE(xjtoObject(R"({"A":"read"})", &foo)) << "allocation " << n;
    EXPECT_EQ(foo.A, "read") << "allocation " << n;
    return failed;
  });
  EXPECT_GT(attempts, 1);
}
