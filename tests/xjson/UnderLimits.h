// The program under-limits (programs/UnderLimits.cpp) run as a child process: operations under limits that a test
// cannot put on its own process while the runner's threads work.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../common/TestSupport.h"

namespace testsupport {

// The line that the program printed for args, or what went wrong instead. started runs once the program runs, to
// talk to it.
inline std::string RunUnderLimits(const std::vector<std::string>& args,
                                  const std::function<void(TChildProcess&)>& started = {}) {
  constexpr std::chrono::seconds kBound{60};  // bounds a failure only
  std::vector<std::string> command = {UNDER_LIMITS};
  command.insert(command.end(), args.begin(), args.end());
  TChildProcess child(command, true);
  if (!child.Started()) return "(not started)";
  if (started) started(child);
  const std::optional<std::string> line = child.ReadLine(kBound, [] {});
  const std::optional<int> status = child.WaitForExit(kBound);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return "(did not exit with 0; printed: " + line.value_or("nothing") + ")";
  return line.value_or("(printed nothing)");
}

}  // namespace testsupport
