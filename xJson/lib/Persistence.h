// The persistence engine's front: the entry points that save an object as persisted object JSON and load it back
// (with "." as the decimal separator for the operation), the three modes and their property paths, the type tests
// and reflection accessors that the writer and reader share, the colour text, and object creation by class name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "rtl/core/Events.h"
#include "rtl/core/Object.h"
#include "rtl/core/Streams.h"
#include "rtl/core/Strings.h"
#include "rtl/core/Types.h"

namespace xjson {

class XJSONWriter;
class XJSONReader;

// The persistence mode.
enum tXJMode { xjDef = 0, xjEx = 1, xjInc = 2 };
RTL_ENUM(tXJMode, "x.Persistence", "xjDef", "xjEx", "xjInc")

using XExcludePropertyListArray = std::vector<std::string>;

// The engine's exception for object creation and reading.
RTL_EXCEPTION(EXReaderException, rtl::Exception);

using XWriterCustomWritePropertyEvent = rtl::TEvent<void(rtl::TObject* AObject, const std::string& APropertyName,
                                                         rtl::TTypeKind APropertyKind, XJSONWriter* AWriter,
                                                         bool& ACanWrite)>;
using XReaderCustomReadPropertyEvent = rtl::TEvent<void(rtl::TObject* AObject, const std::string& APropertyName,
                                                        rtl::TTypeKind APropertyKind, XJSONReader* AReader,
                                                        bool& ACanRead)>;
using XWriterCustomIsAssignablePropertyEvent =
    rtl::TEvent<void(rtl::TObject* AObject, const std::string& APropertyName, bool& AIsAssignable)>;
using txjLogEvent = rtl::TEvent<void(const std::string& s)>;

// ---- the optional interfaces of persisted objects, lists and the IO reference ------------------------------------

// A persisted object that decides property by property in mode 0.
struct IXPersistence : rtl::IInterface {
  virtual bool CanWriteProperty(rtl::TObject* AObject, const std::string& APropertyName, rtl::TTypeKind AKind) = 0;
  virtual bool CanReadProperty(rtl::TObject* AObject, const std::string& APropertyName, rtl::TTypeKind AKind) = 0;
};

// An IO reference that makes objects by class name.
struct IXBasePersistenceIO : rtl::IInterface {
  virtual std::unique_ptr<rtl::TObject> MakeObject(const std::string& AClassName, rtl::TClass ABaseClass) = 0;
};

// An IO reference that also writes and resolves references to objects of some classes.
struct IXPersistenceIO : rtl::IInterface {
  virtual std::unique_ptr<rtl::TObject> MakeObject(const std::string& AClassName, rtl::TClass ABaseClass) = 0;
  virtual bool IsReferenceClass(rtl::TClass AClass) = 0;
  virtual std::string ReferenceOf(rtl::TObject* AObject) = 0;
  virtual rtl::TObject* FindReferencedObject(const std::string& AReference) = 0;
  virtual void AdoptItem(rtl::TObject* AItem, rtl::TObject* AList) = 0;
};

// A list, dictionary or collection that names the class of its items.
struct IXBaseListIO : rtl::IInterface {
  virtual rtl::TClass ListItemClass() = 0;
};

// A collection that makes its own items.
struct IXBaseCollectionIO : rtl::IInterface {
  virtual rtl::TCollectionItem* AddCollectionItem(rtl::TObject* AObject) = 0;
};

// What the type tests say of a class, worked out once per class: the writer and reader ask for every object.
struct TClassTraits {
  bool StringList = false;   // IsGenericList with "String"
  bool IntegerList = false;  // IsGenericList with "Integer"
  bool DoubleList = false;   // IsGenericList with "Double"
  bool GenericList = false;  // IsGenericList with no word
  bool Dictionary = false;
  bool List = false;
  bool Collection = false;
  bool Bitmap = false;
  bool Strings = false;
};

// ---- the engine ----------------------------------------------------------------------------------------------------

// Operations change the engine's process-wide state for their duration: each holds this lock, so no two overlap;
// one that logs or writes device facts may start another on the same thread. Every call that reads or changes that
// state takes it as well, so a call on another thread waits for an operation in progress instead of seeing (or
// undoing) what the operation set for itself.
std::recursive_mutex& OperationLock();

class XPersistence : public rtl::TObject {
  RTL_CLASS(XPersistence, rtl::TObject, "x.Persistence")

