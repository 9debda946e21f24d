// An operation set's SaveObject whose allocations fail part-way: the call fails and the old file stays, or it
// succeeds and the file holds the new text; it never fails once the file was replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../xjson/Fixtures.h"
#include "FailingAllocation.h"
#include "SaverFixture.h"
#include "xJson/lib/XJson.h"

using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;

namespace {
using SaveObjectAlloc = testsupport::TSaverAllocTest;
}  // namespace

TEST_F(SaveObjectAlloc, ASaveThatRunsOutOfMemoryFailsWithTheOldFileOrSucceedsWithTheNewOne) {
  struct TCase {
    const char* afn;  // "" for the item's own file
    std::string file;
    std::string old;
  };
  const std::string newJson = R"({"$type":"TFoo","A":"the new text of the object","b":2})";
  const std::vector<TCase> cases = {
      {"", "Config.json", R"({"$type":"TFoo","A":"the old text","b":1})"},
      {"store.ini", "store.ini", "[Other]\njson={}\n\n[Config]\njson={\"A\":\"the old text\"}\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto fresh = [&] {
      std::filesystem::remove_all(FDir);
      std::filesystem::create_directories(FDir);
      Put(Path(c.file), c.old);
    };
    const auto save = [&](xjson::tXJOps& ops, xfixture::TFoo& foo) { return ops.SaveObject(&foo, c.afn, "Config"); };
    // The saver is made before the failing allocation is armed.
    const auto inFolder = [&](xjson::tXJOps& ops) { static_cast<xjson::tXJSaverVCL&>(ops.GetSaver()).SetFolder(FDir); };

    // A whole save first: what the first save in the process makes once (its loggers) is not made in the attempts.
    {
      fresh();
      xfixture::TFoo foo;
      xjson::tXJOps ops;
      inFolder(ops);
      ASSERT_FALSE(save(ops, foo).empty());
    }
    const int attempts = ForEachFailingAllocation([&](long n) {
      fresh();
      xfixture::TFoo foo;
      foo.A = "the new text of the object";
      xjson::tXJOps ops;
      inFolder(ops);
      std::string result;
      bool threw = false;
      bool failed;
      {
        TFailingAllocation fault(n);
        try {
          result = save(ops, foo);
        } catch (const std::exception&) {
          threw = true;
        }
        failed = fault.Failed();
      }
      const std::vector<std::pair<std::string, std::string>> files = Files();
      if (!threw && !result.empty()) {
        EXPECT_EQ(result, newJson) << "allocation " << n;
        EXPECT_TRUE(files.size() == 1 && files[0].first == c.file && files[0].second != c.old)
            << "allocation " << n << ": a save that succeeds replaces the file and leaves no temporary file";
      } else {
        EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{c.file, c.old}}))
            << "allocation " << n << ": a save that fails leaves the old file, and no temporary file";
      }
      return failed;
    });
    EXPECT_GT(attempts, 1);

    fresh();
    xfixture::TFoo foo;
    foo.A = "the new text of the object";
    xjson::tXJOps ops;
    inFolder(ops);
    EXPECT_EQ(save(ops, foo), newJson) << "the next save works";
    EXPECT_EQ(ops.LoadObject(&foo, c.afn[0] ? c.afn : "Config", "Config"), newJson);
  }
}
