// Built into the client beside its own main: every socket pair that the program asks for fails as the kernel's does
// when the file table is full, once it has stored the numbers of the two descriptors and closed them again.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" int socketpair(int domain, int type, int protocol, int descriptors[2]) {
  if (::syscall(SYS_socketpair, domain, type, protocol, descriptors) != 0) return -1;
  ::close(descriptors[0]);
  ::close(descriptors[1]);
  errno = ENFILE;
  return -1;
}
