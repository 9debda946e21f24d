// The persistence reader: rebuilds objects from persisted object JSON, member by member into the published
// property of the same name, into existing objects or new ones of a class; honours the three modes by property
// path, logs what fails and carries on with the next member.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Strings.h"
#include "xJson/lib/JSONReader.h"
#include "xJson/lib/Persistence.h"

namespace xjson {

// A member whose object is resolved later, through the IO reference.
class XObjectReference : public rtl::TObject {
  RTL_CLASS(XObjectReference, rtl::TObject, "x.Persistence")

 public:
  XObjectReference(rtl::TObject* AInstance, rtl::PPropInfo AProp, std::string AId)
      : Instance(AInstance), Prop(AProp), Id(std::move(AId)) {}
  rtl::TObject* Instance;
  rtl::PPropInfo Prop;
  std::string Id;
};

class XReader : public rtl::TObject {
  RTL_CLASS(XReader, rtl::TObject, "x.Persistence")

 public:
  // Copies the stream's content at once; mode 0, every switch off.
  explicit XReader(rtl::TStream* stream);
  ~XReader() override;

  XJSONReader* JSONReader() const { return FReader.get(); }

  // Reads one JSON value into an existing object.
  void Read(rtl::TObject* AObject);
  // Builds a new object of a class from one JSON object; nullptr when none could be made.
  std::unique_ptr<rtl::TObject> Read(rtl::TClass AClass);
  // Reads an object and gives the items of its member AName; the closing "}" is left for the caller.
  std::vector<std::unique_ptr<rtl::TObject>> ReadArray(const std::string& AName);
  // Sets the collected references through the IO reference.
  void SolveReferences();

  // Whether anything failed while reading: a property logged as FAIL or SET FAIL, or an object that could not be
  // built. The read goes on after such a failure, so the rest is loaded all the same.
  bool Failed() const { return FFailed; }

  bool CheckProp(rtl::TObject* AObject, rtl::PPropInfo APropInfo);
  bool CheckWild(std::string_view AName);
  // Removes a list-item segment from a path, then every ".." becomes ".".
  static std::string ChopIndex(const std::string& S, const std::string& AIndex);
  static void ChopIndexInto(std::string& out, std::string_view S, std::string_view AIndex);
  // The item class a generic list's run-time name gives: "TObjectList<x.FileServiceTypes.TbsFile>" gives
  // "TbsFile" (the text between "<" and ">" without its unit); "" for a name without "<".
  static std::string zkCleanClass(std::string_view S);

  rtl::TObject* IOReference() const { return FIOReference; }
  void SetIOReference(rtl::TObject* v);
  rtl::TObject* RootObject() const { return FRootObject; }
  void SetRootObject(rtl::TObject* v);
  // Takes the engine's IO reference and root object as this reader's, without setting them on the engine again:
  // one of them may be freed meanwhile (the engine then forgets it), and setting it again would name a freed object.
  void TakeEngineReferences();
  const XExcludePropertyListArray& ExcludeProperties() const { return FExcludeProperties; }
  void SetExcludeProperties(XExcludePropertyListArray v);
  bool ExcludeComponents() const { return FExcludeComponents; }
  void SetExcludeComponents(bool v);
  bool ExcludeEvents() const { return FExcludeEvents; }
  void SetExcludeEvents(bool v);
  int mode() const { return Fmode; }
  void setmode(int v);

  XReaderCustomReadPropertyEvent OnCustomReadProperty;
  XWriterCustomIsAssignablePropertyEvent OnCustomIsAssignableProperty;
  txjLogEvent onlog;
  bool log = false;
  bool logOnlyExcluded = false;
  bool logevents = false;
  XExcludePropertyListArray ExProps;
  XExcludePropertyListArray IncProps;
  rtl::TStringList WildIncs;

 private:
  void doLog(const std::string& s);
  void UseIOReference(rtl::TObject* v);
  void GetWildIncs();
  void TakeEngineState();
  // Reads the type member named key; true when the text named a type. A required member that is missing raises.
  bool ReadTypeMember(const std::string& key, bool required, std::string* typeName);
  void ReadObject(rtl::TObject* obj);
  void ReadExistingObject(rtl::TObject* obj);
  void ReadSingleObject(rtl::TObject* obj);
  std::unique_ptr<rtl::TObject> ReadSingleObject(rtl::TClass cls);
  std::unique_ptr<rtl::TObject> ReadSingleObject(rtl::TClass cls, const std::string& typeKey, bool required);
  std::unique_ptr<rtl::TObject> MakeObject(const std::string& typeName, bool named, rtl::TClass cls);
  rtl::TClass GenericListItemClass(rtl::IGenericList& list, rtl::TObject* listObject);
  void ReadProperties(rtl::TObject* obj);
  void ReadProperty(rtl::TObject* obj, rtl::PPropInfo prop, IXPersistence* persistent);
  void ReadPropInfoValue(rtl::TObject* obj, rtl::PPropInfo prop);
  void ReadClassProperty(rtl::TObject* obj, rtl::PPropInfo prop);
  void ReadFontSizeFormat(rtl::TObject* obj, rtl::PPropInfo prop);
  // Reads a value with read; a failure leaves nothing of that value pending.
  template <class F>
  auto ReadValue(F read) -> decltype(read());
  bool ReadInto(rtl::TObject* target, rtl::TClass declared);
  void ReadValues(rtl::IGenericList& list, int kind);
  void ReadGenericObjectList(rtl::IGenericList& list, rtl::TObject* listObject);
  void ReadGenericDictionary(rtl::IGenericDictionary& dictionary, rtl::TObject* dictionaryObject);
  void ReadList(rtl::TPointerList& list);
  void ReadCollection(rtl::TCollection& collection);
  void ReadBitmap(rtl::TObject* obj);
  void ReadStrings(rtl::TStrings& strings);
  // Runs body for each element of an array, nulls skipped.
  template <class F>
  void ForEachElement(F body);

  std::vector<std::unique_ptr<XObjectReference>> FReferences;
  std::unique_ptr<XJSONReader> FReader;
  rtl::TObject* FIOReference = nullptr;
  rtl::TObject* FRootObject = nullptr;
  XExcludePropertyListArray FExcludeProperties;
  int Fmode = 0;
  bool FExcludeEvents = false;
  bool FExcludeComponents = false;
  bool FFailed = false;
  // Taken from the engine when a read starts.
  std::string FClassTypeKey;
  XExcludePropertyListArray FClassExclusions;
  bool FComponentsByName = false;
  // The path and match path of the property being checked, reused from property to property.
  std::string FPath;
  std::string FMatch;
  // What the IO reference and the objects read implement, asked once.
  IXBasePersistenceIO* FBaseIO = nullptr;
  IXPersistenceIO* FIO = nullptr;
  TInterfaceCache<IXPersistence> FPersistent;
};

}  // namespace xjson
