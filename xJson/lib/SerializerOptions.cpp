/*
 * Holds the serializer's options and its reflection helper. TXListString compares texts through cs
 * and appends or refuses them according to its switches. tSerializeroptions sets up its four
 * exclusion lists before seeding their defaults, and fills ExProps from the property names that
 * the process-wide aRTTI lists for aObject. aRTTI creates the helper once, under a lock.
 */
#include "xJson/lib/SerializerOptions.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;

// ---- TXListString
// ------------------------------------------------------------------------------------------------------

std::string TXListString::cs(std::string_view s) const {
  // With fcasesensitive set, "Canvas" is compared as "canvas"; otherwise the text is compared as
  // written.
  return fcasesensitive ? LowerCase(s) : std::string(s);
}

int TXListString::Indexof(std::string_view s) const {
  const std::string wanted = cs(s);
  for (int i = 0; i < Count(); ++i)
    if (cs(Items(i)) == wanted) return i;
  return -1;
}

int TXListString::Add(const std::string& s) {
  // s may be one of the list's own items, which the append may move and the sort put another item in place of.
  const std::string item = s;
  // Any setting other than dupAccept refuses a text whose comparison form is already present,
  // giving -1 without appending.
  if (fduplicates != dupAccept && Indexof(item) >= 0) return -1;
  TXList<std::string>::Add(item);
  // Sorting can move the new item, so its index is looked up again; with duplicates accepted, this
  // finds the first equal item.
  if (fsorted) Sort();
  return Indexof(item);
}

// ---- tSerializeroptions --------------------------------------------------------------------------------------------

tSerializeroptions::tSerializeroptions() {
  // The lists become sorted, case-ignoring and duplicate-ignoring before the defaults go in, so a
  // later "Canvas" joins "canvas" instead of adding a second entry.
  for (TStringList* list : {&fExClasses, &fExRecs, &fExProps, &fExFields}) {
    list->SetSorted(true);
    list->SetCaseSensitive(false);
    list->SetDuplicates(dupIgnore);
  }
  for (const char* name : {"tapplication", "tobservers", "tcanvas", "tcanvasd2d"}) fExClasses.Add(name);
  for (const char* name : {"beginscenescount", "canvas"}) fExProps.Add(name);
  for (const char* name : {"m", "v"}) fExFields.Add(name);
}

void tSerializeroptions::d(const std::string& s) {
  flog.Add(s);
}

// GetProps gives no list for no object, hence the check; the names join ExProps under its
// duplicate-ignoring rule.
void tSerializeroptions::ExAllFrom(std::unique_ptr<TStringList> names) {
  if (!names) return;
  fExProps.AddStrings(*names);
}

void tSerializeroptions::ExAll() {
  if (faObject) ExAllFrom(aRTTI().GetProps(faObject));
}

void tSerializeroptions::ExAllR() {
  if (faObject) ExAllFrom(aRTTI().GetPropsR(faObject));
}

void tSerializeroptions::IncP(const std::string& apropname) {
  const int index = fExProps.IndexOf(apropname);
  if (index >= 0) fExProps.Delete(index);
}

// The lookup ignores letter case, so with the defaults "Canvas" gives false; only names that pass
// are logged.
bool tSerializeroptions::isAlllowed(const std::string& apropname) {
  if (fExProps.IndexOf(apropname) >= 0) return false;
  logging::vorn(this).Send(" allowed", Variant(apropname), logging::xNormal);
  return true;
}

void tSerializeroptions::Describe(TClassBuilder<tSerializeroptions>& b) {
  b.published("LogErrors", &tSerializeroptions::fLogErrors)
      .published("ExProps", &tSerializeroptions::ListOf<&tSerializeroptions::fExProps>)
      .published("ExRecs", &tSerializeroptions::ListOf<&tSerializeroptions::fExRecs>)
      .published("LogInfo", &tSerializeroptions::fLogInfo)
      .published("IncEx", &tSerializeroptions::fIncEx)
      .published("ExClasses", &tSerializeroptions::ListOf<&tSerializeroptions::fExClasses>)
      .published("IncErrors", &tSerializeroptions::fIncErrors)
      .published("Unique", &tSerializeroptions::fUnique)
      .published("ExFields", &tSerializeroptions::ListOf<&tSerializeroptions::fExFields>)
      .published("LevelPublic", &tSerializeroptions::fLevelpublic)
      .published("Log", &tSerializeroptions::ListOf<&tSerializeroptions::flog>)
      .published("JS", &tSerializeroptions::fJS)
      .published("aObject", &tSerializeroptions::faObject);
}

// ---- TaRTTI
// ----------------------------------------------------------------------------------------------------------

namespace {

bool IsHandlerType(PPropInfo p) {
  return p->Kind() == tkMethod || p->Kind() == tkProcedure;
}

bool Walkable(PPropInfo p) {
  return p->IsPublished() && p->IsReadable;
}

}  // namespace

std::unique_ptr<TStringList> TaRTTI::GetProps(const TObject* CheckObject) const {
  if (!CheckObject || CheckObject == this) return nullptr;
  auto names = std::make_unique<TStringList>();
  for (PPropInfo p : CheckObject->ClassType()->Properties()) names->Add(p->Name);
  return names;
}

std::unique_ptr<TStringList> TaRTTI::GetPropsR(const TObject* CheckObject) const {
  auto names = std::make_unique<TStringList>();
  // Unlike GetProps, this gives an empty list rather than none.
  if (!CheckObject || CheckObject == this) return names;
  // The classes being descended into: a class reachable from itself is not entered again on the same path.
  std::vector<const TClassInfo*> path;
  const auto descend = [&](const auto& self, const TClassInfo* cls, const std::string& prefix) -> void {
    if (!cls || std::find(path.begin(), path.end(), cls) != path.end()) return;
    logging::vorn(this).Send("DoType " + prefix, Variant(cls->QualifiedName()), logging::xNormal);
    path.push_back(cls);
    for (const auto& p : cls->DeclaredProperties()) {
      // Below the top level, only properties that the nested class itself declares are walked.
      if (!Walkable(p.get())) continue;
      const std::string name = prefix + "." + p->Name;
      // Handler properties are not named, and only object-typed ones are descended into: an object
      // property Font whose class declares Size gives "Font", then "Font.Size".
      if (!IsHandlerType(p.get())) names->Add(name);
      if (p->Kind() == tkClass) self(self, p->PropType->ClassType(), name);
    }
    path.pop_back();
  };
  // With the object's own class already on the path, a nested property of that class is named but
  // not walked.
  path.push_back(CheckObject->ClassType());
  for (PPropInfo p : CheckObject->ClassType()->Properties()) {
    if (!Walkable(p)) continue;
    if (!IsHandlerType(p)) names->Add(p->Name);
    if (p->Kind() == tkClass) descend(descend, p->PropType->ClassType(), p->Name);
  }
  return names;
}

std::string TaRTTI::GetPropVal(const TObject* aobject, const std::string& aPropname) const {
  if (!aobject || aobject == this) return "";
  PPropInfo p = aobject->ClassType()->FindProperty(aPropname);
  return p ? p->GetValue(aobject).ToString() : "";
}

namespace {
std::mutex gRTTILock;
std::unique_ptr<TaRTTI> gRTTI;
}  // namespace

TaRTTI& aRTTI() {
  // The lock makes creation happen once when first callers race.
  std::lock_guard lock(gRTTILock);
  if (!gRTTI) gRTTI = New<TaRTTI>();
  return *gRTTI;
}

void InitializeSerializerOptionsModule() {
  aRTTI();
}

}  // namespace xjson
