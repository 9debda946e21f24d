/*
 * Calls remote service operations over HTTP, using contracts that describe them. Contracts live in
 * a process-wide registry keyed by the text of their GUID and guarded by one mutex. Invoke checks
 * the arguments against the operation's parameters and puts each one in the query, a JSON body or
 * a raw stream body. It sends the request through the client's own THTTPClient. It then turns the
 * answer into a TServiceResult holding a stream, an object filled by the contract's reader, or a
 * scalar read from a "value" member. Transfer failures, error statuses and unreadable answers
 * become EServiceRequestError, which carries the address and status.
 */
#include "rtl/http/ServiceClient.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "rtl/core/SysUtils.h"
#include "rtl/json/Json.h"

namespace rtl {

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kTimeoutMs = 60000;
// A server's error text is quoted up to this length.
constexpr std::size_t kQuotedErrorBytes = 200;

// ---- the registry --------------------------------------------------------------------------------------------------

struct TRegistry {
  std::mutex Lock;
  std::map<std::string, std::shared_ptr<const TServiceContract>> Contracts;  // by identifier text
};

TRegistry& Registry() {
  static auto* registry = new TRegistry();  // proxies may outlive static destruction order
  return *registry;
}

// ---- argument text -------------------------------------------------------------------------------------------------

const char* KindName(TServiceKind kind) {
  switch (kind) {
    case TServiceKind::String:
      return "text";
    case TServiceKind::Boolean:
      return "Boolean";
    case TServiceKind::Integer:
      return "integer";
    case TServiceKind::Double:
      return "float";
    case TServiceKind::Variant:
      return "variant";
    case TServiceKind::Object:
      return "object";
    case TServiceKind::Stream:
      return "stream";
  }
  // Reached only for a value outside the listed kinds.
  return "value";
}

// A parameter of kind Object never fits, so an operation that has one cannot be invoked. Kinds
// must match exactly, so a double 3.0 is refused for an Integer parameter.
bool Fits(TServiceKind kind, const TServiceArg& arg) {
  switch (kind) {
    case TServiceKind::String:
      return std::holds_alternative<std::string>(arg);
    case TServiceKind::Boolean:
      return std::holds_alternative<bool>(arg);
    case TServiceKind::Integer:
      return std::holds_alternative<std::int32_t>(arg);
    case TServiceKind::Double:
      return std::holds_alternative<double>(arg);
    case TServiceKind::Variant:
      return std::holds_alternative<Variant>(arg);
    case TServiceKind::Stream:
      return std::holds_alternative<TStream*>(arg);
    case TServiceKind::Object:
      return false;
  }
  return false;
}

std::string FloatText(double value) {
  // NaN and the infinities have no JSON number text, so they are spelled out for the URL; every
  // other value takes the JSON number's text.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  return TJSONNumber(value).Text();
}

bool IsFloatVarType(std::uint16_t type) {
  return type == varSingle || type == varDouble || type == varCurrency || type == varDate;
}

bool IsIntegerVarType(std::uint16_t type) {
  return type == varSmallint || type == varInteger || type == varShortInt || type == varByte || type == varWord ||
         type == varLongWord || type == varInt64;
}

std::string VariantUrlText(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return "";
  if (v.IsArray()) throw EServiceClientException("An array variant has no URL form");
  // varTypeMask drops the flag bits, leaving only the base type to compare.
  const std::uint16_t type = v.VarType() & varTypeMask;
  if (type == varBoolean) return v.AsBoolean() ? "true" : "false";
  // Currency and date values travel as their double value.
  if (IsFloatVarType(type)) return FloatText(v.AsDouble());
  return v.AsString();
}

std::string UrlText(const TServiceArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg)) return *s;
  if (const auto* b = std::get_if<bool>(&arg)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<std::int32_t>(&arg)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&arg)) return FloatText(*d);
  // Invoke calls this only after Fits matched the argument to a String, Boolean, Integer, Double
  // or Variant parameter, so what is left here is a Variant.
  return VariantUrlText(std::get<Variant>(arg));
}

// Keeps the unreserved characters of RFC 3986 and writes every other byte as %XX in upper-case
// hex, so "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9".
std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

std::unique_ptr<TJSONValue> JsonFloat(double value, const std::string& name) {
  // Unlike the URL form, JSON has no spelling for NaN or infinity, so the call fails and names the
  // parameter.
  if (!std::isfinite(value))
    throw EServiceClientException("The parameter \"" + name + "\" holds a float that has no JSON form");
  return std::make_unique<TJSONNumber>(value);
}

