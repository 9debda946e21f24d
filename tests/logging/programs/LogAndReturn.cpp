// A program that logs and returns from main at once: log-and-return <broker address> <count> [lines]. What it logged
// must still reach the broker, so the logging tests run it as a child process. With "lines" it then logs each line of
// its standard input as it comes, and returns at the end of the input.
#include <cstdlib>
#include <iostream>
#include <string>

#include "logging/LogTest.h"
#include "rtl/zmq/ZmqApi.h"

int main(int argc, char** argv) {
  const bool lines = argc == 4 && std::string(argv[3]) == "lines";
  if (argc != 3 && !lines) return 2;
  rtl::LoadZmq();
  const int count = std::atoi(argv[2]);
  logging::CloudLog::Connect(argv[1], "child");
  for (int i = 0; i < count; ++i)
    logging::vorn().Send(rtl::Variant("child record " + std::to_string(i)), logging::xError);
  if (lines) {
    for (std::string line; std::getline(std::cin, line);) logging::vorn().Send(rtl::Variant(line), logging::xError);
  }
  return 0;
}
