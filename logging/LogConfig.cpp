#include "logging/LogConfig.h"

#include "rtl/core/SysUtils.h"
#include "rtl/os/Files.h"

namespace logging {

using namespace rtl;

namespace {
std::mutex gHooksLock;
tLogCFG::TLoader gLoader;
tLogCFG::TSaver gSaver;
}  // namespace

std::string tLogClassCFG::GetOwnerClassLC() const { return LowerCase(FOwnerClass); }

void tLogClassCFG::Describe(TClassBuilder<tLogClassCFG>& b) {
  b.published("enable", &tLogClassCFG::enable, &tLogClassCFG::setenable)
      .published("OwnerClass", &tLogClassCFG::OwnerClass, &tLogClassCFG::SetOwnerClass)
      .published("OwnerClassLC", &tLogClassCFG::GetOwnerClassLC)
      .published("AutoCreated", &tLogClassCFG::AutoCreated);
}

void tLogCFG::SetLoader(TLoader loader) {
  std::lock_guard lock(gHooksLock);
  gLoader = std::move(loader);
}

void tLogCFG::SetSaver(TSaver saver) {
  std::lock_guard lock(gHooksLock);
  gSaver = std::move(saver);
}

tLogCFG::tLogCFG() {
  folder = PathCombine(ProgramFolder(), "vorn");
  ForceDirectories(folder);
  fn = PathCombine(folder, "vorn.json");
}

tLogClassCFG* tLogCFG::Keep(std::unique_ptr<tLogClassCFG> entry) {
  FEntries.push_back(std::move(entry));
  return FEntries.back().get();
}

bool tLogCFG::Load() {
  // The list owns what the loader makes only while it fills; a Save in between would put entries that loggers are
  // bound to into it, and a failed load would free them.
  std::lock_guard fileLock(FFileLock);
  FLoaded = false;
  // Until the file is taken whole, it holds settings that this configuration does not: Save keeps it.
  FKeepFile = FileExists(fn);
  if (!FKeepFile) return false;
  TLoader loader;
  {
    std::lock_guard lock(gHooksLock);
    loader = gLoader;
  }
  try {
    classes.SetOwnsObjects(false);
    classes.Clear();
    classes.SetOwnsObjects(true);
    if (loader) loader(*this, fn);
  } catch (...) {
    classes.Clear();
    classes.SetOwnsObjects(false);
    return false;
  }
  classes.SetOwnsObjects(false);
  std::lock_guard lock(FLock);
  for (tLogClassCFG* entry : classes) {
    if (entry) Keep(std::unique_ptr<tLogClassCFG>(entry));
  }
  dic.Clear();
  try {
    for (tLogClassCFG* entry : classes) {
      // An empty element of the file's list is a bad file, as a duplicate is: the entries before it stay.
      if (!entry) return false;
      entry->SetAutoCreated(false);
      dic.Add(entry->OwnerClass(), entry);
    }
  } catch (const Exception&) {
    return false;
  }
  FLoaded = true;
  FKeepFile = false;
  return true;
}

bool tLogCFG::Save() {
  std::lock_guard fileLock(FFileLock);
  if (FKeepFile && FileExists(fn)) return false;
  TSaver saver;
  {
    std::lock_guard lock(gHooksLock);
    saver = gSaver;
  }
  {
    std::lock_guard lock(FLock);
    classes.Clear();
    for (const auto& entry : dic) classes.Add(entry.second);
  }
  const bool saved = saver && saver(*this, fn);
  // The file now holds this configuration: later saves replace it. So also after a save that failed once its file
  // was in place (its folder could not be flushed): a file kept from the last Load was gone when the save began, so a
  // file there now is the one it wrote.
  if (saved || FileExists(fn)) FKeepFile = false;
  return saved;
}

tLogClassCFG* tLogCFG::GetClass(const std::string& aClass) {
  std::lock_guard lock(FLock);
  tLogClassCFG* entry = nullptr;
  if (dic.TryGetValue(aClass, entry)) return entry;
  entry = Keep(New<tLogClassCFG>());
  entry->SetOwnerClass(aClass);
  dic.Add(aClass, entry);
  return entry;
}

void tLogCFG::SetClasses(TObjectList<tLogClassCFG>* list) {
  if (list != &classes) throw EInvalidOperation("The configuration's class list is filled in place");
}

void tLogCFG::Describe(TClassBuilder<tLogCFG>& b) {
  b.published("server", &tLogCFG::server)
      .published("profile", &tLogCFG::profile)
      .published("Enabled", &tLogCFG::Enabled)
      .published("WatchesEnabled", &tLogCFG::WatchesEnabled)
      .published("port", &tLogCFG::port)
      .published("classes", &tLogCFG::GetClasses, &tLogCFG::SetClasses)
      .published("loaded", &tLogCFG::loaded)
      .published("onAfterSend", &tLogCFG::onAfterSend)
      .public_("folder", &tLogCFG::folder)
      .public_("fn", &tLogCFG::fn);
}

}  // namespace logging
