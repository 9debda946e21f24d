// A program that the JSON tests run as a child process, for limits that a test cannot put on its own process while
// the runner's threads work. It prints one line, what the operation gave ("bad_alloc", or the class and message of
// another exception, for an operation that raised):
//   under-limits save <gsz|tao|ops|engine> <file>
//       saves an object that holds a 120 MB string, under an address-space limit that leaves room for one copy of
//       it: "true"/"false", or "stored"/"not stored" for tXJOps
//   under-limits load
//       GSZ().LoadobjectJS of valid JSON holding a 120 MB string, under the same limit: the text used
//   under-limits config <file> <broker address> <readable|no-rights|no-descriptor>
//       connects the log client, and once a line arrives on standard input loads the logger's configuration from
//       the file, without the rights to read it or with no descriptor free, lifts that condition and saves:
//       "Load=<0|1> loaded=<0|1> Save=<0|1>" ("no premise" when the condition could not be made)
//   under-limits saver <folder>
//       with no file descriptor free and no log client made yet, saves an item to a ".json" file in the folder
//       through the saver, whose failure is logged: what SaveItemToFile gave
//   under-limits replace <atomic|engine|tao|gsz|config|ini|item> <file> <bytes> <a|b|loop>
//       replaces the file through an entry point with what holds <bytes> times the letter: "saved" or "not saved";
//       with loop, prints "saving", then saves "b" and "a" by turns until it is killed, printing "saved" after each
//       (item saves an item to a ".json" or ".ini" file, as the file's extension says)
//   under-limits full-disk <entry> <folder> <file> <slot> [fifo=<slot>] [unlisted]
//       mounts a file system of 1 MiB on the folder (run it in a mount namespace of its own), saves the file there
//       through the entry point with 400,000 letters, puts a file of 400,001 bytes beside it under the name that a
//       save killed before its rename leaves in the slot (".<file>.tmp<slot>", the slots below it free), and saves
//       again, which does not fit beside both: "<outcome> <outcome> <old|new> <the folder's names>"; exits with 4
//       when it cannot mount. With fifo, a FIFO lies under another slot's name; with unlisted, the folder cannot be
//       listed during the second save (opening a folder's listing fails for want of memory)
//   under-limits unflushed <ini|config> <file>
//       changes the file while a flush of its folder fails (as on a failing disk; files are flushed), then changes it
//       again: for ini, "<what the write raised> read=<the value the object gives> file=<the value in the file after a
//       write of another key>"; for config, after a load of a broken file that is then removed, "Load=<0|1>
//       Save=<0|1> first=<0|1> Save=<0|1> second=<0|1>", each save followed by whether the file holds its profile
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../common/TestSupport.h"
#include "../JsonModules.h"
#include "logging/CloudLogging.h"
#include "logging/LogConfig.h"
#include "rtl/os/Files.h"
#include "rtl/os/IniFiles.h"
#include "xJson/lib/Savers.h"

namespace {

constexpr std::size_t kBigString = std::size_t{120} << 20;

class TBigNote : public xjson::TAO {
  RTL_CLASS(TBigNote, xjson::TAO, "x.UnderLimits")

 public:
  int N = 0;
  std::string Note;
  static void Describe(rtl::TClassBuilder<TBigNote>& b) {
    b.published("N", &TBigNote::N).published("Note", &TBigNote::Note);
  }
};

// Limits the address space to what the process maps now and room: an allocation of the big string's size still
// fits once, a second one at the same time does not.
void LimitAddressSpace() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + kBigString + (std::size_t{40} << 20);
  ::setrlimit(RLIMIT_AS, &limit);
}

std::string Outcome(const std::function<std::string()>& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const rtl::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string Save(const std::string& saver, const std::string& file) {
  auto object = rtl::New<TBigNote>();
  object->Note.assign(kBigString, 'x');
  object->Setfn(file);
  auto ops = xjson::xJson().GetOps();
  LimitAddressSpace();
  return Outcome([&]() -> std::string {
    if (saver == "gsz") return xjson::GSZ().SaveObject(object.get(), file) ? "true" : "false";
    if (saver == "tao") return object->Save() ? "true" : "false";
    if (saver == "ops") return ops->SaveObject(object.get(), file, "note").empty() ? "not stored" : "stored";
    if (saver == "engine") {
      xjson::XPersistence::SaveSettingsToFile(object.get(), file);
      return "true";
    }
    return "no such saver";
  });
}

std::string Load() {
  TBigNote object;
  const std::string json = R"({"N":1,"Note":")" + std::string(kBigString, 'x') + "\"}";
  LimitAddressSpace();
  return Outcome([&] { return xjson::GSZ().LoadobjectJS(&object, json).substr(0, 16); });
}

