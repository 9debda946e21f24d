/*
 * Writes objects as JSON through an XJSONWriter, choosing for each object a form by its class:
 * typed lists as arrays of values, object lists and collections as arrays of objects, dictionaries
 * as arrays of one-member objects, bitmaps as hex text, and any other object as its published
 * properties. Write and WriteArray first take a snapshot of the engine's type key, exclusions and
 * components flag, which every later property decision uses. Modes xjEx and xjInc decide each
 * property by its dotted path in CheckProp; any other mode asks the object's IXPersistence or the
 * engine's exclusions. When DoPropList is set, the paths of properties let through by CheckProp
 * are recorded in a TWrittenPaths record that is reused per thread, and PropList builds their text
 * only when it is read.
 */
#include "xJson/lib/PersistenceWriter.h"

#include <charconv>

#include "logging/LogTest.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Graphics.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;

namespace {

// How the writer writes an object of a class; the first matching test of the writer's table decides.
enum class TWriteKind {
  StringList,
  IntegerList,
  DoubleList,
  ObjectList,
  Dictionary,
  List,
  Collection,
  Bitmap,
  Strings,
  Single
};

// The order of the tests is the priority: a class whose traits set StringList and also GenericList
// is written as strings, not as objects.
TWriteKind WriteKindOf(TClass c) {
  const TClassTraits& t = XPersistence::ClassTraits(c);
  if (t.StringList) return TWriteKind::StringList;
  if (t.IntegerList) return TWriteKind::IntegerList;
  if (t.DoubleList) return TWriteKind::DoubleList;
  if (t.GenericList) return TWriteKind::ObjectList;
  if (t.Dictionary) return TWriteKind::Dictionary;
  if (t.List) return TWriteKind::List;
  if (t.Collection) return TWriteKind::Collection;
  if (t.Bitmap) return TWriteKind::Bitmap;
  if (t.Strings) return TWriteKind::Strings;
  return TWriteKind::Single;
}

// A tkWChar keeps the low 16 bits of the ordinal; any other kind keeps only the low byte, so
// ordinal 0x141 gives U+0141 for tkWChar but "A" (0x41) otherwise.
std::string CharText(PPropInfo prop, std::int64_t ordinal) {
  if (prop->Kind() == tkWChar) return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(ordinal)));
  return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(ordinal & 0xFF)));
}

}  // namespace

// The paths a writer wrote, each as its object path + "." + property name with its object. The properties of one
// object share the one copy of its object path, so recording a path copies no text and allocates nothing of its
// own; the text is made when a list holding the paths is first looked at.
class TWrittenPaths : public TStrings::TDeferredItems {
 public:
  // An empty record for a new writer: one that an earlier writer on this thread filled and no list holds any
  // more, whose storage is filled again, or a new one.
  static std::shared_ptr<TWrittenPaths> Take();

  int Count() const { return static_cast<int>(FEntries.size()); }

  // The name must outlive the record: property names live as long as their class descriptors, to the end.
  void Add(std::string_view objectPath, const std::string& name, TObject* obj) {
    // Only a path that differs from the one appended last is copied, so consecutive properties of
    // one object share one slice; a path that returns after another is appended again.
    if (objectPath != std::string_view(FPaths).substr(FLastStart, FLastLength)) {
      FLastStart = FPaths.size();
      FLastLength = objectPath.size();
      FPaths.append(objectPath);
    }
    FEntries.push_back({FLastStart, FLastLength, &name, obj});
  }

  // Callers must keep first + count within Count(): entries are indexed without a check. Path
  // "Form1.Panel" with name "Caption" gives the item "Form1.Panel.Caption".
  void MakeItems(int first, int count, std::vector<TStrings::TStringItem>& items) const override {
    for (int i = first; i < first + count; ++i) {
      const TEntry& entry = FEntries[static_cast<std::size_t>(i)];
      std::string text;
      text.reserve(entry.PathLength + 1 + entry.Name->size());
      text.append(FPaths, entry.PathStart, entry.PathLength).append(1, '.').append(*entry.Name);
      items.push_back({std::move(text), entry.Object});
    }
  }

 private:
  // Offsets into FPaths, not pointers, are kept so the entries stay valid when FPaths grows and
  // reallocates.
  struct TEntry {
    std::size_t PathStart;
    std::size_t PathLength;
    const std::string* Name;
    TObject* Object;
  };
  std::string FPaths;  // the object paths, one after the other
  std::vector<TEntry> FEntries;
  // The slice of FPaths appended last, which Add compares the next path with.
  std::size_t FLastStart = 0;
  std::size_t FLastLength = 0;
};

