#include "app/Program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "peers/servicehost/ServiceHostPeer.h"

namespace {

// Waits up to timeout for the child to end; its wait status, or nothing when it is still running.
std::optional<int> WaitForExit(pid_t child, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Whether the process runs the named program and has taken SIGTERM: before its exec a forked child is still a copy of
// its parent, whose own handlers say nothing of the program's.
bool TakesSigterm(pid_t process, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  bool named = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Name:", 0) == 0) named = line.substr(line.find_first_not_of(" \t", 5)) == name;
    if (line.rfind("SigCgt:", 0) == 0)
      return named && ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
  }
  return false;
}

TEST(Program, OptionsAreTheScreenshotFileOrNothing) {
  struct TCase {
    std::vector<std::string> Args;
    bool Valid;
    std::string File;
  };
  const std::vector<TCase> cases = {
      {{}, true, ""}, {{"--screenshot", "a.png"}, true, "a.png"}, {{"--screenshot"}, false, ""}, {{"-x"}, false, ""}};
  for (const TCase& c : cases) {
    std::vector<char*> argv{const_cast<char*>("vorn-client")};
    for (const std::string& arg : c.Args) argv.push_back(const_cast<char*>(arg.c_str()));
    const auto options = app::ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.has_value(), c.Valid) << c.Args.size();
    if (options) {
      EXPECT_EQ(options->ScreenshotFile, c.File);
    }
  }
}

// The real executable, offscreen, with nothing listening on the broker's or the chat server's port (or whatever
// happens to listen there): it reaches its event loop, shows its window, and ends cleanly when asked to close.
TEST(Program, WithNoBrokerAndNoChatServerTheWindowComesUpAndClosesCleanly) {
  const std::filesystem::path shot =
      std::filesystem::temp_directory_path() / ("vorn-program-" + std::to_string(getpid()) + ".png");
  std::filesystem::remove(shot);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(VORN_CLIENT_PATH, VORN_CLIENT_PATH, "--screenshot", shot.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(shot) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(shot)) << "the window never came up";
  kill(child, SIGTERM);
  const auto status = WaitForExit(child, std::chrono::seconds(15));
  if (!status) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the program did not end once its window was closed";
  }
  EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::filesystem::remove(shot);
}

// A message box runs an event loop of its own; a termination signal still ends the program as closing its window
// does, box and all: the shut-down runs and the exit code is 0. The wait only detects a hang.
TEST(Program, SigtermOrSigintWhileAMessageBoxIsOpenEndsTheProgramWithExitCode0) {
  peers::TServiceHostPeer host;
  host.Start();
  host.Fail("*", peers::TServiceFailure::ServerError);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const int signal : {SIGTERM, SIGINT}) {
    testsupport::TChildProcess program({PROGRAM_WITH_MESSAGE_BOX, host.BaseUrl()}, true);
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadLine(std::chrono::seconds(30), [] {}), "message box open") << strsignal(signal);
    kill(program.Pid(), signal);
    const auto status = program.WaitForExit(std::chrono::seconds(30));
    if (!status) {
      ADD_FAILURE() << strsignal(signal) << ": the program still runs 30 s later";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status)) << strsignal(signal) << ": status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << strsignal(signal);
  }
}

// Sends SIGTERM to the child once it runs the program and has its handler in place, and checks that the program then
// ends with exit code 0; what names the run in a failure. The wait for the handler only ends a failure: SIGTERM then
// goes out all the same.
void ExpectSigtermEndsItWithExitCode0(pid_t child, const std::string& program, const std::string& what) {
  const std::string name = std::filesystem::path(program).filename().string().substr(0, 15);
  const bool ready = testsupport::Eventually([&] { return TakesSigterm(child, name); }, std::chrono::seconds(30));
  kill(child, SIGTERM);
  const auto status = WaitForExit(child, std::chrono::seconds(30));
  if (!status) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ADD_FAILURE() << what << ": the program still runs 30 s after SIGTERM" << (ready ? "" : "; it never took SIGTERM");
    return;
  }
  const bool exitedWith0 = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  EXPECT_TRUE(exitedWith0) << what << ": wait status " << *status
                           << (WIFSIGNALED(*status) ? std::string(", ended by ") + strsignal(WTERMSIG(*status))
                                                    : std::string())
                           << (ready ? "" : "; it never took SIGTERM");
}

// Started with only a few descriptors allowed, the real executable still takes its stop signals, whatever its parts
// have left it: SIGTERM ends it as closing its window does, with exit code 0. The limits run from the lowest at which
// it starts at all (below it Qt has no descriptor left to load its platform plugin) to where every part has its own;
// at 12 the log client finds no descriptor for its socket's monitor, and its context still ends cleanly. The child
// keeps only standard input and outputs, so no descriptor of the test takes a place below its limit.
TEST(Program, AtALowDescriptorLimitSigtermEndsTheProgramWithExitCode0) {
  if (!testsupport::kExactDescriptorCounts) GTEST_SKIP() << testsupport::kNoExactDescriptorCounts;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);
  for (int limit = 5; limit <= 20; ++limit) {
    descriptors.rlim_cur = static_cast<rlim_t>(limit);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close_range(3, ~0U, 0);
      if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(126);
      execl(VORN_CLIENT_PATH, VORN_CLIENT_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    ExpectSigtermEndsItWithExitCode0(child, VORN_CLIENT_PATH, "limit " + std::to_string(limit));
  }
}

// A socket pair that fails only after the kernel has stored the numbers of its two descriptors and closed them again
// (a full file table, no memory, a policy that denies the socket) leaves the program without its pair all the same:
// SIGTERM still ends it with exit code 0. The client here is built with such a socket pair.
TEST(Program, WhenItsSocketPairFailsLateSigtermStillEndsTheProgramWithExitCode0) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(CLIENT_WITH_FAILING_SOCKETPAIR, CLIENT_WITH_FAILING_SOCKETPAIR, static_cast<char*>(nullptr));
    _exit(127);
  }
  ExpectSigtermEndsItWithExitCode0(child, CLIENT_WITH_FAILING_SOCKETPAIR, "late socket pair failure");
}

}  // namespace
