/*
 * Holds the JSON layer's four process-wide switches as atomics, and a lazily made settings object
 * that mirrors them. The constructor copies the atomics' current values into its fields. Each
 * setter writes both its field and its atomic, so other code reading the atomics sees the change.
 * setlog also enables or disables the named JSON classes' loggers. The current object lives behind
 * gLock: xjGlobals creates it on first use, InitializeJsonGlobalsModule replaces it and turns
 * logging off, and ReplaceJsonGlobals swaps in a fresh one built from the atomics.
 */
#include "xJson/lib/JsonGlobals.h"

#include <memory>
#include <mutex>

#include "logging/LogTest.h"

namespace xjson {

std::atomic<bool> xJsonLog{true};
std::atomic<bool> xJsonLogOnlyExcluded{false};
std::atomic<bool> xJsonLogEvents{false};
std::atomic<bool> xJsonExComps{true};

namespace {

std::mutex gLock;  // the settings object in use

std::unique_ptr<tXJGlobalSettings>& Settings() {
  // Allocated and never deleted, so no destructor runs at exit and a call made during static
  // destruction still finds the holder.
  static auto* settings = new std::unique_ptr<tXJGlobalSettings>();
  return *settings;
}

}  // namespace

tXJGlobalSettings::tXJGlobalSettings() {
  // Goes through setlog rather than plain assignment, so each new object re-applies the logger
  // enables from the current switch.
  setlog(xJsonLog.load());
  FLogEvents = xJsonLogEvents.load();
  FLogOnlyExcluded = xJsonLogOnlyExcluded.load();
  FExComps = xJsonExComps.load();
}

void tXJGlobalSettings::setExComps(bool v) {
  FExComps = v;
  xJsonExComps.store(v);
}

void tXJGlobalSettings::setlogevents(bool v) {
  FLogEvents = v;
  xJsonLogEvents.store(v);
}

void tXJGlobalSettings::setlogonlyexcluded(bool v) {
  FLogOnlyExcluded = v;
  xJsonLogOnlyExcluded.store(v);
}

void tXJGlobalSettings::setlog(bool v) {
  FLog = v;
  xJsonLog.store(v);
  for (const char* name : {"XPersistence", "XJSONWriter", "XWriter", "XReader", "XJSONReader", "tXJOps"})
    logging::vornCFG(name).MyCFG()->setenable(v);
  logging::vorn(this).Send("GlobalSEttings.setlog", rtl::Variant(v), logging::xNormal);
}

void tXJGlobalSettings::Describe(rtl::TClassBuilder<tXJGlobalSettings>& b) {
  b.published("ExComps", &tXJGlobalSettings::ExComps, &tXJGlobalSettings::setExComps)
      .published("logEvents", &tXJGlobalSettings::logEvents, &tXJGlobalSettings::setlogevents)
      .published("logonlyExcluded", &tXJGlobalSettings::logonlyExcluded, &tXJGlobalSettings::setlogonlyexcluded)
      .published("log", &tXJGlobalSettings::log, &tXJGlobalSettings::setlog);
}

tXJGlobalSettings& xjGlobals() {
  std::lock_guard lock(gLock);
  // Created here only if no object exists yet, so the first call from any thread makes it.
  if (!Settings()) Settings() = std::make_unique<tXJGlobalSettings>();
  return *Settings();
}

void InitializeJsonGlobalsModule() {
  {
    std::lock_guard lock(gLock);
    // Replaces any existing object unconditionally.
    Settings() = std::make_unique<tXJGlobalSettings>();
  }
  // Called after the inner block has released gLock: xjGlobals locks it again, and std::mutex is
  // not recursive.
  xjGlobals().setlog(false);
}

void ReplaceJsonGlobals() {
  // Built before taking the lock, so the constructor's setlog and its logging run outside gLock.
  auto settings = std::make_unique<tXJGlobalSettings>();
  std::lock_guard lock(gLock);
  Settings() = std::move(settings);
}

}  // namespace xjson
