#include "rtl/os/OSInfo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace rtl {

std::string DeviceName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace rtl
