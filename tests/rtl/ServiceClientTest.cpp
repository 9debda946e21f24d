/*
 * Tests TServiceClient against a local service host peer that records every request it gets and
 * can be scripted to fail. Two contracts written by hand describe the host's services. Invoke
 * takes a contract, an operation name and arguments, and the tests check the method, path, query,
 * body and headers the host recorded. They also check how an answer becomes a Variant, an object
 * or a stream, and the exact messages of EServiceRequestError and EServiceClientException. A proxy
 * interface at the end checks that Service needs its contract registered, uses the registered
 * description, and builds a new proxy each time.
 */
#include "rtl/http/ServiceClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "peers/servicehost/ServiceHostPeer.h"
#include "rtl/core/SysUtils.h"
#include "rtl/json/Json.h"

namespace {

using namespace rtl;
using peers::TServiceFailure;
using peers::TServiceHostPeer;
using K = TServiceKind;
using V = TServiceVerb;

// An entry as these tests read it: its full name only.
class TEntryName : public TObject {
  RTL_CLASS(TEntryName, TObject, "tests")

 public:
  std::string FullFN;
  // FullFN is the one published member, and it is the field that ReadEntryName fills.
  static void Describe(TClassBuilder<TEntryName>& b) { b.published("FullFN", &TEntryName::FullFN); }
};

// Serves as the contract's ObjectReader: it parses the answer's JSON, takes the text of FullFN and
// stores it in target, which must be a TEntryName. A missing FullFN throws Exception, and its
// message appears after "is not a TEntryName:" in the client's error.
void ReadEntryName(const std::string& json, TObject& target) {
  const auto value = TJSONValue::ParseJSONValue(json);
  const TJSONValue* name = value->AsObject()->GetValue("FullFN");
  if (!name) throw Exception("no FullFN");
  dynamic_cast<TEntryName&>(target).FullFN = name->Value();
}

// The service host's two services as this framework sees them, each operation with the kinds under test.
TServiceContract DBContract() {
  TServiceContract c;
  c.Name = "IDBService";
  c.Guid = StringToGUID("{00000000-0000-0000-0000-0000000000DB}");
  // Each entry gives the name, the verb, the parameters as name, kind and a flag, the result kind,
  // and the result class. The flagged parameters (aKF here, afile below) travel in the query
  // beside a body.
  c.Operations = {
      {"Sum", V::Get, {{"A", K::Double, false}, {"B", K::Double, false}}, K::Double, nullptr},
      {"EchoString", V::Unmarked, {{"Value", K::String, false}}, K::String, nullptr},
      {"GetHotTableCount", V::Get, {{"atable", K::String, false}}, K::Integer, nullptr},
      {"UpdateTable",
       V::Post,
       {{"atable", K::String, false}, {"aKF", K::String, true}, {"aJO", K::String, false}},
       K::Variant,
       nullptr},
  };
  return c;
}

// The echo with a parameter of each kind, to see how each is written into the body.
TServiceOperation EchoOf(K kind) {
  return {"EchoString", V::Unmarked, {{"Value", kind, false}}, K::String, nullptr};
}

TServiceContract FileContract() {
  TServiceContract c;
  c.Name = "IFileService";
  c.Guid = StringToGUID("{00000000-0000-0000-0000-0000000000F1}");
  // GetFile answers an object of class TEntryName that ObjectReader builds, while Uploadfile and
  // DownloadFile carry raw streams.
  c.Operations = {
      {"GetServerDir", V::Get, {}, K::String, nullptr},
      {"GetPathMap", V::Unmarked, {}, K::String, nullptr},
      {"GetFile", V::Post, {{"aPath", K::String, false}}, K::Object, TEntryName::StaticClass()},
      {"DeleteFile", V::Post, {{"aPath", K::String, false}}, K::Boolean, nullptr},
      {"Uploadfile", V::Post, {{"astream", K::Stream, false}, {"afile", K::String, true}}, K::Boolean, nullptr},
      {"DownloadFile", V::Post, {{"aPath", K::String, false}}, K::Stream, nullptr},
  };
  c.ObjectReader = ReadEntryName;
  return c;
}

class ServiceClientTest : public testing::Test {
 protected:
  // The host is started before its BaseUrl is given to the client, so each test begins with a
  // client aimed at a running host.
  void SetUp() override {
    FHost.Start();
    FClient.SetUri(FHost.BaseUrl());
  }

