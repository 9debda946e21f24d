/*
 * Tests tXDDB::GetHotTable against a table held by the scripted service host. The reader sends a
 * GET to DBService/GetHotTable with atable in the query and returns the server's text. Given a
 * list, it also fills the list and returns the text without white space outside strings. With the
 * annotation flag it first passes the text through the analyser. Each failure case returns empty
 * text and leaves an error line from the tXDDB logger at the broker, which RecordOf finds by
 * prefix.
 */
#include "services/XDataDBService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceHostFixture.h"
#include "logging/LogTest.h"
#include "rtl/core/DateUtils.h"
#include "services/FileServiceTypes.h"

namespace {

using namespace services;
using peers::TServiceFailure;
using testsupport::TServiceHostTest;

constexpr const char* kTable = "FileServiceTypes.TbsFile";
// A table as the server writes it: white space between the tokens and inside a string.
constexpr const char* kRows =
    R"([ {"FullFN" : "/srv/vorn/a b.txt", "Size" : 5, "IsDir" : false, "svWriteTime" : "2024-01-02T03:04:05.000Z"},)"
    "\n"
    R"(  {"FullFN" : "/srv/vorn/docs", "IsDir" : true} ])";
constexpr const char* kRowsStripped =
    R"([{"FullFN":"/srv/vorn/a b.txt","Size":5,"IsDir":false,"svWriteTime":"2024-01-02T03:04:05.000Z"},)"
    R"({"FullFN":"/srv/vorn/docs","IsDir":true}])";

class TableReader : public TServiceHostTest {
 protected:
  // The record of the first line at the broker that starts with prefix (after waiting for it).
  peers::TLogRecord RecordOf(const std::string& prefix) {
    EXPECT_TRUE(WaitForBrokerPrefix(prefix));
    for (const auto& r : FBroker->Received())
      if (r.Decoded && r.Record.MessageText.rfind(prefix, 0) == 0) return r.Record;
    // An empty record is returned when no line matches; the failed expectation above has already
    // reported it.
    return {};
  }

  void SetUp() override {
    TServiceHostTest::SetUp();
    FHost->SetTable(kTable, kRows);
    Reader = rtl::New<tXDDB>(FHost->BaseUrl());
  }

  std::unique_ptr<tXDDB> Reader;
};

TEST_F(TableReader, WithoutAnObjectTheServersTextComesBackUnchangedAndIsLogged) {
  // With no list the text comes back exactly as sent, and the whole text is logged at normal
  // level.
  EXPECT_EQ(Reader->GetHotTable(kTable, nullptr, false), kRows);
  const peers::TServiceRequest r = Last();
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Path, "/Demo/DBService/GetHotTable");
  EXPECT_EQ(r.Query, "atable=FileServiceTypes.TbsFile");
  EXPECT_EQ(r.Body, "");
  EXPECT_EQ(RecordOf(kRows).Level, logging::WireLevel(logging::xNormal));
}

TEST_F(TableReader, AListIsFilledAndTheTextComesBackWithoutWhiteSpaceOutsideStrings) {
  xjson::taObjectList<TbsFile> list;
  // The space inside "a b.txt" survives, because only white space outside strings is removed.
  EXPECT_EQ(Reader->GetHotTable(kTable, &list, false), kRowsStripped);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->FullFN, "/srv/vorn/a b.txt");
  EXPECT_EQ(list[0]->Size, 5);
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", list[0]->svWriteTime), "2024-01-02 03:04:05");
  EXPECT_TRUE(list[1]->IsDir);
}

