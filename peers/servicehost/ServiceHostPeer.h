// ServiceHostPeer: a real HTTP service host on 127.0.0.1 (cpp-httplib) that serves the two service contracts under
// "/Demo": the database service's sums, echoes and hot tables, and a file service over a small in-memory store of
// files and folders. It records every request as it arrived (method, path, query, headers, body) and can be told to
// fail in each of the ways a service host fails: 404, 500, an empty value, text that is not JSON, a slow answer, or
// a connection closed without an answer.
//
// Answers: a scalar result is {"value": ...}; an entry, listing or upload name is the object in persisted-object JSON
// ("$type" first, then its properties; dates as day numbers since 30 December 1899); a download is the raw bytes. A
// hot table is JSON text (an array of entries whose dates are ISO 8601 texts) carried as the value of GetHotTable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peers/common/HttpListener.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace peers {

enum class TServiceFailure {
  None,
  NotFound,     // 404 with a JSON error
  ServerError,  // 500 with a JSON error
  EmptyValue,   // {"value":""} (an empty body for operations without a scalar result)
  BadJson,      // 200 with text that is not JSON
  Slow,         // the normal answer after SlowMs
  Close,        // the connection closes without an answer
};

// The name used on the command line ("404", "500", "empty", "badjson", "slow", "close", "none"), and back.
std::string_view FailureName(TServiceFailure failure);
std::optional<TServiceFailure> FailureFromName(std::string_view name);

struct TServiceRequest {
  std::string Method;
  std::string Path;   // without the query
  std::string Query;  // the raw text after "?", "" without one
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  bool HasHeader(std::string_view name) const;
  // The first value under that name (letter case ignored), "" when absent.
  std::string Header(std::string_view name) const;
  // The operation: the last segment of the path.
  std::string Operation() const;
};

class TServiceHostPeer {
 public:
  static constexpr const char* kBasePath = "/Demo";
  static constexpr const char* kServerDir = "/srv/vorn";

  // port 0: an ephemeral one.
  explicit TServiceHostPeer(int port = 0);
  ~TServiceHostPeer();
  TServiceHostPeer(const TServiceHostPeer&) = delete;
  TServiceHostPeer& operator=(const TServiceHostPeer&) = delete;

  // Listens on 127.0.0.1 and returns once the server answers; std::runtime_error when the port cannot be had.
  void Start();
  // Ends slow answers in progress and closes the server.
  void Stop();
  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>/Demo".
  std::string BaseUrl() const;
  // The address prefix of the stored files: "http://127.0.0.1:<port>/files/".
  std::string FilesUrl() const;

  // Every later request to the operation ("*": to every operation) fails that way, until None is scripted; a
  // failure scripted for the operation itself wins over "*".
  void Fail(const std::string& operation, TServiceFailure failure);
  void SetSlowMs(int ms);
  // The message of the scripted 404 and 500 errors; "" gives back the host's own texts.
  void SetFailureMessage(const std::string& message);
  // What GetHotTable, GetHotRow and GetHotTableCount give for a table: the JSON text of an array of rows. A table
  // the host does not have gives an empty value and a count of 0.
  void SetTable(const std::string& name, const std::string& json);

  std::vector<TServiceRequest> Requests() const;
  // Waits until count requests have arrived in all; false when the time runs out (which bounds a failure only).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void Clear();

  // The store: a file's bytes (its folders appear with it), a folder, what a path holds.
  void PutFile(const std::string& path, const std::string& content);
  void PutFolder(const std::string& path);
  std::optional<std::string> File(const std::string& path) const;
  bool HasFolder(const std::string& path) const;

  // Called with each request once it is recorded (the command line prints it).
  void SetOnRequest(std::function<void(const TServiceRequest&)> onRequest);

 private:
  // The server's state and its answers (kept in the source, with the JSON library), and the server.
  struct TState;
  class TServer;

  void Handle(const httplib::Request& req, httplib::Response& res);

  int FPort;
  THttpListener FListener;
  mutable std::mutex FLock;                  // FState
  mutable std::condition_variable FChanged;  // a request arrived
  std::unique_ptr<TState> FState;
};

}  // namespace peers
