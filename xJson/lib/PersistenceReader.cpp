/*
 * Reads persisted object JSON back into objects: XReader wraps an XJSONReader over a stream and,
 * when a read starts, takes a snapshot of the engine's process-wide class type key, exclusion list
 * and components switch. It then walks each object's members, matching names to published
 * properties and setting scalars, method handlers, nested objects, lists, dictionaries,
 * collections, bitmaps and string lists. A failure on one property is logged, sets FFailed, and
 * skips the text so the rest stays in step. Modes 1 and 2 judge each property's path against the
 * exclusion or inclusion list and its wildcard prefixes. References to objects are gathered while
 * reading, and SolveReferences resolves them through the IO reference.
 */
#include "xJson/lib/PersistenceReader.h"

#include <charconv>
#include <cmath>

#include "logging/LogTest.h"
#include "rtl/core/Graphics.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;

namespace {

// Picks which typed add ReadValues makes for each element; it is passed to ReadValues as a plain
// int.
enum TValueListKind { vlString, vlDouble, vlInteger };

// For example name "Width", message "bad" and where "x" give "Width (bad)  x", with two spaces
// before the location.
std::string FailText(const std::string& name, const std::string& message, const char* where) {
  return name + " (" + message + ")  " + where;
}

// The first character of a text as the code unit a character property holds; nothing for an empty text.
std::optional<std::int64_t> FirstCharacter(const std::string& text, TTypeKind kind) {
  // The text is converted to UTF-16 and only its first code unit is kept, so a character outside
  // the basic plane yields its high surrogate.
  const std::u16string units = Utf8ToUtf16(text);
  if (units.empty()) return std::nullopt;
  // A narrow character property holds only 0 to 0xFF: "€" (0x20AC) becomes '?'.
  if (kind == tkChar && units[0] > 0xFF) return '?';
  return units[0];
}

// An ordinal outside the property's type would not fit it (an enumeration outside its names is undefined).
void CheckRange(PPropInfo prop, std::int64_t value) {
  // The value has already been consumed when this throws, so the property keeps its old value and
  // the text stays in step.
  if (value < prop->PropType->MinValue || value > prop->PropType->MaxValue)
    throw ERangeError("Value " + IntToStr(value) + " is outside " + prop->PropType->Name);
}

}  // namespace

// The wildcard prefixes are kept sorted, compared without letter case, and a repeated prefix is
// stored once.
XReader::XReader(TStream* stream) : FReader(std::make_unique<XJSONReader>(stream)) {
  WildIncs.SetSorted(true);
  WildIncs.SetCaseSensitive(false);
  WildIncs.SetDuplicates(dupIgnore);
}

XReader::~XReader() = default;

// Lines reach onlog only while log is set; every setter's log line below goes through here.
void XReader::doLog(const std::string& s) {
  if (log) onlog(s);
}

// Updates both the reader's cached interfaces and the engine's process-wide IO reference.
void XReader::SetIOReference(TObject* v) {
  UseIOReference(v);
  XPersistence::SetIOReference(v);
}

// The two interface lookups are done once here instead of for every object read; either may come
// out null, and then no IO reference makes objects or resolves references.
void XReader::UseIOReference(TObject* v) {
  FIOReference = v;
  FBaseIO = Supports<IXBasePersistenceIO>(v);
  FIO = Supports<IXPersistenceIO>(v);
}

// Pulls the engine's current IO reference and root object into the reader; ReadClassProperty finds
// components by name in this root object.
void XReader::TakeEngineReferences() {
  UseIOReference(XPersistence::IOReference());
  FRootObject = XPersistence::RootObject();
}

// Each of these setters keeps the reader's copy and the engine's process-wide copy the same.
void XReader::SetRootObject(TObject* v) {
  FRootObject = v;
  XPersistence::SetRootObject(v);
}

void XReader::SetExcludeProperties(XExcludePropertyListArray v) {
  FExcludeProperties = v;
  XPersistence::SetExcludeProperties(std::move(v));
}

