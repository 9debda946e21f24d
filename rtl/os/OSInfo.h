// Facts of the operating system and this process: the device name, the process and thread ids, the working set.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// The machine's host name.
std::string DeviceName();
std::uint32_t CurrentProcessId();
// The kernel's id of the calling thread (asked once per thread).
std::uint32_t CurrentThreadId();

}  // namespace rtl
