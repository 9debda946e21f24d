// A program that the JSON tests run as a child process, for limits that a test cannot put on its own process while
// the runner's threads work. It prints one line, what the operation gave ("bad_alloc", or the class and message of
// another exception, for an operation that raised):
//   under-limits save <gsz|tao|ops|engine> <file>
//       saves an object that holds a 120 MB string, under an address-space limit that leaves room for one copy of
//       it: "true"/"false", or "stored"/"not stored" for tXJOps
//   under-limits load
//       GSZ().LoadobjectJS of valid JSON holding a 120 MB string, under the same limit: the text used
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "../JsonModules.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  testsupport::StartJsonModules();
  std::string line = "usage";
  if (args.size() == 3 && args[0] == "save") line = Save(args[1], args[2]);
  if (args.size() == 1 && args[0] == "load") line = Load();
  std::cout << line << std::endl;
  return line == "usage" ? 2 : 0;
}
