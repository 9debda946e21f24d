// The HTTP client, as the class library offers one: blocking requests on libcurl. It speaks http and https only
// (also across redirects), keeps its hands off the local machine's traffic when a proxy is configured, caps the body
// it accepts, gives up on a server that stops sending and, when asked, on one that takes too long altogether. A hook
// sees every request just before it leaves, to add or replace headers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/core/Events.h"
#include "rtl/core/Exception.h"

namespace rtl {

// No answer could be had: no connection, a bad or refused address, a scheme other than http or https, a body over
// the cap, a stalled or overdue transfer, a connection closed before the answer. The message says which (libcurl's
// words, or ours for the cap).
RTL_EXCEPTION(ENetHTTPClientException, Exception);
// A request that cannot be sent as it stands: a header whose name or value could break the request's lines.
RTL_EXCEPTION(ENetHTTPRequestException, Exception);

struct THTTPHeader {
  std::string Name;
  std::string Value;
};

class THTTPRequest {
 public:
  THTTPRequest() = default;
  THTTPRequest(std::string method, std::string url) : Method(std::move(method)), URL(std::move(url)) {}

  // Sets a header, replacing every value already present under that name (names compare ignoring ASCII case); an
  // empty value is sent as an empty header. A name must be a token (letters, digits, "!#$%&'*+-.^_`|~"); a value
  // must not hold CR, LF or NUL, so that no text can add lines to the request: ENetHTTPRequestException otherwise.
  void SetHeader(std::string_view name, std::string_view value);
  // The value of a header, "" when it is not set.
  std::string GetHeader(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const std::vector<THTTPHeader>& Headers() const { return FHeaders; }

  std::string Method = "GET";
  std::string URL;
  // Sent when not empty, or whenever the method is not GET (then possibly empty).
  std::string Body;

 private:
  std::vector<THTTPHeader> FHeaders;
};

struct THTTPResponse {
  long StatusCode = 0;
  std::string ContentType;
  std::string Body;
};

class THTTPClient {
 public:
  // A body larger than this is refused.
  std::size_t MaxBodyBytes = std::size_t{64} << 20;
  int ConnectTimeoutMs = 10000;
  // The whole exchange may take this long; 0: no limit beyond the stall limit.
  int TimeoutMs = 0;
  // A transfer that moves nothing for this long is given up.
  int StallTimeoutSeconds = 30;
  // 0: a redirect is an answer like any other.
  int MaxRedirects = 5;
  // Called with every request after its own headers are set and before it is sent; what it throws reaches the
  // caller of Execute and nothing is sent. The hook is called in place, so the state it keeps lasts from one request
  // to the next. It may replace or clear itself: the one that runs lasts until it returns, and the new hook serves
  // the next request.
  TEvent<void(THTTPRequest& request)> OnSendingRequest;

  // Sends the request and gives the status, content type and body of the final answer; any status is an answer.
  THTTPResponse Execute(THTTPRequest& request) const;
  // A GET of url.
  THTTPResponse Get(const std::string& url) const;
};

}  // namespace rtl