void XReader::SetExcludeComponents(bool v) {
  FExcludeComponents = v;
  XPersistence::SetExcludeComponents(v);
  doLog(v ? "Exclude Components TRUE" : "Exclude Components FALSE");
}

void XReader::SetExcludeEvents(bool v) {
  FExcludeEvents = v;
  XPersistence::SetExcludeEvents(v);
  doLog(v ? "Exclude Events TRUE" : "Exclude Events FALSE");
}

// Any mode is stored, but only modes 0, 1 and 2 have a log line.
void XReader::setmode(int v) {
  Fmode = v;
  const std::string line = ModeLine(v);
  if (!line.empty()) doLog(line);
}

// A snapshot: an engine setting changed while this reader runs does not change how it reads.
void XReader::TakeEngineState() {
  FClassTypeKey = XPersistence::ClassTypeVariable();
  FClassExclusions = XPersistence::ExcludeProperties();
  FComponentsByName = XPersistence::ExcludeComponents();
}

// ---- the document ----------------------------------------------------------------------------------------------------

void XReader::Read(TObject* AObject) {
  // Outside the default mode the wildcard prefixes must be filled before the first property is
  // judged by CheckProp.
  TakeEngineState();
  if (Fmode != xjDef) GetWildIncs();
  ReadObject(AObject);
}

std::unique_ptr<TObject> XReader::Read(TClass AClass) {
  TakeEngineState();
  if (Fmode != xjDef) GetWildIncs();
  return ReadSingleObject(AClass);
}

// Reads the root object and skips every member whose name is not AName; each member named AName
// must be an array of objects, and a repeated one appends. Items are made with TObject as the
// expected class, so their type members decide what is built.
std::vector<std::unique_ptr<TObject>> XReader::ReadArray(const std::string& AName) {
  TakeEngineState();
  std::vector<std::unique_ptr<TObject>> result;
  FReader->ReadBeginObject();
  while (FReader->HasNext()) {
    if (FReader->ReadName() != AName) {
      FReader->SkipValue();
      continue;
    }
    FReader->ReadBeginArray();
    while (FReader->HasNext()) {
      // A null item is refused instead of being skipped, as the array is meant to hold only
      // objects.
      if (FReader->IsNull()) throw XJSONReader::EInvalidStateException(XJSONReader::jstBeginObject);
      result.push_back(ReadSingleObject(TObject::StaticClass()));
    }
    FReader->ReadEndArray();
  }
  return result;
}

// Without an IO reference that resolves references nothing happens. An id that finds nothing sets
// nil; a found object is set only when it inherits from the property's declared class, and
// otherwise the property is left as it was.
void XReader::SolveReferences() {
  auto* io = FIO;
  if (!io) return;
  for (const auto& reference : FReferences) {
    TObject* obj = io->FindReferencedObject(reference->Id);
    TClass declared = reference->Prop->PropType->ClassType();
    if (!obj || (declared && obj->InheritsFrom(declared))) reference->Prop->SetObj(reference->Instance, obj);
  }
}

// ---- objects -----------------------------------------------------------------------------------------------------

void XReader::ReadObject(TObject* obj) {
  // A missing target still consumes its value, which must then be null.
  if (!obj) {
    FReader->ReadNull();
    return;
  }
  // Containers are filled through ReadInto; any other object must be a full object with its type
  // member.
  if (!ReadInto(obj, obj->ClassType())) ReadSingleObject(obj);
}

// An empty key means no type member is looked for. The member must be the next one in the object,
// since only the next name is peeked. Returns whether it was read; typeName is changed only then.
bool XReader::ReadTypeMember(const std::string& key, bool required, std::string* typeName) {
  if (key.empty()) return false;
  if (!FReader->HasNext() || FReader->PeekName() != key) {
    if (required) throw EXReaderException("\"" + key + "\" property not found in Object descriptor.");
    return false;
  }
  FReader->ReadName();
  const std::string text = FReader->ReadString();
  if (typeName) *typeName = text;
  return true;
}

