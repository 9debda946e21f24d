/*
 * Serves calls of the form base/DBService/Op and base/FileService/Op. Handle records each request,
 * with headers taken raw from the current thread's TConnection, then wakes WaitForRequests and
 * runs the OnRequest hook. It then applies any failure scripted for the operation before passing
 * the call to TState's DBService or FileService answers. TState holds tables as JSON text, a
 * path-keyed store of files and folders, the recorded requests and the failure scripts, and every
 * access to it is under FLock. TServer replaces the library's per-socket loop so that each
 * request's raw bytes are kept and a connection can be shut mid-request.
 */
#include "peers/servicehost/ServiceHostPeer.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace peers {

using json = nlohmann::ordered_json;

namespace {

// Days between 30 December 1899 and 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

struct TFailureName {
  TServiceFailure Failure;
  const char* Name;
};

// The names go both ways: FailureName gives "none" for any value not listed, and FailureFromName
// gives nullopt for an unknown name.
constexpr TFailureName kFailureNames[] = {
    {TServiceFailure::None, "none"},       {TServiceFailure::NotFound, "404"},
    {TServiceFailure::ServerError, "500"}, {TServiceFailure::EmptyValue, "empty"},
    {TServiceFailure::BadJson, "badjson"}, {TServiceFailure::Slow, "slow"},
    {TServiceFailure::Close, "close"},
};

// ASCII case-insensitive comparison, used for header names.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The result counts days with a fraction for the time of day. For example, Unix time 86400 s gives
// 1 + 25569 = 25570.
double NowDays() {
  const auto seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds / 86400.0 + kUnixEpochDays;
}

// A day number as text: "2024-01-02 03:04:05", or as ISO 8601 "2024-01-02T03:04:05.000Z".
std::string DayText(double days, bool iso) {
  // This inverts NowDays and truncates to whole seconds, which is why the ISO form always ends in
  // ".000Z".
  const auto seconds = static_cast<std::time_t>((days - kUnixEpochDays) * 86400.0);
  std::tm tm = {};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S.000Z" : "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string ErrorJson(const std::string& code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

std::string ValueJson(const json& value) {
  return json{{"value", value}}.dump();
}

// "/a/b.txt" gives ".txt". "/a.d/b" gives "" because the last dot lies before the last slash, and
// "/a/b" gives "".
std::string Extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
}

// "/a/b" gives "/a", and "/a" gives "" because its slash is at 0. That empty result is what stops
// the ancestor walk in Put.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

// "/a//" becomes "/a", while a lone "/" is kept.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The connection a server thread is serving: a socket whose bytes are kept as they arrive, so that a request's
// header lines can be recorded exactly as sent (the server's library drops headers with empty values), and which
// can be shut down before the answer.
class TConnection : public httplib::Stream {
 public:
  // Both the readable wait and the writable wait use this limit.
  static constexpr int kReadTimeoutMs = 5000;

  explicit TConnection(int sock) : FSock(sock) {}

  // Waits until bytes can be read; false after ms, or when the peer is gone.
  bool WaitReadable(int ms) const {
    pollfd fd = {FSock, POLLIN, 0};
    // A timeout (0) and an error (-1) both count as not readable.
    return poll(&fd, 1, ms) > 0;
  }
  bool is_readable() const override { return WaitReadable(kReadTimeoutMs); }
  bool is_writable() const override {
    pollfd fd = {FSock, POLLOUT, 0};
    // After Shut, every write fails at once, so no answer can go out.
    return !FShut && poll(&fd, 1, kReadTimeoutMs) > 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    const ssize_t n = recv(FSock, ptr, size, 0);
    // Only the bytes actually received are appended, so a request head that arrives over several
    // reads is whole in FRaw.
    if (n > 0) FRaw.append(ptr, static_cast<std::size_t>(n));
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    // MSG_NOSIGNAL turns a write to a closed peer into a -1 result instead of SIGPIPE.
    return send(FSock, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  socket_t socket() const override { return FSock; }

  // The bytes read since the last Restart: the current request as sent.
  const std::string& Raw() const { return FRaw; }
  // Called before each request, so Raw holds only that request's bytes.
  void Restart() { FRaw.clear(); }
  // Nothing more goes out or comes in: the client sees the connection close.
  void Shut() {
    FShut = true;
    // The client sees the close now; the descriptor stays open until process_and_close_socket
    // closes it.
    shutdown(FSock, SHUT_RDWR);
  }
  bool IsShut() const { return FShut; }

 private:
  // Only IPv4 is handled. When the lookup fails, ip and port keep their old values.
  void Address(bool local, std::string& ip, int& port) const {
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    const int rc = local ? getsockname(FSock, reinterpret_cast<sockaddr*>(&address), &size)
                         : getpeername(FSock, reinterpret_cast<sockaddr*>(&address), &size);
    if (rc != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
  }

  int FSock;
  std::string FRaw;
  bool FShut = false;
};

// The connection of the request being handled on this thread.
thread_local TConnection* tConnection = nullptr;

// The header lines of a request's head, as sent: "Name: value" (the value may be empty).
std::vector<std::pair<std::string, std::string>> RawHeaders(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  const std::size_t end = raw.find("\r\n\r\n");
  // Each pass takes the text between one CRLF and the next. The loop stops at the blank line,
  // because there line equals end. A line with no colon is skipped, and spaces or tabs after the
  // colon are dropped: "X-Empty:" gives ("X-Empty", "").
  std::size_t line = raw.find("\r\n");  // after the request line
  while (line != std::string::npos && line < end) {
    const std::size_t start = line + 2;
    line = raw.find("\r\n", start);
    const std::string text = raw.substr(start, line - start);
    const std::size_t colon = text.find(':');
    // line has already moved on, so skipping cannot loop forever.
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    headers.emplace_back(text.substr(0, colon), text.substr(value));
  }
  return headers;
}

}  // namespace

std::string_view FailureName(TServiceFailure failure) {
  for (const TFailureName& f : kFailureNames)
    if (f.Failure == failure) return f.Name;
  return "none";
}

std::optional<TServiceFailure> FailureFromName(std::string_view name) {
  for (const TFailureName& f : kFailureNames)
    if (name == f.Name) return f.Failure;
  return std::nullopt;
}

// Names match without regard to case, and for duplicate headers the first one sent wins.
bool TServiceRequest::HasHeader(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameText(n, name)) return true;
  return false;
}

std::string TServiceRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameText(n, name)) return v;
  return "";
}

// The last path segment: "/x/DBService/Sum" gives "Sum".
std::string TServiceRequest::Operation() const {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// ---- the state and the answers -------------------------------------------------------------------------------------

struct TAnswer {
  // The defaults give 200 with an empty JSON-typed body. FailureAnswer returns this for None and
  // Slow, and Handle then replaces it.
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
};

namespace {

// The arguments of a call: the members of a JSON body and the query's parameters.
class TArgs {
 public:
  TArgs(const httplib::Request& req, bool jsonBody) {
    // Parsing without exceptions turns bad JSON into a discarded value, which BodyIsBad reports.
    // An empty body leaves FBody null.
    if (jsonBody && !req.body.empty()) FBody = json::parse(req.body, nullptr, false);
    for (const auto& [name, value] : req.params) FQuery.emplace(name, value);
  }

  // A body that parses to something other than an object, such as "[1]" or "5", is bad; no body at
  // all passes.
  bool BodyIsBad() const { return FBody.is_discarded() || (!FBody.is_null() && !FBody.is_object()); }

  // A body member wins only when it is a string; otherwise the query parameter is used, or "".
  std::string Text(const std::string& name) const {
    if (FBody.is_object() && FBody.contains(name) && FBody[name].is_string()) return FBody[name].get<std::string>();
    const auto it = FQuery.find(name);
    return it == FQuery.end() ? "" : it->second;
  }

  bool Flag(const std::string& name) const {
    if (FBody.is_object() && FBody.contains(name) && FBody[name].is_boolean()) return FBody[name].get<bool>();
    // Only the exact text "true" counts, so "True" and "1" are false.
    return Text(name) == "true";
  }

  std::optional<double> Number(const std::string& name) const {
    if (FBody.is_object() && FBody.contains(name) && FBody[name].is_number()) return FBody[name].get<double>();
    const std::string text = Text(name);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse: "12" gives 12, while "12x" and "" give nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }

 private:
  json FBody;
  std::multimap<std::string, std::string> FQuery;
};

// These operations must come as GET; Handle expects POST for every other one and answers 405
// otherwise.
bool IsGetOperation(const std::string& operation) {
  return operation == "Sum" || operation == "GetHotTable" || operation == "GetHotRow" ||
         operation == "GetHotTableCount" || operation == "GetServerDir";
}

// These take the raw request body as the file content, so TArgs does not parse it and their
// arguments come from the query.
bool IsStreamOperation(const std::string& operation) {
  return operation == "UploadfileAUtoName" || operation == "UploadURL" || operation == "Uploadfile";
}

}  // namespace

struct TServiceHostPeer::TState {
  struct TEntry {
    std::string Content;
    bool IsDir = false;
    double WriteTime = 0;
  };

  // Keyed by operation name. FailureFor uses "*" for any operation without its own entry.
  std::map<std::string, TServiceFailure> Failures;
  int SlowMs = 3000;
  std::string FailureMessage;  // of the scripted 404 and 500; "": the host's own texts
  std::map<std::string, std::string> Tables;
  // Grows with every request until Clear.
  std::vector<TServiceRequest> Requests;
  // Keys are trimmed paths. Each ancestor of an entry is a folder entry added by Put.
  std::map<std::string, TEntry> Store;
  int Uploads = 0;
  std::string FilesUrl;
  std::function<void(const TServiceRequest&)> OnRequest;

  TAnswer AnswerDBService(const std::string& op, const TArgs& args);
  TAnswer AnswerFileService(const std::string& op, const TArgs& args, const std::string& body);

  TServiceFailure FailureFor(const std::string& operation) const {
    if (const auto it = Failures.find(operation); it != Failures.end()) return it->second;
    if (const auto it = Failures.find("*"); it != Failures.end()) return it->second;
    return TServiceFailure::None;
  }

  // Stamps the current time on the entry and adds each missing ancestor as a folder with that
  // time; existing ancestors are left alone. On an empty store, Put("/s/a/b.txt") adds "/s", then
  // "/s/a", then "/s/a/b.txt", and an existing entry at the path is replaced whole.
  void Put(const std::string& path, TEntry entry) {
    entry.WriteTime = NowDays();
    for (std::string folder = Parent(path); !folder.empty(); folder = Parent(folder))
      if (!Store.count(folder)) Store[folder] = {"", true, entry.WriteTime};
    Store[Trimmed(path)] = std::move(entry);
  }

  std::string ToUrl(const std::string& path) const {
    const std::string root = std::string(kServerDir) + "/";
    // kServerDir + "/x/y.txt" becomes FilesUrl + "x/y.txt". Paths outside kServerDir come back
    // unchanged, and ToPath does the reverse.
    return StartsWith(path, root) ? FilesUrl + path.substr(root.size()) : path;
  }

  std::string ToPath(const std::string& url) const {
    return StartsWith(url, FilesUrl) ? std::string(kServerDir) + "/" + url.substr(FilesUrl.size()) : url;
  }

  // A missing path still yields an object, with Exists false and an Error text. The text times
  // come from DayText, while the sv fields are raw day numbers. FullFN is the stored key when the
  // entry is found and the path as given when it is not.
  json Entry(const std::string& path) const {
    const auto it = Store.find(Trimmed(path));
    const double now = NowDays();
    if (it == Store.end())
      return {
          {"$type", "TbsFile"}, {"Error", "File not found"}, {"Exists", false}, {"FullFN", path}, {"url", ToUrl(path)}};
    const TEntry& e = it->second;
    const std::string time = DayText(e.WriteTime, false);
    return {{"$type", "TbsFile"},
            {"AccessTimeS", time},
            {"attr", e.IsDir ? 16 : 32},
            {"CheckTimeS", DayText(now, false)},
            {"CreateTimeS", time},
            {"dlskipped", false},
            {"downloaded", false},
            {"Error", ""},
            {"Exists", true},
            {"ext", e.IsDir ? "" : Extension(path)},
            {"FullFN", it->first},
            {"IsDir", e.IsDir},
            {"onClient", false},
            {"Size", e.Content.size()},
            {"svAccessTime", e.WriteTime},
            {"svCheckTime", now},
            {"svCreateTime", e.WriteTime},
            {"svWriteTime", e.WriteTime},
            {"url", ToUrl(it->first)},
            {"WriteTimeS", time}};
  }

  // Scans the whole store for keys under folder + "/", so the folder itself is not listed. With
  // store "/d/a.txt" and "/d/s/b.txt", a non-recursive listing of "/d" gives a.txt (and the folder
  // "/d/s" if the mask matches it), while a recursive one with "*.txt" gives both files. fnmatch
  // without flags lets "*" match names that begin with a dot.
  json Listing(const std::string& folderPath, std::string mask, bool recurse, bool foldersOnly) const {
    const std::string folder = Trimmed(folderPath);
    if (mask.empty()) mask = "*";
    json files = json::array();
    const std::string prefix = folder + "/";
    for (const auto& [path, entry] : Store) {
      if (!StartsWith(path, prefix)) continue;
      const std::string rest = path.substr(prefix.size());
      if (!recurse && rest.find('/') != std::string::npos) continue;
      if (foldersOnly && !entry.IsDir) continue;
      const std::string name = rest.substr(rest.rfind('/') == std::string::npos ? 0 : rest.rfind('/') + 1);
      if (fnmatch(mask.c_str(), name.c_str(), 0) != 0) continue;
      files.push_back(Entry(path));
    }
    const auto it = Store.find(folder);
    // Exists is true only when the folder itself is a folder entry.
    return {{"$type", "tbsFileList"}, {"Checktime", NowDays()}, {"Exists", it != Store.end() && it->second.IsDir},
            {"files", files},         {"root", folder},         {"url", ToUrl(folder)}};
  }

  // A rename's target: an address, an absolute path, or a name in the source's folder.
  std::string Target(const std::string& source, const std::string& target) const {
    // Any target beginning with "http" is read as an address.
    if (StartsWith(target, "http")) return ToPath(target);
    if (StartsWith(target, "/")) return target;
    return Parent(source) + "/" + target;
  }

  // A missing source gives its not-found entry. Otherwise the source and everything under it are
  // moved by swapping the prefix, so renaming "/d/a" to "/e/b" moves "/d/a/x" to "/e/b/x". Each
  // moved entry is re-Put, which creates the target's ancestors, refreshes times and overwrites
  // entries already at those paths.
  json Rename(const std::string& from, const std::string& to) {
    const std::string source = Trimmed(from);
    if (!Store.count(source)) return Entry(source);
    const std::string target = Trimmed(to);
    std::map<std::string, TEntry> moved;
    for (auto it = Store.begin(); it != Store.end();) {
      // The "/" suffix keeps "/d/ab" from matching the source "/d/a"; Delete uses the same rule.
      if (it->first == source || StartsWith(it->first, source + "/")) {
        moved[target + it->first.substr(source.size())] = std::move(it->second);
        it = Store.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, entry] : moved) Put(path, std::move(entry));
    return Entry(target);
  }

  bool Delete(const std::string& path) {
    const std::string p = Trimmed(path);
    if (!Store.count(p)) return false;
    std::erase_if(Store, [&](const auto& e) { return e.first == p || StartsWith(e.first, p + "/"); });
    return true;
  }

  TAnswer Download(const std::string& path, bool asText) const {
    const auto it = Store.find(Trimmed(path));
    // Folders count as missing. With asText the content is wrapped in a JSON value; otherwise the
    // raw bytes go out as octet-stream.
    if (it == Store.end() || it->second.IsDir) return {404, ErrorJson("NotFound", "No file " + path)};
    if (asText) return {200, ValueJson(it->second.Content)};
    return {200, it->second.Content, "application/octet-stream"};
  }
};

TAnswer TServiceHostPeer::TState::AnswerDBService(const std::string& op, const TArgs& args) {
  TState& s = *this;
  if (op == "Sum") {
    const auto a = args.Number("A");
    const auto b = args.Number("B");
    if (!a || !b) return {400, ErrorJson("BadRequest", "A and B must be numbers")};
    return {200, ValueJson(*a + *b)};
  }
  if (op == "EchoString") return {200, ValueJson(args.Text("Value"))};
  const std::string table = args.Text("atable");
  const auto it = s.Tables.find(table);
  // A missing table gives an empty array. Text that does not parse becomes a discarded value, so
  // GetHotRow gives "" and the count gives 0.
  const json rows = it == s.Tables.end() ? json::array() : json::parse(it->second, nullptr, false);
  // Returns the stored text itself as a JSON string, unparsed.
  if (op == "GetHotTable") return {200, ValueJson(it == s.Tables.end() ? "" : it->second)};
  if (op == "GetHotRow") return {200, ValueJson(rows.is_array() && !rows.empty() ? rows[0].dump() : "")};
  if (op == "GetHotTableCount") return {200, ValueJson(rows.is_array() ? rows.size() : 0)};
  if (op == "UpdateTable") {
    // Appends aJO as one row and answers with the new row count. A non-object row gives false with
    // status 200. A missing table, or one whose text is not an array, starts over as an empty
    // array.
    json row = json::parse(args.Text("aJO"), nullptr, false);
    if (!row.is_object()) return {200, ValueJson(false)};
    json updated = rows.is_array() ? rows : json::array();
    updated.push_back(row);
    s.Tables[table] = updated.dump();
    return {200, ValueJson(updated.size())};
  }
  return {404, ErrorJson("NotFound", "DBService has no operation " + op)};
}

TAnswer TServiceHostPeer::TState::AnswerFileService(const std::string& op, const TArgs& args, const std::string& body) {
  TState& s = *this;
  const auto ok = [](const json& j) { return TAnswer{200, j.dump()}; };
  // The argument names differ by operation and case (aPath, apath, aURL, aurl, aUrl); each
  // operation reads only the spelling used in its own branch below.
  const std::string path = args.Text("aPath");
  const std::string apath = args.Text("apath");
  const std::string url = s.ToPath(args.Text("aURL"));
  const std::string lowerUrl = s.ToPath(args.Text("aurl"));
  if (op == "GetServerDir") return ok(json{{"value", TServiceHostPeer::kServerDir}});
  if (op == "GetPathMap") return ok(json{{"value", s.FilesUrl + "=" + TServiceHostPeer::kServerDir + "/"}});
  if (op == "ToURL") return ok(json{{"value", s.ToUrl(path)}});
  if (op == "ToPath") return ok(json{{"value", url}});
  if (op == "GetFiles") return ok(s.Listing(apath, args.Text("amask"), args.Flag("recurse"), false));
  if (op == "GetFolders") return ok(s.Listing(apath, "*", args.Flag("recurse"), true));
  if (op == "getFileDir") return ok(s.Listing(path, args.Text("amask"), args.Flag("recurse"), false));
  if (op == "getURLDir") return ok(s.Listing(lowerUrl, args.Text("amask"), args.Flag("recurse"), false));
  if (op == "CreateTextFile") {
    s.Put(args.Text("afile"), {args.Text("acontent"), false, 0});
    return ok(s.Entry(args.Text("afile")));
  }
  if (op == "UploadfileAUtoName") {
    std::string ext = args.Text("aExt");
    if (!ext.empty() && ext[0] != '.') ext.insert(0, ".");
    const std::string target =
        std::string(TServiceHostPeer::kServerDir) + "/uploads/upload" + std::to_string(++s.Uploads) + ext;
    s.Put(target, {body, false, 0});
    return ok(json{{"$type", "TBsFilePath"}, {"Error", ""}, {"FullFN", target}, {"URL", s.ToUrl(target)}});
  }
  // Text uploads take the content from an argument, while the stream uploads below take the raw
  // request body.
  if (op == "UploadURLText" || op == "UploadFileText") {
    s.Put(op == "UploadURLText" ? url : path, {args.Text("acontent"), false, 0});
    return ok(json{{"value", true}});
  }
  if (op == "UploadURL" || op == "Uploadfile") {
    s.Put(op == "UploadURL" ? url : args.Text("afile"), {body, false, 0});
    return ok(json{{"value", true}});
  }
  if (op == "DownloadURL" || op == "DownloadURLText") return s.Download(url, op == "DownloadURLText");
  if (op == "DownloadFile" || op == "DownloadFileText") return s.Download(path, op == "DownloadFileText");
  // Target resolves a bare name against the source's folder.
  if (op == "renameURL") return ok(s.Rename(lowerUrl, s.Target(lowerUrl, args.Text("aNewURL"))));
  if (op == "renameFile") return ok(s.Rename(path, s.Target(path, args.Text("aNewURL"))));
  if (op == "DeleteURL") return ok(json{{"value", s.Delete(s.ToPath(args.Text("aUrl")))}});
  if (op == "DeleteFile") return ok(json{{"value", s.Delete(path)}});
  if (op == "GetURL") return ok(s.Entry(lowerUrl));
  if (op == "GetFile") return ok(s.Entry(path));
  // Put replaces any existing entry here, a file included, with an empty folder.
  if (op == "Createurl" || op == "CreateDir") {
    const std::string folder = op == "Createurl" ? lowerUrl : apath;
    s.Put(folder, {"", true, 0});
    return ok(s.Entry(folder));
  }
  return {404, ErrorJson("NotFound", "FileService has no operation " + op)};
}

namespace {

// A set message replaces the default texts only for 404 and 500. None, Slow and Close get the
// default TAnswer.
TAnswer FailureAnswer(TServiceFailure failure, const std::string& message) {
  switch (failure) {
    case TServiceFailure::NotFound:
      return {404, ErrorJson("NotFound", message.empty() ? "Scripted failure: not found" : message)};
    case TServiceFailure::ServerError:
      return {500, ErrorJson("InternalServerError", message.empty() ? "Scripted failure: server error" : message)};
    case TServiceFailure::EmptyValue:
      return {200, ValueJson("")};
    case TServiceFailure::BadJson:
      return {200, "{this is not JSON"};
    default:
      return {};
  }
}

}  // namespace

// ---- the server ----------------------------------------------------------------------------------------------------

// The server with connections of our own (TConnection), served one request after another while the client keeps
// the connection open.
class TServiceHostPeer::TServer : public httplib::Server {
 public:
  explicit TServer(const THttpListener& listener) : FListener(listener) {}

 private:
  // At most 100 requests per connection. The idle wait polls in 50 ms steps for up to 5 s, so a
  // stop is noticed within about one step.
  static constexpr int kKeepAliveRequests = 100;
  static constexpr int kIdlePollMs = 50;
  static constexpr int kIdleLimitMs = 5000;

  bool process_and_close_socket(socket_t sock) override {
    {
      // The own TConnection keeps the raw bytes. tConnection publishes it to Handle on this thread
      // and is cleared before the connection goes out of scope.
      TConnection connection(sock);
      tConnection = &connection;
      bool closed = false;
      // The loop ends when the count runs out, the client closed, the handler shut the connection,
      // the wait fails, or process_request fails. left == 1 tells the library to close after that
      // last answer.
      for (int left = kKeepAliveRequests; left > 0 && !closed && !connection.IsShut() && WaitForRequest(connection);
           --left) {
        connection.Restart();
        if (!process_request(connection, left == 1, closed, [](httplib::Request&) {})) break;
      }
      tConnection = nullptr;
    }
    // The socket is shut down and closed only after the TConnection is gone.
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
  }

  // Until the next request starts to arrive; false when the client stays quiet or the server stops.
  bool WaitForRequest(const TConnection& connection) const {
    for (int waited = 0; waited < kIdleLimitMs; waited += kIdlePollMs) {
      if (FListener.Stopping()) return false;
      if (connection.WaitReadable(kIdlePollMs)) return true;
    }
    return false;
  }

  const THttpListener& FListener;
};

// FPort starts as the port given and is replaced by the listener's port in Start.
TServiceHostPeer::TServiceHostPeer(int port) : FPort(port), FState(std::make_unique<TState>()) {}

TServiceHostPeer::~TServiceHostPeer() {
  Stop();
}

std::string TServiceHostPeer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(FPort) + kBasePath;
}

std::string TServiceHostPeer::FilesUrl() const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/files/";
}

