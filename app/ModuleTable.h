// The module table: one entry per module of the program, in the order the modules start. Each entry's
// initialisation and finalisation run once, guarded by the entry's counter; finalisation runs back to front, also
// after a failed start, and then only for the entries that had started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace app {

struct TModuleStep {
  std::string Unit;
  std::function<void()> Initialize;  // may be empty
  std::function<void()> Finalize;    // may be empty
};

class TModuleTable {
 public:
  explicit TModuleTable(std::vector<TModuleStep> steps);

  // Runs the initialisation steps front to back. An entry acts when its counter goes from 0 to -1. When a step
  // throws, the entries started before it are finalised back to front and the exception reaches the caller.
  void Initialize();
  // Runs the finalisation steps of the started entries back to front; an entry acts when its counter returns to 0.
  void Finalize();

  const std::vector<TModuleStep>& Steps() const { return FSteps; }
  // How many entries have started and not been finalised.
  std::size_t Started() const { return FStarted; }

 private:
  std::vector<TModuleStep> FSteps;
  std::vector<std::int32_t> FCounters;
  std::size_t FStarted = 0;
};

// The program's modules in their start-up order.
TModuleTable& ProgramModules();

}  // namespace app