// Like ReadObject but without the container dispatch, for an object that a property owns.
void XReader::ReadExistingObject(TObject* obj) {
  if (!obj) {
    FReader->ReadNull();
    return;
  }
  ReadSingleObject(obj);
}

// The type member is required but its value is ignored: the existing object is filled whatever
// class the text names.
void XReader::ReadSingleObject(TObject* obj) {
  FReader->ReadBeginObject();
  ReadTypeMember(FClassTypeKey, true, nullptr);
  ReadProperties(obj);
  FReader->ReadEndObject();
}

// The IO reference is asked first, the base interface before the full one, and a null result falls
// through. For example, with expected class TFoo, text "tfoo" that is not registered is built from
// TFoo itself, while a registered name, or any name other than TFoo's, goes to the registry.
std::unique_ptr<TObject> XReader::MakeObject(const std::string& typeName, bool named, TClass cls) {
  std::unique_ptr<TObject> made;
  if (FBaseIO) made = FBaseIO->MakeObject(typeName, cls);
  else if (FIO) made = FIO->MakeObject(typeName, cls);
  if (made) return made;
  if (named && (FindType(typeName) || !SameText(typeName, cls->Name()))) {
    // With no IO reference that makes it, the class the text names comes from the registry, which refuses a
    // class that is not the expected one or a descendant, or that it cannot build. Only the expected class
    // itself, when nobody registered it, is still built from its C++ class below.
    return XPersistence::CreateObject(typeName, cls);
  }
  std::unique_ptr<TObject> obj = cls->CreateInstance();
  if (!obj) throw EInvalidOperation("Cannot create an instance of " + cls->Name());
  return obj;
}

// Uses the snapshot's key, and the type member is required.
std::unique_ptr<TObject> XReader::ReadSingleObject(TClass cls) { return ReadSingleObject(cls, FClassTypeKey, true); }

// Without a type member the expected class's own name is used.
std::unique_ptr<TObject> XReader::ReadSingleObject(TClass cls, const std::string& typeKey, bool required) {
  FReader->ReadBeginObject();
  std::string typeName = cls->Name();
  const bool named = ReadTypeMember(typeKey, required, &typeName);
  std::unique_ptr<TObject> obj;
  try {
    obj = MakeObject(typeName, named, cls);
  } catch (const EXReaderException&) {
    // The engine's own exception ends the whole read; other failures leave obj null, and its
    // members are then skipped by ReadProperties, so null is returned.
    throw;
  } catch (const Exception& e) {
    // The members are still read (and dropped), so the text stays in step.
    FFailed = true;
    logging::vorn(this).error("ReadSingleObject", Variant(e.Message()), logging::xError);
  }
  ReadProperties(obj.get());
  FReader->ReadEndObject();
  return obj;
}

// A null obj has every member's name and value skipped.
void XReader::ReadProperties(TObject* obj) {
  IXPersistence* persistent = FPersistent.Of(obj);
  // Text this system wrote names the properties in their sorted order: each name is first tried against the
  // property after the one found last, and looked up only when that is not it.
  const std::vector<PPropInfo>* sorted = obj ? &obj->ClassType()->SortedPublishedProperties() : nullptr;
  // For example, with properties A, B and C and text naming A then C: A matches at index 0 and
  // moves the cursor to 1; C does not match B, so it is looked up, and the cursor stays at 1.
  std::size_t next = 0;
  while (FReader->HasNext()) {
    if (FReader->IsNull()) {
      // A value a member left unread (a null bitmap) is passed over here.
      FReader->SkipValue();
      continue;
    }
    if (!obj) {
      FReader->ReadName();
      FReader->SkipValue();
      continue;
    }
    const std::string& name = FReader->ReadName();
    PPropInfo prop = nullptr;
    if (next < sorted->size() && SameText((*sorted)[next]->Name, name)) prop = (*sorted)[next++];
    else prop = obj->ClassType()->FindPublishedProperty(name);
    // Names that are not published properties of the class are skipped with their value.
    if (prop) ReadProperty(obj, prop, persistent);
    else FReader->SkipValue();
  }
}