// A file that this process may open for reading: the premise of a row that takes the rights away.
bool Readable(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

std::string Config(const std::string& file, const std::string& broker, const std::string& condition) {
  logging::CloudLog::Connect(broker, "child");
  std::string go;
  std::getline(std::cin, go);
  logging::tLogCFG cfg;
  cfg.fn = file;
  bool loaded = false;
  if (condition == "readable") {
    loaded = cfg.Load();
  } else if (condition == "no-rights") {
    ::chmod(file.c_str(), 0);
    {
      testsupport::TWithoutFileRights withoutRights;
      if (Readable(file)) return "no premise";
      loaded = cfg.Load();
    }
    ::chmod(file.c_str(), 0644);
  } else if (condition == "no-descriptor") {
    const testsupport::TDescriptorsFree none(0);
    if (!none.Holds()) return "no premise";
    loaded = cfg.Load();
  } else {
    return "no such condition";
  }
  const bool loadedAfter = cfg.loaded();
  const bool saved = cfg.Save();
  return "Load=" + std::to_string(loaded) + " loaded=" + std::to_string(loadedAfter) + " Save=" + std::to_string(saved);
}

std::string SaveItem(const std::string& folder) {
  const std::unique_ptr<xjson::tXJSaverVCL> saver = rtl::New<xjson::tXJSaverVCL>();
  saver->SetFolder(folder);
  const std::unique_ptr<xjson::tXJItem> item = rtl::New<xjson::tXJItem>();
  item->name = "item";
  item->json = R"({"a":1})";
  if (logging::CloudLog::ClientState()) return "no premise";
  const testsupport::TDescriptorsFree none(0);
  if (!none.Holds()) return "no premise";
  return std::to_string(saver->SaveItemToFile(item.get(), "", "item"));
}

// Replaces the file through the entry point with what holds the text.
bool Replace(const std::string& entry, const std::string& file, const std::string& text) {
  if (entry == "atomic") {
    rtl::WriteAllTextAtomic(file, text);
    return true;
  }
  if (entry == "config") {
    logging::tLogCFG cfg;
    cfg.fn = file;
    cfg.profile = text;
    return cfg.Save();
  }
  if (entry == "ini") {
    rtl::TIniFile(file).WriteString("settings", "value", text);
    return true;
  }
  if (entry == "item") {
    const std::unique_ptr<xjson::tXJSaverVCL> saver = rtl::New<xjson::tXJSaverVCL>();
    const std::unique_ptr<xjson::tXJItem> item = rtl::New<xjson::tXJItem>();
    item->name = "item";
    item->json = R"({"value":")" + text + R"("})";
    return saver->SaveItemToFile(item.get(), file, "item") == 0;
  }
  auto object = rtl::New<TBigNote>();
  object->Note = text;
  object->Setfn(file);
  // The same identifier in every process, so that a save of the same letter gives the same text.
  object->SetAOGS("1");
  if (entry == "engine") {
    xjson::XPersistence::SaveSettingsToFile(object.get(), file);
    return true;
  }
  if (entry == "tao") return object->Save();
  if (entry == "gsz") return xjson::GSZ().SaveObject(object.get(), file);
  throw std::invalid_argument("no such entry point: " + entry);
}

std::string ReplaceOnce(const std::string& entry, const std::string& file, std::size_t bytes, char letter) {
  return Outcome([&] { return std::string(Replace(entry, file, std::string(bytes, letter)) ? "saved" : "not saved"); });
}

// Saves "b" and "a" by turns until the process is killed; returns only when a save fails.
int ReplaceUntilKilled(const std::string& entry, const std::string& file, std::size_t bytes) {
  std::cout << "saving" << std::endl;
  for (char letter = 'b';; letter = letter == 'a' ? 'b' : 'a') {
    const std::string outcome = ReplaceOnce(entry, file, bytes, letter);
    std::cout << outcome << std::endl;
    if (outcome != "saved") return 3;
  }
}

// While set, a folder's listing cannot be opened.
std::atomic<bool> gListingFails{false};

// Saves through the entry point on a disk of 1 MiB that a killed save's leftover in the slot fills: the second save
// needs the room that the leftover takes.
int SaveOnAFullDisk(const std::string& entry, const std::string& folder, const std::string& name,
                    const std::string& slot, const std::vector<std::string>& conditions) {
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
    std::cout << "cannot mount: " << std::strerror(errno) << std::endl;
    return 4;
  }
  constexpr std::size_t kBytes = 400000;
  const std::string file = folder + "/" + name;
  const auto slotName = [&](const std::string& number) { return folder + "/." + name + ".tmp" + number; };
  const std::string first = ReplaceOnce(entry, file, kBytes, 'a');
  std::ofstream(slotName(slot), std::ios::binary) << std::string(kBytes + 1, 'x');
  bool unlisted = false;
  for (const std::string& condition : conditions) {
    if (condition.rfind("fifo=", 0) == 0) {
      if (::mkfifo(slotName(condition.substr(5)).c_str(), 0644) != 0) {
        std::cout << "cannot make a FIFO: " << std::strerror(errno) << std::endl;
        return 3;
      }
    } else if (condition == "unlisted") {
      unlisted = true;
    } else {
      std::cout << "no such condition: " << condition << std::endl;
      return 2;
    }
  }
  gListingFails.store(unlisted);
  const std::string second = ReplaceOnce(entry, file, kBytes, 'b');
  gListingFails.store(false);
  const std::string content = rtl::ReadAllText(file);
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  std::string line =
      first + " " + second + " " + (content.find(std::string(kBytes, 'b')) != std::string::npos ? "new" : "old");
  for (const std::string& each : names) line += " " + each;
  std::cout << line << std::endl;
  return 0;
}