  // Copies the host's last recorded request into FLast, so the returned reference does not point
  // into the host's list. At least one request must have been made.
  const peers::TServiceRequest& Last() {
    FLast = FHost.Requests().back();
    return FLast;
  }

  TServiceHostPeer FHost;
  TServiceClient FClient;
  // Each test gets its own copies of the contracts, so a test may change them freely.
  TServiceContract FDB = DBContract();
  TServiceContract FFiles = FileContract();
  peers::TServiceRequest FLast;
};

TEST_F(ServiceClientTest, TheAddressJoinsBaseRouteAndOperationWithOneSlashEach) {
  // A base with and without a trailing slash must give the same address, with no doubled slash.
  for (const std::string& base : {FHost.BaseUrl(), FHost.BaseUrl() + "/"}) {
    SCOPED_TRACE(base);
    FClient.SetUri(base);
    EXPECT_EQ(FClient.OperationAddress(FDB, FDB.Operation("EchoString")), FHost.BaseUrl() + "/DBService/EchoString");
    EXPECT_EQ(FClient.Invoke(FDB, "EchoString", {std::string("x")}).Value.AsString(), "x");
    // The base URL's path is /Demo, so the host sees /Demo followed by the route segment
    // DBService, the contract name without its I.
    EXPECT_EQ(Last().Path, "/Demo/DBService/EchoString");
  }
}

TEST_F(ServiceClientTest, EachParameterTravelsWhereItsOperationSays) {
  TBytesStream upload(TBytes{0, 1, 2, 0xFF});
  struct Case {
    const char* Name;
    const TServiceContract& Contract;
    const char* Operation;
    std::vector<TServiceArg> Args;
    std::string Method, Query, Body, ContentType;
  };
  // GET puts every parameter in the query. An unmarked operation posts a JSON body. Flagged
  // parameters go to the query beside the body. A stream parameter becomes a raw octet-stream
  // body. Text is percent-encoded except for "~", and "é" goes as its UTF-8 bytes.
  const std::vector<Case> cases = {
      {"GET: every parameter in the query", FDB, "Sum", {1.5, -2.25e-7}, "GET", "A=1.5&B=-2.25e-07", "", ""},
      {"unmarked: POST with a JSON body",
       FDB,
       "EchoString",
       {std::string("h\xC3\xA9 \"x\"")},
       "POST",
       "",
       R"({"Value":"h\u00E9 \"x\""})",
       "application/json"},
      {"query text percent-encoded",
       FDB,
       "GetHotTableCount",
       {std::string("a b&c=d/\xC3\xA9+~")},
       "GET",
       "atable=a%20b%26c%3Dd%2F%C3%A9%2B~",
       "",
       ""},
      {"a parameter from the query beside the body",
       FDB,
       "UpdateTable",
       {std::string("t"), std::string("id"), std::string("{}")},
       "POST",
       "aKF=id",
       R"({"atable":"t","aJO":"{}"})",
       "application/json"},
      {"a stream: raw body, the rest in the query",
       FFiles,
       "Uploadfile",
       {&upload, std::string("/srv/vorn/b in")},
       "POST",
       "afile=%2Fsrv%2Fvorn%2Fb%20in",
       std::string("\0\1\2\xFF", 4),
       "application/octet-stream"},
      {"GET without parameters", FFiles, "GetServerDir", {}, "GET", "", "", ""},
      {"POST without parameters: an empty body", FFiles, "GetPathMap", {}, "POST", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FClient.Invoke(c.Contract, c.Operation, c.Args);
    const peers::TServiceRequest& r = Last();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Path, std::string("/Demo/") + c.Contract.RouteSegment() + "/" + c.Operation);
    EXPECT_EQ(r.Query, c.Query);
    EXPECT_EQ(r.Body, c.Body);
    EXPECT_EQ(r.Header("Content-Type"), c.ContentType);
    // A Content-Type is sent only with a body, so the rows without one also check that the header
    // is absent.
    EXPECT_EQ(r.HasHeader("Content-Type"), !c.ContentType.empty());
    EXPECT_EQ(r.Header("Accept"), "application/json");
    // Every request, with or without parameters, asks for JSON and sends an expand level of 0.
    EXPECT_EQ(r.Header("X-Expand-Level"), "0");
  }
}