// The depth is taken before anything is read, so SkipToDepth below can close whatever a failed
// container opened.
void XReader::ReadProperty(TObject* obj, PPropInfo prop, IXPersistence* persistent) {
  // The value of this member sits one level below the object's scope; whatever a failure leaves open is closed
  // again, so the rest of a failed container never spills into the enclosing object.
  const int depth = FReader->Depth();
  try {
    const TTypeKind kind = prop->Kind();
    bool included;
    // Modes 1 and 2 decide by path; in mode 0 an object implementing IXPersistence decides, and
    // otherwise the class exclusion list is matched against the bare property name.
    if (Fmode == xjEx || Fmode == xjInc) {
      included = CheckProp(obj, prop);
    } else if (persistent) {
      included = persistent->CanReadProperty(obj, prop->Name, kind);
    } else {
      included = FClassExclusions.empty() || XPersistence::IndexOfPath(FClassExclusions, prop->Name) < 0;
    }
    if (!included) {
      FReader->SkipValue();
      return;
    }
    bool canRead = true;
    // When the handler clears canRead, nothing is read or skipped here, so the reader stays
    // wherever the handler left it.
    OnCustomReadProperty(obj, prop->Name, kind, FReader.get(), canRead);
    if (!canRead) return;
    if (kind == tkClass) ReadClassProperty(obj, prop);
    else ReadPropInfoValue(obj, prop);
  } catch (const Exception& e) {
    FFailed = true;
    doLog("FAIL " + FailText(prop->Name, e.Message(), "xreader.readproperty"));
    FReader->SkipToDepth(depth);
  }
}

// Only failures derived from Exception are caught; other exceptions pass through without the skip.
template <class F>
auto XReader::ReadValue(F read) -> decltype(read()) {
  try {
    return read();
  } catch (const Exception&) {
    // A read that fails has consumed nothing: the value is skipped, so the next member can be read.
    FReader->SkipValue();
    throw;
  }
}

// Every failure inside is caught here and logged as SET FAIL, and ReadValue has already skipped
// the value, so the enclosing ReadProperty sees no exception from scalars.
void XReader::ReadPropInfoValue(TObject* obj, PPropInfo prop) {
  try {
    const TTypeKind kind = prop->Kind();
    // A write-only property or a null value consumes the null and changes nothing.
    if (!prop->IsReadable || FReader->IsNull()) {
      ReadValue([&] { FReader->ReadNull(); });
      return;
    }
    if (kind == tkMethod) {
      // Method handlers are named methods of the root object; an unknown name clears the handler.
      TObject* root = XPersistence::RootObject();
      if (!root) {
        ReadValue([&] { FReader->ReadNull(); });
        prop->SetMethod(obj, TMethod{});
        return;
      }
      const std::string name = ReadValue([&] { return FReader->ReadString(); });
      const TMethodInfo* method = root->ClassType()->FindMethod(name);
      prop->SetMethod(obj, method ? TMethod{method, root, false} : TMethod{});
      return;
    }
    // A read-only property still has its value read and checked, only not set, so the text stays
    // in step.
    const bool assign = prop->IsWritable;
    switch (kind) {
      case tkInteger:
        if (XPersistence::IsColor(prop->PropType->Name)) {
          const std::string text = ReadValue([&] { return FReader->ReadString(); });
          // The text "gcNull" stands for -1; any other text is parsed as "#RRGGBB".
          if (assign) prop->SetOrd(obj, text == "gcNull" ? -1 : static_cast<std::int32_t>(XPersistence::HTMLToColorEx(text)));
        } else {
          // Read as 64 bits: a Cardinal above the 32-bit signed range is written as it is and must read back.
          const std::int64_t value = ReadValue([&] { return FReader->ReadInt64(); });
          CheckRange(prop, value);
          if (assign) prop->SetOrd(obj, value);
        }
        break;
      case tkChar:
      case tkWChar: {
        const std::string text = ReadValue([&] { return FReader->ReadString(); });
        const std::optional<std::int64_t> c = FirstCharacter(text, kind);
        if (assign && c) prop->SetOrd(obj, *c);
        break;
      }
      case tkString:
      case tkLString:
      case tkUString: {
        const std::string text = ReadValue([&] { return FReader->ReadString(); });
        if (assign) prop->SetStr(obj, text);
        break;
      }
      case tkEnumeration:
        if (prop->PropType == TypeOf<bool>()) {
          const bool value = ReadValue([&] { return FReader->ReadBoolean(); });
          if (assign) prop->SetOrd(obj, value);
        } else {
          const std::int64_t value = ReadValue([&] { return FReader->ReadInteger(); });
          CheckRange(prop, value);
          if (assign) prop->SetOrd(obj, value);
        }
        break;
      case tkFloat: {
        const double value = ReadValue([&] { return FReader->ReadDouble(); });
        if (assign) prop->SetFloat(obj, value);
        break;
      }
      // A set is read as one integer and stored without a range check.
      case tkSet: {
        const std::int64_t value = ReadValue([&] { return FReader->ReadInteger(); });
        if (assign) prop->SetOrd(obj, value);
        break;
      }
      case tkInt64: {
        const std::int64_t value = ReadValue([&] { return FReader->ReadInt64(); });
        if (assign) prop->SetOrd(obj, value);
        break;
      }
      // Kinds with no text form must hold null.
      default:
        ReadValue([&] { FReader->ReadNull(); });
        return;
    }
    // Runs only after a scalar was read; method properties and null values have returned earlier.
    ReadFontSizeFormat(obj, prop);
  } catch (const Exception& e) {
    FFailed = true;
    doLog("SET FAIL " + FailText(prop->Name, e.Message(), "xreader.readpropinfovalue"));
  }
}