 public:
  XPersistence();
  ~XPersistence() override;

  // ---- process-wide state (under OperationLock; the writer and reader take a snapshot when they start) ----
  // The state never names a freed object: the root object, the IO reference and a hook bound to an object's method
  // are forgotten (nil, not set) when that object is freed. A setter that fails (out of memory) raises and leaves the
  // state as it was.
  static std::string ClassTypeVariable();
  static void SetClassTypeVariable(const std::string& key);
  static void SetOnCustomWriteProperty(XWriterCustomWritePropertyEvent handler);
  static void SetOnCustomReadProperty(XReaderCustomReadPropertyEvent handler);
  static rtl::TObject* RootObject();
  static void SetRootObject(rtl::TObject* root);
  static XExcludePropertyListArray ExcludeProperties();
  static void SetExcludeProperties(XExcludePropertyListArray list);
  static rtl::TObject* IOReference();
  static void SetIOReference(rtl::TObject* reference);
  // Puts back an IO reference taken before an operation; one freed since is put back as nil.
  static void RestoreIOReference(rtl::TObject* saved);
  static bool ExcludeComponents();
  static void SetExcludeComponents(bool v);
  static bool ExcludeEvents();
  static void SetExcludeEvents(bool v);
  // The key the module sets at start-up.
  static inline const std::string DefaultClassTypeVariable = "$type";
  // The module's steps: the key "$type" at start-up; the key and the exclusion list cleared at the end.
  static void InitializeModule();
  static void FinalizeClass();

  // ---- entry points (each an operation: it holds OperationLock throughout) ----
  // Saves an object in a mode, at the stream's position; gives the operation log (empty unless alog), which the
  // caller owns. A stream that refuses the text, or cannot grow for it, raises its error (std::bad_alloc for one
  // in memory). A save that fails leaves the stream as it was (see XJSONStreamWriter).
  std::unique_ptr<rtl::TStringList> ZKSaveSettingsToStream(rtl::TObject* AObject, int AMode,
                                                           const XExcludePropertyListArray& APaths, bool ALog,
                                                           bool ALogOnlyExcluded, bool ALogEvents,
                                                           bool AExcludeComponents, rtl::TStream& AStream);
  // Loads a stream (from its start) into an object in a mode; gives the operation log, which the caller owns.
  // Anything but white space after the root value raises EMultipleRootNotAllowed; the members read up to there stay.
  std::unique_ptr<rtl::TStringList> ZKLoadSettingsFromStream(rtl::TObject* AObject, int AMode,
                                                             const XExcludePropertyListArray& APaths, bool ALog,
                                                             bool ALogOnlyExcluded, bool ALogEvents,
                                                             bool AExcludeComponents, rtl::TStream& AStream);
  // Saves an object in the default mode, at the stream's position; the stream's errors as in ZKSaveSettingsToStream.
  static void SaveSettingsToStream(rtl::TObject* AObject, rtl::TStream& AStream);
  // Loads a stream (from its start) into an object in the default mode; false when the read went on past a failure
  // (a property logged as FAIL or SET FAIL, an object that could not be built). Text after the root value raises as
  // in ZKLoadSettingsFromStream.
  static bool LoadSettingsFromStream(rtl::TObject* AObject, rtl::TStream& AStream);
  // Replaces the file with the object's settings as WriteAllTextAtomic does, with its errors: a save that fails or is
  // killed part-way leaves the old file whole, and a reader never sees a part of either.
  static void SaveSettingsToFile(rtl::TObject* AObject, const std::string& AFileName);
  // Reads the whole file as ReadAllText does (a byte-order mark at its start is dropped, UTF-16 with its mark taken
  // as text) and loads it as LoadSettingsFromStream does, with its result. A mark anywhere else is no white space.
  static bool LoadSettingsFromFile(rtl::TObject* AObject, const std::string& AFileName);
  // Creates an object of a registered class; EXReaderException when it cannot.
  static std::unique_ptr<rtl::TObject> CreateObject(const std::string& AClassName, rtl::TClass ABaseClass);
  static void GetEnumValues(rtl::TStrings& AList, rtl::PPropInfo AProp);