void TServiceHostPeer::Fail(const std::string& operation, TServiceFailure failure) {
  std::lock_guard lock(FLock);
  // Erasing, rather than storing None, lets a "*" script apply to this operation again.
  if (failure == TServiceFailure::None)
    FState->Failures.erase(operation);
  else
    FState->Failures[operation] = failure;
}

void TServiceHostPeer::SetSlowMs(int ms) {
  std::lock_guard lock(FLock);
  FState->SlowMs = ms;
}

void TServiceHostPeer::SetFailureMessage(const std::string& message) {
  std::lock_guard lock(FLock);
  FState->FailureMessage = message;
}

void TServiceHostPeer::SetTable(const std::string& name, const std::string& json) {
  std::lock_guard lock(FLock);
  FState->Tables[name] = json;
}

std::vector<TServiceRequest> TServiceHostPeer::Requests() const {
  std::lock_guard lock(FLock);
  return FState->Requests;
}

bool TServiceHostPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  // The predicate form copes with spurious wakeups and returns true at once when enough requests
  // are already recorded.
  return FChanged.wait_for(lock, timeout, [&] { return FState->Requests.size() >= count; });
}

void TServiceHostPeer::Clear() {
  std::lock_guard lock(FLock);
  FState->Requests.clear();
}

void TServiceHostPeer::PutFile(const std::string& path, const std::string& content) {
  std::lock_guard lock(FLock);
  FState->Put(path, {content, false, 0});
}

