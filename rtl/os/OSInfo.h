// Facts of the operating system and this process: the device and user names, the process and thread ids, the
// release, the machine's DMI texts, the working set and the processes that run a given executable file.
// Every fact that a machine lacks (no passwd entry, no /etc/os-release, no readable DMI) reads as empty or 0, never
// as an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// The machine's host name.
std::string DeviceName();
// The name of the user running the process (the effective user's entry in the user database).
std::string UserName();
std::uint32_t CurrentProcessId();
// The kernel's id of the calling thread (asked once per thread).
std::uint32_t CurrentThreadId();
// The contents of /etc/machine-id, without its line break.
std::string MachineId();

// The operating system's release as /etc/os-release (else /usr/lib/os-release) names it: NAME, VARIANT (the
// edition) and VERSION_ID.
struct TOSRelease {
  std::string Name;
  std::string Edition;
  std::string Version;
};
TOSRelease OSRelease();
// The keys of an os-release text: KEY=value lines, values plain or in single or double quotes (inside double
// quotes a backslash takes the next character as it is); comments and malformed lines are skipped.
TOSRelease ParseOSRelease(std::string_view text);

// The machine's texts from /sys/class/dmi/id: sys_vendor, product_name and board_name.
struct TDmiInfo {
  std::string Vendor;
  std::string Model;
  std::string Board;
};
TDmiInfo DmiInfo();

// The process's resident set (VmRSS) in bytes; 0 when it cannot be read.
std::int64_t WorkingSetSize();

// The ids of the processes, in ascending order, that run the same executable file as exePath (the same file, not
// merely the same name) under the same real user as this process. This process is among them when it runs that
// file. Processes whose executable cannot be read are left out.
std::vector<int> ProcessesOfExecutable(const std::string& exePath);
// Asks every other process that ProcessesOfExecutable lists to end (SIGTERM), each checked again once it is held,
// so a process id that was freed and taken by another program meanwhile is left alone. Gives how many were asked.
int TerminateOtherProcessesOfExecutable(const std::string& exePath);
// Ends this process at once with exitCode: the output streams are flushed, and nothing else runs (no exit
// handlers, no destructors), so no other thread meets a program half torn down.
[[noreturn]] void HaltProcess(int exitCode);

}  // namespace rtl
