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
  std::vector<std::string> command = {UNDER_LIMITS};
  command.insert(command.end(), args.begin(), args.end());
  const TChildRun run = RunChild(command, started);
  if (!run.ExitedWith(0) || run.Lines.size() != 1)
    return "(did not print one line and exit with 0: " + run.Describe() + ")";
  return run.Lines.front();
}

}  // namespace testsupport