TEST_F(ServiceClientTest, NumbersInQueriesBodiesAndAnswersDoNotDependOnTheLocale) {
  // The German locale stays active for the whole test, yet the client must write and read numbers
  // with a decimal point.
  const testsupport::TGermanLocale german;
  ASSERT_EQ(FloatToStr(1.5), "1,5") << "the user's own numbers have a decimal comma";
  // 1.5 + 2.25 = 3.75 comes back through the answer's JSON, so reading must ignore the locale too.
  EXPECT_EQ(FClient.Invoke(FDB, "Sum", {1.5, 2.25}).Value.AsDouble(), 3.75);
  EXPECT_EQ(Last().Query, "A=1.5&B=2.25");

  struct Case {
    const char* Name;
    TServiceKind Kind;
    TServiceArg Arg;
    std::string Body;
  };
  // A float is written as in C, so -2.5e-9 becomes -2.5e-09. A date variant goes as its day
  // number, and text stays a JSON string even when it looks like a number. A null variant becomes
  // null.
  const std::vector<Case> cases = {
      {"float", K::Double, 1234567.125, R"({"Value":1234567.125})"},
      {"small float", K::Double, -2.5e-9, R"({"Value":-2.5e-09})"},
      {"integer", K::Integer, std::int32_t{-1234567}, R"({"Value":-1234567})"},
      {"Boolean", K::Boolean, true, R"({"Value":true})"},
      {"variant float", K::Variant, Variant(0.5), R"({"Value":0.5})"},
      {"variant date", K::Variant, Variant(TDateTime(45000.25)), R"({"Value":45000.25})"},
      {"variant integer", K::Variant, Variant(std::int64_t{-7}), R"({"Value":-7})"},
      {"variant text", K::Variant, Variant(std::string("1,5")), R"({"Value":"1,5"})"},
      {"variant null", K::Variant, Variant::Null(), R"({"Value":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A copy of the DB contract whose only operation is the echo with the kind under test.
    TServiceContract echo = FDB;
    echo.Operations = {EchoOf(c.Kind)};
    FClient.Invoke(echo, "EchoString", {c.Arg});
    EXPECT_EQ(Last().Body, c.Body);
  }
}

TEST_F(ServiceClientTest, ScalarResultsAreTheValueMemberOfTheirKind) {
  // The table holds two rows, so its count is 2, and an unknown table counts 0.
  FHost.SetTable("t", R"([{"a":1},{"a":2}])");
  EXPECT_EQ(FClient.Invoke(FDB, "GetHotTableCount", {std::string("t")}).Value.AsInt64(), 2);
  EXPECT_EQ(FClient.Invoke(FDB, "GetHotTableCount", {std::string("none")}).Value.AsInt64(), 0);
  const Variant updated =
      FClient.Invoke(FDB, "UpdateTable", {std::string("t"), std::string("a"), std::string("{}")}).Value;
  // UpdateTable's variant answer keeps its JSON type: an integer arrives as varInt64. The same
  // call with the unparsable JSON "[" answers false.
  EXPECT_EQ(updated.VarType(), varInt64);
  EXPECT_EQ(updated.AsInt64(), 3);
  EXPECT_EQ(
      FClient.Invoke(FDB, "UpdateTable", {std::string("t"), std::string("a"), std::string("[")}).Value.AsBoolean(),
      false);
  EXPECT_EQ(FClient.Invoke(FFiles, "DeleteFile", {std::string("/srv/vorn/none")}).Value.AsBoolean(), false);
}

TEST_F(ServiceClientTest, ObjectAndStreamResultsComeWholeAndA404GivesNoObject) {
  FHost.PutFile("/srv/vorn/a.bin", std::string("\0\x01\xFE\xFF", 4));
  TServiceResult entry = FClient.Invoke(FFiles, "GetFile", {std::string("/srv/vorn/a.bin")});
  // ObjectReader builds the object from the answer, so it is a TEntryName that holds the requested
  // path.
  ASSERT_NE(dynamic_cast<TEntryName*>(entry.Object.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TEntryName*>(entry.Object.get())->FullFN, "/srv/vorn/a.bin");

  const TServiceResult download = FClient.Invoke(FFiles, "DownloadFile", {std::string("/srv/vorn/a.bin")});
  ASSERT_NE(download.Stream, nullptr);
  // The download holds the file's four bytes unchanged, the zero and high bytes included.
  EXPECT_EQ(download.Stream->Bytes(), (TBytes{0, 1, 0xFE, 0xFF}));

  FHost.Fail("GetFile", TServiceFailure::NotFound);
  // A 404 for an object operation raises nothing: the result just has no object. A 404 for a
  // scalar is an error, as the next test shows.
  EXPECT_EQ(FClient.Invoke(FFiles, "GetFile", {std::string("/srv/vorn/a.bin")}).Object, nullptr);
}

TEST_F(ServiceClientTest, FailedRequestsNameTheAddressAndTheStatus) {
  // This 5000-byte file serves GetFile below and later exceeds the 1000-byte MaxBodyBytes.
  FHost.PutFile("/srv/vorn/big", std::string(5000, 'b'));
  // A slow answer waits 5000 ms, far beyond the 300 ms timeout set before the loop.
  FHost.SetSlowMs(5000);
  const std::string echo = FHost.BaseUrl() + "/DBService/EchoString";
  const std::string file = FHost.BaseUrl() + "/FileService/GetFile";
  struct Case {
    const char* Name;
    const char* Operation;
    TServiceFailure Failure;
    long Status;
    std::string Message;
  };
  // Status 0 means no HTTP status came: the connection closed or timed out. Only the start of each
  // message is compared, as the substr check below shows.
  const std::vector<Case> cases = {
      {"404 for a scalar", "EchoString", TServiceFailure::NotFound, 404,
       "Request to " + echo + " failed with status 404: Scripted failure: not found"},
      {"500", "EchoString", TServiceFailure::ServerError, 500,
       "Request to " + echo + " failed with status 500: Scripted failure: server error"},
      {"500 for an object", "GetFile", TServiceFailure::ServerError, 500,
       "Request to " + file + " failed with status 500: Scripted failure: server error"},
      {"closed connection", "EchoString", TServiceFailure::Close, 0,
       "Request to " + echo + " failed: Empty reply from server"},
      {"not JSON", "EchoString", TServiceFailure::BadJson, 200,
       "The answer of " + echo + " (status 200) is not a JSON object"},
      {"not JSON for an object", "GetFile", TServiceFailure::BadJson, 200,
       "The answer of " + file + " (status 200) is not a JSON object"},
      {"no value of the kind", "GetFile", TServiceFailure::EmptyValue, 200,
       "The answer of " + file + " (status 200) is not a TEntryName: no FullFN"},
      {"too slow", "EchoString", TServiceFailure::Slow, 0, "Request to " + echo + " failed: Operation timed out"},
  };
  // Set before any scripted case runs, so the slow case fails after 300 ms instead of waiting.
  FClient.HttpClient().TimeoutMs = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FHost.Fail(c.Operation, c.Failure);
    try {
      if (std::string(c.Operation) == "GetFile")
        FClient.Invoke(FFiles, "GetFile", {std::string("/srv/vorn/big")});
      else
        FClient.Invoke(FDB, "EchoString", {std::string("x")});
      ADD_FAILURE() << "no error";
    } catch (const EServiceRequestError& e) {
      EXPECT_EQ(e.Message().substr(0, c.Message.size()), c.Message);
      EXPECT_EQ(e.Address(), std::string(c.Operation) == "GetFile" ? file : echo);
      EXPECT_EQ(e.StatusCode(), c.Status);
    }
    // Clears the scripted failure, so the next row starts from a working host.
    FHost.Fail(c.Operation, TServiceFailure::None);
  }

  // An integer operation whose answer holds no integer "value" is refused with a message that
  // names the missing member.
  FHost.Fail("GetHotTableCount", TServiceFailure::EmptyValue);
  EXPECT_EQ(testsupport::MessageOf<EServiceRequestError>(
                [&] { FClient.Invoke(FDB, "GetHotTableCount", {std::string("t")}); }),
            "The answer of " + FHost.BaseUrl() + "/DBService/GetHotTableCount (status 200) holds no integer \"value\"");

  // The 5000-byte download exceeds the new 1000-byte bound and is refused.
  FClient.HttpClient().MaxBodyBytes = 1000;
  EXPECT_NE(testsupport::MessageOf<EServiceRequestError>([&] {
              FClient.Invoke(FFiles, "DownloadFile", {std::string("/srv/vorn/big")});
            }).find("is larger than 1000 bytes"),
            std::string::npos);

  // With the host stopped, the connection itself fails. The text after "failed: " is not checked.
  FHost.Stop();
  EXPECT_NE(testsupport::MessageOf<EServiceRequestError>([&] {
              FClient.Invoke(FDB, "EchoString", {std::string()});
            }).find("Request to " + echo + " failed: "),
            std::string::npos);
}

TEST_F(ServiceClientTest, AServersErrorMessageIsQuotedUpToTwoHundredBytesCutAtACharacter) {
  const std::string prefix = "Request to " + FHost.BaseUrl() + "/DBService/EchoString failed with status 500: ";
  std::string accents;  // 2-byte characters from the first byte on: a cut at 200 bytes falls between two of them
  for (int i = 0; i < 150; ++i) accents += "\u00e9";
  std::string oddAccents = "a";  // shifted by one byte: the cut at 200 bytes would split a character
  for (int i = 0; i < 150; ++i) oddAccents += "\u00e9";
  struct Case {
    const char* Name;
    std::string Sent;
    std::string Quoted;
  };
  // Up to 200 bytes of the server's text are quoted, with "..." only when more follows. In
  // oddAccents the "a" puts the character across the bound at bytes 199 and 200, so the quote
  // stops at 199 bytes.
  const std::vector<Case> cases = {
      {"short", "the disk is full", "the disk is full"},
      {"exactly at the bound", std::string(200, 'x'), std::string(200, 'x')},
      {"one byte over", std::string(201, 'x'), std::string(200, 'x') + "..."},
      {"a megabyte", std::string(1 << 20, 'm'), std::string(200, 'm') + "..."},
      {"two-byte characters", accents, accents.substr(0, 200) + "..."},
      {"a character across the bound", oddAccents, oddAccents.substr(0, 199) + "..."},
  };
  // Every row gets the same scripted 500, and only the text sent with it changes.
  FHost.Fail("EchoString", TServiceFailure::ServerError);
  for (const Case& c : cases) {
    FHost.SetFailureMessage(c.Sent);
    EXPECT_EQ(
        testsupport::MessageOf<EServiceRequestError>([&] { FClient.Invoke(FDB, "EchoString", {std::string("x")}); }),
        prefix + c.Quoted)
        << c.Name;
  }
}

TEST_F(ServiceClientTest, MisuseIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* Name;
    const char* Operation;
    std::vector<TServiceArg> Args;
    std::string Message;
  };
  TServiceContract floats = FDB;
  // Operations are looked up by name, and arguments are checked by count and kind against the
  // contract. An integer is not accepted where a float is declared.
  const std::vector<Case> cases = {
      {"no such operation", "Product", {}, "The service contract IDBService has no operation Product"},
      {"too few arguments", "Sum", {1.0}, "IDBService.Sum takes 2 arguments, not 1"},
      {"an argument of another kind",
       "Sum",
       {1.0, std::string("2")},
       "The argument B of IDBService.Sum must be a float"},
      {"an integer for a float", "Sum", {1.0, std::int32_t{2}}, "The argument B of IDBService.Sum must be a float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(testsupport::MessageOf<EServiceClientException>([&] { FClient.Invoke(FDB, c.Operation, c.Args); }),
              c.Message);
  }
  floats.Operations = {EchoOf(K::Double)};
  // Infinity and NaN have no JSON number, so a body holding them is refused before sending.
  for (const double value : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(testsupport::MessageOf<EServiceClientException>([&] { FClient.Invoke(floats, "EchoString", {value}); }),
              "The parameter \"Value\" holds a float that has no JSON form");
  }
  TServiceClient unaimed;
  EXPECT_EQ(
      testsupport::MessageOf<EServiceClientException>([&] { unaimed.Invoke(FDB, "EchoString", {std::string()}); }),
      "The service client has no base address");
  // None of the refused calls above reached the host, since its list of requests is still empty.
  EXPECT_TRUE(FHost.Requests().empty());
  // A float outside JSON still has a URL form (the host's sum of them has none: it answers null).
  EXPECT_THROW(
      FClient.Invoke(FDB, "Sum", {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}),
      EServiceRequestError);
  // The query writes infinities as INF and -INF.
  EXPECT_EQ(Last().Query, "A=INF&B=-INF");
}

