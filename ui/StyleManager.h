// The visual-style manager: applies one of the styles the program carries as resources (a palette and a style
// sheet over Qt's Fusion style). A style that cannot be applied is reported in a message box and the look stays.
#pragma once

#include <string>
#include <vector>

namespace ui {

class TStyleManager {
 public:
  TStyleManager() = delete;

  // True when the style was applied; otherwise the failure is shown through rtl::ShowMessage.
  static bool TrySetStyle(const std::string& name);
  // The name of the style applied last; empty before any.
  static std::string ActiveStyleName();
  static std::vector<std::string> StyleNames();
};

}  // namespace ui