namespace {

// The records of this thread's writers, kept with their storage; a few, and only of moderate size.
constexpr std::size_t kKeptRecords = 4;
// A reusable record whose entry storage grew beyond this capacity is replaced by a new one rather
// than kept.
constexpr std::size_t kMaxKeptEntries = 1 << 16;
// Per thread, so the pool needs no locking and a record never moves between threads.
thread_local std::vector<std::shared_ptr<TWrittenPaths>> tRecords;

}  // namespace

std::shared_ptr<TWrittenPaths> TWrittenPaths::Take() {
  for (std::shared_ptr<TWrittenPaths>& record : tRecords) {
    // Held here only: no list reads it, and none can start to.
    if (record.use_count() != 1) continue;
    // Replacing the slot frees the oversized storage once its last holder drops it; the new record
    // stays pooled in that slot.
    if (record->FEntries.capacity() > kMaxKeptEntries) {
      record = std::make_shared<TWrittenPaths>();
      return record;
    }
    // clear() keeps the capacity, which is what reuse saves.
    record->FEntries.clear();
    record->FPaths.clear();
    record->FLastStart = 0;
    record->FLastLength = 0;
    return record;
  }
  // Every pooled record is still held elsewhere: a new one is made, and it joins the pool only
  // while fewer than four are kept.
  auto record = std::make_shared<TWrittenPaths>();
  if (tRecords.size() < kKeptRecords) tRecords.push_back(record);
  return record;
}

// Each setter here also sets the engine's value, so building a writer resets the engine's
// component and event switches.
XWriter::XWriter(TStream* stream)
    : FWriter(std::make_unique<XJSONWriter>(stream)), FWritten(TWrittenPaths::Take()), FWrittenItems(FWritten) {
  SetExcludeComponents(false);
  SetExcludeEvents(true);
  SetMode(xjDef);
  Log = false;
  // Wildcard entries are kept sorted, matched without case, and a duplicate entry is dropped.
  WildIncs.SetSorted(true);
  WildIncs.SetCaseSensitive(false);
  WildIncs.SetDuplicates(dupIgnore);
  DoPropList = true;
}

XWriter::~XWriter() = default;

void XWriter::DoLog(const std::string& line) {
  if (Log) onLog(line);
}

// The writer's copy and the engine's are set together; TakeEngineReferences reads them back
// without setting.
void XWriter::SetIOReference(TObject* v) {
  FIOReference = v;
  XPersistence::SetIOReference(v);
}

void XWriter::SetRootObject(TObject* v) {
  FRootObject = v;
  XPersistence::SetRootObject(v);
}

void XWriter::TakeEngineReferences() {
  FIOReference = XPersistence::IOReference();
  FRootObject = XPersistence::RootObject();
}

void XWriter::SetExcludeProperties(XExcludePropertyListArray v) {
  FExcludeProperties = v;
  XPersistence::SetExcludeProperties(std::move(v));
}

void XWriter::SetExcludeComponents(bool v) {
  FExcludeComponents = v;
  DoLog(v ? "Exclude Components TRUE" : "Exclude Components FALSE");
  XPersistence::SetExcludeComponents(v);
}

void XWriter::SetExcludeEvents(bool v) {
  FExcludeEvents = v;
  DoLog(v ? "Exclude Events TRUE" : "Exclude Events FALSE");
  XPersistence::SetExcludeEvents(v);
}

// Modes for which ModeLine gives no text log nothing.
void XWriter::SetMode(int v) {
  fMode = v;
  const std::string line = ModeLine(v);
  if (!line.empty()) DoLog(line);
}

// ---- the document ----------------------------------------------------------------------------------------------------

void XWriter::TakeEngineState() {
  // Taken once per Write or WriteArray, so changes to the engine during a write are not seen until
  // the next call.
  FClassTypeKey = XPersistence::ClassTypeVariable();
  FClassExclusions = XPersistence::ExcludeProperties();
  FComponentsByName = XPersistence::ExcludeComponents();
}

void XWriter::Write(TObject* AObject) {
  TakeEngineState();
  // Only Write refills the wildcard list; WriteArray takes the engine state without doing so.
  if (fMode != xjDef) GetWildIncs();
  if (!AObject) FWriter->WriteNullDocument();
  else WriteObject(AObject);
}

