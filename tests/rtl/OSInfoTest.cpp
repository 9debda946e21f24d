/*
 * Checks the rtl operating-system facts against the system itself: names, release fields, DMI
 * texts, the resident memory size, and the processes running a given executable. ParseOSRelease is
 * also fed texts directly. TChild starts real processes so that ProcessesOfExecutable can be shown
 * to tell apart two files of the same name.
 */
#include "rtl/os/OSInfo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../common/TestSupport.h"
#include "rtl/os/Files.h"

extern char** environ;

namespace {

using testsupport::CommandOutput;

// Reads the whole file and strips trailing newlines and blanks; a file that cannot be read gives
// an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool Contains(const std::vector<int>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A child process running an executable file for as long as the test needs it; killed and reaped at the end.
class TChild {
 public:
  // Runs exe with the argument "300", which sleep takes as seconds; FPid stays -1 when the spawn
  // fails.
  explicit TChild(const std::string& exe) {
    std::string seconds = "300";
    char* argv[] = {const_cast<char*>(exe.c_str()), seconds.data(), nullptr};
    if (::posix_spawn(&FPid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) FPid = -1;
  }
  // Only a child that started is killed, and waitpid reaps it so it does not linger.
  ~TChild() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  int Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
};

}  // namespace

TEST(OSFacts, NamesAreWhatTheSystemSays) {
  EXPECT_EQ(rtl::DeviceName(), CommandOutput("hostname"));
  EXPECT_EQ(rtl::UserName(), CommandOutput("id -un"));
  EXPECT_EQ(rtl::MachineId(), FileText("/etc/machine-id"));
  EXPECT_EQ(rtl::CurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
}

TEST(OSFacts, ReleaseIsWhatOsReleaseDefines) {
  // The shell sources os-release as sh would, trying /etc before /usr/lib, and prints NAME,
  // VARIANT and VERSION_ID joined by '|'. These are compared with Name, Edition and Version.
  const std::string shell =
      "sh -c 'if [ -r /etc/os-release ]; then . /etc/os-release; elif [ -r /usr/lib/os-release ]; then "
      ". /usr/lib/os-release; fi; printf \"%s|%s|%s\" \"$NAME\" \"$VARIANT\" \"$VERSION_ID\"'";
  const rtl::TOSRelease release = rtl::OSRelease();
  EXPECT_EQ(release.Name + "|" + release.Edition + "|" + release.Version, CommandOutput(shell));
}

TEST(OSFacts, ReleaseTextIsReadAsTheShellWouldReadIt) {
  struct Case {
    const char* name;
    std::string text;
    rtl::TOSRelease expected;
  };
  // Double quotes take backslash escapes and single quotes keep backslashes. Comment lines and
  // lines without '=' are skipped, CR before LF is dropped, and a repeated key keeps its last
  // value.
  const std::vector<Case> cases = {
      {"plain values", "NAME=Debian\nVERSION_ID=12\n", {"Debian", "", "12"}},
      {"double quotes with escapes",
       "NAME=\"Debian \\\"GNU\\\"/Linux\"\nVARIANT=\"Server\"",
       {"Debian \"GNU\"/Linux", "Server", ""}},
      {"single quotes keep backslashes", "NAME='A\\B'\nVERSION_ID='1.0'", {"A\\B", "", "1.0"}},
      {"comments, junk and CR LF", "# NAME=no\r\nnonsense\r\nNAME=yes\r\n\r\n", {"yes", "", ""}},
      {"later lines win", "NAME=a\nNAME=b", {"b", "", ""}},
      {"nothing", "", {"", "", ""}},
  };
  for (const Case& c : cases) {
    const rtl::TOSRelease got = rtl::ParseOSRelease(c.text);
    EXPECT_EQ(got.Name, c.expected.Name) << c.name;
    EXPECT_EQ(got.Edition, c.expected.Edition) << c.name;
    EXPECT_EQ(got.Version, c.expected.Version) << c.name;
  }
}

TEST(OSFacts, DmiTextsAreTheFirmwaresOrEmptyWhereThereAreNone) {
  const rtl::TDmiInfo dmi = rtl::DmiInfo();
  const std::string folder = "/sys/class/dmi/id/";
  EXPECT_EQ(dmi.Vendor, FileText(folder + "sys_vendor"));
  EXPECT_EQ(dmi.Model, FileText(folder + "product_name"));
  EXPECT_EQ(dmi.Board, FileText(folder + "board_name"));
}

TEST(OSFacts, WorkingSetIsTheResidentSize) {
  // The resident size is the second field of /proc/self/statm, in pages, times the page size.
  const auto resident = [] {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, residentPages = 0;
    statm >> pages >> residentPages;
    return residentPages * ::sysconf(_SC_PAGESIZE);
  };
  // The kernel's counters move while other threads of the process allocate and free, and each thread passes its
  // share on in steps: the size is read between two readings of the resident size until it lies between them, give
  // or take such a step.
  constexpr std::int64_t kStep = std::int64_t{4} << 20;
  std::int64_t workingSet = 0, before = 0, after = 0;
  const auto between = [&] {
    return workingSet >= std::min(before, after) - kStep && workingSet <= std::max(before, after) + kStep;
  };
  // Retries up to 100 times while the size lies outside the window; the first attempt always runs
  // because before and after have not been read yet.
  for (int attempt = 0; attempt < 100 && (attempt == 0 || !between()); ++attempt) {
    before = resident();
    workingSet = rtl::WorkingSetSize();
    after = resident();
  }
  EXPECT_GT(workingSet, 0);
  EXPECT_TRUE(between()) << workingSet << " read between " << before << " and " << after;
}

TEST(OSFacts, ProcessesOfAnExecutableAreThoseRunningThatVeryFile) {
  // The copy is a different file with the same name, sleep, in a folder named after this process
  // id.
  const std::string sleepExe = std::filesystem::canonical(CommandOutput("command -v sleep")).string();
  const auto folder = std::filesystem::temp_directory_path() / ("vorn-osinfo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string copy = (folder / "sleep").string();
  std::filesystem::copy_file(sleepExe, copy, std::filesystem::copy_options::overwrite_existing);

  {
    TChild original(sleepExe);
    TChild sameName(copy);
    ASSERT_GT(original.Pid(), 0);
    ASSERT_GT(sameName.Pid(), 0);

    // The result must leave out this test's process, be sorted, and match the file itself rather
    // than its name.
    const std::vector<int> ofOriginal = rtl::ProcessesOfExecutable(sleepExe);
    EXPECT_TRUE(Contains(ofOriginal, original.Pid()));
    EXPECT_FALSE(Contains(ofOriginal, sameName.Pid())) << "a file of the same name is another executable";
    EXPECT_FALSE(Contains(ofOriginal, ::getpid()));
    EXPECT_TRUE(std::is_sorted(ofOriginal.begin(), ofOriginal.end()));

    const std::vector<int> ofCopy = rtl::ProcessesOfExecutable(copy);
    // Only the child running the copy matches.
    EXPECT_EQ(ofCopy, std::vector<int>{sameName.Pid()});
  }
  // This process is found under its own program file, while a missing file or an empty path gives
  // an empty list.
  EXPECT_TRUE(Contains(rtl::ProcessesOfExecutable(rtl::ProgramFileName()), ::getpid()));
  EXPECT_TRUE(rtl::ProcessesOfExecutable((folder / "missing").string()).empty());
  EXPECT_TRUE(rtl::ProcessesOfExecutable("").empty());
  std::filesystem::remove_all(folder);
}
