/*
 * Implements persistent objects. Each one gets an identifier from a counter seeded by the
 * time-stamp counter and joins ao under AoLock unless DisableList is set. It takes itself out of
 * ao when destroyed, and it is saved to and loaded from the file that getfn names. Load and Save
 * catch every std::exception, log it as xError and return false.
 */
#include "xJson/lib/AO.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"
#include "rtl/os/Files.h"
#include "xJson/lib/Savers.h"
#include "xJson/lib/XJson.h"

namespace xjson {

using namespace rtl;

// Read only in AfterConstruction, so setting it later neither removes objects already listed nor
// adds ones made while it was set.
std::atomic<bool> DisableList{false};

namespace {

std::string NextIdentifier() {
  // The seed is read once, on the first call; fetch_add hands concurrent callers distinct offsets.
  // The uint32 sum wraps: with first 4294967295 the second call gives "0".
  static const auto first = static_cast<std::uint32_t>(RDTSC());
  static std::atomic<std::uint32_t> issued{0};
  return std::to_string(static_cast<std::uint32_t>(first + issued.fetch_add(1)));
}

}  // namespace

std::uint64_t RDTSC() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc() & 0xFFFFFFFFu;
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) & 0xFFFFFFFFu;
#endif
}

// "taObjectList<x.Unit.TFoo>": '<' is at 12, so the text from 13 to '>' is "x.Unit.TFoo", and
// dropping up to the first '.' leaves "Unit.TFoo".
std::string GetGenericListType(const std::string& s) {
  const std::size_t open = s.find('<');
  const std::size_t from = open == std::string::npos ? 0 : open + 1;
  const std::size_t close = s.find('>', from);
  std::string type = close == std::string::npos ? std::string() : s.substr(from, close - from);
  const std::size_t dot = type.find('.');
  if (dot != std::string::npos) type.erase(0, dot + 1);
  return type;
}

// ---- the list of persistent objects ---------------------------------------------------------------------------------

std::mutex& AoLock() {
  // Never freed, so destructors that run during exit can still lock it.
  static auto* lock = new std::mutex();
  return *lock;
}

TObjectList<TAO>& ao() {
  static auto* list = new TObjectList<TAO>(false);  // lives until exit: objects may leave it during shut-down
  return *list;
}

void InitializeAoModule() {
  ao();
}

// ---- persistent objects ---------------------------------------------------------------------------------------------

TAO::TAO() = default;

TAO::~TAO() {
  // Objects made while DisableList was set never take the lock here.
  if (!FListed) return;
  std::lock_guard lock(AoLock());
  TObjectList<TAO>& list = ao();
  // From the newest end: objects made last usually go first (an owning list frees its items from the end).
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (list[i] == this) {
      list.Delete(i);
      break;
    }
  }
}

void TAO::AfterConstruction() {
  TPersistent::AfterConstruction();
  // The identifier is set before the object joins ao and before AfterCreate, so overrides of
  // AfterCreate already see it.
  FAOG = NextIdentifier();
  // SetAOGS later changes FAOG only, so this copy keeps the first identifier.
  FAOGS = FAOG;
  if (!DisableList.load()) {
    std::lock_guard lock(AoLock());
    ao().Add(this);
    FListed = true;
  }
  RegisterClass(ClassType());
  AfterCreate();
}

std::string TAO::GetInfo() const {
  return Finfo.empty() ? "()" : Finfo;
}

std::string TAO::GetAOName() const {
  return fAOName.empty() ? "(" + ClassName() + ")" : fAOName;
}

void TAO::AfterCreate() {}

std::string TAO::getfn() const {
  if (!Ffn.empty()) return Ffn;
  const std::string folder = PathCombine(ProgramFolder(), "CFG");
  if (!ForceDirectories(folder)) throw EInOutError("Cannot create the folder \"" + folder + "\"");
  std::string name = GetAOName();
  // The base GetAOName never returns "", so this fallback only matters for an override that does.
  if (name.empty()) name = ClassName();
  CheckItemName(name);
  return PathCombine(folder, name + ".json");
}

bool TAO::Load() {
  try {
    const std::string file = getfn();
    // A missing file gives false without reading anything.
    return FileExists(file) && xjtoObject(ReadAllText(file), this);
  } catch (const std::exception& e) {
    logging::vorn(this).error(Variant(std::string(e.what())), logging::xError);
    return false;
  }
}

bool TAO::Save() {
  try {
    // Serializing comes first, so a failure there returns before the folder is created or the file
    // is touched.
    const std::string text = xj(this);
    const std::string file = getfn();
    WriteAllTextAtomic(file, text);
    return FileExists(file);
  } catch (const std::exception& e) {
    logging::vorn(this).error(Variant(std::string(e.what())), logging::xError);
    return false;
  }
}

void TAO::Describe(TClassBuilder<TAO>& b) {
  b.public_("AOName", &TAO::GetAOName, &TAO::SetAOName)
      .public_("AOIcon", &TAO::AOIcon, &TAO::SetAOIcon)
      .public_("fn", &TAO::getfn, &TAO::Setfn)
      .published("AOG", &TAO::AOG)
      .public_("info", &TAO::GetInfo, &TAO::Setinfo)
      .public_("AOGS", &TAO::GetAOGS, &TAO::SetAOGS)
      .field("fAOName", &TAO::fAOName, TMemberVisibility::mvPrivate)
      .field("FAOIcon", &TAO::FAOIcon, TMemberVisibility::mvPrivate)
      .field("Ffn", &TAO::Ffn, TMemberVisibility::mvPrivate)
      .field("FAOG", &TAO::FAOG, TMemberVisibility::mvPrivate)
      .field("FAOGS", &TAO::FAOGS, TMemberVisibility::mvPrivate)
      .field("LastJson", &TAO::LastJson, TMemberVisibility::mvPrivate)
      .field("Finfo", &TAO::Finfo, TMemberVisibility::mvPrivate);
}

}  // namespace xjson