// After the Size of a TFont, an optional "IsFMX" member is consumed; when true, the size is scaled
// from 96 to 72 units and rounded, so 16 becomes 12 and 11 (8.25) becomes 8.
void XReader::ReadFontSizeFormat(TObject* obj, PPropInfo prop) {
  if (prop->Name != "Size") return;
  auto* font = dynamic_cast<TFont*>(obj);
  if (!font || !FReader->HasNext() || FReader->PeekName() != "IsFMX") return;
  FReader->ReadName();
  if (!FReader->ReadBoolean()) return;
  font->SetSize(static_cast<int>(std::nearbyint(font->Size() / 96.0 * 72.0)));
}

// An existing object of a container class is filled in place.
void XReader::ReadClassProperty(TObject* obj, PPropInfo prop) {
  TObject* current = prop->GetObj(obj);
  TClass declared = prop->PropType->ClassType();
  if (current && ReadInto(current, declared)) return;
  auto* io = FIO;
  // A property whose class the IO reference treats as a reference holds an id string or null; the
  // id is kept until SolveReferences.
  if (io && declared && io->IsReferenceClass(declared)) {
    if (FReader->IsNull()) {
      FReader->ReadNull();
      prop->SetObj(obj, nullptr);
    } else {
      FReferences.push_back(std::make_unique<XObjectReference>(obj, prop, FReader->ReadString()));
    }
    return;
  }
  // A property the engine does not treat as assignable owns its object, which is filled from the
  // nested object text.
  bool assignable = XPersistence::IsAssignableProperty(obj, prop, FComponentsByName);
  OnCustomIsAssignableProperty(obj, prop->Name, assignable);
  if (!assignable) {
    ReadExistingObject(current);
    return;
  }
  // An assignable property holds a component's name, looked up in the root object; when the root
  // is not a component, the name is consumed and the property is left as it was.
  const std::string name = FReader->ReadString();
  if (auto* root = dynamic_cast<TComponent*>(FRootObject)) prop->SetObj(obj, root->FindComponent(name));
}

// ---- lists, dictionaries, collections, bitmaps -----------------------------------------------------------------------

