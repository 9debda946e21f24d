#include "rtl/os/OSInfo.h"

#include <pthread.h>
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

namespace {

// Every log record carries its thread's id, so each thread asks the kernel once. A child made by fork is one
// thread with a new id: the handler below, run in the child, makes that thread ask again.
thread_local std::uint32_t tThreadId = 0;

void ForgetThreadId() {
  tThreadId = 0;
}

}  // namespace

std::uint32_t CurrentThreadId() {
  if (tThreadId == 0) {
    static const int forkHandler = ::pthread_atfork(nullptr, nullptr, ForgetThreadId);
    (void)forkHandler;
    tThreadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  }
  return tThreadId;
}

}  // namespace rtl
