/*
 * Sends one blocking HTTP request through libcurl for each Execute call. THTTPRequest holds the
 * method, address, body and headers, and checks header names and values as they are set. Execute
 * checks the method and runs the OnSendingRequest hook. It then builds a fresh easy handle from
 * the request and the client's limits. Collect gathers the answer's body into a TSink that
 * enforces MaxBodyBytes, and a failed or oversized transfer becomes ENetHTTPClientException.
 */
#include "rtl/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

struct TCurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

TCurlHandle NewHandle() {
  static std::once_flag initialised;
  // curl_global_init must run before any easy handle exists; call_once lets the first caller on
  // any thread run it while the others wait.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  TCurlHandle handle(curl_easy_init());
  if (!handle) throw ENetHTTPClientException("The HTTP client could not be created");
  return handle;
}

void Append(TCurlList& list, const std::string& line) {
  // curl_slist_append returns the head of the list, which is the old head when there was one, so
  // the old pointer is released rather than freed before reset takes the grown list.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw ENetHTTPClientException("The HTTP client is out of memory");
  (void)list.release();
  list.reset(grown);
}

struct TSink {
  std::string Body;
  std::size_t Cap = 0;
  bool Overflow = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const std::size_t n = size * count;
  // The total so far is compared with the cap, so a body of exactly Cap bytes passes and a cap of
  // zero refuses any non-empty body.
  if (sink->Body.size() + n > sink->Cap) {
    sink->Overflow = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->Body.append(data, n);
  return n;
}

bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

}  // namespace

// ---- the request ---------------------------------------------------------------------------------------------------

void THTTPRequest::SetHeader(std::string_view name, std::string_view value) {
  if (!IsToken(name)) throw ENetHTTPRequestException("\"" + std::string(name) + "\" is not a valid header name");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw ENetHTTPRequestException("The value of the header \"" + std::string(name) +
                                   "\" holds a line break or a NUL character");
  // Every earlier entry with that name is removed, in any letter case, so each name appears once
  // and the new entry sits at the end.
  std::erase_if(FHeaders, [&](const THTTPHeader& h) { return SameText(h.Name, name); });
  FHeaders.push_back({std::string(name), std::string(value)});
}

std::string THTTPRequest::GetHeader(std::string_view name) const {
  for (const THTTPHeader& h : FHeaders)
    if (SameText(h.Name, name)) return h.Value;
  return "";
}

bool THTTPRequest::HasHeader(std::string_view name) const {
  return std::any_of(FHeaders.begin(), FHeaders.end(), [&](const THTTPHeader& h) { return SameText(h.Name, name); });
}

// ---- the client ----------------------------------------------------------------------------------------------------

THTTPResponse THTTPClient::Execute(THTTPRequest& request) const {
  // The method goes on the request line, so it must be a token like a header name.
  if (!IsToken(request.Method))
    throw ENetHTTPRequestException("\"" + request.Method + "\" is not a valid request method");
  OnSendingRequest(request);

  TCurlHandle handle = NewHandle();
  CURL* h = handle.get();
  TSink sink;
  sink.Cap = MaxBodyBytes;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.URL.c_str());
  // Any other method, or a GET with a body, sends the body. Its size is given so that bytes after
  // a NUL go out too. libcurl reads the body in place from request.Body, which lives until perform
  // returns.
  if (request.Method == "GET" && request.Body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.Method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
  }
  TCurlList headers;
  for (const THTTPHeader& header : request.Headers())
    Append(headers, header.Value.empty() ? header.Name + ";" : header.Name + ": " + header.Value);
  // libcurl would otherwise add a form content type to a body without one, and wait for "100 Continue".
  if (!request.HasHeader("Content-Type")) Append(headers, "Content-Type:");
  Append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With following off, a 3xx answer comes back as the response.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, MaxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(MaxRedirects));
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Keeps libcurl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  // A negative TimeoutMs becomes 0, which libcurl reads as no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(TimeoutMs, 0)));
  // Fewer than one byte a second for StallTimeoutSeconds ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallTimeoutSeconds));
  // This refuses the body early when the server declares a length over the cap. A body with no
  // declared length is stopped by Collect instead, and both cases raise the same message.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxBodyBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.Overflow || rc == CURLE_FILESIZE_EXCEEDED)
    throw ENetHTTPClientException("The answer of " + request.URL + " is larger than " + std::to_string(MaxBodyBytes) +
                                  " bytes");
  if (rc != CURLE_OK) throw ENetHTTPClientException(error[0] ? error : curl_easy_strerror(rc));
  THTTPResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.StatusCode);
  const char* contentType = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    response.ContentType = contentType;
  response.Body = std::move(sink.Body);
  return response;
}

THTTPResponse THTTPClient::Get(const std::string& url) const {
  THTTPRequest request("GET", url);
  return Execute(request);
}

}  // namespace rtl