// A contract interface with its proxy, as a program declares one. A registration stays for the life of the process,
// so a test that needs the contract unregistered gives it an identifier that no earlier round registered.
struct ITestEcho : IInvokable {
  class TProxy;
  // The contract lives in a function-local static, so TakeANewIdentifier changes the one that
  // Contract gives every caller.
  static const TServiceContract& Contract() { return Described(); }
  static void TakeANewIdentifier() {
    static int rounds = 0;
    char guid[64];
    // Each call yields a GUID never used before in this process: round 1 ends in EC4000000001,
    // round 2 in EC4000000002.
    std::snprintf(guid, sizeof guid, "{00000000-0000-0000-0000-EC40%08X}", static_cast<unsigned>(++rounds));
    Described().Guid = StringToGUID(guid);
  }
  virtual std::string EchoString(const std::string& Value) = 0;

 private:
  static TServiceContract& Described() {
    static TServiceContract contract = DBContract();
    return contract;
  }
};

class ITestEcho::TProxy final : public ITestEcho, private TServiceProxy {
 public:
  using TServiceProxy::TServiceProxy;
  // Calls the operation by name through TServiceProxy and returns the string from the answer's
  // Value.
  std::string EchoString(const std::string& Value) override { return Call("EchoString", {Value}).Value.AsString(); }
};