std::unique_ptr<TJSONValue> JsonOfVariant(const Variant& v, const std::string& name) {
  // An empty or null variant becomes JSON null here, while in the URL it becomes empty text.
  if (v.IsEmpty() || v.IsNull()) return std::make_unique<TJSONNull>();
  if (v.IsArray()) throw EServiceClientException("The parameter \"" + name + "\" holds an array variant");
  const std::uint16_t type = v.VarType() & varTypeMask;
  if (type == varBoolean) return std::make_unique<TJSONBool>(v.AsBoolean());
  if (IsFloatVarType(type)) return JsonFloat(v.AsDouble(), name);
  // varUInt64 is tested on its own because IsIntegerVarType does not list it. Anything not matched
  // by these tests, such as a string variant, becomes a JSON string.
  if (type == varUInt64) return std::make_unique<TJSONNumber>(static_cast<std::uint64_t>(v.AsInt64()));
  if (IsIntegerVarType(type)) return std::make_unique<TJSONNumber>(v.AsInt64());
  return std::make_unique<TJSONString>(v.AsString());
}

std::unique_ptr<TJSONValue> JsonOf(const TServiceArg& arg, const std::string& name) {
  if (const auto* s = std::get_if<std::string>(&arg)) return std::make_unique<TJSONString>(*s);
  if (const auto* b = std::get_if<bool>(&arg)) return std::make_unique<TJSONBool>(*b);
  if (const auto* i = std::get_if<std::int32_t>(&arg)) return std::make_unique<TJSONNumber>(*i);
  if (const auto* d = std::get_if<double>(&arg)) return JsonFloat(*d, name);
  return JsonOfVariant(std::get<Variant>(arg), name);
}

std::string StreamBytes(TStream* stream) {
  // A null stream sends an empty body.
  if (!stream) return "";
  TBytesStream copy;
  copy.CopyFrom(*stream, 0);
  const TBytes& bytes = copy.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

// ---- answers -------------------------------------------------------------------------------------------------------

// The server's own words about a failure: the message of a JSON error object, or a short plain text.
// A server's message cut to kQuotedErrorBytes (at a character boundary, "..." marking the cut): the text goes into
// the exception's message, which a window may show whole.
std::string Quoted(const std::string& message) {
  // Messages of up to 200 bytes pass unchanged. A 250-byte message keeps its whole characters
  // within the first 200 bytes and gains "...".
  if (message.size() <= kQuotedErrorBytes) return message;
  return std::string(Utf8Prefix(message, kQuotedErrorBytes)) + "...";
}

std::string ServerMessage(const std::string& body) {
  // For a JSON body, {"error":{"message":"x"}} and {"error":"x"} both give x. Any other JSON gives
  // nothing, so no raw JSON lands in the exception's message.
  if (const auto json = TJSONValue::ParseJSONValue(body)) {
    const TJSONObject* o = json->AsObject();
    const TJSONValue* error = o ? o->GetValue("error") : nullptr;
    const TJSONObject* e = error ? error->AsObject() : nullptr;
    const TJSONValue* message = e ? e->GetValue("message") : nullptr;
    if (message && message->IsString()) return Quoted(message->Value());
    if (error && error->IsString()) return Quoted(error->Value());
    return "";
  }
  const std::string text = Trim(body);
  // Plain text is quoted only when it is valid UTF-8, at most 200 bytes after trimming, and free
  // of control characters, tabs and line breaks included. Longer text is dropped, not cut.
  const bool plain = IsValidUtf8(text) && text.size() <= kQuotedErrorBytes &&
                     std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
  return plain ? text : "";
}

Variant VariantOfJson(const TJSONValue& v) {
  switch (v.Kind()) {
    case TJSONKind::Null:
      return Variant::Null();
    case TJSONKind::False:
      return Variant(false);
    case TJSONKind::True:
      return Variant(true);
    case TJSONKind::String:
      return Variant(v.Value());
    case TJSONKind::Number: {
      const TJSONNumber& n = *v.AsNumber();
      // An integer too large for 64 bits makes AsInt64 throw, and the value is then kept as a
      // double.
      if (n.IsInteger()) {
        try {
          return Variant(n.AsInt64());
        } catch (const EJSONException&) {
        }
      }
      return Variant(n.AsDouble());
    }
    case TJSONKind::Object:
    case TJSONKind::Array:
      // Objects and arrays come back as their JSON text in a string variant.
      return Variant(v.ToString());
  }
  return Variant();
}

// The scalar of kind in a "value" member, or nothing when it is not there or not of that kind.
std::optional<Variant> ScalarOf(TServiceKind kind, const TJSONValue* v) {
  if (!v) return std::nullopt;
  switch (kind) {
    case TServiceKind::String:
      if (v->IsString()) return Variant(v->Value());
      break;
    case TServiceKind::Boolean:
      if (v->IsBool()) return Variant(v->Kind() == TJSONKind::True);
      break;
    case TServiceKind::Integer:
      // Only a whole number in the 32-bit range counts, so {"value": 3000000000} gives nothing and
      // Invoke reports a missing integer "value".
      if (v->IsNumber() && v->AsNumber()->IsInteger()) {
        try {
          const std::int64_t n = v->AsNumber()->AsInt64();
          if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return Variant(static_cast<std::int32_t>(n));
        } catch (const EJSONException&) {
        }
      }
      break;
    case TServiceKind::Double:
      // Any number is accepted as a double, whole ones included.
      if (v->IsNumber()) return Variant(v->AsNumber()->AsDouble());
      break;
    case TServiceKind::Variant:
      return VariantOfJson(*v);
    case TServiceKind::Object:
    case TServiceKind::Stream:
      break;
  }
  return std::nullopt;
}

}  // namespace

