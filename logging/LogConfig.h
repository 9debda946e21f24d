// The logger configuration: one switch per class name, read from "vorn.json" in the folder "vorn" under the
// program folder. Entries for classes the file does not list are made on demand, enabled.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "rtl/core/Events.h"
#include "rtl/core/Generics.h"

namespace logging {

// One class's switch. Shared by the configuration and the logger bound to it, so a change is seen at the next call.
class tLogClassCFG : public rtl::TObject {
  RTL_CLASS(tLogClassCFG, rtl::TObject, "liblogtest")

 public:
  bool enable() const { return FEnable.load(); }
  void setenable(bool v) { FEnable.store(v); }
  const std::string& OwnerClass() const { return FOwnerClass; }
  void SetOwnerClass(const std::string& v) { FOwnerClass = v; }
  std::string GetOwnerClassLC() const;
  bool AutoCreated() const { return FAutoCreated; }
  void SetAutoCreated(bool v) { FAutoCreated = v; }

  static void Describe(rtl::TClassBuilder<tLogClassCFG>& b);

 private:
  std::atomic<bool> FEnable{true};
  std::string FOwnerClass;
  bool FAutoCreated = true;
};

class tLogCFG : public rtl::TObject {
  RTL_CLASS(tLogCFG, rtl::TObject, "liblogtest")

 public:
  // Reads the configuration file into a configuration; installed by the JSON layer, which owns the file format.
  // Without one, Load finds nothing to read.
  using TLoader = std::function<void(tLogCFG& cfg, const std::string& fileName)>;
  // Writes a configuration to its file; returns whether it succeeded.
  using TSaver = std::function<bool(tLogCFG& cfg, const std::string& fileName)>;
  static void SetLoader(TLoader loader);
  static void SetSaver(TSaver saver);

  // Creates the configuration folder.
  tLogCFG();

  // Load and Save exclude each other, from any thread; neither frees an entry a logger may be bound to.
  // Load is false when the file is missing, cannot be read or is no valid configuration.
  bool Load();
  // Writes the configuration through the saver; true when it did. While the last Load found the file but could not
  // take it (unreadable, or no valid configuration), the file is kept as it is and Save is false: the user's
  // settings are not replaced with what this configuration holds instead. Once a Save has written the file (the one
  // found gone), later saves replace it too, also when that Save was false because the file's folder could not be
  // flushed after the file was in place.
  bool Save();
  // The entry of a class, made enabled when missing; never nullptr. Safe from any thread.
  tLogClassCFG* GetClass(const std::string& aClass);
  tLogClassCFG* AddClass(const std::string& aClass) { return GetClass(aClass); }

  std::string server;
  std::string profile;
  bool Enabled = false;
  bool WatchesEnabled = false;
  int port = 0;
  // The entries as read from or written to the file. It owns the entries only while the loader fills it; after
  // that they belong to the configuration, which never frees an entry a logger may be bound to.
  rtl::TObjectList<tLogClassCFG> classes{false};
  bool loaded() const { return FLoaded.load(); }
  rtl::TNotifyEvent onAfterSend;
  std::string folder;
  std::string fn;

  static void Describe(rtl::TClassBuilder<tLogCFG>& b);

 private:
  rtl::TObjectList<tLogClassCFG>* GetClasses() const { return const_cast<rtl::TObjectList<tLogClassCFG>*>(&classes); }
  // The list is filled in place; another list cannot take its place (EInvalidOperation).
  void SetClasses(rtl::TObjectList<tLogClassCFG>* list);
  tLogClassCFG* Keep(std::unique_ptr<tLogClassCFG> entry);

  std::mutex FFileLock;  // held by Load and Save throughout: classes and the file's settings
  std::mutex FLock;      // dic and FEntries
  // Entries by class name, letter case significant.
  rtl::TDictionary<std::string, tLogClassCFG*> dic;
  std::vector<std::unique_ptr<tLogClassCFG>> FEntries;
  std::atomic<bool> FLoaded{false};
  bool FKeepFile = false;  // under FFileLock: the last Load found the file but could not take it
};

}  // namespace logging
