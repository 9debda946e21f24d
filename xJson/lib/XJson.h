// The JSON front door: xj writes an object as persisted JSON and xjtoObject loads JSON text into an existing object,
// through operation sets (tXJOps) that the registry keeps per object and per class; a set carries the mode, the
// property paths of that mode and the items it produced.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/core/Generics.h"
#include "rtl/core/Strings.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/Savers.h"

namespace xjson {

class tXJOps : public rtl::TObject {
  RTL_CLASS(tXJOps, rtl::TObject, "x.json")

 public:
  explicit tXJOps(rtl::TObject* aaObject = nullptr);
  explicit tXJOps(rtl::TClass aaClass);
  ~tXJOps() override;

  // Writes the object (or the default one) and records the text as an item; nullptr when there is no object.
  tXJItem* json(rtl::TObject* aaObject, std::string aname);
  // Reads the text into the object; gives the text, or empty text when it is empty or the read failed (also when
  // it went on past a property that failed).
  std::string LoadFromJson(rtl::TObject* aaObject, const std::string& j);

  // ---- items in files, through the saver ----
  // Reads the item aname (the section of an ".ini" file) of the file afn into the object (or the default one); afn
  // names the file as the saver's CheckPath makes it, so an item that SaveObject stored in its own file is found with
  // its name as afn ("v1.2" reads "v1.2.json"). Gives the text read, or empty text when there was none or the read
  // failed (logged; also when it went on past a property that failed).
  std::string LoadObject(rtl::TObject* aaObject, const std::string& afn, const std::string& aname);
  // Writes the object and stores its item in the file afn names (as LoadObject reads it) or, when afn is empty, in
  // the item's own file in the saver's folder, "<item name>.json", which LoadObject finds with the name as afn.
  // Refused, with nothing written: a name that names no such file (".", "..", a name ending in ".ini"), and an empty
  // aname for the item's own file or an ".ini" file (a ".json" file afn takes the item whatever its name). Gives the
  // JSON stored, or empty text when it was not stored (logged). A writer's exception reaches the caller; nothing is
  // stored when the call raises (for want of memory too), and once the file holds the text the call gives that text.
  std::string SaveObject(rtl::TObject* aaObject, const std::string& afn, const std::string& aname);
  // Rewrites every item that has an object and stores all items: in afn, or each in its own file when afn is
  // empty. 0 when all were stored, -1 otherwise.
  int SaveAll(const std::string& afn);
  // Adds an item per section of the INI file afn from its "meta" key; the number added, -1 for no file or one that
  // could not be read.
  int LoadMeta(const std::string& afn);
  // The set's saver, made on first use; it shares Items.
  txjSaver& GetSaver();

  // ---- property paths of the mode ----
  void ap(const std::string& aPropName);
  void apo(const std::string& aPropName);
  int apd();
  std::unique_ptr<rtl::TStringList> ApFrom(const std::string& aPropname, rtl::TObject* aobject);
  static std::string checkProp(const std::string& s);
  rtl::TStringList& checklist();
  void MakeArray();

  void clear();
  void reset();
  void LogBefore(const std::string& ainfo);
  void LogAfter(const std::string& ainfo);
  tXJItem* AddItem(const std::string& aJson, rtl::TObject* aObject, const std::string& aName);
  tXJItem* GetItem(rtl::TObject* aObject);
  virtual void AfterAdd(tXJItem* item);
  std::string modeS() const { return ""; }

  tXJMode mode = xjEx;
  XExcludePropertyListArray props;
  rtl::TObject* aObject = nullptr;  // the default object; not owned
  // The items in the order they were added; the set keeps every item it made (clear only empties this list).
  rtl::TObjectList<tXJItem> Items{false};
  std::unique_ptr<txjSaver> Saver;  // none until GetSaver
  rtl::TStringList log;
  bool KeepList = true;
  bool UseMeta = true;
  rtl::TClass aClass = nullptr;
  std::string UIName;
  rtl::TStringList PropList;
  bool NoClassType = false;
  rtl::TStringList slp;
  rtl::TStringList slpFinal;
  std::string fJson;

  static void Describe(rtl::TClassBuilder<tXJOps>& b);

 private:
  bool GetKeepList() const { return KeepList; }
  rtl::TStringList* GetPropList() const { return const_cast<rtl::TStringList*>(&PropList); }
  std::vector<std::unique_ptr<tXJItem>> FItemPool;
};

// The registry of operation sets. A set kept for an object is dropped when that object is destroyed; an object
// that outlives the registry finds nothing left to tell.
class TXjSON : public rtl::TObject {
  RTL_CLASS(TXjSON, rtl::TObject, "x.json")

 public:
  TXjSON();
  ~TXjSON() override;
  tXJOps& GetOps(rtl::TClass aClass);
  // The object's set, made at its first call; a call that fails to make it, or to have the object tell of its
  // freeing, raises and keeps no set for it.
  tXJOps& GetOps(rtl::TObject* aObject);
  // A new set for one use; the caller owns it.
  std::unique_ptr<tXJOps> GetOps();
  std::size_t ObjectSetCount() const;

 private:
  // The sets kept per object, shared with the objects' free notifications, which hold it only while they run.
  struct TObjectSets {
    std::mutex Lock;
    std::unordered_map<const rtl::TObject*, std::unique_ptr<tXJOps>> Sets;
  };

  std::mutex FLock;
  std::unordered_map<rtl::TClass, std::unique_ptr<tXJOps>> OpsClasses;
  std::shared_ptr<TObjectSets> OpsObjects;
};

TXjSON& xJson();
// The registry module's start-up step.
// Also hands xj to the logger for its device facts.
void InitializeJsonModule();

// The object's persisted JSON text; "" for no object. A writer's exception reaches the caller.
std::string xj(rtl::TObject* aObject);
// Loads JSON text into an existing object; false for empty text or a failed read. The reader takes the compact
// text the writer writes: text it stops in part way (such as indented JSON) is a failed read, whose members read up
// to there stay in the object.
bool xjtoObject(const std::string& aJson, rtl::TObject* aObject);

}  // namespace xjson