// ---- descriptions --------------------------------------------------------------------------------------------------

std::string TServiceOperation::Method() const {
  // Any verb other than Get is sent as POST.
  return Verb == TServiceVerb::Get ? "GET" : "POST";
}

std::string TServiceContract::RouteSegment() const {
  // A leading "I" is dropped, so a contract named ICustomers is routed under Customers.
  return StartsStr("I", Name) ? Name.substr(1) : Name;
}

const TServiceOperation& TServiceContract::Operation(std::string_view name) const {
  for (const TServiceOperation& op : Operations)
    if (op.Name == name) return op;
  // The first operation with exactly that name is used.
  throw EServiceClientException("The service contract " + Name + " has no operation " + std::string(name));
}

void RegisterServiceType(TServiceContract contract) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  const std::string key = GUIDToString(contract.Guid);
  // Registering a GUID again replaces its entry. Holders of the earlier shared_ptr keep the old
  // contract alive and in use.
  registry.Contracts[key] = std::make_shared<const TServiceContract>(std::move(contract));
}

std::shared_ptr<const TServiceContract> FindServiceType(const TGUID& guid) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  const auto it = registry.Contracts.find(GUIDToString(guid));
  // Null when the GUID was never registered.
  return it == registry.Contracts.end() ? nullptr : it->second;
}

// ---- the client ----------------------------------------------------------------------------------------------------

TServiceClient::TServiceClient() {
  FHttpClient.ConnectTimeoutMs = kConnectTimeoutMs;
  FHttpClient.TimeoutMs = kTimeoutMs;
  // With redirects off, a 3xx answer is not followed, and because it lies outside 200 to 299 it
  // fails in Invoke.
  FHttpClient.MaxRedirects = 0;
}

TServiceClient::TServiceClient(std::string uri) : TServiceClient() {
  FUri = std::move(uri);
}

std::shared_ptr<const TServiceContract> TServiceClient::RegisteredContract(const TServiceContract& contract) {
  // The contract is looked up again by its GUID, so the result is the registered copy. That copy
  // differs from the argument when the GUID has been registered again since.
  std::shared_ptr<const TServiceContract> registered = FindServiceType(contract.Guid);
  if (!registered) throw EServiceClientException(contract.Name + " is not registered as a service contract");
  return registered;
}

std::string TServiceClient::OperationAddress(const TServiceContract& contract,
                                             const TServiceOperation& operation) const {
  std::string address = FUri;
  // A slash is added only when missing: with the base "api" or "api/", ICustomers.Find is sent to
  // "api/Customers/Find".
  if (!EndsStr("/", address)) address += '/';
  return address + contract.RouteSegment() + '/' + operation.Name;
}

