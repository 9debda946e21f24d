// A program that waits for the broker's commands: await-commands <broker address> <service>. It logs "ready" and
// then answers what the broker sends, pumping its main thread, until a "quit" ends it; after 60 s without one it
// ends with code 3. The logging tests run it as a child process, so that "quit" never reaches the test runner.
#include <chrono>

#include "logging/LogTest.h"
#include "rtl/core/Threads.h"
#include "rtl/zmq/ZmqApi.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  rtl::InitMainThread();
  rtl::LoadZmq();
  // The process-wide logger, made last, answers the text commands of the client that the first record makes.
  logging::createvorn();
  logging::CloudLog::Connect(argv[1], argv[2]);
  logging::CloudLog::SetLogLevel(logging::Info);
  logging::vorn().Send(rtl::Variant("ready"), logging::xError);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) rtl::CheckSynchronize(50);
  return 3;
}
