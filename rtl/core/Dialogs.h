// The message box as the libraries see it: a text shown to the user. The GUI installs the real box; without one
// (tests, tools) the text goes to the standard error stream.
#pragma once

#include <functional>
#include <string>

namespace rtl {

void ShowMessage(const std::string& text);
// Replaces what ShowMessage does; an empty function restores the default.
void SetShowMessageHandler(std::function<void(const std::string&)> handler);

}  // namespace rtl
