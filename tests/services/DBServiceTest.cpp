/*
 * Checks the database-service contract and its client proxy against a real service host. It first
 * checks the contract's name, identifier, route and operation order. It then makes one call per
 * operation through the proxy and compares both the returned value and the request the host
 * recorded. The fixture starts the host and the client. SetWsCurGuid sets the value sent in the
 * "wsg" header. Last() returns only the host's most recent request, so each call's request must be
 * read before the next call runs.
 */
#include "services/DBService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ServiceHostFixture.h"
#include "rtl/core/SysUtils.h"

namespace {

using namespace services;
using rtl::TServiceVerb;
using testsupport::TServiceHostTest;

class DBService : public TServiceHostTest {};

TEST(DBServiceContract, CarriesItsIdentifierRouteAndOperationsInDeclarationOrder) {
  const rtl::TServiceContract& c = IDBService::Contract();
  EXPECT_EQ(c.Name, "IDBService");
  EXPECT_EQ(rtl::GUIDToString(c.Guid), "{6868155C-D46E-444F-AE72-37AE0ADB74B7}");
  EXPECT_EQ(c.RouteSegment(), "DBService");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Sum", "GET"},       {"EchoString", "POST"},      {"GetHotTable", "GET"},
      {"GetHotRow", "GET"}, {"GetHotTableCount", "GET"}, {"UpdateTable", "POST"},
  };
  ASSERT_EQ(c.Operations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.Operations[i].Name, expected[i].first) << i;
    EXPECT_EQ(c.Operations[i].Method(), expected[i].second) << expected[i].first;
  }
  // Method() reports POST even when an operation carries no verb mark; EchoString is the operation
  // checked for that case.
  EXPECT_EQ(c.Operation("EchoString").Verb, TServiceVerb::Unmarked) << "no mark: POST";
  // The lookup by identifier succeeds only because the global test environment runs
  // InitializeDBServiceModule before any test.
  EXPECT_EQ(rtl::FindServiceType(c.Guid)->Name, "IDBService") << "registered by the module's start-up step";
}

TEST_F(DBService, EveryOperationSendsItsRequestWithBothHeadersAndReadsItsResultInAnyLocale) {
  // Kept alive for the whole test. Under this locale the decimal separator is a comma, yet Sum
  // must still send A=1.5&B=-2.25 and read back -0.75.
  const testsupport::TGermanLocale german;
  SetWsCurGuid("4f1c-guid");
  FHost->SetTable("parts", R"([{"id":1,"name":"x"},{"id":2}])");
  const std::unique_ptr<IDBService> db = FClient->xdc()->Service<IDBService>();
  struct Case {
    const char* Operation;
    std::function<void()> Call;  // with the checks of the result
    std::string Method, Query, Body;
  };
  // GET operations carry their arguments in the query and send no body. POST operations send a
  // JSON object body and no query. GetHotRow returns only the first row of the table, and
  // GetHotTableCount counts its two rows.
  const std::vector<Case> cases = {
      {"Sum", [&] { EXPECT_EQ(db->Sum(1.5, -2.25), -0.75); }, "GET", "A=1.5&B=-2.25", ""},
      {"EchoString", [&] { EXPECT_EQ(db->EchoString("h\xC3\xA9llo \"q\""), "h\xC3\xA9llo \"q\""); }, "POST", "",
       R"({"Value":"h\u00E9llo \"q\""})"},
      {"GetHotTable", [&] { EXPECT_EQ(db->GetHotTable("parts"), R"([{"id":1,"name":"x"},{"id":2}])"); }, "GET",
       "atable=parts", ""},
      {"GetHotRow", [&] { EXPECT_EQ(db->GetHotRow("parts"), R"({"id":1,"name":"x"})"); }, "GET", "atable=parts", ""},
      {"GetHotTableCount", [&] { EXPECT_EQ(db->GetHotTableCount("parts"), 2); }, "GET", "atable=parts", ""},
      {"UpdateTable", [&] { EXPECT_EQ(db->UpdateTable("parts", "id", R"({"id":3})").AsInt64(), 3); }, "POST", "",
       R"({"atable":"parts","aKF":"id","aJO":"{\"id\":3}"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Operation);
    c.Call();
    const peers::TServiceRequest r = Last();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Path, std::string("/Demo/DBService/") + c.Operation);
    EXPECT_EQ(r.Query, c.Query);
    EXPECT_EQ(r.Body, c.Body);
    // A GET without a body sends no Content-Type, so the expected header is empty exactly when the
    // expected body is.
    EXPECT_EQ(r.Header("Content-Type"), c.Body.empty() ? "" : "application/json");
    EXPECT_EQ(r.Header("wsg"), "4f1c-guid");
    EXPECT_EQ(r.Header("CPU"), MachineName());
  }
  // Checked after the loop, so a call that sent two requests, or none, shows up as a wrong total.
  EXPECT_EQ(FHost->Requests().size(), cases.size()) << "one request per call";
}

}  // namespace