void XWriter::WriteArray(const std::string& AName, const std::vector<TObject*>& AObjects) {
  TakeEngineState();
  FWriter->WriteBeginObject().WriteName(AName);
  // Each item goes through WriteSingleObject, so a list among the items is written as an object of
  // its properties, not by its kind.
  WriteArrayOf(static_cast<int>(AObjects.size()), [&](int i) { WriteSingleObject(AObjects[static_cast<std::size_t>(i)]); });
  FWriter->WriteEndObject();
}

void XWriter::WriteObject(TObject* obj) {
  if (!obj) {
    FWriter->WriteNull();
    return;
  }
  switch (WriteKindOf(obj->ClassType())) {
    case TWriteKind::StringList: {
      auto& list = dynamic_cast<IGenericList&>(*obj);
      WriteArrayOf(list.GetCount(), [&](int i) { FWriter->WriteString(list.GetItemString(i)); });
      return;
    }
    case TWriteKind::IntegerList: {
      auto& list = dynamic_cast<IGenericList&>(*obj);
      WriteArrayOf(list.GetCount(), [&](int i) { FWriter->WriteInteger(list.GetItemInteger(i)); });
      return;
    }
    case TWriteKind::DoubleList: {
      auto& list = dynamic_cast<IGenericList&>(*obj);
      WriteArrayOf(list.GetCount(), [&](int i) { FWriter->WriteDouble(list.GetItemDouble(i)); });
      return;
    }
    case TWriteKind::ObjectList:
      WriteGenericObjectList(dynamic_cast<IGenericList&>(*obj));
      return;
    case TWriteKind::Dictionary:
      WriteGenericDictionary(dynamic_cast<IGenericDictionary&>(*obj));
      return;
    case TWriteKind::List: {
      const auto& list = dynamic_cast<TPointerList&>(*obj);
      WriteArrayOf(list.Count(), [&](int i) { WriteSingleObject(list.Items(i)); });
      return;
    }
    case TWriteKind::Collection: {
      const auto& collection = dynamic_cast<TCollection&>(*obj);
      WriteArrayOf(collection.Count(), [&](int i) { WriteSingleObject(collection.Items(i)); });
      return;
    }
    case TWriteKind::Bitmap:
      WriteBitmap(obj);
      return;
    case TWriteKind::Strings: {
      const auto& strings = dynamic_cast<TStrings&>(*obj);
      WriteArrayOf(strings.Count(), [&](int i) { FWriter->WriteString(strings.Strings(i)); });
      return;
    }
    case TWriteKind::Single:
      break;
  }
  // A single object whose class the IO reference treats as a reference class is written as its
  // reference text instead of its properties.
  if (auto* io = Supports<IXPersistenceIO>(FIOReference); io && io->IsReferenceClass(obj->ClassType())) {
    FWriter->WriteString(io->ReferenceOf(obj));
    return;
  }
  WriteSingleObject(obj);
}

void XWriter::WriteSingleObject(TObject* obj) {
  if (!obj) {
    // A missing item of a list has no class to name.
    FWriter->WriteNull();
    return;
  }
  FWriter->WriteBeginObject();
  // With an empty type key no class member is written.
  if (!FClassTypeKey.empty()) FWriter->WriteName(FClassTypeKey).WriteString(obj->ClassName());
  WriteProperties(obj);
  FWriter->WriteEndObject();
}

void XWriter::WriteProperties(TObject* obj) {
  if (!obj) return;
  // Asked once per object and passed to each of its properties.
  IXPersistence* persistent = FPersistent.Of(obj);
  for (PPropInfo prop : obj->ClassType()->SortedPublishedProperties()) WriteProperty(obj, prop, persistent);
}

bool XWriter::ModeZeroDecision(TObject* obj, PPropInfo prop, IXPersistence* persistent) {
  // An object that implements IXPersistence decides alone; otherwise a property is left out when
  // its bare name, not its path, is found in the engine's exclusions.
  if (persistent) return persistent->CanWriteProperty(obj, prop->Name, prop->Kind());
  return FClassExclusions.empty() || XPersistence::IndexOfPath(FClassExclusions, prop->Name) < 0;
}

