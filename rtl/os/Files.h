// Files and folders: the program folder, path joining, folder creation and whole-file text and bytes.
#pragma once

#include <string>

namespace rtl {

// The folder of the running executable, without a trailing delimiter.
std::string ProgramFolder();

}  // namespace rtl
