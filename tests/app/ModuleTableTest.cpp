/*
 * Checks the module table, whose steps each pair a unit name with a start and a finish callback:
 * Initialize starts them front to back and Finalize finishes them back to front. Recording builds
 * steps that write into the caller's journal and throws at one chosen index. When a start throws,
 * only the steps already started are finished, the exception goes on, and Started() returns to 0.
 * A second Initialize adds no start and takes one extra Finalize to balance it.
 */
#include "app/ModuleTable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using app::TModuleStep;
using app::TModuleTable;

// A table of n modules "m0".."m<n-1>" that write what they do into a journal; the module at failAt throws.
TModuleTable Recording(int n, std::vector<std::string>& journal, int failAt = -1) {
  std::vector<TModuleStep> steps;
  for (int i = 0; i < n; ++i) {
    const std::string unit = "m" + std::to_string(i);
    // The journal is captured by reference, so it must outlive every call on the table that this
    // function returns.
    steps.push_back({unit,
                     [&journal, unit, i, failAt] {
                       // The throw comes before the journal entry, so a failing module leaves no
                       // "init" line and is never finished.
                       if (i == failAt) throw std::runtime_error(unit + " failed");
                       journal.push_back("init " + unit);
                     },
                     [&journal, unit] { journal.push_back("final " + unit); }});
  }
  return TModuleTable(std::move(steps));
}

TEST(ModuleTable, StartsFrontToBackAndFinalisesBackToFront) {
  std::vector<std::string> journal;
  TModuleTable table = Recording(3, journal);
  table.Initialize();
  EXPECT_EQ(table.Started(), 3u);
  table.Finalize();
  EXPECT_EQ(journal, (std::vector<std::string>{"init m0", "init m1", "init m2", "final m2", "final m1", "final m0"}));
  EXPECT_EQ(table.Started(), 0u);
}

TEST(ModuleTable, AFailingStepFinalisesOnlyTheStepsDoneAndTheExceptionGoesOn) {
  struct TCase {
    int FailAt;
    std::vector<std::string> Journal;
  };
  // With 4 modules, failing at 0 finishes nothing; at 1 only m0 is unwound; at 3, m0 to m2 are
  // finished in reverse.
  const std::vector<TCase> cases = {
      {0, {}},
      {1, {"init m0", "final m0"}},
      {3, {"init m0", "init m1", "init m2", "final m2", "final m1", "final m0"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> journal;
    TModuleTable table = Recording(4, journal, c.FailAt);
    EXPECT_THROW(table.Initialize(), std::runtime_error) << "failing at " << c.FailAt;
    EXPECT_EQ(journal, c.Journal) << "failing at " << c.FailAt;
    EXPECT_EQ(table.Started(), 0u) << "failing at " << c.FailAt;
    // Clearing the journal lets the check below see only what the later Finalize writes.
    journal.clear();
    table.Finalize();
    EXPECT_TRUE(journal.empty()) << "failing at " << c.FailAt << ": nothing is finalised twice";
  }
}

TEST(ModuleTable, AStepReachedASecondTimeDoesNothing) {
  std::vector<std::string> journal;
  TModuleTable table = Recording(2, journal);
  table.Initialize();
  table.Initialize();
  EXPECT_EQ(journal, (std::vector<std::string>{"init m0", "init m1"}));
  table.Finalize();
  EXPECT_EQ(journal.size(), 2u) << "the first finalisation only balances the second start";
  table.Finalize();
  EXPECT_EQ(journal, (std::vector<std::string>{"init m0", "init m1", "final m1", "final m0"}));
}

TEST(ModuleTable, EmptyStepsAreSkipped) {
  // Both a null pointer and an empty std::function count as an empty callback.
  TModuleTable table({{"nothing", nullptr, nullptr}, {"also nothing", {}, {}}});
  EXPECT_NO_THROW(table.Initialize());
  EXPECT_NO_THROW(table.Finalize());
}

TEST(ModuleTable, TheProgramsModulesAreInTheirStartUpOrder) {
  std::vector<std::string> units;
  for (const TModuleStep& step : app::ProgramModules().Steps()) units.push_back(step.Unit);
  EXPECT_EQ(units, (std::vector<std::string>{"x.CloudLogging.Protocol", "CloudLog", "x.CloudLogging", "xAll.xData",
                                             "x.DBService", "libRTTI", "libXJson", "x.ajo", "x.ao", "XPersistence",
                                             "x.Persistence", "x.json.globals", "x.json", "liblogtest", "x.ws.shared",
                                             "x.FileServiceTypes", "x.FileService"}));
}

}  // namespace