void XWriter::WriteProperty(TObject* obj, PPropInfo prop, IXPersistence* persistent) {
  const bool decision =
      fMode == xjEx || fMode == xjInc ? CheckProp(obj, prop) : ModeZeroDecision(obj, prop, persistent);
  if (!decision) {
    if (Log) DoLog("   Skipped " + prop->Name);
    return;
  }
  if (!LogOnlyExcluded && Log) DoLog("   Writing " + prop->Name);
  bool canWrite = true;
  // The handler runs before the name is written, so one that clears canWrite leaves no member
  // behind.
  OnCustomWriteProperty(obj, prop->Name, prop->Kind(), FWriter.get(), canWrite);
  if (!canWrite) return;
  FWriter->WriteName(prop->Name);
  if (prop->Kind() != tkClass) {
    WritePropInfoValue(obj, prop);
    return;
  }
  TObject* value = prop->GetObj(obj);
  // An assignable property is written as the component's Name, a reference rather than a nested
  // object; a value that is not a component, or null, gives "".
  bool assignable = XPersistence::IsAssignableProperty(obj, prop, FComponentsByName);
  OnCustomIsAssignableProperty(obj, prop->Name, assignable);
  if (!assignable) {
    WriteObject(value);
    return;
  }
  const auto* component = dynamic_cast<const TComponent*>(value);
  FWriter->WriteString(component ? component->Name() : std::string());
}

void XWriter::WritePropInfoValue(TObject* obj, PPropInfo prop) {
  if (!prop->IsReadable) {
    FWriter->WriteNull();
    return;
  }
  switch (prop->Kind()) {
    case tkInteger:
      if (XPersistence::IsColor(prop->PropType->Name)) {
        const std::int64_t color = prop->GetOrd(obj);
        // The colour value -1 is written as "gcNull", any other value as HTML colour text.
        FWriter->WriteString(color == -1 ? std::string("gcNull")
                                         : XPersistence::ColorToHTMLEx(static_cast<std::int32_t>(color)));
      } else {
        FWriter->WriteInteger(prop->GetOrd(obj));
      }
      break;
    case tkEnumeration:
      // Only a bool enumeration becomes true or false; other enumerations are written as their
      // ordinal.
      if (prop->PropType == TypeOf<bool>()) FWriter->WriteBoolean(prop->GetOrd(obj) != 0);
      else FWriter->WriteInteger(prop->GetOrd(obj));
      break;
    case tkSet:
    case tkInt64:
      FWriter->WriteInteger(prop->GetOrd(obj));
      break;
    case tkFloat:
      if (prop->PropType->FloatType == ftSingle) FWriter->WriteSingle(static_cast<float>(prop->GetFloat(obj)));
      else FWriter->WriteDouble(prop->GetFloat(obj));
      break;
    case tkString:
    case tkLString:
    case tkUString:
      FWriter->WriteString(prop->GetStr(obj));
      break;
    case tkChar:
    case tkWChar:
      FWriter->WriteString(CharText(prop, prop->GetOrd(obj)));
      break;
    case tkMethod: {
      const TMethod handler = prop->GetMethod(obj);
      TObject* root = XPersistence::RootObject();
      // An event handler is written as the name of its method in the root object's class, or null
      // when unassigned or when there is no root object.
      if (handler.Assigned() && root) FWriter->WriteString(root->ClassType()->MethodName(handler.Code));
      else FWriter->WriteNull();
      break;
    }
    default:
      FWriter->WriteNull();
  }
  // A font's Size is followed by a sibling member "IsFMX": false.
  if (prop->Name == "Size" && dynamic_cast<const TFont*>(obj)) FWriter->WriteName("IsFMX").WriteBoolean(false);
}

// ---- lists, dictionaries, bitmaps ----------------------------------------------------------------------------------

void XWriter::WriteGenericObjectList(IGenericList& list) {
  // The full name is saved so it can be restored after the items change the writer's object name.
  const std::string path = FWriter->FullName();
  // Item names are the deferred name plus ".Item" and the index: a deferred name "Files" gives
  // "Files.Item0", "Files.Item1" and so on; the fixed prefix is kept so each item only rewrites
  // its digits.
  std::string itemName = FWriter->DeferredName() + ".Item";
  const std::size_t prefix = itemName.size();
  WriteArrayOf(list.GetCount(), [&](int i) {
    // Twelve characters hold the decimal text of any 32-bit int, sign included.
    char digits[12];
    itemName.resize(prefix);
    itemName.append(digits, std::to_chars(digits, digits + sizeof digits, i).ptr);
    FWriter->SetObjName(itemName);
    WriteSingleObject(list.GetItemObject(i));
  });
  // Clearing the object name ends list mode, since CheckProp treats a non-empty object name as
  // being inside a list.
  FWriter->SetObjName("");
  FWriter->SetFullName(path);
}

void XWriter::WriteGenericDictionary(IGenericDictionary& dictionary) {
  // Each entry becomes an object with one member, named by the key's text, holding its value as a
  // single object.
  WriteArrayOf(dictionary.GetCount(), [&](int i) {
    FWriter->WriteBeginObject();
    FWriter->WriteName(dictionary.GetKey(i).ToString());
    WriteSingleObject(dictionary.GetValue(i).AsObject());
    FWriter->WriteEndObject();
  });
}

