// The persistence writer: turns an object graph into persisted object JSON by walking each object's published
// properties, sorted by name, through reflection; applies the three modes by property path, records the paths it
// wrote and logs its decisions to an operation log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/core/Generics.h"
#include "rtl/core/Strings.h"
#include "xJson/lib/JSONWriter.h"
#include "xJson/lib/Persistence.h"

namespace xjson {

class TWrittenPaths;

class XWriter : public rtl::TObject {
  RTL_CLASS(XWriter, rtl::TObject, "x.Persistence")

 public:
  // Writes into the stream when JSONWriter()->Deliver() is called, or else when the writer is freed (see
  // XJSONStreamWriter); mode 0, components written whole, events left out in modes 1 and 2, no log.
  explicit XWriter(rtl::TStream* stream);
  ~XWriter() override;

  XJSONWriter* JSONWriter() const { return FWriter.get(); }

  // Writes the whole document.
  void Write(rtl::TObject* AObject);
  // Writes {"name":[object, ...]}.
  void WriteArray(const std::string& AName, const std::vector<rtl::TObject*>& AObjects);
  void DoLog(const std::string& line);

  rtl::TObject* IOReference() const { return FIOReference; }
  void SetIOReference(rtl::TObject* v);
  rtl::TObject* RootObject() const { return FRootObject; }
  void SetRootObject(rtl::TObject* v);
  // Takes the engine's IO reference and root object as this writer's, without setting them on the engine again:
  // one of them may be freed meanwhile (the engine then forgets it), and setting it again would name a freed object.
  void TakeEngineReferences();
  const XExcludePropertyListArray& ExcludeProperties() const { return FExcludeProperties; }
  void SetExcludeProperties(XExcludePropertyListArray v);
  bool ExcludeComponents() const { return FExcludeComponents; }
  void SetExcludeComponents(bool v);
  bool ExcludeEvents() const { return FExcludeEvents; }
  void SetExcludeEvents(bool v);
  int Mode() const { return fMode; }
  void SetMode(int v);

  XWriterCustomWritePropertyEvent OnCustomWriteProperty;
  XWriterCustomIsAssignablePropertyEvent OnCustomIsAssignableProperty;
  bool Log = false;
  XExcludePropertyListArray ExProps;
  XExcludePropertyListArray IncProps;
  bool LogOnlyExcluded = false;
  bool LogEvents = false;
  rtl::TStringList WildIncs;
  // Every path written (while DoPropList is on), each with its object. The paths are kept as object path and
  // property name; their text is made when a list holding them is first looked at.
  rtl::TStringList PropList;
  bool DoPropList = false;
  txjLogEvent onLog;

  // The path without its list-item segment: "root.Files.Item3.Name" with ".Item" gives "root.Files.Name".
  static std::string ChopIndex(const std::string& text, const std::string& marker);

 private:
  void WriteObject(rtl::TObject* obj);
  void WriteSingleObject(rtl::TObject* obj);
  void WriteProperties(rtl::TObject* obj);
  void WriteProperty(rtl::TObject* obj, rtl::PPropInfo prop, IXPersistence* persistent);
  void WritePropInfoValue(rtl::TObject* obj, rtl::PPropInfo prop);
  // An array of count elements, each written by item(index).
  template <class F>
  void WriteArrayOf(int count, F item) {
    FWriter->WriteBeginArray();
    for (int i = 0; i < count; ++i) item(i);
    FWriter->WriteEndArray();
  }
  void TakeEngineState();
  void WriteBitmap(rtl::TObject* obj);
  void WriteGenericObjectList(rtl::IGenericList& list);
  void WriteGenericDictionary(rtl::IGenericDictionary& dictionary);
  bool CheckProp(rtl::TObject* obj, rtl::PPropInfo prop);
  void RecordPath(rtl::TObject* obj, rtl::PPropInfo prop);
  bool CheckWild(std::string_view path);
  void GetWildIncs();
  bool ModeZeroDecision(rtl::TObject* obj, rtl::PPropInfo prop, IXPersistence* persistent);

  std::unique_ptr<XJSONWriter> FWriter;
  rtl::TObject* FIOReference = nullptr;
  rtl::TObject* FRootObject = nullptr;
  XExcludePropertyListArray FExcludeProperties;
  bool FExcludeComponents = false;
  bool FExcludeEvents = false;
  int fMode = 0;
  // Taken from the engine when Write starts.
  std::string FClassTypeKey;
  XExcludePropertyListArray FClassExclusions;
  bool FComponentsByName = false;
  // The path and match path of the property being checked, reused from property to property.
  std::string FPath;
  std::string FMatch;
  TInterfaceCache<IXPersistence> FPersistent;
  // The paths this writer wrote, which PropList and the lists it is copied into read from.
  std::shared_ptr<TWrittenPaths> FWritten;
  std::shared_ptr<const rtl::TStrings::TDeferredItems> FWrittenItems;
};

}  // namespace xjson
