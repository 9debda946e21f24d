// vorn-fileserver: hands out the files of a folder over HTTP on 127.0.0.1, for trying downloads by hand.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "peers/fileserver/FileServerPeer.h"

int main(int argc, char** argv) {
  int port = 8080;
  std::string root = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    const std::string_view value = argv[i + 1];
    if (arg == "--root") {
      root = value;
    } else if (arg != "--port" || std::from_chars(value.data(), value.data() + value.size(), port).ec != std::errc()) {
      std::fprintf(stderr, "usage: vorn-fileserver [--port N] [--root FOLDER]\n");
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: vorn-fileserver [--port N] [--root FOLDER]\n");
    return 2;
  }
  peers::TFileServerPeer server(root);
  server.Start(port);
  std::printf("serving %s on %s\n", root.c_str(), server.Url("/").c_str());
  std::fflush(stdout);
  pause();  // until a signal ends the process
  return 0;
}
