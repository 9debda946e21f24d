// The JSON layer's process-wide switches, which every operation hands to the engine, and the settings object that
// changes them and turns the JSON classes' loggers on or off.
#pragma once

#include <atomic>

#include "rtl/core/Object.h"

namespace xjson {

extern std::atomic<bool> xJsonLog;
extern std::atomic<bool> xJsonLogOnlyExcluded;
extern std::atomic<bool> xJsonLogEvents;
extern std::atomic<bool> xJsonExComps;
// The delimiter of parent paths.
inline constexpr char dot = '.';

class tXJGlobalSettings : public rtl::TObject {
  RTL_CLASS(tXJGlobalSettings, rtl::TObject, "x.json.globals")

 public:
  // Applies the current log switch (which also switches the JSON classes' loggers) and takes the other three.
  tXJGlobalSettings();

  bool ExComps() const { return FExComps; }
  void setExComps(bool v);
  bool logEvents() const { return FLogEvents; }
  void setlogevents(bool v);
  bool logonlyExcluded() const { return FLogOnlyExcluded; }
  void setlogonlyexcluded(bool v);
  bool log() const { return FLog; }
  // Sets the log switch and the enable switch of the loggers of XPersistence, XJSONWriter, XWriter, XReader,
  // XJSONReader and tXJOps.
  void setlog(bool v);

  static void Describe(rtl::TClassBuilder<tXJGlobalSettings>& b);

 private:
  bool FExComps = false;
  bool FLogEvents = false;
  bool FLogOnlyExcluded = false;
  bool FLog = false;
};

// The settings object in use.
tXJGlobalSettings& xjGlobals();
// The settings module's start-up step: the first settings object, then JSON logging off.
void InitializeJsonGlobalsModule();
// Replaces the settings object (the registry module's start-up step).
void ReplaceJsonGlobals();

}  // namespace xjson