TEST_F(TableReader, EmptyTextAndEveryFailureGiveEmptyTextAndTheirLogLineAtTheBroker) {
  struct Case {
    const char* Name;
    std::string Table;
    TServiceFailure Failure;
    std::string Line;  // a prefix of the broker's line
  };
  const std::string address = FHost->BaseUrl() + "/DBService/GetHotTable";
  // The unknown table and the empty value log the table name, while status and transport failures
  // log the address and the status or the reason.
  const std::vector<Case> cases = {
      {"a table the server does not have", "none", TServiceFailure::None, "GetHotTable = none"},
      {"an empty value", kTable, TServiceFailure::EmptyValue, std::string("GetHotTable = ") + kTable},
      {"500", kTable, TServiceFailure::ServerError,
       "tXDDB.GetHotTable = Request to " + address + " failed with status 500: Scripted failure: server error"},
      {"404", kTable, TServiceFailure::NotFound,
       "tXDDB.GetHotTable = Request to " + address + " failed with status 404"},
      {"not JSON", kTable, TServiceFailure::BadJson,
       "tXDDB.GetHotTable = The answer of " + address + " (status 200) is not a JSON object"},
      {"closed connection", kTable, TServiceFailure::Close,
       "tXDDB.GetHotTable = Request to " + address + " failed: Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FHost->Fail("GetHotTable", c.Failure);
    FBroker->Clear();
    // A fresh list for each case, so a count of 0 shows that a failure added no rows.
    xjson::taObjectList<TbsFile> list;
    EXPECT_EQ(Reader->GetHotTable(c.Table, &list, false), "");
    EXPECT_EQ(list.Count(), 0);
    const peers::TLogRecord record = RecordOf(c.Line);
    EXPECT_EQ(record.Level, logging::WireLevel(logging::xError));
    EXPECT_EQ(record.LogClass, "tXDDB") << "the reader's own logger";
  }
}

TEST_F(TableReader, ThroughTheAnnotationAnalyserTheTextIsRewrittenEscapedAndFillsTheList) {
  // Annotation pairs stay (the analyser only parses), white space goes, characters above 127 become escapes.
  const std::string rows =
      "[ {\"FullFN\" : \"/srv/vorn/\xC3\xA9t\xC3\xA9.txt\", \"$FullFN-hl\" : \"1\","
      " \"Size\" : 7} ]";
  // Besides stripping white space, the analyser escapes each / as \/ and each character above 127,
  // and it keeps the $FullFN-hl pair.
  const std::string analysed = R"([{"FullFN":"\/srv\/vorn\/\u00E9t\u00E9.txt","$FullFN-hl":"1","Size":7}])";
  FHost->SetTable(kTable, rows);
  EXPECT_EQ(Reader->GetHotTable(kTable, nullptr, true), analysed);
  // The server's raw text reaches the broker first, then the analysed text under "Used AJO = ".
  EXPECT_TRUE(WaitForBroker(rows)) << "the server's text is logged first";
  EXPECT_EQ(RecordOf("Used AJO = ").MessageText, "Used AJO = " + analysed);

  xjson::taObjectList<TbsFile> list;
  EXPECT_EQ(Reader->GetHotTable(kTable, &list, true), analysed);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0]->FullFN, "/srv/vorn/\xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(list[0]->Size, 7);

  FHost->SetTable(kTable, "not JSON at all");
  FBroker->Clear();
  EXPECT_EQ(Reader->GetHotTable(kTable, &list, true), "");
  EXPECT_EQ(RecordOf("tXDDB.GetHotTable = ").MessageText, "tXDDB.GetHotTable = The annotation analyser gave no value");
  // The failed analysis leaves the rows from the previous call in the list.
  EXPECT_EQ(list.Count(), 1) << "the list is left as it was";
  EXPECT_EQ(Reader->GetHotTable(kTable, nullptr, false), "not JSON at all") << "without the analyser: as it came";
}

TEST_F(TableReader, TextThatDoesNotFitTheObjectIsCaughtAndLogged) {
  // A JSON object where rows are expected gives empty text and an error line.
  FHost->SetTable(kTable, R"({"files":5})");
  xjson::taObjectList<TbsFile> list;
  EXPECT_EQ(Reader->GetHotTable(kTable, &list, false), "");
  EXPECT_TRUE(WaitForBrokerPrefix("tXDDB.GetHotTable = "));

  const auto unaimed = rtl::New<tXDDB>();
  // A reader made with no base address also returns empty text and logs why.
  EXPECT_EQ(unaimed->GetHotTable(kTable, nullptr, false), "");
  EXPECT_TRUE(WaitForBroker("tXDDB.GetHotTable = The service client has no base address"));
}

}  // namespace
