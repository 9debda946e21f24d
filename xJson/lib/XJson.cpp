#include "xJson/lib/XJson.h"

#include "logging/LogInfo.h"
#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"
#include "xJson/lib/JSONWriter.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/PersistenceWriter.h"
#include "xJson/lib/TextUtils.h"

namespace xjson {

using namespace rtl;

namespace {

void MakeSortedPathList(TStringList& list) {
  list.SetSorted(true);
  list.SetCaseSensitive(false);
  list.SetDuplicates(dupIgnore);
}

// The text to load, read where it is: the reader makes the one copy of it that it keeps.
class TTextReadStream : public TCustomMemoryStream {
 public:
  explicit TTextReadStream(std::string_view text) {
    SetPointer(const_cast<char*>(text.data()), static_cast<std::int64_t>(text.size()));
  }
  // Nothing is written into the text.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
};

// Puts back a value of the engine's process-wide state when the operation ends, however it ends.
template <class T>
class TRestore {
 public:
  TRestore(T (*get)(), void (*set)(T)) : FSet(set), FValue(get()) {}
  ~TRestore() { FSet(FValue); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  void (*FSet)(T);
  T FValue;
};

}  // namespace

// ---- operation sets ------------------------------------------------------------------------------------------------

tXJOps::tXJOps(TObject* aaObject) : aObject(aaObject) {
  MakeSortedPathList(slp);
  MakeSortedPathList(slpFinal);
}

tXJOps::tXJOps(TClass aaClass) : tXJOps(static_cast<TObject*>(nullptr)) { aClass = aaClass; }

tXJOps::~tXJOps() = default;

tXJItem* tXJOps::json(TObject* aaObject, std::string aname) {
  TObject* obj = aaObject ? aaObject : aObject;
  if (!obj) return nullptr;
  std::lock_guard operation(OperationLock());
  XJSONTextStream stream;
  XPersistence engine;
  const TRestore<std::string> key([] { return XPersistence::ClassTypeVariable(); },
                                  [](std::string v) { XPersistence::SetClassTypeVariable(v); });
  if (NoClassType) XPersistence::SetClassTypeVariable("");
  XPersistence::SetExcludeProperties({});
  MakeArray();
  LogBefore("json");
  std::unique_ptr<TStringList> lines = engine.ZKSaveSettingsToStream(
      obj, mode, props, xJsonLog.load(), xJsonLogOnlyExcluded.load(), xJsonLogEvents.load(), xJsonExComps.load(),
      stream);
  if (xJsonLog.load()) logging::vorn(this).Send("XJWRITERlog", lines.get());
  PropList.Clear();
  PropList.MoveStrings(engine.proplist());
  fJson = stream.ReleaseText();
  if (aname.empty()) aname = IntToStr(Items.Count());
  tXJItem* item = AddItem(fJson, obj, aname);
  if (!item->proplist) item->proplist = std::make_unique<TStringList>();
  item->proplist->Assign(&PropList);
  item->ParseLog = std::move(lines);
  LogAfter("json");
  return item;
}

std::string tXJOps::LoadFromJson(TObject* aaObject, const std::string& j) {
  if (j.empty()) {
    logging::vorn(this).error(Variant(" tXJOps.LoadObject - no json"), logging::xError);
    return "";
  }
  std::lock_guard operation(OperationLock());
  bool failed = false;
  try {
    XPersistence engine;
    const TRestore<std::string> key([] { return XPersistence::ClassTypeVariable(); },
                                    [](std::string v) { XPersistence::SetClassTypeVariable(v); });
    const TRestore<TObject*> io([] { return XPersistence::IOReference(); },
                                [](TObject* v) { XPersistence::RestoreIOReference(v); });
    XPersistence::SetRootObject(aaObject);
    XPersistence::SetClassTypeVariable("");
    XPersistence::SetIOReference(aaObject);
    GetItem(aaObject)->json = j;
    XPersistence::SetExcludeProperties({});
    MakeArray();
    const TRestore<bool> components([] { return XPersistence::ExcludeComponents(); },
                                    [](bool v) { XPersistence::SetExcludeComponents(v); });
    XPersistence::SetExcludeComponents(false);
    LogBefore("LoadFromJson");
    TTextReadStream stream(j);
    std::unique_ptr<TStringList> lines =
        engine.ZKLoadSettingsFromStream(aaObject, mode, props, xJsonLog.load(), xJsonLogOnlyExcluded.load(),
                                        xJsonLogEvents.load(), xJsonExComps.load(), stream);
    if (xJsonLog.load()) logging::vorn(this).Send("xjREADERlog", lines.get());
    failed = engine.ReadFailed();
  } catch (const std::exception& e) {
    logging::vorn(this).error(" tXJOps.LoadObject", Variant(std::string(e.what())), logging::xError);
    return "";
  }
  LogAfter("LoadFromJson");
  // The rest of the object was read past a failed property (its failure is in the operation log), but the text
  // was not loaded whole.
  return failed ? "" : j;
}

std::string tXJOps::LoadObject(TObject* aaObject, const std::string& afn, const std::string& aname) {
  TObject* obj = aaObject ? aaObject : aObject;
  std::lock_guard operation(OperationLock());
  try {
    const std::string text = GetSaver().LoadItemFromFile(afn, aname);
    if (text.empty()) {
      logging::vorn(this).error(Variant(" tXJOps.LoadObject - no json"), logging::xError);
      return "";
    }
    if (!obj) throw EArgumentException("No object to load into");
    GetItem(obj)->json = text;
    const TRestore<std::string> key([] { return XPersistence::ClassTypeVariable(); },
                                    [](std::string v) { XPersistence::SetClassTypeVariable(v); });
    if (NoClassType) XPersistence::SetClassTypeVariable("");
    TStringStream stream(text);
    // The rest of the object was read past a failed property (logged as FAIL), but the text was not loaded whole.
    return XPersistence::LoadSettingsFromStream(obj, stream) ? text : "";
  } catch (const std::exception& e) {
    logging::vorn(this).error(" tXJOps.LoadObject", Variant(std::string(e.what())), logging::xError);
    return "";
  }
}

std::string tXJOps::SaveObject(TObject* aaObject, const std::string& afn, const std::string& aname) {
  // json names an item without a name by its number, and nothing would load it again by the name it was given.
  if (aname.empty() && (afn.empty() || EndsText(".ini", afn))) {
    logging::vorn(this).error(" tXJOps.SaveObject",
                              Variant(std::string("An item needs a name for its own file or an INI section")),
                              logging::xError);
    return "";
  }
  tXJItem* item = json(aaObject, aname);
  if (!item) return "";
  // The result is made before the file is replaced: once the file holds the text, the call cannot fail.
  std::string stored = item->json;
  if (GetSaver().SaveItemToFile(item, afn, aname) != 0) return "";
  return stored;
}

int tXJOps::SaveAll(const std::string& afn) {
  // An item without an object (one read by LoadMeta) keeps its text: writing "no object" would write the default
  // object into another item.
  for (tXJItem* item : Items.ToArray())
    if (item->aObject) json(item->aObject, item->name);
  return afn.empty() ? GetSaver().SaveAllToFiles() : GetSaver().SaveAllToSingleFile(afn);
}

int tXJOps::LoadMeta(const std::string& afn) {
  return GetSaver().LoadMeta(afn);
}

txjSaver& tXJOps::GetSaver() {
  if (!Saver) {
    auto saver = New<tXJSaverVCL>();
    saver->items = &Items;
    Saver = std::move(saver);
    logging::vorn(this).Send(Variant("Created VCL saver"), Saver.get(), logging::xNormal);
  }
  return *Saver;
}

void tXJOps::ap(const std::string& aPropName) { slp.Add(checkProp(aPropName)); }

void tXJOps::apo(const std::string& aPropName) { ap(aPropName + "*"); }

int tXJOps::apd() {
  if (!aObject) return 0;
  int added = 0;
  for (PPropInfo prop : aObject->ClassType()->Properties()) {
    if (prop->Kind() == tkMethod) continue;
    ap(prop->Name);
    ++added;
  }
  return added;
}

std::unique_ptr<TStringList> tXJOps::ApFrom(const std::string& aPropname, TObject* aobject) {
  auto list = std::make_unique<TStringList>();
  if (!aobject) return list;
  for (PPropInfo prop : aobject->ClassType()->Properties()) {
    if (prop->Kind() == tkMethod) continue;
    const std::string path = aPropname + "." + prop->Name;
    ap(path);
    list->Add(path);
  }
  return list;
}

std::string tXJOps::checkProp(const std::string& s) {
  return StartsStr("root.", LowerCase(s)) ? s : "root." + s;
}

TStringList& tXJOps::checklist() {
  slpFinal.Clear();
  slpFinal.AddStrings(slp);
  slpFinal.SetDelimiter(dot);
  if (mode == xjInc) slpFinal.AddStrings(*txStr::Spider(slpFinal));
  const int root = slpFinal.IndexOf("root");
  if (root >= 0) slpFinal.Delete(root);
  return slpFinal;
}

void tXJOps::MakeArray() { props = checklist().ToStringArray(); }

void tXJOps::clear() { Items.Clear(); }

void tXJOps::reset() {
  clear();
  slp.Clear();
  props.clear();
}

void tXJOps::LogBefore(const std::string& ainfo) {
  logging::tLogTest& logger = logging::vorn(this);
  logger.Send(Variant("START OPERATION " + ainfo), logging::xNormal);
  logger.Send("mode", Variant(logging::tLogTest::Enum(mode)), logging::xNormal);
  std::vector<Variant> values(props.begin(), props.end());
  logger.Send("Props", Variant::VarArrayOf(std::move(values)), logging::xNormal);
}

void tXJOps::LogAfter(const std::string& ainfo) {
  logging::vorn(this).Send(Variant("END OPERATION " + ainfo), logging::xNormal);
}

tXJItem* tXJOps::GetItem(TObject* obj) {
  for (tXJItem* item : Items)
    if (item->aObject == obj) return item;
  FItemPool.push_back(New<tXJItem>());
  tXJItem* item = FItemPool.back().get();
  item->SetObject(obj);
  Items.Add(item);
  return item;
}

tXJItem* tXJOps::AddItem(const std::string& aJson, TObject* obj, const std::string& aName) {
  tXJItem* item = GetItem(obj);
  item->json = aJson;
  if (!aName.empty()) item->name = aName;
  item->SetObject(obj);
  item->XJO = this;
  item->IsComp = false;  // no visual controls live in this program's object graphs
  item->classname = obj ? obj->ClassName() : "";
  AfterAdd(item);
  return item;
}

void tXJOps::AfterAdd(tXJItem*) {}

void tXJOps::Describe(TClassBuilder<tXJOps>& b) {
  b.published("KeepList", &tXJOps::KeepList)
      .published("UseMeta", &tXJOps::UseMeta)
      .published("PropList", &tXJOps::GetPropList);
}

// ---- the registry ----------------------------------------------------------------------------------------------------

TXjSON::TXjSON() : OpsObjects(std::make_shared<TObjectSets>()) {}

TXjSON::~TXjSON() = default;

tXJOps& TXjSON::GetOps(TClass aClass) {
  std::lock_guard lock(FLock);
  auto& ops = OpsClasses[aClass];
  if (!ops) ops = std::make_unique<tXJOps>(static_cast<TObject*>(nullptr));
  return *ops;
}

tXJOps& TXjSON::GetOps(TObject* aObject) {
  std::lock_guard lock(OpsObjects->Lock);
  const auto [at, added] = OpsObjects->Sets.try_emplace(aObject);
  if (!added) return *at->second;
  try {
    at->second = std::make_unique<tXJOps>(aObject);
    // The set goes with its object, so objects that come and go (chat messages) leave nothing behind and a later
    // object at the same address starts afresh.
    aObject->AddFreeNotification([sets = std::weak_ptr<TObjectSets>(OpsObjects)](const TObject* freed) {
      const std::shared_ptr<TObjectSets> alive = sets.lock();
      if (!alive) return;
      std::unique_ptr<tXJOps> gone;
      std::lock_guard freeLock(alive->Lock);
      auto it = alive->Sets.find(freed);
      if (it == alive->Sets.end()) return;
      gone = std::move(it->second);
      alive->Sets.erase(it);
    });
  } catch (...) {
    // A set the object would not tell of its freeing would outlive it: it is not kept.
    OpsObjects->Sets.erase(at);
    throw;
  }
  return *at->second;
}

std::unique_ptr<tXJOps> TXjSON::GetOps() { return std::make_unique<tXJOps>(static_cast<TObject*>(nullptr)); }

std::size_t TXjSON::ObjectSetCount() const {
  std::lock_guard lock(OpsObjects->Lock);
  return OpsObjects->Sets.size();
}

namespace {

std::unique_ptr<TXjSON>& Registry() {
  static auto* registry = new std::unique_ptr<TXjSON>();
  return *registry;
}

std::mutex gRegistryLock;

}  // namespace

TXjSON& xJson() {
  std::lock_guard lock(gRegistryLock);
  if (!Registry()) Registry() = New<TXjSON>();
  return *Registry();
}

void InitializeJsonModule() {
  xJson();
  ReplaceJsonGlobals();
  // The logger writes its device facts with xj, which it cannot reach itself from below this library.
  logging::tLogTest::SetInfoWriter([](TObject* aObject) { return xj(aObject); });
}

// ---- the front door --------------------------------------------------------------------------------------------------

std::string xj(TObject* aObject) {
  if (!aObject) return "";
  tXJItem* item = xJson().GetOps(aObject).json(aObject, "");
  return item ? item->json : "";
}

bool xjtoObject(const std::string& aJson, TObject* aObject) {
  try {
    std::unique_ptr<tXJOps> ops = xJson().GetOps();
    ops->aObject = aObject;
    return !ops->LoadFromJson(aObject, aJson).empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace xjson
