// FileServerPeer: a real HTTP server on 127.0.0.1 (cpp-httplib) that hands out files, for the download tests and for
// trying downloads by hand. A path answers with the route given for it (status, body, and how slowly it comes), or
// with the file of that name under the root folder, or with 404.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "peers/common/HttpListener.h"

namespace peers {

struct TRoute {
  int Status = 200;
  std::string Body;
  // Before the answer starts.
  int DelayMs = 0;
  // When not 0 the body goes out in pieces of this size with ChunkDelayMs between them.
  std::size_t ChunkSize = 0;
  int ChunkDelayMs = 0;
};

class TFileServerPeer {
 public:
  explicit TFileServerPeer(std::string root = "");
  ~TFileServerPeer();
  TFileServerPeer(const TFileServerPeer&) = delete;
  TFileServerPeer& operator=(const TFileServerPeer&) = delete;

  // Listens on the given port (0: an ephemeral one) and returns once the server answers.
  void Start(int port = 0);
  // Ends the delays in progress and closes the server.
  void Stop();
  int Port() const { return FPort; }
  std::string Url(std::string_view path) const;
  void Route(const std::string& path, TRoute route);
  // How many requests reached a path.
  int Hits(const std::string& path) const;

 private:
  void Answer(const std::string& path, void* response);

  std::string FRoot;
  THttpListener FListener;
  int FPort = 0;
  mutable std::mutex FLock;
  std::map<std::string, TRoute> FRoutes;
  std::map<std::string, int> FHits;
};

}  // namespace peers
