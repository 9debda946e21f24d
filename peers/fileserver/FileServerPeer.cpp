/*
 * Answers every GET path with one handler. A route set through Route is used first; otherwise the
 * file of that path under the root is read; otherwise the answer is 404. Routes and hit counts sit
 * in maps guarded by FLock, which is held only while the route is copied, so the delays run
 * unlocked. Delays go through the listener's Pause, and a false result ends the answer early. Port
 * and Url give the listener's port only after Start has run.
 */
#include "peers/fileserver/FileServerPeer.h"

#include <httplib.h>

#include <fstream>
#include <iterator>

namespace peers {

TFileServerPeer::TFileServerPeer(std::string root) : FRoot(std::move(root)) {}

TFileServerPeer::~TFileServerPeer() {
  Stop();
}

std::string TFileServerPeer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(path);
}

void TFileServerPeer::Route(const std::string& path, TRoute route) {
  std::lock_guard lock(FLock);
  FRoutes[path] = std::move(route);
}

int TFileServerPeer::Hits(const std::string& path) const {
  std::lock_guard lock(FLock);
  auto it = FHits.find(path);
  return it == FHits.end() ? 0 : it->second;
}

// The caller passes an httplib::Response behind the void pointer, and it is cast back here.
void TFileServerPeer::Answer(const std::string& path, void* raw) {
  auto& res = *static_cast<httplib::Response*>(raw);
  TRoute route;
  bool routed = false;
  {
    std::lock_guard lock(FLock);
    // The hit is counted before anything else, so 404 answers and answers cut short by a stop are
    // counted too.
    ++FHits[path];
    if (auto it = FRoutes.find(path); it != FRoutes.end()) {
      // The route is copied so that the lock is released before any sleep below.
      route = it->second;
      routed = true;
    }
  }
  if (!routed) {
    std::ifstream file(FRoot + path, std::ios::binary);
    // An empty root serves no files. Any path containing "..", such as "/a/../b", gets 404 even
    // when the file exists.
    const bool servable = !FRoot.empty() && path.find("..") == std::string::npos && file;
    route.Status = servable ? 200 : 404;
    route.Body = servable ? std::string(std::istreambuf_iterator<char>(file), {}) : "Not Found";
  }
  // When Pause returns false, the handler leaves without setting a status or a body.
  if (route.DelayMs > 0 && !FListener.Pause(route.DelayMs)) return;
  res.status = route.Status;
  if (route.ChunkSize == 0) {
    res.set_content(route.Body, "application/octet-stream");
    return;
  }
  // The body is shared so that it stays alive for the provider, which the library calls after
  // Answer returns.
  auto body = std::make_shared<std::string>(std::move(route.Body));
  res.set_content_provider(body->size(), "application/octet-stream",
                           [this, body, route](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // No delay comes before the first piece. For example, a 10-byte body
                             // with ChunkSize 4 goes out as 4, 4 and 2 bytes, with ChunkDelayMs
                             // before the second and third pieces; returning false aborts the
                             // send.
                             if (offset > 0 && !FListener.Pause(route.ChunkDelayMs)) return false;
                             const std::size_t n = std::min(length, route.ChunkSize);
                             sink.write(body->data() + offset, n);
                             return true;
                           });
}

void TFileServerPeer::Start(int port) {
  auto server = std::make_unique<httplib::Server>();
  server->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { Answer(req.path, &res); });
  // FPort keeps the port the listener reports, so Url and Port reflect the real port when 0 was
  // asked for.
  FPort = FListener.Start(std::move(server), port, "the file server");
}

void TFileServerPeer::Stop() {
  FListener.Stop();
}

}  // namespace peers