bool XReader::ReadInto(TObject* target, TClass declared) {
  // The traits come from the declared class, and the typed lists are tested before the generic
  // list. Returns false for a class that is none of these, so the caller reads a plain object.
  const TClassTraits& t = XPersistence::ClassTraits(declared);
  if (t.StringList) ReadValues(dynamic_cast<IGenericList&>(*target), vlString);
  else if (t.DoubleList) ReadValues(dynamic_cast<IGenericList&>(*target), vlDouble);
  else if (t.IntegerList) ReadValues(dynamic_cast<IGenericList&>(*target), vlInteger);
  else if (t.GenericList) ReadGenericObjectList(dynamic_cast<IGenericList&>(*target), target);
  else if (t.Dictionary) ReadGenericDictionary(dynamic_cast<IGenericDictionary&>(*target), target);
  else if (t.List) ReadList(dynamic_cast<TPointerList&>(*target));
  else if (t.Collection) ReadCollection(dynamic_cast<TCollection&>(*target));
  else if (t.Bitmap) ReadBitmap(target);
  else if (t.Strings) ReadStrings(dynamic_cast<TStrings&>(*target));
  else return false;
  return true;
}

// Null elements are consumed and passed over, so they add nothing to the container.
template <class F>
void XReader::ForEachElement(F body) {
  FReader->ReadBeginArray();
  while (FReader->HasNext()) {
    if (FReader->IsNull()) FReader->ReadNull();
    else body();
  }
  FReader->ReadEndArray();
}

// The list is emptied first: [1, null, 3] read into an integer list gives two items, 1 and 3.
void XReader::ReadValues(IGenericList& list, int kind) {
  list.ClearItems();
  ForEachElement([&] {
    if (kind == vlString) list.AddItemString(FReader->ReadString());
    else if (kind == vlDouble) list.AddItemDouble(FReader->ReadDouble());
    else list.AddItemInteger(FReader->ReadInteger());
  });
}

void XReader::ReadStrings(TStrings& strings) {
  strings.Clear();
  ForEachElement([&] { strings.Add(FReader->ReadString()); });
}

// The last dotted segment of the first generic argument: "TObjectList<a.b.TItem>" gives "TItem"; a
// name with no "<" gives "".
std::string XReader::zkCleanClass(std::string_view S) {
  const std::size_t open = S.find('<');
  if (open == std::string_view::npos) return "";
  std::string_view name = S.substr(open + 1);
  name = name.substr(0, name.find('>'));
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.')) name.remove_prefix(dot + 1);
  return std::string(name);
}

// The class the list's run-time name gives, looked up in the registry as the text would name it. The list's own
// C++ item class stands in when that name is not registered, or names a class the list cannot hold.
TClass XReader::GenericListItemClass(IGenericList& list, TObject* listObject) {
  // An IXBaseListIO answer wins outright. A registered name whose class does not descend from the
  // list's item class falls back to that item class.
  if (auto* typed = Supports<IXBaseListIO>(listObject)) return typed->ListItemClass();
  const TClass fallback = list.ItemClass();
  try {
    const std::string name = zkCleanClass(listObject->ClassName());
    const PTypeInfo type = FindType(name);
    if (!type || type->Kind != tkClass) {
      logging::vorn(this).Send("Cannot find class", Variant(name), logging::xNormal);
      return fallback;
    }
    return type->ClassType()->InheritsFrom(fallback) ? type->ClassType() : fallback;
  } catch (const Exception& e) {
    logging::vorn(this).error("ReadGenericObjectList", Variant(e.Message()), logging::xError);
    return fallback;
  }
}