TEST_F(ServiceClientTest, AProxyNeedsItsContractRegisteredAndEachIsNew) {
  ITestEcho::TakeANewIdentifier();
  // With a fresh GUID nothing is registered, so Service refuses before any request is sent.
  EXPECT_EQ(testsupport::MessageOf<EServiceClientException>([&] { FClient.Service<ITestEcho>(); }),
            "IDBService is not registered as a service contract");
  EXPECT_EQ(FindServiceType(ITestEcho::Contract().Guid), nullptr);

  TServiceContract wrongRoute = ITestEcho::Contract();
  wrongRoute.Name = "INowhere";
  // This registers the same GUID under the name INowhere, so the proxy's route becomes Nowhere and
  // the host answers 404.
  RegisterServiceType(wrongRoute);
  EXPECT_EQ(testsupport::MessageOf<EServiceRequestError>([&] { FClient.Service<ITestEcho>()->EchoString("x"); }),
            "Request to " + FHost.BaseUrl() + "/Nowhere/EchoString failed with status 404")
      << "the registered description counts";

  RegisterServiceType(ITestEcho::Contract());
  // Registering the same GUID again replaces the INowhere description.
  EXPECT_EQ(FindServiceType(ITestEcho::Contract().Guid)->Name, "IDBService") << "registered again: replaced";
  const std::unique_ptr<ITestEcho> first = FClient.Service<ITestEcho>();
  const std::unique_ptr<ITestEcho> second = FClient.Service<ITestEcho>();
  // Each Service call builds its own proxy object.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->EchoString("one"), "one");
  EXPECT_EQ(Last().Path, "/Demo/DBService/EchoString") << "the route segment is the name without its I";
}

}  // namespace
