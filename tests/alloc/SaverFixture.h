// What the allocation tests of the savers and the operation sets share: the JSON layer started as the program starts
// it, a real broker for the records they log, and a folder of their own with its files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../logging/BrokerFixture.h"
#include "../xjson/JsonModules.h"

namespace testsupport {

class TSaverAllocTest : public TBrokerTest {
 protected:
  static void SetUpTestSuite() {
    TBrokerTest::SetUpTestSuite();
    static const bool started = (StartJsonModules(), true);
    (void)started;
  }

  void SetUp() override {
    TBrokerTest::SetUp();
    // The client exists before a test arms a failing allocation, so that every attempt logs alike.
    ConnectToBroker();
    FDir = (std::filesystem::temp_directory_path() / ("vorn-alloc-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }

  void TearDown() override {
    TBrokerTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file in the folder (by name) with its bytes.
  std::vector<std::pair<std::string, std::string>> Files() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(FDir))
      files.emplace_back(entry.path().filename().string(), Content(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string FDir;
};

}  // namespace testsupport