void XReader::ReadGenericObjectList(IGenericList& list, TObject* listObject) {
  const TClass itemClass = GenericListItemClass(list, listObject);
  const std::string name = FReader->fDeferredName;
  const std::string path = FReader->fFullName;
  list.ClearItems();
  // Items are named by the list's name plus ".Item" and a count: "Panel.Items" gives
  // "Panel.Items.Item1", a name ending in "." gives "Panel.Item1", and an empty name gives
  // "Item1".
  std::string itemName = name + (name.empty() || name.back() == '.' ? "" : ".") + "Item";
  const std::size_t prefix = itemName.size();
  int counter = 0;
  ForEachElement([&] {
    // The counter advances only for non-null elements, since ForEachElement skips nulls before
    // calling here.
    ++counter;
    char digits[12];
    itemName.resize(prefix);
    itemName.append(digits, std::to_chars(digits, digits + sizeof digits, counter).ptr);
    // A non-empty fObjName tells CheckProp that it is inside a list, so it chops ".Item" from the
    // path.
    FReader->fObjName.assign(itemName);
    std::unique_ptr<TObject> item = ReadSingleObject(itemClass);
    // An item whose object could not be made is dropped.
    if (!item) return;
    if (FIO) FIO->AdoptItem(item.get(), listObject);
    list.AddItemObject(std::move(item));
  });
  // After the list, the item name is cleared and the full path is restored to what it was before
  // the items.
  FReader->fObjName.clear();
  FReader->fFullName = path;
}

void XReader::ReadGenericDictionary(IGenericDictionary& dictionary, TObject* dictionaryObject) {
  TClass valueClass = dictionary.ValueClass();
  if (auto* typed = Supports<IXBaseListIO>(dictionaryObject)) valueClass = typed->ListItemClass();
  dictionary.ClearItems();
  // Each element is an object with one member: its name is the key and its value is the value
  // object; a value that could not be made is dropped.
  ForEachElement([&] {
    FReader->ReadBeginObject();
    const std::string key = FReader->ReadName();
    std::unique_ptr<TObject> value = ReadSingleObject(valueClass);
    if (value) dictionary.AddPairObject(TValue::FromString(key), std::move(value));
    FReader->ReadEndObject();
  });
}

void XReader::ReadList(TPointerList& list) {
  TClass itemClass = TObject::StaticClass();
  if (auto* typed = Supports<IXBaseListIO>(&list)) itemClass = typed->ListItemClass();
  auto* io = FIO;
  // Nothing but its items' type members names what an untyped list holds, so they are read also while the key
  // is cleared (as the registry's loads clear it).
  const bool keyed = !FClassTypeKey.empty();
  const std::string& key = keyed ? FClassTypeKey : XPersistence::DefaultClassTypeVariable;
  list.Clear();
  ForEachElement([&] {
    std::unique_ptr<TObject> item = ReadSingleObject(itemClass, key, keyed);
    if (!item) return;
    if (io) io->AdoptItem(item.get(), &list);
    list.Adopt(std::move(item));
  });
}

// Items come from ReadSingleObject; the maker interface, when present, decides how items are
// added.
void XReader::ReadCollection(TCollection& collection) {
  TClass itemClass = collection.ItemClass();
  if (auto* typed = Supports<IXBaseListIO>(&collection)) itemClass = typed->ListItemClass();
  auto* maker = Supports<IXBaseCollectionIO>(&collection);
  collection.Clear();
  ForEachElement([&] {
    std::unique_ptr<TObject> obj = ReadSingleObject(itemClass);
    if (!obj) return;
    auto* item = dynamic_cast<TCollectionItem*>(obj.get());
    // Without a maker, an item of the collection's item class is handed over as it is: release
    // gives up the first owner so the collection's pointer is the only one.
    if (!maker && item && obj->InheritsFrom(collection.ItemClass())) {
      obj.release();
      collection.AddItem(std::unique_ptr<TCollectionItem>(item));
      return;
    }
    // Otherwise the read object's content is copied into a new item and the read object is freed
    // at the end of the element; an object that is not a TPersistent is dropped.
    if (auto* persistent = dynamic_cast<TPersistent*>(obj.get()))
      (maker ? maker->AddCollectionItem(obj.get()) : collection.Add())->Assign(persistent);
  });
}

void XReader::ReadBitmap(TObject* obj) {
  // A null is left unread here, and ReadProperties passes it over; an empty string leaves the
  // image unchanged.
  if (FReader->IsNull()) return;
  const std::string text = FReader->ReadString();
  if (text.empty()) return;
  // The text is hexadecimal; a TPicture loads the bytes through a stream and a TGraphic loads them
  // directly, and for any other object the bytes are dropped.
  TBytes bytes = HexToBytes(text);
  if (auto* picture = dynamic_cast<TPicture*>(obj)) {
    TBytesStream stream(std::move(bytes));
    picture->LoadFromStream(stream);
  } else if (auto* graphic = dynamic_cast<TGraphic*>(obj)) {
    graphic->LoadFromBytes(std::move(bytes));
  }
}

