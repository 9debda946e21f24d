// The HTTP peers' server loop: a cpp-httplib server on 127.0.0.1 run on a thread of its own, and waits (slow
// answers) that stopping the server ends at once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

namespace peers {

class THttpListener {
 public:
  THttpListener() = default;
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  // Binds the server to 127.0.0.1 on port (0: an ephemeral one), runs it and returns the port once it answers;
  // std::runtime_error naming what when the port cannot be had.
  int Start(std::unique_ptr<httplib::Server> server, int port, const char* what);
  // Ends the waits in progress and closes the server.
  void Stop();
  // Waits up to ms unless the server stops first; false when it stopped.
  bool Pause(int ms);
  bool Stopping() const;

 private:
  std::unique_ptr<httplib::Server> FServer;
  std::thread FThread;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
};

}  // namespace peers