void XWriter::WriteBitmap(TObject* obj) {
  const TGraphic* graphic = dynamic_cast<const TGraphic*>(obj);
  // For a picture its graphic is written; no graphic or an empty one gives "".
  if (const auto* picture = dynamic_cast<const TPicture*>(obj)) graphic = picture->Graphic();
  if (!graphic || graphic->Empty()) {
    FWriter->WriteString("");
    return;
  }
  FWriter->WriteString(BytesToHex(graphic->Data().data(), graphic->Data().size()));
}

// ---- path checks in modes 1 and 2 --------------------------------------------------------------------------------

std::string XWriter::ChopIndex(const std::string& text, const std::string& marker) {
  std::string chopped;
  ChopIndexInto(chopped, text, marker);
  return chopped;
}

bool XWriter::CheckWild(std::string_view path) {
  // A path without "xmonitor" is tested against the wildcards at once; a monitored path tries each
  // entry in order, in lower case, and logs each try.
  if (path.find("xmonitor") == std::string_view::npos) return StartsWithWildcard(WildIncs, path);
  // Each entry tried on a monitored path is logged.
  for (int i = 0; i < WildIncs.Count(); ++i) {
    const std::string entry = LowerCase(WildIncs.Strings(i));
    logging::vorn(this).Send("WILD:" + std::string(path), Variant(entry), logging::xNormal);
    if (StartsText(entry, path)) return true;
  }
  return false;
}

void XWriter::GetWildIncs() {
  // Mode xjInc fills the wildcards from IncProps, any other mode from ExProps.
  FillWildIncs(WildIncs, fMode == xjInc ? IncProps : ExProps);
  logging::vorn(this).Send("Wildincs", &WildIncs);
}

void XWriter::RecordPath(TObject* obj, PPropInfo prop) {
  // The index is taken before Add, so the deferred range names exactly the new entry.
  const int index = FWritten->Count();
  FWritten->Add(FWriter->FullName(), prop->Name, obj);
  PropList.AddDeferred(FWrittenItems, index, 1);
}

bool XWriter::CheckProp(TObject* obj, PPropInfo prop) {
  bool decision = true;
  try {
    const std::string& name = prop->Name;
    // With events excluded, every method property reaches JudgePath as an event to leave out.
    const bool leaveOutEvent = FExcludeEvents && prop->Kind() == tkMethod;
    if (!Log && !leaveOutEvent && !NeedsMatchPath(fMode, ExProps)) {
      // Mode 1 with nothing to exclude: written, and only the path is recorded.
      if (DoPropList) RecordPath(obj, prop);
      return true;
    }
    // The path buffer is reused from property to property, so building it does not allocate each
    // time.
    std::string& path = FPath;
    path.assign(FWriter->FullName()).append(".").append(name);
    const bool inList = !FWriter->ObjName().empty();
    // Only a list that may decide, or the log, looks at the match path.
    std::string_view match = path;
    // Inside a list the match path has the item segment removed, so every item of a list matches
    // the same exclude or include entry.
    if (inList && (Log || NeedsMatchPath(fMode, ExProps))) {
      ChopIndexInto(FMatch, path, ".Item");
      match = FMatch;
    }
    const TPathVerdict verdict = JudgePath(fMode, leaveOutEvent, path, match, ExProps,
                                           IncProps, [this](std::string_view p) { return CheckWild(p); });
    decision = verdict.Include;
    if (DoPropList && decision) RecordPath(obj, prop);
    // Events are not logged unless LogEvents is set, and included properties are not logged when
    // LogOnlyExcluded is set.
    const bool quiet = (verdict.Event && !LogEvents) || (decision && LogOnlyExcluded);
    if (Log && !quiet) {
      DoLog("");
      DoLog("PFN TO CHECK: " + std::string(match));
      DoLog("Full Name: \"" + path + "\"");
      if (!verdict.Note.empty()) DoLog(verdict.Note);
      DoLog("   Writer ffullname: " + FWriter->FullName());
      DoLog("   pname: " + name);
      if (inList) DoLog("   **CHOPPEDLSIT: " + std::string(match));
    }
  } catch (const Exception& e) {
    logging::vorn(this).error("CheckProp", Variant(e.Message()), logging::xError);
    DoLog("   ERROR - " + e.Message());
  }
  return decision;
}

}  // namespace xjson