TServiceResult TServiceClient::Invoke(const TServiceContract& contract, std::string_view operation,
                                      const std::vector<TServiceArg>& args) {
  const TServiceOperation& op = contract.Operation(operation);
  // The count and kinds are checked before the base address, so a wrong call is reported even on a
  // client with no Uri.
  if (args.size() != op.Params.size())
    throw EServiceClientException(contract.Name + "." + op.Name + " takes " + std::to_string(op.Params.size()) +
                                  " arguments, not " + std::to_string(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!Fits(op.Params[i].Kind, args[i]))
      throw EServiceClientException("The argument " + op.Params[i].Name + " of " + contract.Name + "." + op.Name +
                                    " must be a " + KindName(op.Params[i].Kind));
  }
  if (FUri.empty()) throw EServiceClientException("The service client has no base address");
  const std::string address = OperationAddress(contract, op);

  // Where each parameter travels.
  const bool get = op.Verb == TServiceVerb::Get;
  // A single stream parameter moves every other parameter of the operation into the query, because
  // the body carries the stream's bytes.
  const bool streamed = std::any_of(op.Params.begin(), op.Params.end(),
                                    [](const TServiceParam& p) { return p.Kind == TServiceKind::Stream; });
  std::string query;
  TJSONObject body;
  THTTPRequest request(op.Method(), "");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const TServiceParam& param = op.Params[i];
    if (param.Kind == TServiceKind::Stream) {
      request.Body = StreamBytes(std::get<TStream*>(args[i]));
    } else if (get || streamed || param.FromQuery) {
      if (!query.empty()) query += '&';
      query += PercentEncode(param.Name) + '=' + PercentEncode(UrlText(args[i]));
    } else {
      body.AddPair(param.Name, JsonOf(args[i], param.Name));
    }
  }
  request.URL = query.empty() ? address : address + '?' + query;
  request.SetHeader("Accept", "application/json");
  request.SetHeader("X-Expand-Level", "0");
  // A POST whose parameters all went to the query sends an empty body with no Content-Type.
  if (streamed) {
    request.SetHeader("Content-Type", "application/octet-stream");
  } else if (body.Count() > 0) {
    request.Body = body.ToJSON();
    request.SetHeader("Content-Type", "application/json");
  }

  THTTPResponse response;
  try {
    response = FHttpClient.Execute(request);
  } catch (const ENetHTTPClientException& e) {
    // A transfer failure carries status 0, because no answer was had.
    throw EServiceRequestError("Request to " + address + " failed: " + e.Message(), address, 0);
  }
  const long status = response.StatusCode;
  const auto answerError = [&](const std::string& what) {
    return EServiceRequestError("The answer of " + address + " (status " + std::to_string(status) + ") " + what,
                                address, status);
  };

  TServiceResult result;
  if (status < 200 || status > 299) {
    // For an operation that returns an object, 404 means there is no object: the result comes back
    // with Object empty rather than as an error.
    if (status == 404 && op.Result == TServiceKind::Object) return result;
    const std::string message = ServerMessage(response.Body);
    throw EServiceRequestError("Request to " + address + " failed with status " + std::to_string(status) +
                                   (message.empty() ? "" : ": " + message),
                               address, status);
  }
  switch (op.Result) {
    case TServiceKind::Stream:
      result.Stream = New<TBytesStream>(TBytes(response.Body.begin(), response.Body.end()));
      break;
    case TServiceKind::Object: {
      if (!op.ResultClass || !contract.ObjectReader)
        throw EServiceClientException("The service contract " + contract.Name + " cannot read objects");
      std::unique_ptr<TObject> object = op.ResultClass->CreateInstance();
      if (!object) throw EServiceClientException("The class " + op.ResultClass->Name() + " cannot be made");
      // The body is parsed first, so an answer that is not an object gets the same message as for
      // scalars before the reader sees it.
      const std::unique_ptr<TJSONValue> json = TJSONValue::ParseJSONValue(response.Body);
      if (!json || !json->IsObject()) throw answerError("is not a JSON object");
      try {
        // Any exception from the reader is reported with the class name, and the half-filled
        // object is discarded with it.
        contract.ObjectReader(response.Body, *object);
      } catch (const std::exception& e) {
        throw answerError("is not a " + op.ResultClass->Name() + ": " + e.what());
      }
      result.Object = std::move(object);
      break;
    }
    default: {
      const std::unique_ptr<TJSONValue> json = TJSONValue::ParseJSONValue(response.Body);
      const TJSONObject* o = json ? json->AsObject() : nullptr;
      if (!o) throw answerError("is not a JSON object");
      // Scalars arrive in a "value" member. For an Integer result, {"value": 42} gives 42, while
      // {"value": "42"} fails as holding no integer "value".
      std::optional<Variant> value = ScalarOf(op.Result, o->GetValue("value"));
      if (!value) throw answerError(std::string("holds no ") + KindName(op.Result) + " \"value\"");
      result.Value = std::move(*value);
    }
  }
  return result;
}

void TServiceClient::Describe(TClassBuilder<TServiceClient>& b) {
  // Publishes the base address as the property Uri, read through Uri and written through SetUri.
  b.published("Uri", &TServiceClient::Uri, &TServiceClient::SetUri);
}

}  // namespace rtl
