#include "rtl/http/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace rtl {

namespace {

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

TCurlHandle NewHandle() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  TCurlHandle handle(curl_easy_init());
  if (!handle) throw ENetHTTPClientException("The HTTP client could not be created");
  return handle;
}

struct TSink {
  std::string Body;
  std::size_t Cap = 0;
  bool Overflow = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const std::size_t n = size * count;
  if (sink->Body.size() + n > sink->Cap) {
    sink->Overflow = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->Body.append(data, n);
  return n;
}

}  // namespace

THTTPResponse THTTPClient::Get(const std::string& url) const {
  TCurlHandle handle = NewHandle();
  CURL* h = handle.get();
  TSink sink;
  sink.Cap = MaxBodyBytes;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(MaxRedirects));
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallTimeoutSeconds));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxBodyBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.Overflow || rc == CURLE_FILESIZE_EXCEEDED)
    throw ENetHTTPClientException("The answer of " + url + " is larger than " + std::to_string(MaxBodyBytes) +
                                  " bytes");
  if (rc != CURLE_OK) throw ENetHTTPClientException(error[0] ? error : curl_easy_strerror(rc));
  THTTPResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.StatusCode);
  response.Body = std::move(sink.Body);
  return response;
}

}  // namespace rtl
