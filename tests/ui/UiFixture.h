// What the GUI tests share: the texts shown through rtl::ShowMessage.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The texts given to rtl::ShowMessage, in order.
std::vector<std::string>& ShownMessages();

}  // namespace testsupport
