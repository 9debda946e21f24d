#include "peers/common/HttpListener.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace peers {

THttpListener::~THttpListener() {
  Stop();
}

int THttpListener::Start(std::unique_ptr<httplib::Server> server, int port, const char* what) {
  FServer = std::move(server);
  const int bound =
      port == 0 ? FServer->bind_to_any_port("127.0.0.1") : (FServer->bind_to_port("127.0.0.1", port) ? port : -1);
  // bind_to_any_port gives a negative value on failure, and a failed bind_to_port maps to -1.
  if (bound <= 0) {
    FServer.reset();
    throw std::runtime_error(std::string(what) + " cannot listen on 127.0.0.1");
  }
  FThread = std::thread([this] { FServer->listen_after_bind(); });
  while (!FServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void THttpListener::Stop() {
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

bool THttpListener::Pause(int ms) {
  std::unique_lock lock(FLock);
  // Returns false when woken by Stop, and true when the full ms passed.
  return !FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStopping; });
}

bool THttpListener::Stopping() const {
  std::lock_guard lock(FLock);
  return FStopping;
}

}  // namespace peers