// While set, a flush of a folder fails.
std::atomic<bool> gFolderFlushFails{false};

// Runs a change while a flush of the file's folder fails.
template <class Change>
auto Unflushed(Change change) {
  gFolderFlushFails.store(true);
  struct TRestore {
    ~TRestore() { gFolderFlushFails.store(false); }
  } restore;
  return change();
}

bool Holds(const std::string& file, const std::string& text) {
  return rtl::ReadAllText(file).find(text) != std::string::npos;
}

std::string ChangeUnflushed(const std::string& what, const std::string& file) {
  if (what == "ini") {
    rtl::TIniFile ini(file);
    ini.WriteString("settings", "value", "old");
    const std::string raised = Unflushed([&] {
      return Outcome([&] {
        ini.WriteString("settings", "value", "new");
        return std::string("nothing");
      });
    });
    const std::string read = ini.ReadString("settings", "value", "");
    ini.WriteString("settings", "other", "x");
    return raised.substr(0, raised.find(':')) + " read=" + read +
           " file=" + rtl::TIniFile(file).ReadString("settings", "value", "");
  }
  if (what == "config") {
    rtl::WriteAllText(file, R"({"profile":"broken")");
    logging::tLogCFG cfg;
    cfg.fn = file;
    const bool loaded = cfg.Load();
    rtl::DeleteFile(file);
    cfg.profile = "first";
    const bool first = Unflushed([&] { return cfg.Save(); });
    const bool firstThere = Holds(file, R"("profile":"first")");
    cfg.profile = "second";
    const bool second = cfg.Save();
    return "Load=" + std::to_string(loaded) + " Save=" + std::to_string(first) +
           " first=" + std::to_string(firstThere) + " Save=" + std::to_string(second) +
           " second=" + std::to_string(Holds(file, R"("profile":"second")"));
  }
  return "no such change";
}

}  // namespace

// Every flush of the program passes here: a folder's fails with EIO while gFolderFlushFails is set, as on a disk
// that cannot write; everything else is flushed.
extern "C" int fsync(int fd) {
  struct stat info {};
  if (gFolderFlushFails.load() && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Every listing of a folder by descriptor passes here: it fails with ENOMEM while gListingFails is set, as when no
// memory is left for its buffer.
extern "C" DIR* fdopendir(int fd) {
  if (gListingFails.load()) {
    errno = ENOMEM;
    return nullptr;
  }
  static const auto real = reinterpret_cast<DIR* (*)(int)>(::dlsym(RTLD_NEXT, "fdopendir"));
  return real(fd);
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  testsupport::StartJsonModules();
  std::string line = "usage";
  if (args.size() == 3 && args[0] == "save") line = Save(args[1], args[2]);
  if (args.size() == 1 && args[0] == "load") line = Load();
  if (args.size() == 4 && args[0] == "config") line = Config(args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == "saver") line = SaveItem(args[1]);
  if (args.size() >= 5 && args[0] == "full-disk")
    return SaveOnAFullDisk(args[1], args[2], args[3], args[4], {args.begin() + 5, args.end()});
  if (args.size() == 3 && args[0] == "unflushed") line = ChangeUnflushed(args[1], args[2]);
  if (args.size() == 5 && args[0] == "replace") {
    const std::size_t bytes = std::stoul(args[3]);
    if (args[4] == "loop") return ReplaceUntilKilled(args[1], args[2], bytes);
    line = ReplaceOnce(args[1], args[2], bytes, args[4] == "a" ? 'a' : 'b');
  }
  std::cout << line << std::endl;
  return line == "usage" ? 2 : 0;
}
