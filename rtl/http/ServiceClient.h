// The REST service framework's client: service contracts described by name, identifier and operations, a registry
// of the contracts a program knows, and TServiceClient, which turns a call of an operation into one HTTP request to
// a service host and its answer into the operation's result. Typed proxies sit on top: a contract's interface is
// implemented once by a proxy that calls Invoke.
//
// The wire rules:
// - Address: the base address, "/" (unless the base ends with one), the route segment (the contract's name without
//   its leading "I"), "/", the operation's name.
// - Method: GET for operations marked GET; POST for those marked POST and for unmarked ones.
// - Parameters of GET operations, and those marked as coming from the query, travel in the query string: name=value
//   pairs joined by "&", name and value percent-encoded (every byte but letters, digits and "-._~"). Values in URL
//   form: text as it is, Booleans "true"/"false", integers in decimal, floats as the shortest text that reads back
//   ("." always, whatever the locale; "INF", "-INF" and "NAN" for the values that are not finite), variants by what
//   they hold (empty and null as the empty text).
// - The other parameters of a POST travel as one JSON object, a member per parameter in declaration order, named
//   like the parameter, with the content type "application/json" (a float that is not finite has no JSON form and is
//   refused before anything is sent). A stream parameter is instead the raw body ("application/octet-stream"), and
//   then every other parameter comes from the query. A POST with nothing for its body sends an empty body without a
//   content type.
// - Headers: "Accept: application/json" and "X-Expand-Level: 0", then whatever OnSendingRequest of HttpClient adds.
// - Answers: status 200 to 299 is success. A scalar result (text, Boolean, integer, float, variant) is the member
//   "value" of a JSON object and must be of the result's JSON kind (an integer within 32 bits; a variant takes any
//   JSON value, an object or array as its JSON text). An object result is the object's JSON as the whole body, read
//   into a new object of the declared class by the contract's ObjectReader; status 404 gives no object. A stream
//   result is the raw body. Redirects are not followed.
// - Failures raise EServiceRequestError naming the address, and the status when there was an answer: an answer
//   outside 200 to 299 (the server's error message added when its body carries one), a success whose body does not
//   hold the result, or no answer at all (no connection, a closed connection, the time-outs, the body cap).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtl/core/Object.h"
#include "rtl/core/Streams.h"
#include "rtl/core/Types.h"
#include "rtl/core/Variant.h"
#include "rtl/http/HttpClient.h"

namespace rtl {

// The base of every service contract's interface.
struct IInvokable : IInterface {};

// Misuse of the framework: a contract that is not registered, an operation it does not have, arguments that do not
// fit, a client without a base address.
RTL_EXCEPTION(EServiceClientException, Exception);

// A request that failed; the message names the address and, when there was an answer, its status.
class EServiceRequestError : public EServiceClientException {
 public:
  EServiceRequestError(std::string message, std::string address, long statusCode)
      : EServiceClientException(std::move(message)), FAddress(std::move(address)), FStatusCode(statusCode) {}
  const char* ClassName() const noexcept override { return "EServiceRequestError"; }
  const std::string& Address() const { return FAddress; }
  // 0 when no answer came.
  long StatusCode() const { return FStatusCode; }

 private:
  std::string FAddress;
  long FStatusCode;
};

enum class TServiceVerb : std::uint8_t { Unmarked, Get, Post };
enum class TServiceKind : std::uint8_t { String, Boolean, Integer, Double, Variant, Object, Stream };

struct TServiceParam {
  std::string Name;
  TServiceKind Kind = TServiceKind::String;
  bool FromQuery = false;
};

struct TServiceOperation {
  std::string Name;
  TServiceVerb Verb = TServiceVerb::Unmarked;
  std::vector<TServiceParam> Params;
  TServiceKind Result = TServiceKind::String;
  // The class of an object result.
  const TClassInfo* ResultClass = nullptr;