// ---- path checks in modes 1 and 2 --------------------------------------------------------------------------------

std::string XReader::ChopIndex(const std::string& S, const std::string& AIndex) {
  std::string chopped;
  ChopIndexInto(chopped, S, AIndex);
  return chopped;
}

void XReader::ChopIndexInto(std::string& out, std::string_view S, std::string_view AIndex) {
  // For example, "Grid.Item3.Caption" with marker ".Item" gives "Grid.Caption", and "Grid.Item3"
  // gives "Grid".
  const std::size_t p = S.find(AIndex);
  if (p == std::string_view::npos) {
    out.assign(S);
    return;
  }
  const std::size_t q = S.find('.', p + AIndex.size());
  out.assign(S.substr(0, p));
  if (q != std::string_view::npos) out.append(S.substr(q));
  // Every ".." becomes ".", left to right (dots have no letter case to ignore).
  for (std::size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at + 1)) out.erase(at, 1);
}

// True when the name starts with any wildcard prefix, whatever its letter case.
bool XReader::CheckWild(std::string_view AName) { return StartsWithWildcard(WildIncs, AName); }

void XReader::GetWildIncs() {
  // Mode 2 takes its prefixes from the inclusion list and every other mode from the exclusion
  // list; the result also goes to the debug log.
  FillWildIncs(WildIncs, Fmode == xjInc ? IncProps : ExProps);
  logging::vorn(this).Send("WildIncs", &WildIncs);
}

bool XReader::CheckProp(TObject*, PPropInfo APropInfo) {
  // Starts as included, so a failure before the verdict still lets the property be read.
  bool decision = true;
  try {
    const std::string& name = APropInfo->Name;
    const bool leaveOutEvent = FExcludeEvents && APropInfo->Kind() == tkMethod;
    // Mode 1 with nothing to exclude reads every property that is not a left-out event; unlogged, no path is
    // needed to say so.
    if (!log && !leaveOutEvent && !NeedsMatchPath(Fmode, ExProps)) return true;
    // FPath and FMatch are buffers reused for every property, so judging a path does not allocate
    // each time.
    std::string& path = FPath;
    // The path is the reader's full name of the enclosing object plus the property name, e.g.
    // "Form.Panel" and "Color" give "Form.Panel.Color".
    path.assign(FReader->fFullName).append(".").append(name);
    if (log) doLog("PROPP: " + path);
    const bool inList = !FReader->fObjName.empty();
    // Only a list that may decide, or the log, looks at the match path.
    std::string_view match = path;
    if (inList && (log || NeedsMatchPath(Fmode, ExProps))) {
      ChopIndexInto(FMatch, path, ".Item");
      match = FMatch;
    }
    const TPathVerdict verdict = JudgePath(Fmode, leaveOutEvent, path, match,
                                           ExProps, IncProps, [this](std::string_view p) { return CheckWild(p); });
    decision = verdict.Include;
    // Events are logged only with logevents; an included property stays silent when
    // logOnlyExcluded is set.
    const bool quiet = verdict.Event ? !logevents : (decision && logOnlyExcluded);
    if (log && !quiet) {
      doLog("");
      doLog("Full Name: \"" + path + "\"");
      if (!verdict.Note.empty()) doLog(verdict.Note);
      doLog("   Reader ffullname: " + FReader->fFullName);
      doLog("   pname: " + name);
      if (inList) doLog("   **CHOPPEDLSIT: " + std::string(match));
    }
  } catch (const Exception& e) {
    // A failure is reported to the debug log and the operation log, and the property is read.
    logging::vorn(this).error("CheckProp", Variant(e.Message()), logging::xError);
    doLog("   ERROR - " + e.Message());
  }
  return decision;
}

}  // namespace xjson
