// Helpers shared by the test suites: a fresh temporary folder per test, file contents, a one-shot signal between
// threads, what a shell command prints, the message of an expected exception, and a German user's locale.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "rtl/core/FormatSettings.h"

namespace testsupport {

// A test fixture with a folder of its own, made empty before the test and removed after it.
class TTempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    FDir = (std::filesystem::temp_directory_path() /
            ("vorn-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(std::string_view name) const { return FDir + "/" + std::string(name); }
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string FDir;
};

// A byte string from byte values: Bytes({0x0A, 0x00}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// size bytes counting up from 0 and wrapping at 256.
inline std::string AllByteValues(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(i % 256));
  return out;
}

// Waits until pred() holds; false when it still does not after bound, which only a failing test reaches.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A one-shot signal between threads, so no test relies on a sleep to order its threads.
class TSignal {
 public:
  // Notifies under the lock: a waiter may destroy the signal as soon as Wait returns.
  void Set() {
    std::lock_guard lock(FLock);
    FSet = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FSet; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

// What a shell command prints on standard output, without its trailing line breaks: what the system itself says,
// for tests that check facts against it.
inline std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) out.append(buffer, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Makes a folder refuse writes for its lifetime: through its permission bits, or, when the tests run as root (whom
// permission bits do not stop), through a file-size limit of zero for the process, under which every write of a
// byte fails (EFBIG, with SIGXFSZ ignored) while files can still be read. Writes in the folder then fail either way.
class TRefusedWrites {
 public:
  explicit TRefusedWrites(const std::string& folder) : FFolder(folder), FRoot(::geteuid() == 0) {
    if (!FRoot) {
      ::chmod(FFolder.c_str(), 0555);
      return;
    }
    ::getrlimit(RLIMIT_FSIZE, &FLimit);
    FSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = FLimit;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~TRefusedWrites() {
    if (!FRoot) {
      ::chmod(FFolder.c_str(), 0755);
      return;
    }
    ::setrlimit(RLIMIT_FSIZE, &FLimit);
    std::signal(SIGXFSZ, FSignal);
  }
  TRefusedWrites(const TRefusedWrites&) = delete;
  TRefusedWrites& operator=(const TRefusedWrites&) = delete;

 private:
  std::string FFolder;
  bool FRoot;
  rlimit FLimit{};
  void (*FSignal)(int) = SIG_DFL;
};

// Runs f and gives the message of the E it throws; a failure of the test when it throws nothing.
template <class E, class F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// The settings and the C locale of a German user for one test: "," is the decimal separator.
class TGermanLocale {
 public:
  TGermanLocale() : FSettings(rtl::FormatSettings()) {
    FOldLocale = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
      throw std::runtime_error("de_DE.UTF-8 is not installed: run scripts/deps.sh");
    rtl::SetFormatSettings(rtl::TFormatSettings::FromLocale("de_DE.UTF-8"));
  }
  ~TGermanLocale() {
    rtl::SetFormatSettings(FSettings);
    setlocale(LC_ALL, FOldLocale.c_str());
  }
  TGermanLocale(const TGermanLocale&) = delete;
  TGermanLocale& operator=(const TGermanLocale&) = delete;

 private:
  rtl::TFormatSettings FSettings;
  std::string FOldLocale;
};

}  // namespace testsupport