  // The property paths written by the last save, each with its object.
  rtl::TStringList& proplist() { return Fproplist; }
  bool log() const { return Flog; }
  void setlog(bool v) { Flog = v; }
  // Appends to the operation log while log is on.
  void dolog(const std::string& line);
  const rtl::TStringList* logtext() const { return FLogText.get(); }
  // Whether the last ZKLoadSettingsFromStream met a failure it read past (a property logged as FAIL or SET FAIL,
  // an object that could not be built).
  bool ReadFailed() const { return FReadFailed; }

  static void DoCustomWriteProperty(rtl::TObject* AObject, const std::string& APropertyName,
                                    rtl::TTypeKind APropertyKind, XJSONWriter* AWriter, bool& ACanWrite);
  static void DoCustomReadProperty(rtl::TObject* AObject, const std::string& APropertyName,
                                   rtl::TTypeKind APropertyKind, XJSONReader* AReader, bool& ACanRead);

  // ---- reflection accessors ----
  static rtl::TTypeKind GetPropInfoType(rtl::PPropInfo p) { return p->Kind(); }
  static const std::string& GetPropInfoName(rtl::PPropInfo p) { return p->Name; }
  static const std::string& GetPropInfoTypeName(rtl::PPropInfo p) { return p->PropType->Name; }
  static rtl::PTypeInfo GetPropInfoDataTypeInfo(rtl::PPropInfo p) { return p->PropType; }
  static rtl::TClass GetPropInfoDataTypeInfoClassType(rtl::PPropInfo p) { return p->PropType->ClassType(); }
  static std::string GetEnumName(rtl::PTypeInfo type, std::int64_t value) { return type->GetEnumName(value); }
  static std::string GetShortStringString(std::string_view s) { return std::string(s); }
  static rtl::PTypeInfo GetTypeInfoEx(rtl::PPropInfo p) { return p->PropType; }

  // ---- type tests ----
  static bool IsWriteOnly(rtl::PPropInfo p) { return !p->IsReadable; }
  static bool IsReadOnly(rtl::PPropInfo p) { return !p->IsWritable; }
  static bool IsAssignableProperty(rtl::TObject* AObject, rtl::PPropInfo p);
  // The same test with the exclude-components switch as the caller took it.
  static bool IsAssignableProperty(rtl::TObject* AObject, rtl::PPropInfo p, bool excludeComponents);
  static bool IsColor(std::string_view typeName);
  static bool IsStrokeKind(std::string_view typeName) { return typeName == "XGraphicsStrokeKind"; }
  static bool IsFillKind(std::string_view typeName) { return typeName == "XGraphicsFillKind"; }
  static bool IsDate(std::string_view typeName) { return typeName == "TDate"; }
  static bool IsDateTime(std::string_view typeName) { return typeName == "TDateTime"; }
  static bool IsTime(std::string_view typeName) { return typeName == "TTime"; }
  static bool IsDescendingClass(rtl::TClass c, std::initializer_list<std::string_view> names);
  static bool IsGenericList(rtl::TClass c, std::string_view word);
  static bool IsGenericDictionary(rtl::TClass c);
  static bool IsCollection(rtl::TClass c) { return IsDescendingClass(c, {"TCollection"}); }
  static bool IsComponent(rtl::TClass c) { return IsDescendingClass(c, {"TComponent", "XCustomComponent"}); }
  static bool IsControl(rtl::TClass c) { return IsDescendingClass(c, {"TControl"}); }
  static bool IsList(rtl::TClass c) { return IsDescendingClass(c, {"TList"}); }
  static bool IsBitmap(rtl::TClass c) { return IsDescendingClass(c, {"TBitmap", "TPicture", "XBitmap"}); }
  static bool IsStrings(rtl::TClass c) { return IsDescendingClass(c, {"TStrings"}); }
  static const TClassTraits& ClassTraits(rtl::TClass c);

