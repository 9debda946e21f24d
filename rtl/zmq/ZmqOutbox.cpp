#include "rtl/zmq/ZmqOutbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rtl {

TZmqWake::TZmqWake() : FFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (FFd < 0) throw EOSError(std::string("eventfd failed: ") + std::strerror(errno));
}

TZmqWake::~TZmqWake() {
  ::close(FFd);
}

void TZmqWake::Signal() {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) already wakes the reader; EINTR is tried again.
  while (::write(FFd, &one, sizeof one) < 0 && errno == EINTR) continue;
}

void TZmqWake::Clear() {
  std::uint64_t count = 0;
  while (::read(FFd, &count, sizeof count) < 0 && errno == EINTR) continue;
}

}  // namespace rtl
