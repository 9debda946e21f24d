// The facade's sends whose allocations fail part-way: none throws into its caller; a record that cannot be made is
// dropped, counted and reported to the broker with the next record.
#include "logging/CloudLogging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCallFixture.h"
#include "rtl/core/Classes.h"
#include "rtl/core/Strings.h"

using namespace logging;
using namespace rtl;
using testsupport::TLogCall;

namespace cloudloggingalloc {

// Long enough that each text needs memory of its own.
const std::string kMsg = "a message long enough to need memory of its own";
const std::string kValue = "a value long enough to need memory of its own";
const std::string kMethod = "AMethodWithANameLongEnoughToNeedMemory";
// The Format call fills the two %d with 7 and 8, so its record reads kMsg + " 7 and 8".
const std::string kFormat = kMsg + " %d and %d";

// The object that ObjectDump, EnterMethodOfAnObject and ExitMethodOfAnObject log; those two method
// calls expect its class name before the method name, as "TDumped." + kMethod.
class TDumped : public TPersistent {
  RTL_CLASS(TDumped, TPersistent, "x.CloudLoggingAlloc")

 public:
  std::string Title = kValue;
  int Count = 3;
  static void Describe(TClassBuilder<TDumped>& b) {
    // Both members are published, so the dump at mvPublished has two members to write.
    b.published("Title", &TDumped::Title).published("Count", &TDumped::Count);
  }
};

// What the calls log, made afresh for each attempt.
struct TScene {
  std::string Msg = kMsg;  // for the send that takes its text by value
  // 100 bytes each, matching the length 100 that the Memory call passes with Bytes.data().
  TBytes Bytes = TBytes(100, 7);
  TBytes MessageData = TBytes(100, 9);
  TDumped Object;
  TStringList List;
  // Two long entries, so the list holds allocations of its own, which can fail too.
  TScene() {
    List.Add(kValue);
    List.Add(kValue);
  }
};

using TCall = TLogCall<TScene>;

// Adds nothing: the broker connection, the Info log level and the loop over failing allocations
// come from TLogCallAllocTest.
class CloudLoggingAlloc : public testsupport::TLogCallAllocTest<TScene> {};

// Each entry names a call and the exact text of its record; for the memory, bytes, dump and list
// sends the compared text is kMsg alone, whatever else the record carries.
const std::vector<TCall> kCalls = {
    {"TextWithMessageData", [](TScene& s) { CloudLog::Send(std::move(s.Msg), Error, "", "", s.MessageData); }, kMsg},
    {"NameAndInteger", [](TScene&) { CloudLog::Send(kMsg, 42, Error); }, kMsg + " = 42"},
    {"NameAndIntegerWithMessageData", [](TScene& s) { CloudLog::Send(kMsg, 42, Error, "", "", s.MessageData); },
     kMsg + " = 42"},
    {"NameAndBoolean", [](TScene&) { CloudLog::Send(kMsg, true, Error); }, kMsg + " = True"},
    {"NameAndText", [](TScene&) { CloudLog::Send(kMsg, kValue, Error); }, kMsg + " = " + kValue},
    {"NameAndCharacters", [](TScene&) { CloudLog::Send(kMsg, kValue.c_str(), Error); }, kMsg + " = " + kValue},
    {"NameAndFloat", [](TScene&) { CloudLog::Send(kMsg, 2.5, Error); }, kMsg + " = 2.5"},
    {"Format",
     [](TScene&) {
       // The braces pass the two integers that take the places of the two %d in kFormat.
       CloudLog::Send(kFormat, {7, 8}, Error);
     },
     kMsg + " 7 and 8"},
    {"Memory", [](TScene& s) { CloudLog::Send(kMsg, s.Bytes.data(), 100, Error); }, kMsg},
    {"Bytes", [](TScene& s) { CloudLog::Send(kMsg, s.Bytes, Error); }, kMsg},
    {"ObjectDump", [](TScene& s) { CloudLog::Send(kMsg, &s.Object, TMemberVisibility::mvPublished, 5, Error); }, kMsg},
    {"StringList", [](TScene& s) { CloudLog::Send(kMsg, &s.List, Error); }, kMsg},
    {"EnterMethod", [](TScene&) { CloudLog::EnterMethod(kMethod); }, kMethod},
    {"EnterMethodOfAnObject", [](TScene& s) { CloudLog::EnterMethod(&s.Object, kMethod); }, "TDumped." + kMethod},
    {"ExitMethod", [](TScene&) { CloudLog::ExitMethod(kMethod); }, kMethod},
    {"ExitMethodOfAnObject", [](TScene& s) { CloudLog::ExitMethod(&s.Object, kMethod); }, "TDumped." + kMethod},
};

}  // namespace cloudloggingalloc

using namespace cloudloggingalloc;

// CheckEachFailingAllocation takes this instance's entry from GetParam, runs it once whole, then
// once more for each allocation it makes, that one failing.
TEST_P(CloudLoggingAlloc, ASendThatCannotMakeItsRecordDropsAndCountsItWithoutThrowing) {
  CheckEachFailingAllocation();
}

// One test per kCalls entry, named by its Name, so each Name must be unique and made only of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Sends, CloudLoggingAlloc, testing::ValuesIn(kCalls), testsupport::LogCallName<TScene>);