  // ---- colours ----
  static int GetColorRed(rtl::TColor c);
  static int GetColorGreen(rtl::TColor c);
  static int GetColorBlue(rtl::TColor c);
  // "#RRGGBB" of a colour, system colours resolved.
  static std::string ColorToHTMLEx(rtl::TColor c);
  // The inverse: "#RRGGBB" to a colour; never fails (see HexVal).
  static rtl::TColor HTMLToColorEx(std::string_view text);
  // Two characters as a hexadecimal byte: "0" to "9" and upper-case "A" to "F" only; 0 for fewer characters.
  static int HexVal(std::string_view text);

  // ---- property paths ----
  // The index of the first entry that matches the path (ASCII letters folded, except that a path containing
  // "cute", "grave", "uml", "circ", "tilde", "ring" or "cedil" matches only in exact letter case); -1 for none.
  static int IndexOfPath(const XExcludePropertyListArray& list, std::string_view path);

 private:
  rtl::TStringList Fproplist;
  bool Flog = false;
  std::unique_ptr<rtl::TStringList> FLogText;
  bool FReadFailed = false;
};

// Which dynamic types of objects implement an interface, found once per type (a failed cross cast costs a walk of
// the type's bases). One per reader or writer.
template <class I>
class TInterfaceCache {
 public:
  I* Of(rtl::TObject* obj) {
    if (!obj) return nullptr;
    auto [it, added] = FHas.try_emplace(&typeid(*obj), false);
    if (added) it->second = dynamic_cast<I*>(obj) != nullptr;
    return it->second ? dynamic_cast<I*>(obj) : nullptr;
  }

 private:
  std::unordered_map<const std::type_info*, bool> FHas;
};

// The log line of a mode: "MODE 0 (default)", "MODE 1 (ZK Ex Mode)", "MODE 2 (ZK Inc Mode)"; "" for others.
std::string ModeLine(int mode);

// The decision of modes 1 and 2 on one property, shared by the writer and the reader: left out as an event, as a
// path found in the exclusion list (mode 1) or as a path missing from the inclusion list and its wildcards (mode 2).
// Note is the operation-log line of a property left out.
struct TPathVerdict {
  bool Include = true;
  bool Event = false;
  std::string Note;
};
TPathVerdict JudgePath(int mode, bool leaveOutEvent, std::string_view path, std::string_view match,
                       const XExcludePropertyListArray& exProps, const XExcludePropertyListArray& incProps,
                       const std::function<bool(std::string_view)>& matchesWildcard);
// Whether the match path is needed to decide in a mode: mode 1 with nothing to exclude writes every property.
bool NeedsMatchPath(int mode, const XExcludePropertyListArray& exProps);
// Fills the wildcard prefixes of a path list: every non-empty entry that ends in "*", without its star (a bare
// "*" gives the empty prefix, which every path begins with).
void FillWildIncs(rtl::TStringList& wildIncs, const XExcludePropertyListArray& entries);
// Whether the path begins with one of the wildcard prefixes, ASCII letter case ignored.
bool StartsWithWildcard(const rtl::TStringList& wildIncs, std::string_view path);
// The path without its list-item segment: the text before the first marker, followed by the text from the first
// "." after the marker (the whole text when none follows). Written into out, which is reused between calls.
void ChopIndexInto(std::string& out, std::string_view text, std::string_view marker);

}  // namespace xjson