  // "GET" or "POST".
  std::string Method() const;
};

// Fills an object of an operation's result class from the JSON body of the answer; throws when it cannot.
using TServiceObjectReader = std::function<void(const std::string& json, TObject& target)>;

struct TServiceContract {
  std::string Name;
  TGUID Guid;
  std::vector<TServiceOperation> Operations;
  // Needed by contracts with object results.
  TServiceObjectReader ObjectReader;

  // The name without its leading "I".
  std::string RouteSegment() const;
  // EServiceClientException when the contract has no operation of exactly that name.
  const TServiceOperation& Operation(std::string_view name) const;
};

// Registers a contract under its identifier; registering an identifier again replaces the description.
void RegisterServiceType(TServiceContract contract);
// The registered contract of an identifier, or nullptr.
std::shared_ptr<const TServiceContract> FindServiceType(const TGUID& guid);

// One argument of a call, of the kind of its parameter (an Integer parameter takes std::int32_t).
using TServiceArg = std::variant<std::string, bool, std::int32_t, double, Variant, TStream*>;

// What an operation gave back; which member is set follows the operation's result kind.
struct TServiceResult {
  Variant Value;                    // scalar results
  std::unique_ptr<TObject> Object;  // object results; nullptr after a 404
  std::unique_ptr<TBytesStream> Stream;
};

class TServiceClient : public TObject {
  RTL_CLASS(TServiceClient, TObject, "ServiceFramework.Client")

 public:
  TServiceClient();
  explicit TServiceClient(std::string uri);

  // The base address, e.g. "http://127.0.0.1:2002/Demo".
  const std::string& Uri() const { return FUri; }
  void SetUri(std::string uri) { FUri = std::move(uri); }
  // The HTTP client every request goes through: its time-outs, body cap and OnSendingRequest hook. A service client
  // starts with a connect time-out of 10 s, a total time-out of 60 s and no redirects.
  THTTPClient& HttpClient() { return FHttpClient; }

  // A new proxy for the contract interface I (which names its contract with I::Contract() and its proxy class with
  // I::TProxy); each call gives a fresh proxy, valid while this client lives. EServiceClientException
  // "<name> is not registered as a service contract" when the contract is not registered.
  template <class I>
  std::unique_ptr<I> Service() {
    return std::make_unique<typename I::TProxy>(*this, RegisteredContract(I::Contract()));
  }

  // One call of an operation: the request, the answer, the result (see the wire rules above).
  TServiceResult Invoke(const TServiceContract& contract, std::string_view operation,
                        const std::vector<TServiceArg>& args);

  // The address of an operation.
  std::string OperationAddress(const TServiceContract& contract, const TServiceOperation& operation) const;

  static void Describe(TClassBuilder<TServiceClient>& b);

 private:
  static std::shared_ptr<const TServiceContract> RegisteredContract(const TServiceContract& contract);

  std::string FUri;
  THTTPClient FHttpClient;
};

// The common part of typed proxies: the client and the registered contract.
class TServiceProxy {
 public:
  TServiceProxy(TServiceClient& client, std::shared_ptr<const TServiceContract> contract)
      : FClient(client), FContract(std::move(contract)) {}

 protected:
  TServiceResult Call(std::string_view operation, const std::vector<TServiceArg>& args = {}) {
    return FClient.Invoke(*FContract, operation, args);
  }
  // An object result as its class; nullptr after a 404.
  template <class T>
  static std::unique_ptr<T> Take(TServiceResult&& result) {
    if (!result.Object) return nullptr;
    if (!dynamic_cast<T*>(result.Object.get()))
      throw EServiceClientException("The answer is a " + result.Object->ClassName() + ", not a " +
                                    T::StaticClass()->Name());
    return std::unique_ptr<T>(dynamic_cast<T*>(result.Object.release()));
  }

 private:
  TServiceClient& FClient;
  std::shared_ptr<const TServiceContract> FContract;
};

}  // namespace rtl