void TServiceHostPeer::PutFolder(const std::string& path) {
  std::lock_guard lock(FLock);
  FState->Put(path, {"", true, 0});
}

// The path is looked up as given, without trimming, so "/a/" misses "/a"; HasFolder does the same.
std::optional<std::string> TServiceHostPeer::File(const std::string& path) const {
  std::lock_guard lock(FLock);
  const auto it = FState->Store.find(path);
  if (it == FState->Store.end() || it->second.IsDir) return std::nullopt;
  return it->second.Content;
}

bool TServiceHostPeer::HasFolder(const std::string& path) const {
  std::lock_guard lock(FLock);
  const auto it = FState->Store.find(path);
  return it != FState->Store.end() && it->second.IsDir;
}

void TServiceHostPeer::SetOnRequest(std::function<void(const TServiceRequest&)> onRequest) {
  std::lock_guard lock(FLock);
  FState->OnRequest = std::move(onRequest);
}

void TServiceHostPeer::Handle(const httplib::Request& req, httplib::Response& res) {
  TServiceRequest request;
  request.Method = req.method;
  request.Path = req.path;
  // Query keeps the raw text after '?', still encoded.
  if (const std::size_t q = req.target.find('?'); q != std::string::npos) request.Query = req.target.substr(q + 1);
  // Without a TConnection on this thread, the header list stays empty.
  request.Headers = RawHeaders(tConnection ? tConnection->Raw() : std::string());
  request.Body = req.body;
  // The groups come from the route set in Start: 1 is the service, 2 is the operation.
  const std::string service = req.matches[1];
  const std::string operation = req.matches[2];

  std::function<void(const TServiceRequest&)> onRequest;
  TServiceFailure failure;
  int slowMs;
  std::string failureMessage;
  {
    // Copies are taken under the lock so the hook and the pause run unlocked; the request is
    // recorded even when its answer is a failure.
    std::lock_guard lock(FLock);
    FState->Requests.push_back(request);
    onRequest = FState->OnRequest;
    failure = FState->FailureFor(operation);
    slowMs = FState->SlowMs;
    failureMessage = FState->FailureMessage;
  }
  // Notified after the lock is released so waiters can take it at once.
  FChanged.notify_all();
  if (onRequest) onRequest(request);

  // Shutting the connection means the client gets no response, and the TServer loop ends because
  // IsShut is now true.
  if (failure == TServiceFailure::Close) {
    if (tConnection) tConnection->Shut();
    return;
  }
  // Slow sleeps and then answers normally; a false Pause means the server is stopping, and the
  // connection is shut.
  if (failure == TServiceFailure::Slow && !FListener.Pause(slowMs)) {
    if (tConnection) tConnection->Shut();  // stopping: no answer
    return;
  }
  TAnswer answer = FailureAnswer(failure, failureMessage);
  if (failure == TServiceFailure::None || failure == TServiceFailure::Slow) {
    // The method is checked before the body, so a wrong method with a bad body gets 405.
    const std::string expected = IsGetOperation(operation) ? "GET" : "POST";
    const TArgs args(req, !IsStreamOperation(operation));
    if (req.method != expected) {
      answer = {405, ErrorJson("MethodNotAllowed", operation + " takes " + expected)};
    } else if (args.BodyIsBad()) {
      answer = {400, ErrorJson("BadRequest", "The body is not a JSON object")};
    } else {
      // The lock is held while the state answers, so store and tables cannot change during an
      // operation.
      std::lock_guard lock(FLock);
      // The route only admits DBService or FileService, so anything else here is FileService.
      answer = service == "DBService" ? FState->AnswerDBService(operation, args)
                                      : FState->AnswerFileService(operation, args, req.body);
    }
  }
  res.status = answer.Status;
  res.set_content(answer.Body, answer.ContentType.c_str());
}

void TServiceHostPeer::Start() {
  auto server = std::make_unique<TServer>(FListener);
  // Operation names are letters, digits and underscores; other paths are not routed to Handle.
  const std::string route = std::string(kBasePath) + R"(/(DBService|FileService)/([A-Za-z0-9_]+))";
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server->Get(route, handler);
  server->Post(route, handler);
  // FilesUrl() reads FPort, so it is stored only after the listener has reported the port.
  FPort = FListener.Start(std::move(server), FPort, "the service host");
  std::lock_guard lock(FLock);
  FState->FilesUrl = FilesUrl();
}

void TServiceHostPeer::Stop() {
  FListener.Stop();
}

}  // namespace peers
