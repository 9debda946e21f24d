// The persistent-object base TAO: every instance gets an identifier, joins the process-wide list ao and has its
// class registered for creation by name; it saves itself as JSON to "<name>.json" in the folder "CFG" under the
// program folder and loads itself back. Also the generic object list taObjectList<T> with GetGenericListType, which
// names its server table, the list-loading modes and RDTSC.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "rtl/core/Classes.h"
#include "rtl/core/Generics.h"

namespace xjson {

enum txListMode { xlUpdate = 0, xlIgnore = 1, xlOverwrite = 2, xlDefault = 3 };
RTL_ENUM(txListMode, "x.ao", "xlUpdate", "xlIgnore", "xlOverwrite", "xlDefault")

// The processor's time-stamp counter, low 32 bits only (a monotonic clock where there is no such counter).
std::uint64_t RDTSC();

// The type argument of a generic class name without its first dotted part: "taObjectList<x.Unit.TFoo>" gives
// "Unit.TFoo", "List<C>" gives "C"; a name without "<" gives the text before its first ">" (empty without one).
std::string GetGenericListType(const std::string& s);

// Create persistent objects with rtl::New (or a class factory): the identifier, the list and the class registration
// come with AfterConstruction.
class TAO : public rtl::TPersistent {
  RTL_CLASS(TAO, rtl::TPersistent, "x.ao")

 public:
  TAO();
  ~TAO() override;

  // Gives the identifier, joins ao (unless DisableList), registers the class, then calls AfterCreate.
  void AfterConstruction() override;
  // "()" when info is empty.
  virtual std::string GetInfo() const;
  // "(" + class name + ")" when AOName is empty.
  virtual std::string GetAOName() const;
  // Called at the end of construction; does nothing here.
  virtual void AfterCreate();

  // Loads the object from its file; false when the file is missing or the load failed (logged).
  bool Load();
  // Writes xj of the object to its file, replacing it atomically; true when the file exists afterwards. A failure
  // is logged and leaves the old file.
  bool Save();
  // fn when set; otherwise GetAOName (the class name when that is empty) + ".json" in the folder "CFG" under the
  // program folder, which is created. Raises EInOutError when the folder cannot be made or the name holds a path
  // separator, "]" or a line break.
  std::string getfn() const;

  void SetAOName(const std::string& v) { fAOName = v; }
  const std::string& AOIcon() const { return FAOIcon; }
  void SetAOIcon(const std::string& v) { FAOIcon = v; }
  void Setfn(const std::string& v) { Ffn = v; }
  const std::string& AOG() const { return FAOG; }
  void Setinfo(const std::string& v) { Finfo = v; }
  std::string GetAOGS() const { return FAOG; }
  void SetAOGS(const std::string& v) { FAOG = v; }

  static void Describe(rtl::TClassBuilder<TAO>& b);

 protected:
  std::string fAOName;
  std::string FAOIcon;
  std::string Ffn;
  // The identifier: the decimal text of a 32-bit number (1 to 10 digits). The first one in a process is the
  // time-stamp counter's reading; each later one is one more than the one before (modulo 2^32), so identifiers
  // are distinct within a process for its first 2^32 objects, however coarse or repetitive the clock. Across
  // processes they may repeat.
  std::string FAOG;
  std::string FAOGS;  // a copy of the identifier as it was given
  std::string LastJson;
  std::string Finfo;

 private:
  bool FListed = false;  // in ao
};

// The process-wide list of persistent objects in the order they were made. It does not own them (they belong to
// whoever made them, often an owning list), and an object leaves it when it is destroyed. Hold AoLock() while
// using it on a thread other than the one that makes persistent objects.
rtl::TObjectList<TAO>& ao();
std::mutex& AoLock();
// When true, new objects do not join ao.
extern std::atomic<bool> DisableList;
// The module's start-up step: makes ao.
void InitializeAoModule();

// An owning list of persistent objects, named after its item class ("taObjectList<x.Unit.TFoo>").
template <class T>
class taObjectList : public rtl::TObjectList<T> {
  RTL_CLASS_NAMED(taObjectList, rtl::TObjectList<T>, "x.ao", "taObjectList<" + rtl::TypeOf<T*>()->QualifiedName() + ">")

 public:
  explicit taObjectList(bool ownsObjects = true) : rtl::TObjectList<T>(ownsObjects) {}

  // The server table the list loads from: aName, or the item type when aName is empty.
  std::string TableName(const std::string& aName) const {
    return aName.empty() ? GetGenericListType(this->ClassName()) : aName;
  }

  // Fill the list from the server table TableName(aName), without and with annotation analysis; the loaded JSON
  // text, or "" after a failure. Defined, for the item classes that have a server table, beside those classes.
  std::string LoadFromServer(const std::string& aName);
  std::string LoadFromServerAJO(const std::string& aName);
};

}  // namespace xjson
