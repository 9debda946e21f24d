// The HTTP client, as the class library offers one: a blocking GET on libcurl. It speaks http and https only (also
// across redirects), keeps its hands off the local machine's traffic when a proxy is configured, caps the body it
// accepts and gives up on a server that stops sending.
#pragma once

#include <cstddef>
#include <string>

#include "rtl/core/Exception.h"

namespace rtl {

// No answer could be had: no connection, a bad or refused address, a scheme other than http or https, a body over
// the cap, a stalled transfer. The message says which (libcurl's words, or ours for the cap).
RTL_EXCEPTION(ENetHTTPClientException, Exception);

struct THTTPResponse {
  long StatusCode = 0;
  std::string Body;
};

class THTTPClient {
 public:
  // A body larger than this is refused.
  std::size_t MaxBodyBytes = std::size_t{64} << 20;
  int ConnectTimeoutMs = 10000;
  // A transfer that moves nothing for this long is given up.
  int StallTimeoutSeconds = 30;
  int MaxRedirects = 5;

  // Sends a GET and gives the status and body of the final answer; any status is an answer.
  THTTPResponse Get(const std::string& url) const;
};

}  // namespace rtl
