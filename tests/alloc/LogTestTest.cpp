// The logger's calls whose allocations fail part-way: none throws into its caller; a record that cannot be made is
// dropped, counted and reported to the broker with the next record.
#include "logging/LogTest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCallFixture.h"
#include "rtl/core/Classes.h"
#include "rtl/core/Strings.h"
#include "rtl/core/Variant.h"

using namespace logging;
using namespace rtl;
using testsupport::TLogCall;

namespace logtestalloc {

// Long enough that each text needs memory of its own.
const std::string kName = "a name long enough to need memory of its own";
// Also the Title, both list entries and the exception message, so every expected text below is
// built from kName and kValue.
const std::string kValue = "a value long enough to need memory of its own";

// Vo's record is this class's name, "TLoggedObjectWithALongClassName".
class TLoggedObjectWithALongClassName : public TPersistent {
  RTL_CLASS(TLoggedObjectWithALongClassName, TPersistent, "x.LogTestAlloc")

 public:
  std::string Title = kValue;
  static void Describe(TClassBuilder<TLoggedObjectWithALongClassName>& b) {
    b.published("Title", &TLoggedObjectWithALongClassName::Title);
  }
};

// What the calls log, made afresh for each attempt.
struct TScene {
  // The records of the sends, errors, warnings and infos read kValue, or kName + " = " + kValue
  // when a name is given.
  Variant Value{kValue};
  TLoggedObjectWithALongClassName Object;
  TStringList List;
  // EH's record is "UNHANDLED EXCEPTION " followed by this message.
  std::runtime_error Error{kValue};
  TScene() {
    // Two entries, so SendStringList expects its record as kName + " (2)".
    List.Add(kValue);
    List.Add(kValue);
  }
};

using TCall = TLogCall<TScene>;

// Adds nothing to TLogCallAllocTest, whose SetUp connects to the broker and sets the Info log
// level.
class LogTestAlloc : public testsupport::TLogCallAllocTest<TScene> {};

// EndTimer's trailing true sets TextIsPrefix, since the milliseconds after "ms: " vary from run to
// run.
const std::vector<TCall> kCalls = {
    {"SendVariant", [](TScene& s) { vorn().Send(s.Value, xError); }, kValue},
    {"SendNameAndVariant", [](TScene& s) { vorn().Send(kName, s.Value, xError); }, kName + " = " + kValue},
    {"SendVariantAndObject", [](TScene& s) { vorn().Send(s.Value, &s.Object, xError); }, kValue},
    {"SendStringList", [](TScene& s) { vorn().Send(kName, &s.List); }, kName + " (2)"},
    {"SendBig", [](TScene& s) { vorn().SendBig(s.Value, &s.Object); }, kValue},
    {"Error", [](TScene& s) { vorn().error(s.Value); }, kValue},
    {"ErrorWithName", [](TScene& s) { vorn().error(kName, s.Value); }, kName + " = " + kValue},
    {"ErrorWithObject", [](TScene& s) { vorn().error(s.Value, &s.Object); }, kValue},
    {"Warn", [](TScene& s) { vorn().warn(s.Value); }, kValue},
    {"WarnWithName", [](TScene& s) { vorn().warn(kName, s.Value); }, kName + " = " + kValue},
    {"Info", [](TScene& s) { vorn().info(s.Value); }, kValue},
    {"Vs", [](TScene& s) { vorn().vs(s.Value); }, kValue},
    {"Vo", [](TScene& s) { vorn().vo(&s.Object); }, "TLoggedObjectWithALongClassName"},
    {"Log", [](TScene& s) { vorn().Log(kName, s.Value, "red", nullptr); }, kName + " = " + kValue},
    {"EH", [](TScene& s) { vorn().EH(nullptr, s.Error); }, "UNHANDLED EXCEPTION " + kValue},
    {"StartTimer", [](TScene&) { vorn().StartTimer(kName); }, "Timer Started [" + kName + "]"},
    {"EndTimer", [](TScene&) { vorn().EndTimer(kName); }, "TIMER ENDED [" + kName + "] ms: ", true},
};

}  // namespace logtestalloc

using namespace logtestalloc;

TEST_P(LogTestAlloc, ALoggerCallThatCannotMakeItsRecordDropsAndCountsItWithoutThrowing) {
  // The checks below expect each call's record at the broker, so the test stops here when the
  // logger reports itself disabled.
  ASSERT_TRUE(vorn().Enabled());
  CheckEachFailingAllocation();
}

// One test per kCalls entry, named by its Name through LogCallName, so each Name must be unique.
INSTANTIATE_TEST_SUITE_P(Calls, LogTestAlloc, testing::ValuesIn(kCalls), testsupport::LogCallName<TScene>);
