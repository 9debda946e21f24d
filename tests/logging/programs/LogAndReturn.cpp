// A program that logs and returns from main at once: log-and-return <broker address> <count>. What it logged must
// still reach the broker, so the logging tests run it as a child process.
#include <cstdlib>
#include <string>

#include "logging/LogTest.h"
#include "rtl/zmq/ZmqApi.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  rtl::LoadZmq();
  const int count = std::atoi(argv[2]);
  logging::CloudLog::Connect(argv[1], "child");
  for (int i = 0; i < count; ++i)
    logging::vorn().Send(rtl::Variant("child record " + std::to_string(i)), logging::xError);
  return 0;
}
