// Helpers shared by the test suites: a fresh temporary folder per test, file contents, a pump of the main-thread queue,
// a one-shot signal between threads, what a shell command prints, the message of an expected exception, file access as
// a user without rights, a German user's locale, child processes and what they print, a test run again in a process of
// its own, and a process held to a few free file descriptors or threads.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rtl/core/FormatSettings.h"
#include "rtl/core/Threads.h"

namespace testsupport {

// A test fixture with a folder of its own, made empty before the test and removed after it.
class TTempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    FDir = (std::filesystem::temp_directory_path() /
            ("vorn-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(std::string_view name) const { return FDir + "/" + std::string(name); }
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string FDir;
};

// A byte string from byte values: Bytes({0x0A, 0x00}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// size bytes counting up from 0 and wrapping at 256.
inline std::string AllByteValues(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(i % 256));
  return out;
}

// Waits until pred() holds; false when it still does not after bound, which only a failing test reaches.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Pumps the main-thread queue until done() holds; false when timeout passes first (bounds a failure only).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    rtl::CheckSynchronize(5);
  }
  return true;
}

// A one-shot signal between threads, so no test relies on a sleep to order its threads.
class TSignal {
 public:
  // Notifies under the lock: a waiter may destroy the signal as soon as Wait returns.
  void Set() {
    std::lock_guard lock(FLock);
    FSet = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FSet; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

// What a shell command prints on standard output, without its trailing line breaks: what the system itself says,
// for tests that check facts against it.
inline std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) out.append(buffer, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Makes a folder refuse writes for its lifetime: through its permission bits, or, when the tests run as root (whom
// permission bits do not stop), through a file-size limit of zero for the process, under which every write of a
// byte fails (EFBIG, with SIGXFSZ ignored) while files can still be read. Writes in the folder then fail either way.
class TRefusedWrites {
 public:
  explicit TRefusedWrites(const std::string& folder) : FFolder(folder), FRoot(::geteuid() == 0) {
    if (!FRoot) {
      ::chmod(FFolder.c_str(), 0555);
      return;
    }
    ::getrlimit(RLIMIT_FSIZE, &FLimit);
    FSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = FLimit;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~TRefusedWrites() {
    if (!FRoot) {
      ::chmod(FFolder.c_str(), 0755);
      return;
    }
    ::setrlimit(RLIMIT_FSIZE, &FLimit);
    std::signal(SIGXFSZ, FSignal);
  }
  TRefusedWrites(const TRefusedWrites&) = delete;
  TRefusedWrites& operator=(const TRefusedWrites&) = delete;

 private:
  std::string FFolder;
  bool FRoot;
  rlimit FLimit{};
  void (*FSignal)(int) = SIG_DFL;
};

// For its lifetime this thread reaches files as a user without rights to the test's files. When the tests run as
// root, whom permission bits do not stop, its file-system identity becomes user and group 65534 ("nobody"), which
// also drops root's override of permission bits: a file the test made read-only, or any file of root's not open to
// others, is one it cannot write, and a folder must be open to others for it to create files there. Other users stay
// themselves, so a file they made read-only is one they cannot write either. Only this thread changes (threads it
// starts meanwhile inherit the identity).
class TWithoutFileRights {
 public:
  TWithoutFileRights() : FRoot(::geteuid() == 0) {
    if (!FRoot) return;
    FGid = ::setfsgid(kNobody);
    FUid = ::setfsuid(kNobody);
    if (::setfsuid(static_cast<uid_t>(-1)) != static_cast<int>(kNobody)) {
      Restore();
      throw std::runtime_error("the tests run as root but cannot take another user's file-system identity");
    }
  }
  ~TWithoutFileRights() {
    if (FRoot) Restore();
  }
  TWithoutFileRights(const TWithoutFileRights&) = delete;
  TWithoutFileRights& operator=(const TWithoutFileRights&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  void Restore() {
    ::setfsuid(static_cast<uid_t>(FUid));
    ::setfsgid(static_cast<gid_t>(FGid));
  }
  bool FRoot;
  int FUid = 0;
  int FGid = 0;
};

// Runs f and gives the message of the E it throws; a failure of the test when it throws nothing.
template <class E, class F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// The settings and the C locale of a German user for one test: "," is the decimal separator.
class TGermanLocale {
 public:
  TGermanLocale() : FSettings(rtl::FormatSettings()) {
    FOldLocale = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
      throw std::runtime_error("de_DE.UTF-8 is not installed: run scripts/deps.sh");
    rtl::SetFormatSettings(rtl::TFormatSettings::FromLocale("de_DE.UTF-8"));
  }
  ~TGermanLocale() {
    rtl::SetFormatSettings(FSettings);
    setlocale(LC_ALL, FOldLocale.c_str());
  }
  TGermanLocale(const TGermanLocale&) = delete;
  TGermanLocale& operator=(const TGermanLocale&) = delete;

 private:
  rtl::TFormatSettings FSettings;
  std::string FOldLocale;
};

// A child process started from an executable (found on PATH when the name has no slash) with arguments, optionally
// with its standard input and output on pipes. One still running at the end is killed and reaped.
class TChildProcess {
 public:
  explicit TChildProcess(const std::vector<std::string>& args, bool pipes = false) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Writing to a child that has ended fails the test instead of ending the runner.
    if (pipes) std::signal(SIGPIPE, SIG_IGN);
    if (pipes && ::pipe2(input, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    }
    if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {input[0], output[1]})
      if (fd >= 0) ::close(fd);
    FInput = input[1];
    FOutput = output[0];
  }
  ~TChildProcess() {
    if (FPid > 0 && !FStatus) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    for (const int fd : {FInput, FOutput})
      if (fd >= 0) ::close(fd);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Started() const { return FPid > 0; }
  // The wait status once it has ended; nothing when it still runs after bound.
  std::optional<int> WaitForExit(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (FPid > 0 && !FStatus) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FStatus = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return FStatus;
  }
  // Writes to its standard input (with pipes).
  void Write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(FInput, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends its standard input (with pipes): a child that reads to the end of its input sees the end.
  void CloseInput() {
    if (FInput >= 0) ::close(FInput);
    FInput = -1;
  }
  // The next line it printed on standard output (with pipes), without its line break; nothing when no whole line
  // came within wait. Waits in steps of at most 5 ms, calling between(), for instance to pump a queue.
  template <class Between>
  std::optional<std::string> ReadLine(std::chrono::milliseconds wait, Between between) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto end = FPending.find('\n'); end != std::string::npos) {
        std::string line = FPending.substr(0, end);
        FPending.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd fd{FOutput, POLLIN, 0};
      if (::poll(&fd, 1, 5) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(FOutput, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        FPending.append(buffer, static_cast<std::size_t>(n));
      }
      between();
    }
  }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
  int FInput = -1;
  int FOutput = -1;
  std::string FPending;
};

// A program run to its end: how it ended and the lines it printed.
struct TChildRun {
  std::optional<int> Status;  // the wait status; nothing when it did not end in time
  std::vector<std::string> Lines;

  bool ExitedWith(int code) const { return Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) == code; }
  // The value of the last line "name=value"; nothing when no line has that name.
  std::optional<std::string> Last(const std::string& name) const {
    for (auto line = Lines.rbegin(); line != Lines.rend(); ++line)
      if (line->rfind(name + "=", 0) == 0) return line->substr(name.size() + 1);
    return std::nullopt;
  }
  std::string Describe() const {
    std::string text = Status ? "wait status " + std::to_string(*Status) : std::string("still running");
    for (const std::string& line : Lines) text += "; " + line;
    return text;
  }
};

// Runs a program with arguments and collects what it prints until it ends; started runs once it runs, to talk to it.
// The bound only ends a run that hangs.
inline TChildRun RunChild(const std::vector<std::string>& args,
                          const std::function<void(TChildProcess&)>& started = {}) {
  constexpr std::chrono::minutes kBound{2};
  TChildProcess child(args, true);
  TChildRun run;
  if (!child.Started()) return run;
  if (started) started(child);
  while (const std::optional<std::string> line = child.ReadLine(kBound, [] {})) run.Lines.push_back(*line);
  run.Status = child.WaitForExit(kBound);
  return run;
}

// Whether an environment variable is one of GoogleTest's own settings: those that split a suite into shards, repeat,
// shuffle, colour or report it, and those that test runners pass it in their own names.
inline bool IsGoogleTestSetting(std::string_view name) {
  return name.rfind("GTEST_", 0) == 0 || name.rfind("TESTBRIDGE_", 0) == 0 || name == "XML_OUTPUT_FILE" ||
         name == "TEST_PREMATURE_EXIT_FILE";
}

// For a test whose work needs what a process has only once (a thread that starts once), when this process has used it
// already: runs the test again in a process of its own, the test binary on this test alone, and fails unless it passed
// there. Where that process has used it already too, there is nothing fresher to offer: the test fails, saying why.
// The child runs with none of GoogleTest's settings from this run's environment, so that it runs the test exactly
// once, in no shard but its own, writes no report or status file of this run's, and prints its summary uncoloured.
inline void RunInAProcessOfItsOwn(const std::string& why) {
  constexpr const char* kOwnProcess = "VORN_TEST_IN_OWN_PROCESS";
  if (std::getenv(kOwnProcess)) {
    ADD_FAILURE() << why << ", even in a process of its own";
    return;
  }
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> command = {"env"};
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view setting(*entry);
    const std::string_view name = setting.substr(0, setting.find('='));
    if (IsGoogleTestSetting(name)) command.insert(command.end(), {"-u", std::string(name)});
  }
  command.insert(command.end(), {std::string(kOwnProcess) + "=1", std::filesystem::read_symlink("/proc/self/exe"),
                                 "--gtest_filter=" + std::string(test.test_suite_name()) + "." + test.name(),
                                 "--gtest_color=no"});
  const TChildRun run = RunChild(command);
  const bool passed = std::find(run.Lines.begin(), run.Lines.end(), "[  PASSED  ] 1 test.") != run.Lines.end();
  EXPECT_TRUE(run.ExitedWith(0) && passed) << why << "; run in a process of its own: " << run.Describe();
}

// Whether a process can be held to a few free file descriptors and still run. Not under the address sanitizer here:
// the undefined-behaviour checks built with it look at an object's type through a pipe, and end the process when they
// cannot make one.
inline constexpr bool kExactDescriptorCounts =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif
inline constexpr const char* kNoExactDescriptorCounts =
    "the sanitizer's own checks need file descriptors that this leaves the process without";

// For its lifetime the process can open exactly `free` more file descriptors: the soft limit is set at the
// (free + 1)th lowest descriptor not in use, so below it only `free` are left (descriptors already open above it stay
// open). The old limit comes back after.
class TDescriptorsFree {
 public:
  explicit TDescriptorsFree(int free) {
    ::getrlimit(RLIMIT_NOFILE, &FLimit);
    std::vector<int> probes;
    for (int i = 0; i <= free; ++i) probes.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (const int fd : probes) ::close(fd);
    rlimit limited = FLimit;
    limited.rlim_cur = static_cast<rlim_t>(probes.back());
    FHolds = probes.back() >= 0 && ::setrlimit(RLIMIT_NOFILE, &limited) == 0 && Opens() == free;
  }
  ~TDescriptorsFree() { ::setrlimit(RLIMIT_NOFILE, &FLimit); }
  TDescriptorsFree(const TDescriptorsFree&) = delete;
  TDescriptorsFree& operator=(const TDescriptorsFree&) = delete;

  // The limit was set, and exactly `free` descriptors could be opened under it.
  bool Holds() const { return FHolds; }

 private:
  // How many descriptors can be opened now (each is closed again).
  static int Opens() {
    std::vector<int> opened;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) opened.push_back(fd);
    for (const int fd : opened) ::close(fd);
    return static_cast<int>(opened.size());
  }

  rlimit FLimit{};
  bool FHolds = false;
};

// For its lifetime the process can make exactly `more` more threads: the soft limit on its user's tasks
// (RLIMIT_NPROC) is set at the tasks it has now plus `more`, and the old one comes back after. That limit counts all
// of a user's tasks and holds nobody as root, so the process first takes a user of its own, for good: as root, a user
// id that no other process has (1000000 plus its process id), which also drops root's rights; as any other user, a
// user namespace of its own, which only a process that has made no thread yet can enter. Only for a child process
// made for the purpose, then, that needs none of root's files afterwards.
class TThreadsFree {
 public:
  explicit TThreadsFree(int more) {
    if (!TakeOwnUser()) return;
    // What a process makes with its first thread (a sanitizer's own thread) is there before the limit.
    rtl::CheckThreadRoom(1);
    ::getrlimit(RLIMIT_NPROC, &FLimit);
    rlimit limited = FLimit;
    limited.rlim_cur = static_cast<rlim_t>(Tasks() + more);
    if (limited.rlim_cur > FLimit.rlim_max || ::setrlimit(RLIMIT_NPROC, &limited) != 0) {
      FWhy = "the limit on tasks cannot be lowered to " + std::to_string(limited.rlim_cur);
      return;
    }
    FSet = true;
    const int made = rtl::CheckThreadRoom(more + 1).Made;
    FHolds = made == more;
    if (!FHolds) FWhy = std::to_string(made) + " more thread(s) could be made, not " + std::to_string(more);
  }
  ~TThreadsFree() {
    if (FSet) ::setrlimit(RLIMIT_NPROC, &FLimit);
  }
  TThreadsFree(const TThreadsFree&) = delete;
  TThreadsFree& operator=(const TThreadsFree&) = delete;

  // The limit was set, and exactly `more` threads could be made under it.
  bool Holds() const { return FHolds; }
  // Why it does not hold.
  const std::string& Why() const { return FWhy; }

 private:
  bool TakeOwnUser() {
    if (::geteuid() != 0) {
      if (::unshare(CLONE_NEWUSER) == 0) return true;
      FWhy = std::string("no user namespace of its own can be made: ") + std::strerror(errno);
      return false;
    }
    const auto user = static_cast<uid_t>(1000000 + ::getpid());
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
      FWhy = std::string("no user id of its own can be taken: ") + std::strerror(errno);
      return false;
    }
    // Taking another user makes a process undumpable, which hides its /proc entries from it.
    ::prctl(PR_SET_DUMPABLE, 1);
    return true;
  }

  static int Tasks() {
    int tasks = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(dir)) tasks += entry->d_name[0] != '.' ? 1 : 0;
      ::closedir(dir);
    }
    return tasks;
  }

  rlimit FLimit{};
  bool FSet = false;
  bool FHolds = false;
  std::string FWhy;
};

}  // namespace testsupport
