// The reflection serializer's companions: its options (exclusion lists, log switches, the in-memory log), the
// reflection utility aRTTI that lists an object's property names flat or as dotted paths, and the "TXList" family
// of generic lists with TXListString, whose Add folds case and refuses duplicates on request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "rtl/core/Classes.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Strings.h"

namespace xjson {

// ---- the "TXList" family
// ---------------------------------------------------------------------------------------------

// The serializer's generic list: the platform's list under a name of its own family, with its item access.
template <class T>
class TXList : public rtl::TList<T> {
  RTL_CLASS_NAMED(TXList, rtl::TList<T>, "x.SerializerOptions", "TXList<" + rtl::TypeOf<T>()->QualifiedName() + ">")
};

// A list of objects of the family that, while OwnsObjects is set, frees the items it removes and holds.
template <class T>
class TXListObject : public TXList<T*> {
  RTL_CLASS_NAMED(TXListObject, TXList<T*>, "x.SerializerOptions",
                  "TXListObject<" + rtl::TypeOf<T*>()->QualifiedName() + ">")

 public:
  explicit TXListObject(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
  ~TXListObject() override { this->Clear(); }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }
  bool OwnsItems() const override { return FOwnsObjects; }

 protected:
  void Notify(T* const& item, rtl::TCollectionNotification action) override {
    if (action == rtl::cnRemoved && FOwnsObjects) delete item;
  }

 private:
  bool FOwnsObjects;
};

// A list of strings whose Add compares by cs (folded to lower case while fcasesensitive is set: the switch is
// named the other way round), refuses a text already there unless fduplicates accepts it, and keeps the list
// sorted while fsorted is set.
class TXListString : public TXList<std::string> {
  RTL_CLASS(TXListString, TXList<std::string>, "x.SerializerOptions")

 public:
  bool fsorted = false;
  bool fcasesensitive = false;
  rtl::TDuplicates fduplicates = rtl::dupIgnore;

  // The comparison form of s.
  std::string cs(std::string_view s) const;
  // The first item, from the start, whose comparison form is that of s; -1 when there is none.
  int Indexof(std::string_view s) const;
  // Appends s unless it is a refused duplicate; the index of s afterwards, or -1 when nothing was appended.
  int Add(const std::string& s);

  // The serializer fills the list through its item access: that goes through Add.
  void AddItemString(const std::string& value) override { Add(value); }
  void AddItemValue(const rtl::TValue& value) override { Add(value.AsString()); }
};

// ---- the options
// -----------------------------------------------------------------------------------------------------

class tSerializeroptions : public rtl::TPersistent {
  RTL_CLASS(tSerializeroptions, rtl::TPersistent, "x.SerializerOptions")

 public:
  // The defaults: ExClasses "tapplication", "tobservers", "tcanvas", "tcanvasd2d"; ExProps "beginscenescount",
  // "canvas"; ExFields "m", "v"; ExRecs and Log empty; Unique on, every other switch off.
  tSerializeroptions();

  // Appends one line to Log.
  void d(const std::string& s);
  // Adds every property name of aObject to ExProps (nothing without aObject).
  void ExAll();
  // The same with the recursive list: names and the dotted paths below object-typed properties.
  void ExAllR();
  // Takes a name out of ExProps (letter case ignored).
  void IncP(const std::string& apropname);
  // True when the name is not in ExProps; then the options' logger gets " allowed" with the name.
  bool isAlllowed(const std::string& apropname);

  bool LogErrors() const { return fLogErrors; }
  void SetLogErrors(bool v) { fLogErrors = v; }
  bool LogInfo() const { return fLogInfo; }
  void SetLogInfo(bool v) { fLogInfo = v; }
  bool IncEx() const { return fIncEx; }
  void SetIncEx(bool v) { fIncEx = v; }
  bool IncErrors() const { return fIncErrors; }
  void SetIncErrors(bool v) { fIncErrors = v; }
  bool Unique() const { return fUnique; }
  void SetUnique(bool v) { fUnique = v; }
  bool LevelPublic() const { return fLevelpublic; }
  void SetLevelPublic(bool v) { fLevelpublic = v; }
  const std::string& JS() const { return fJS; }
  void SetJS(std::string v) { fJS = std::move(v); }
  rtl::TObject* aObject() const { return faObject; }
  void SetaObject(rtl::TObject* v) { faObject = v; }
  // The five lists: sorted, letter case ignored, duplicates ignored (Log: a plain list).
  rtl::TStringList& ExProps() { return fExProps; }
  rtl::TStringList& ExRecs() { return fExRecs; }
  rtl::TStringList& ExClasses() { return fExClasses; }
  rtl::TStringList& ExFields() { return fExFields; }
  rtl::TStringList& Log() { return flog; }
  const rtl::TStringList& ExProps() const { return fExProps; }
  const rtl::TStringList& ExRecs() const { return fExRecs; }
  const rtl::TStringList& ExClasses() const { return fExClasses; }
  const rtl::TStringList& ExFields() const { return fExFields; }

  static void Describe(rtl::TClassBuilder<tSerializeroptions>& b);

 private:
  void ExAllFrom(std::unique_ptr<rtl::TStringList> names);
  // The published face of a list: the object itself, which nothing replaces.
  template <rtl::TStringList tSerializeroptions::*List>
  rtl::TStringList* ListOf() const {
    return const_cast<rtl::TStringList*>(&(this->*List));
  }

  bool fLogErrors = false;
  rtl::TStringList fExProps;
  rtl::TStringList fExRecs;
  bool fLogInfo = false;
  bool fIncEx = false;
  rtl::TStringList fExClasses;
  bool fIncErrors = false;
  bool fUnique = true;
  rtl::TStringList fExFields;
  bool fLevelpublic = false;
  rtl::TStringList flog;
  std::string fJS;
  rtl::TObject* faObject = nullptr;  // not owned
};

// ---- the reflection utility
// ------------------------------------------------------------------------------------------

class TaRTTI : public rtl::TPersistent {
  RTL_CLASS(TaRTTI, rtl::TPersistent, "x.SerializerOptions")

 public:
  // The names of every property of the object's class (inherited ones and every visibility), own class first; no
  // list for no object or for this utility itself.
  std::unique_ptr<rtl::TStringList> GetProps(const rtl::TObject* CheckObject) const;
  // The published readable property names, each followed by the dotted paths of the published properties its
  // declared class declares (recursively; a class already on the path is not entered again). An empty list for
  // no object or for this utility itself. Each descent logs "DoType " + the path with the class's qualified name.
  std::unique_ptr<rtl::TStringList> GetPropsR(const rtl::TObject* CheckObject) const;
  // The property's value as text; "" for no object, this utility, or a name the class has no property of.
  std::string GetPropVal(const rtl::TObject* aobject, const std::string& aPropname) const;
};

// The process-wide utility, made by the module's start-up step.
TaRTTI& aRTTI();
void InitializeSerializerOptionsModule();

}  // namespace xjson
