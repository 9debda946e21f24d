#include "peers/fileserver/FileServerPeer.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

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

bool TFileServerPeer::Pause(int ms) {
  std::unique_lock lock(FLock);
  return !FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStopping; });
}

void TFileServerPeer::Answer(const std::string& path, void* raw) {
  auto& res = *static_cast<httplib::Response*>(raw);
  TRoute route;
  bool routed = false;
  {
    std::lock_guard lock(FLock);
    ++FHits[path];
    if (auto it = FRoutes.find(path); it != FRoutes.end()) {
      route = it->second;
      routed = true;
    }
  }
  if (!routed) {
    std::ifstream file(FRoot + path, std::ios::binary);
    const bool servable = !FRoot.empty() && path.find("..") == std::string::npos && file;
    route.Status = servable ? 200 : 404;
    route.Body = servable ? std::string(std::istreambuf_iterator<char>(file), {}) : "Not Found";
  }
  if (route.DelayMs > 0 && !Pause(route.DelayMs)) return;
  res.status = route.Status;
  if (route.ChunkSize == 0) {
    res.set_content(route.Body, "application/octet-stream");
    return;
  }
  auto body = std::make_shared<std::string>(std::move(route.Body));
  res.set_content_provider(body->size(), "application/octet-stream",
                           [this, body, route](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset > 0 && !Pause(route.ChunkDelayMs)) return false;
                             const std::size_t n = std::min(length, route.ChunkSize);
                             sink.write(body->data() + offset, n);
                             return true;
                           });
}

void TFileServerPeer::Start(int port) {
  FServer = std::make_unique<httplib::Server>();
  FServer->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { Answer(req.path, &res); });
  FPort = port == 0 ? FServer->bind_to_any_port("127.0.0.1") : (FServer->bind_to_port("127.0.0.1", port) ? port : -1);
  if (FPort <= 0) throw std::runtime_error("the file server cannot listen on 127.0.0.1");
  FThread = std::thread([this] { FServer->listen_after_bind(); });
  while (!FServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TFileServerPeer::Stop() {
  if (!FServer) return;
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FServer->stop();
  if (FThread.joinable()) FThread.join();
  FServer.reset();
  std::lock_guard lock(FLock);
  FStopping = false;
}

}  // namespace peers
