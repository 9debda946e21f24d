#include "rtl/os/OSInfo.h"

#include <dirent.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace rtl {

namespace {

// A small text file of /proc, /sys or /etc as it stands; "" when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TrimLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The value after "Key:" in a /proc status text, up to the end of its line; "" when the key is absent.
std::string StatusField(std::string_view status, std::string_view key) {
  std::size_t pos = 0;
  while (pos < status.size()) {
    const std::size_t end = std::min(status.find('\n', pos), status.size());
    const std::string_view line = status.substr(pos, end - pos);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':')
      return std::string(line.substr(key.size() + 1));
    pos = end + 1;
  }
  return "";
}

// The first number of a text, after leading blanks; -1 when there is none.
long long FirstNumber(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return -1;
  long long value = -1;
  const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  return ec == std::errc() ? value : -1;
}

// An os-release value: quoted values lose their quotes (and, inside double quotes, the backslashes of escapes).
std::string UnquoteReleaseValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string value;
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      value.push_back(inner[i]);
    }
    return value;
  }
  return std::string(raw);
}

}  // namespace

std::string DeviceName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::string UserName() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_name ? found->pw_name : "";
}

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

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

std::string MachineId() {
  return TrimLine(ReadSmallFile("/etc/machine-id"));
}

TOSRelease ParseOSRelease(std::string_view text) {
  TOSRelease release;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value = UnquoteReleaseValue(line.substr(equals + 1));
    if (key == "NAME")
      release.Name = value;
    else if (key == "VARIANT")
      release.Edition = value;
    else if (key == "VERSION_ID")
      release.Version = value;
  }
  return release;
}

TOSRelease OSRelease() {
  std::string text = ReadSmallFile("/etc/os-release");
  if (text.empty()) text = ReadSmallFile("/usr/lib/os-release");
  return ParseOSRelease(text);
}

TDmiInfo DmiInfo() {
  const std::string folder = "/sys/class/dmi/id/";
  return {TrimLine(ReadSmallFile(folder + "sys_vendor")), TrimLine(ReadSmallFile(folder + "product_name")),
          TrimLine(ReadSmallFile(folder + "board_name"))};
}

std::int64_t WorkingSetSize() {
  const long long kiB = FirstNumber(StatusField(ReadSmallFile("/proc/self/status"), "VmRSS"));
  return kiB < 0 ? 0 : static_cast<std::int64_t>(kiB) * 1024;
}

namespace {

// Whether process pid runs the file target under the real user uid.
bool RunsFile(int pid, const struct stat& target, long long uid) {
  const std::string base = "/proc/" + std::to_string(pid);
  struct stat exe {};
  // stat follows the link to the file the process runs, even when that file has since been renamed.
  if (::stat((base + "/exe").c_str(), &exe) != 0) return false;
  if (exe.st_dev != target.st_dev || exe.st_ino != target.st_ino) return false;
  return FirstNumber(StatusField(ReadSmallFile(base + "/status"), "Uid")) == uid;
}

long long RealUserId() {
  return static_cast<long long>(::getuid());
}

}  // namespace

std::vector<int> ProcessesOfExecutable(const std::string& exePath) {
  std::vector<int> pids;
  struct stat target {};
  if (exePath.empty() || ::stat(exePath.c_str(), &target) != 0) return pids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    int pid = 0;
    const std::string_view name = entry->d_name;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || ptr != name.data() + name.size() || pid <= 0) continue;
    if (RunsFile(pid, target, RealUserId())) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

int TerminateOtherProcessesOfExecutable(const std::string& exePath) {
  struct stat target {};
  if (exePath.empty() || ::stat(exePath.c_str(), &target) != 0) return 0;
  int ended = 0;
  for (const int pid : ProcessesOfExecutable(exePath)) {
    if (pid == ::getpid()) continue;
    // The descriptor holds on to this very process, so the check below and the signal cannot meet a process that
    // took over a freed id in between.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    if (RunsFile(pid, target, RealUserId()) && ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0)
      ++ended;
    ::close(pidfd);
  }
  return ended;
}

void HaltProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace rtl
