/*
 * Converts objects, records, lists and arrays to JSON values and back through run-time type
 * information. Writing starts at SerializeObject, which walks properties root class first;
 * WriteProperty filters each through attributes, the serialize level, the name rules and the
 * exclusion lists (Admits), then SerializeValue dispatches on the value's kind, recursing into
 * objects, records and dynamic arrays. Reading starts at DeserializeObject, which walks the
 * writable properties and sends each matching JSON member to ReadProperty, DeserializeList or
 * DeserializeXArray, with text turned into values by TextToOrdinal and TextToFloat inside
 * Converting. Both directions count nesting in FDepthCount through TDepth. While writing, FObjDone
 * or FActive stop objects met twice. While reading, a newly made object is stored only where a
 * property or list owns it.
 */
#include "xJson/lib/RTTIJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <optional>

#include "rtl/core/DateUtils.h"
#include "rtl/core/Generics.h"
#include "rtl/core/SysUtils.h"
#include "rtl/core/Variant.h"

namespace xjson {

using namespace rtl;

namespace {

// A null object gives a reference to a static empty string, so callers can build messages without
// a temporary.
const std::string& ClassNameOf(const TObject* obj) {
  static const std::string none;
  return obj ? obj->ClassType()->Name() : none;
}

// The exclusion lists compare ASCII letters without regard to case; they are short, so a scan beats the sorted
// list's collation order.
bool Listed(const TStringList& list, std::string_view name) {
  // A linear scan with SameText; an empty list admits every name.
  for (int i = 0; i < list.Count(); ++i)
    if (SameText(list.Strings(i), name)) return true;
  return false;
}

// The text DeserializeType takes from a member: a string's content or a number's text without a copy, else "true",
// "false", "null" or the JSON text.
const std::string& ValueText(const TJSONValue& value, std::string& scratch) {
  if (const TJSONString* s = value.AsString()) return s->Text();
  if (const TJSONNumber* n = value.AsNumber()) return n->Text();
  // The returned reference may point into scratch, so the caller must keep scratch alive as long
  // as it uses the text.
  scratch = value.Value();
  return scratch;
}

// These kinds travel as one integer ordinal: SetOrd and FromOrdinal on reading, AsOrdinal on
// writing. A set is its bit mask.
bool IsOrdinalKind(TTypeKind kind) {
  return kind == tkInteger || kind == tkInt64 || kind == tkChar || kind == tkWChar || kind == tkEnumeration ||
         kind == tkSet;
}

bool IsStringKind(TTypeKind kind) {
  return kind == tkString || kind == tkLString || kind == tkWString || kind == tkUString;
}

// A kind whose value is read from a member's text alone.
bool IsScalarKind(TTypeKind kind) {
  // DeserializeObject reads these without calling the getter first, because their new value does
  // not depend on the current one.
  return IsOrdinalKind(kind) || IsStringKind(kind) || kind == tkFloat || kind == tkVariant;
}

std::unique_ptr<TJSONValue> OrNull(std::unique_ptr<TJSONValue> value) {
  // Turns an absent result into JSON null so an array element or record field keeps its slot: a
  // nil object inside an array is written as null rather than dropped.
  return value ? std::move(value) : std::make_unique<TJSONNull>();
}

bool HasMembers(const TJSONValue* json) {
  // Null, a scalar, and an empty object or array all count as having no members; the readers then
  // make no instance and leave an object untouched.
  if (!json) return false;
  if (const TJSONObject* o = json->AsObject()) return o->Count() > 0;
  if (const TJSONArray* a = json->AsArray()) return a->Count() > 0;
  return false;
}

// Numbers are read with "." whatever the user's locale says.
const TFormatSettings& NumberSettings() {
  // Built once on the first call. For example "1234.5" reads as 1234.5 even under a locale whose
  // decimal separator is a comma.
  static const TFormatSettings settings = [] {
    TFormatSettings s = TFormatSettings::Invariant();
    s.DecimalSeparator = ".";
    s.ThousandSeparator = ",";
    return s;
  }();
  return settings;
}

[[noreturn]] void NotValidValue(const std::string& name) {
  // Thrown when a member's JSON type cannot hold the property's kind, such as a string where an
  // object is needed.
  throw EJsonDeserializeError(Format("Not valid value for \"%s\"", {name}));
}

std::int64_t OrdinalInRange(PTypeInfo type, std::int64_t value, const std::string& text) {
  // Checks against the type's declared bounds: for a type with MinValue 0 and MaxValue 2, the text
  // "5" throws EConvertError naming the type.
  if (value < type->MinValue || value > type->MaxValue)
    throw EConvertError("'" + text + "' is outside the range of " + type->Name);
  return value;
}

std::uint64_t ParseUnsigned(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign for an unsigned type and reports overflow: "18446744073709551615"
  // parses, while "18446744073709551616", "-1" and "12a" all throw. The ptr test rejects trailing
  // characters.
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || text.empty())
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

char16_t OneCharacter(const std::string& text, TTypeKind kind) {
  // A narrow char must be exactly one byte. A wide char must be one UTF-16 unit, so "é" (two UTF-8
  // bytes) fails as tkChar but passes as tkWChar, and a character needing a surrogate pair fails
  // as either.
  if (kind == tkChar) {
    if (text.size() != 1) throw EConvertError("'" + text + "' is not one character");
    return static_cast<unsigned char>(text[0]);
  }
  const std::u16string units = Utf8ToUtf16(text);
  if (units.size() != 1) throw EConvertError("'" + text + "' is not one character");
  return units[0];
}

}  // namespace

// Raises the shared depth counter. On overflow it takes its own increment back before throwing,
// because a throwing constructor's object gets no destructor call. Writing throws
// EJsonNestingError, which the writers' handlers rethrow rather than swallow; reading throws
// EJsonDeserializeError.
TRTTIJson::TDepth::TDepth(int& depth, bool writing) : FDepth(depth) {
  if (++FDepth <= JSONMaxDepth) return;
  --FDepth;
  const std::string text = "JSON nested deeper than " + std::to_string(JSONMaxDepth) + " levels";
  if (writing) throw EJsonNestingError(text);
  throw EJsonDeserializeError(text);
}

TRTTIJson::TRTTIJson(TSerializeLevel aSerializeLevel, bool aUseEnumNames)
    : fSerializeLevel(aSerializeLevel), fUseEnumNames(aUseEnumNames) {}

void TRTTIJson::RaiseNoOptions() {
  throw EJsonSerializeError("Serializer options cannot be null!");
}

// ---- logs and member tests
// -------------------------------------------------------------------------------------------

void TRTTIJson::LogE(std::string_view message, std::string_view text) const {
  // Error lines are written only when there are options with LogErrors on; the optional text
  // follows after ":  ".
  if (!fO || !fO->LogErrors()) return;
  std::string line = "***ERROR*** " + std::string(message);
  if (!text.empty()) line += ":  " + std::string(text);
  fO->d(line);
}

void TRTTIJson::LogI(std::string_view message, std::string_view text) const {
  // Info lines depend on InfoOn alone and carry no error prefix.
  if (!InfoOn()) return;
  std::string line(message);
  if (!text.empty()) line += ":  " + std::string(text);
  fO->d(line);
}

bool TRTTIJson::IsAllowedProperty(const TObject* aObject, std::string_view aName) const {
  return AllowedName(IsGenericList(aObject), aName);
}

// Case-insensitive. For a list object, "capacity", "count" and "ownsobjects" are refused because
// the list is written as its items. For any other object, only "refcount" is refused.
bool TRTTIJson::AllowedName(bool aListObject, std::string_view aName) {
  if (aListObject) return !SameText(aName, "capacity") && !SameText(aName, "count") && !SameText(aName, "ownsobjects");
  return !SameText(aName, "refcount");
}

// Asks Admits to read the value so that the class exclusion can look at the object held.
bool TRTTIJson::xIsAllowed(const TObject* aObject, const std::string& aName, PPropInfo aProperty,
                           const std::string& aTail) const {
  TValue value;
  return Admits(aObject, aName, aProperty, aTail, value, true);
}

// Method and interface properties are never admitted, and a name on ExProps is refused. The value
// is read only when aReadValue is set or the property is class-typed; then a held object whose
// class name is on ExClasses is refused too. A getter that throws is logged and refused, except
// for bad_alloc, which propagates. aValue receives the read value so DeserializeObject can reuse
// it.
bool TRTTIJson::Admits(const TObject* aObject, const std::string& aName, PPropInfo aProperty, const std::string& aTail,
                       TValue& aValue, bool aReadValue) const {
  if (InfoOn()) {
    LogI("**** Checking: " + aName, "");
    LogI("**** CurTail: " + aTail + "." + aName, "");
  }
  if (aProperty->Kind() == tkMethod || aProperty->Kind() == tkInterface) return false;
  bool allowed = !Listed(Options().ExProps(), aName);
  try {
    if (!aReadValue && aProperty->Kind() != tkClass) return allowed;
    aValue = aProperty->GetValue(aObject);
    if (aValue.Kind() == tkClass && aValue.AsObject() &&
        Listed(Options().ExClasses(), aValue.AsObject()->ClassType()->Name()))
      allowed = false;
    return allowed;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    LogE("xIsAllowed ERROR " + aName + " " + e.what(), "");
    return false;
  }
}

// Record fields named on ExFields are skipped, with an info line naming the field.
bool TRTTIJson::xIsFieldAllowed(const TRecordField& aField) const {
  if (!Listed(Options().ExFields(), aField.Name)) return true;
  LogI("ExcludedRecordField", aField.Name);
  return false;
}

// Whole record types named on ExRecs are skipped, with an info line naming the type.
bool TRTTIJson::XIsRecordAllowed(PTypeInfo aRecordType) const {
  if (!Listed(Options().ExRecs(), aRecordType->Name)) return true;
  LogI("ExcludedRecord", aRecordType->Name);
  return false;
}

// Classified by class-name prefix, and the order matters: "TXListObject" and "TXListString" are
// tested before "TXList", which is a prefix of both, so "TXListObject<TFoo>" gives gtxlistobject
// rather than gtXList. A null object gives gtNone.
TRTTIJson::TGenericListType TRTTIJson::GetGenericListType(const TObject* aObject) {
  if (!aObject) return gtNone;
  const std::string& name = aObject->ClassType()->Name();
  if (StartsStr("TObjectList", name)) return gtObjectList;
  if (StartsStr("TXListObject", name)) return gtxlistobject;
  if (StartsStr("TXListString", name)) return gtxListString;
  if (StartsStr("TXList", name)) return gtXList;
  if (StartsStr("TList", name)) return gtList;
  return gtNone;
}

bool TRTTIJson::IsGenericList(const TObject* aObject) {
  return GetGenericListType(aObject) != gtNone;
}

// Records whose type name starts with "TXArray" are treated as arrays; their items live in the
// record field "fArray".
bool TRTTIJson::IsGenericXArray(std::string_view aClassName) {
  return StartsStr("TXArray", aClassName);
}

// At the public level a property counts when its type is public. At any other level it must be
// published, except that "List" always counts so list objects can be walked.
bool TRTTIJson::LevelAllows(PPropInfo p) const {
  if (fSerializeLevel == slPublicProperty) return p->PropType->IsPublic;
  return p->IsPublished() || p->Name == "List";
}

// Throws EPropertyError for a null object or a missing property instead of returning an empty
// value.
TValue TRTTIJson::GetPropertyValueFromObject(const TObject* aObject, std::string_view aName) {
  PPropInfo p = aObject ? aObject->ClassType()->FindProperty(aName) : nullptr;
  if (!p) throw EPropertyError("The class " + ClassNameOf(aObject) + " has no property " + std::string(aName));
  return p->GetValue(aObject);
}

TValue TRTTIJson::GetFieldValueFromRecord(const TValue& aRecord, std::string_view aName) {
  // A missing field yields an object value holding null. In WriteProperty that goes through
  // SerializeValue's class case, where SerializeObject(nullptr) gives nullptr and OrNull turns it
  // into JSON null.
  const TRecordField* f = aRecord.TypeInfo() ? aRecord.TypeInfo()->FindField(aName) : nullptr;
  if (!f) return TValue::FromObject(nullptr);
  return f->Get(aRecord.AsBox());
}

// ---- writing
// -----------------------------------------------------------------------------------------------------------

std::unique_ptr<TJSONValue> TRTTIJson::SerializeObject(TObject* aObject) {
  // A null object gives nullptr, which WriteProperty drops and SerializeValue turns into null.
  if (!aObject) return nullptr;
  std::string tail;
  if (InfoOn()) {
    // Only while info logging is on: the first meeting keys OT with co's current text, and a later
    // meeting copies the stored text back into co. Either way tail receives that text for the
    // member test's log lines.
    auto [entry, first] = OT.try_emplace(aObject, co);
    if (!first) co = entry->second;
    tail = entry->second;
  }
  // With Unique, each object is written at most once for as long as FObjDone holds it: a second
  // meeting returns nullptr, so a property member is left out and an array element becomes null.
  // Without Unique, FActive holds the chain of objects being written.
  if (Options().Unique()) {
    if (!FObjDone.insert(aObject).second) {
      LogI(std::string(125, 'A'), "");
      return nullptr;
    }
  } else if (std::find(FActive.begin(), FActive.end(), aObject) != FActive.end()) {
    // Without Unique nothing else stops a cycle: an object met again inside itself is not written again.
    throw EJsonSerializeError("Serialize Error -> Object \"" + aObject->ClassName() + "\" holds itself");
  }
  // The depth check comes after the cycle test, so a cycle reports itself rather than a nesting
  // error. The counter stays raised until the function returns.
  TDepth depth(FDepthCount, true);
  FActive.push_back(aObject);
  // TLeave pops this object on every exit, including the early return through SerializeList and
  // any exception, so FActive always mirrors the current chain.
  struct TLeave {
    std::vector<const TObject*>& Active;
    ~TLeave() { Active.pop_back(); }
  } leave{FActive};

  const std::string& className = aObject->ClassType()->Name();
  if (InfoOn()) LogI("***** Object **** " + className, "");
  // A generic list becomes a JSON array of its items rather than an object.
  if (IsGenericList(aObject)) return SerializeList(aObject);

  auto result = std::make_unique<TJSONObject>();
  // WriteProperty points this at the name being written before anything in it can throw, so the
  // handler below always has a name.
  const std::string* written = nullptr;
  // Base-class properties come first, so the member order follows the class hierarchy from the
  // root.
  for (PPropInfo p : aObject->ClassType()->PropertiesRootFirst()) {
    try {
      WriteProperty(aObject, p, tail, *result, written);
    } catch (const EJsonNestingError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      LogE(className, *written);
      if (Options().IncErrors()) result->AddPair(*written, "Serial error");
    }
  }
  return result;
}

std::unique_ptr<TJSONValue> TRTTIJson::SerializeList(TObject* aObject) {
  try {
    // Items come from the List property. When a Count property exists, only that many are written:
    // with a List array of length 16 and Count 3, three elements are written. A negative count
    // gives none, and SerializeDynArray never goes past the array's own length.
    const TValue items = GetPropertyValueFromObject(aObject, "List");
    int count = static_cast<int>(items.GetArrayLength());
    if (PPropInfo countProp = aObject->ClassType()->FindProperty("Count"))
      count = static_cast<int>(countProp->GetOrd(aObject));
    return SerializeDynArray(items, std::max(count, 0));
  } catch (const EJsonNestingError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Other failures are rewrapped as serialize errors carrying the original message.
    throw EJsonSerializeError(Format("Serialize Error -> Object (%s)", {std::string(e.what())}));
  }
}

void TRTTIJson::WriteProperty(TObject* aObject, PPropInfo p, const std::string& aTail, TJSONObject& aResult,
                              const std::string*& aWrittenName) {
  // Set first so the caller's error handler has a name even if a later step throws.
  aWrittenName = &p->Name;
  std::string comment;
  bool leaveOut = false;
  if (!p->IsReadable) return;
  // NotSerializable leaves the property out, a Comment attribute adds a "#Comment#->name" member
  // before the value, and CustomName changes the member name. A later attribute of the same sort
  // overrides an earlier one.
  for (const auto& attribute : p->Attributes) {
    if (dynamic_cast<const TNotSerializableProperty*>(attribute.get()))
      leaveOut = true;
    else if (const auto* c = dynamic_cast<const TCommentProperty*>(attribute.get()))
      comment = c->Comment;
    else if (const auto* n = dynamic_cast<const TCustomNameProperty*>(attribute.get()))
      aWrittenName = &n->Name;
  }
  if (!LevelAllows(p)) return;
  // While info logging, each published class-typed property appends its written name to co,
  // separated by '.'.
  if (InfoOn() && p->IsPublished() && p->Kind() == tkClass) {
    if (!co.empty()) co += '.';
    co += *aWrittenName;
  }
  const std::string& name = *aWrittenName;
  // With false, AllowedName refuses only "refcount" here.
  if (leaveOut || !AllowedName(false, name)) return;  // a list object is written as its items
  if (!xIsAllowed(aObject, name, p, aTail)) return;
  if (!comment.empty()) aResult.AddPair("#Comment#->" + name, comment);
  if (InfoOn()) LogI("Writing: " + name, "");
  const TValue value = p->GetValue(aObject);
  std::unique_ptr<TJSONValue> json;
  // An empty value and a nil object both go to SerializeObject, whose nullptr makes the member
  // absent. For example, a nil Owner property produces no "Owner" key at all, not "Owner": null.
  if (value.Kind() == tkClass || value.IsEmpty()) {
    json = SerializeObject(value.Kind() == tkClass ? value.AsObject() : nullptr);
  } else if (IsGenericXArray(value.TypeInfo()->Name)) {
    json = SerializeValue(GetFieldValueFromRecord(value, "fArray"));
  } else {
    json = SerializeValue(value);
  }
  if (json) aResult.AddPair(name, std::move(json));
}

// Date and time types become strings, a zero TDateTime or TDate becomes null, and other floats
// become numbers.
std::unique_ptr<TJSONValue> TRTTIJson::SerializeFloat(const TValue& aValue) const {
  const PTypeInfo type = aValue.TypeInfo();
  const double value = aValue.AsExtended();
  const bool dateKind = type == TypeOf<TDateTime>() || type == TypeOf<TDate>() || type == TypeOf<TTime>();
  if (dateKind && value != 0) {
    // A moment outside the years 1 to 9999 (or no number at all) has no text that reads back: its text would be
    // the zeros "0000-00-00", which the reader refuses, failing the whole object. It fails here instead, as a
    // value that cannot be written.
    Word year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    if (year == 0)
      throw EJsonSerializeError(
          Format("The %s value %s is outside the years 1 to 9999", {type->Name, FloatToStr(value, NumberSettings())}));
  }
  // Zero round-trips: the reader's TextToFloat gives nothing for "null", so StoreText leaves the
  // property as it was. TTime has no null case, so midnight (0) is written as a time string.
  if (type == TypeOf<TDateTime>()) {
    if (value == 0) return std::make_unique<TJSONNull>();
    return std::make_unique<TJSONString>(DateToISO8601(value, true));
  }
  if (type == TypeOf<TDate>()) {
    if (value == 0) return std::make_unique<TJSONNull>();
    return std::make_unique<TJSONString>(DateToStr(value));
  }
  if (type == TypeOf<TTime>()) return std::make_unique<TJSONString>(TimeToStr(value));
  // NaN and the infinities become null.
  if (!std::isfinite(value)) return std::make_unique<TJSONNull>();  // JSON has no text for it
  return std::make_unique<TJSONNumber>(value);
}

std::unique_ptr<TJSONValue> TRTTIJson::SerializeVariant(const TValue& aValue) const {
  // Empty and string variants become strings, 32- and 64-bit integers become numbers, finite
  // doubles become numbers, and every other variant type becomes null.
  const Variant& v = aValue.AsType<Variant>();
  switch (v.VarType()) {
    case varEmpty:
    case varString:
    case varUString:
      return std::make_unique<TJSONString>(VarToStr(v));
    case varInteger:
    case varInt64:
      return std::make_unique<TJSONNumber>(v.AsInt64());  // the whole 64 bits
    case varDouble:
      return std::isfinite(v.AsDouble()) ? std::unique_ptr<TJSONValue>(std::make_unique<TJSONNumber>(v.AsDouble()))
                                         : std::make_unique<TJSONNull>();
    default:
      return std::make_unique<TJSONNull>();
  }
}

std::unique_ptr<TJSONValue> TRTTIJson::SerializeValue(const TValue& aValue) {
  const PTypeInfo type = aValue.TypeInfo();
  switch (aValue.Kind()) {
    case tkInteger:
      return std::make_unique<TJSONNumber>(aValue.AsOrdinal());
    case tkInt64:
      // An unsigned 64-bit ordinal is reinterpreted: a stored ordinal of -1 is written as
      // 18446744073709551615.
      if (type->OrdType == otULong)
        return std::make_unique<TJSONNumber>(static_cast<std::uint64_t>(aValue.AsOrdinal()));
      return std::make_unique<TJSONNumber>(aValue.AsOrdinal());
    case tkChar:
    case tkWChar:
      return std::make_unique<TJSONString>(aValue.ToString());
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return std::make_unique<TJSONString>(aValue.AsString());
    case tkEnumeration: {
      const std::int64_t ordinal = aValue.AsOrdinal();
      // Boolean is an enumeration here and is written as JSON true or false.
      if (type == TypeOf<bool>()) return std::make_unique<TJSONBool>(ordinal != 0);
      const std::string name = type->GetEnumName(ordinal);
      // A name is written only when fUseEnumNames is on and the ordinal has one; otherwise the
      // number. TextToOrdinal reads both forms back.
      if (fUseEnumNames && !name.empty()) return std::make_unique<TJSONString>(name);
      return std::make_unique<TJSONNumber>(ordinal);
    }
    case tkFloat:
      return SerializeFloat(aValue);
    case tkSet:
      // Sets travel as text from SetToString and are read back with StringToSet.
      return std::make_unique<TJSONString>(type->SetToString(aValue.AsOrdinal()));
    case tkClass:
      return OrNull(SerializeObject(aValue.AsObject()));
    case tkVariant:
      return SerializeVariant(aValue);
    case tkRecord:
      return OrNull(SerializeRecord(aValue));
    case tkDynArray:
      // -1 means no limit on the element count.
      return SerializeDynArray(aValue, -1);
    case tkArray:
    case tkMRecord:
      // Static arrays and managed records throw; in an object or record, the per-member handler
      // catches this and drops only that member.
      throw EJsonSerializeError(Format("Not supported data type \"%s\"", {type->Name}));
    default:  // no type, methods, interfaces, class references, pointers, procedures
      return std::make_unique<TJSONNull>();
  }
}

// A negative aMaxElements writes every element; otherwise at most that many.
std::unique_ptr<TJSONArray> TRTTIJson::SerializeDynArray(const TValue& aValue, int aMaxElements) {
  auto result = std::make_unique<TJSONArray>();
  TDepth depth(FDepthCount, true);
  // The index of the last element handed to SerializeValue. If it is still -1 when a failure is
  // caught, the message carries no index.
  int reached = -1;
  try {
    const std::size_t length = aValue.GetArrayLength();
    const std::size_t count =
        aMaxElements < 0 ? length : std::min(length, static_cast<std::size_t>(aMaxElements));  // never past the end
    for (std::size_t i = 0; i < count; ++i) {
      const TValue element = aValue.GetArrayElement(i);
      // Empty elements are skipped, not written as null, so the JSON array can be shorter:
      // elements a, empty, b give a two-item array.
      if (element.IsEmpty()) continue;
      reached = static_cast<int>(i);
      result->Add(OrNull(SerializeValue(element)));
    }
  } catch (const EJsonNestingError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (reached >= 0)
      throw EJsonSerializeError(Format("Serialize Error -> Array[%d] (%s)", {reached, std::string(e.what())}));
    throw EJsonSerializeError(Format("Serialize Error -> Array (%s)", {std::string(e.what())}));
  }
  return result;
}

// An excluded record type returns nullptr, which SerializeValue writes as null; ReadRecordMember
// later keeps the current value when it meets that null.
std::unique_ptr<TJSONValue> TRTTIJson::SerializeRecord(const TValue& aValue) {
  const PTypeInfo type = aValue.TypeInfo();
  LogI("Record " + type->Name, "");
  if (!XIsRecordAllowed(type)) return nullptr;
  // A GUID becomes its string form and takes no nesting level.
  if (type == TypeOf<TGUID>()) return std::make_unique<TJSONString>(GUIDToString(aValue.AsType<TGUID>()));
  TDepth depth(FDepthCount, true);
  auto result = std::make_unique<TJSONObject>();
  for (const TRecordField& field : type->Fields) {
    if (InfoOn()) LogI("record field " + field.Name, "");
    if (!xIsFieldAllowed(field)) continue;
    try {
      result->AddPair(field.Name, OrNull(SerializeValue(field.Get(aValue.AsBox()))));
    } catch (const EJsonNestingError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // A failing field is logged and dropped, or written as "Serial Error" under IncErrors;
      // nesting errors and bad_alloc still abort.
      LogE(type->Name, field.Name);
      if (Options().IncErrors()) result->AddPair(field.Name, "Serial Error");
    }
  }
  return result;
}

// ---- reading
// -----------------------------------------------------------------------------------------------------------

const TJSONValue* TRTTIJson::GetJsonPairValueByName(const TJSONObject* aJson, std::string_view aName) const {
  // A missing member gives nullptr, as does a pair without a value.
  const TJSONPair* pair = GetJsonPairByName(aJson, aName);
  return pair ? pair->Value.get() : nullptr;
}

namespace {

// SameText (ASCII letters folded), inline: member lookups run it for every property and every member before it.
bool SameMemberName(std::string_view member, std::string_view name) {
  // Names of different lengths fail at once, before any folding.
  if (member.size() != name.size()) return false;
  for (std::size_t i = 0; i < member.size(); ++i) {
    const char a = member[i];
    const char b = name[i];
    if (a == b) continue;
    // OR with 0x20 maps 'A'..'Z' onto 'a'..'z'. Two bytes match only when they fold alike and the
    // result is a letter: 'Q' and 'q' match, while '@' (0x40) and '`' (0x60) fold alike but are
    // not letters, so they do not match.
    const auto folded = static_cast<unsigned char>(a | 0x20);
    if (folded != static_cast<unsigned char>(b | 0x20) || static_cast<unsigned>(folded - 'a') > 'z' - 'a') return false;
  }
  return true;
}

}  // namespace

// With fUseJsonCaseSense the match is exact, otherwise ASCII case is ignored. Pairs with no value
// are skipped, and the first match wins among duplicate names.
const TJSONPair* TRTTIJson::GetJsonPairByName(const TJSONObject* aJson, std::string_view aName) const {
  if (!aJson) return nullptr;
  for (const TJSONPair& pair : *aJson)
    if (pair.Value && (fUseJsonCaseSense ? pair.Name == aName : SameMemberName(pair.Name, aName))) return &pair;
  return nullptr;
}

// A null class gives no instance.
std::unique_ptr<TObject> TRTTIJson::CreateInstance(TClass aClass) {
  return aClass ? aClass->CreateInstance() : nullptr;
}

std::unique_ptr<TObject> TRTTIJson::CreateInstance(PTypeInfo aType) {
  return aType ? CreateInstance(aType->ClassType()) : nullptr;
}

// JSON without members makes no instance. A failure while filling it is rewrapped with the class
// name, and the new instance is freed by its unique_ptr as the exception leaves.
std::unique_ptr<TObject> TRTTIJson::DeserializeClass(TClass aType, const TJSONValue* aJson) {
  if (!HasMembers(aJson)) return nullptr;
  std::unique_ptr<TObject> instance = CreateInstance(aType);
  if (!instance) return nullptr;
  try {
    DeserializeObject(instance.get(), aJson);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EJsonDeserializeError(Format("Deserialize error class \"%s\" : %s", {aType->Name(), std::string(e.what())}));
  }
  return instance;
}

// Returns the object it was given. A null object, or JSON without members, leaves everything
// untouched.
TObject* TRTTIJson::DeserializeObject(TObject* aObject, const TJSONValue* aJson) {
  if (!aObject || !HasMembers(aJson)) return aObject;
  TDepth depth(FDepthCount, false);
  if (IsGenericList(aObject)) return DeserializeList(aObject, "List", aJson);
  // When the JSON is an array rather than an object, json is null, so every member lookup below
  // finds nothing and no property changes.
  const TJSONObject* json = aJson->AsObject();
  const std::string& className = aObject->ClassType()->Name();
  try {
    for (PPropInfo p : aObject->ClassType()->Properties()) {
      if (!LevelAllows(p)) continue;
      // Read-only properties are skipped, except List, which is refilled through the list object
      // rather than a setter.
      if (!p->IsWritable && p->Name != "List") continue;
      if (!AllowedName(false, p->Name)) continue;  // a list object went to DeserializeList above
      // Reading runs a getter only where it needs the current value (a value of a kind that is read from text
      // alone is not); the member test's read serves as that value.
      const bool scalar = IsScalarKind(p->Kind()) && p->Name != "List";
      TValue current;
      if (!Admits(aObject, p->Name, p, "", current, !scalar)) continue;
      LogI(className, p->Name);
      // The custom-name lookup runs only when the property has attributes; otherwise the member
      // name is the property name.
      const auto* customName = p->Attributes.empty() ? nullptr : p->Attribute<TCustomNameProperty>();
      const std::string& member = customName ? customName->Name : p->Name;
      if (scalar) {
        ReadProperty(aObject, member, p, json, nullptr);
      } else if (p->Name == "List") {
        DeserializeList(aObject, member, aJson);
      } else if (current.Kind() == tkClass || current.IsEmpty()) {
        TObject* held = current.Kind() == tkClass ? current.AsObject() : nullptr;
        // A nil property that owns its object gets a fresh instance of its declared class first,
        // then the instance is read back so the nested JSON fills it.
        if (!held && p->Kind() == tkClass && p->OwnsObject) {
          StoreOwned(aObject, p, CreateInstance(p->PropType));
          held = p->GetObj(aObject);
        }
        // A held generic list is refilled from the member's array. Anything else goes through
        // ReadProperty, where FillObjectProperty fills or makes the object.
        if (held && IsGenericList(held))
          DeserializeList(held, "List", json ? json->GetValue(member) : nullptr);
        else
          DeserializeProperty(aObject, member, p, json);
      } else if (IsGenericXArray(current.TypeInfo()->Name)) {
        DeserializeXArray(aObject, current, p, member, json);
      } else {
        ReadProperty(aObject, member, p, json, &current);  // hands the value on: it is not used here again
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EJsonDeserializeError(Format("Deserialize error for object \"%s\" : %s", {className, std::string(e.what())}));
  }
  return aObject;
}

// A null object does nothing. A property that does not own its objects logs the problem, and aMade
// frees the new object when it goes out of scope.
void TRTTIJson::StoreOwned(TObject* aObject, PPropInfo p, std::unique_ptr<TObject> aMade) {
  if (!aMade) return;
  if (!p->OwnsObject) {
    // Only a property that owns its object can take a new one; anywhere else the object would belong to nobody.
    LogE(aObject->ClassName(), p->Name + ": a new " + aMade->ClassName() + " has no owner");
    return;
  }
  // Ownership passes only after SetObj returns, so a throwing setter leaves the object with aMade
  // to be freed.
  p->SetObj(aObject, aMade.get());
  aMade.release();  // the property holds it now
}

void TRTTIJson::StoreOwnedArray(TObject* aObject, PPropInfo p, std::vector<std::unique_ptr<TObject>> aMade) {
  // The array is sized to the JSON count; slots whose object could not be made keep the element
  // type's default.
  TValue array = TValue::Default(p->PropType);
  array.SetArrayLength(aMade.size());
  for (std::size_t i = 0; i < aMade.size(); ++i)
    if (aMade[i]) array.SetArrayElement(i, TValue::FromObject(aMade[i].get()));
  p->SetValue(aObject, array);
  // Released only after SetValue succeeds, so a throwing setter leaves every object in aMade to be
  // freed.
  for (auto& made : aMade) static_cast<void>(made.release());  // the property holds them now
}

void TRTTIJson::FillObjectProperty(TObject* aObject, PPropInfo p, const TJSONValue& aMember, const std::string& aName) {
  // A null member leaves the property unchanged, and any other non-object member throws.
  if (aMember.IsNull()) return;
  if (!aMember.IsObject()) NotValidValue(aName);
  // An existing object is filled in place; otherwise a new one is made and kept only if the
  // property owns its object.
  if (TObject* current = p->GetObj(aObject)) {
    DeserializeObject(current, &aMember);
    return;
  }
  StoreOwned(aObject, p, DeserializeClass(p->PropType->ClassType(), &aMember));
}

TValue TRTTIJson::ReadRecordMember(PTypeInfo aType, TValue aCurrent, const TObject* aObject, const TJSONValue& aMember,
                                   const std::string& aName) {
  if (aMember.IsNull()) return TValue();  // what the writer writes for an excluded record: the value stays
  // A GUID is parsed from the member's text, whatever its JSON type.
  if (aType == TypeOf<TGUID>()) return TValue::From(StringToGUID(aMember.Value()));
  if (!aMember.IsObject()) NotValidValue(aName);
  return DeserializeRecord(std::move(aCurrent), aObject, *aMember.AsObject());
}

TObject* TRTTIJson::DeserializeProperty(TObject* aObject, const std::string& aName, PPropInfo aProperty,
                                        const TJSONObject* aJson) {
  return ReadProperty(aObject, aName, aProperty, aJson, nullptr);
}

TObject* TRTTIJson::ReadProperty(TObject* aObject, const std::string& aName, PPropInfo aProperty,
                                 const TJSONObject* aJson, TValue* aCurrent) {
  // An absent member leaves the property as it is.
  const TJSONValue* member = GetJsonPairValueByName(aJson, aName);
  if (!member) return aObject;
  TValue value;
  switch (aProperty->Kind()) {
    case tkClass:
      FillObjectProperty(aObject, aProperty, *member, aName);
      return aObject;
    case tkRecord:
      // Read into the current value, so record fields missing from the JSON keep their values. A
      // value handed in by the caller is moved from rather than fetched again.
      value = ReadRecordMember(aProperty->PropType, aCurrent ? std::move(*aCurrent) : aProperty->GetValue(aObject),
                               aObject, *member, aName);
      break;
    case tkDynArray:
      if (member->IsNull()) return aObject;
      if (!member->IsArray()) NotValidValue(aName);
      // Also an empty array: the property then holds an empty array.
      if (aProperty->OwnsObject)
        StoreOwnedArray(aObject, aProperty, ReadDynArray(aProperty->PropType, aObject, *member->AsArray(), true).Made);
      else
        aProperty->SetValue(aObject, DeserializeDynArray(aProperty->PropType, aObject, member->AsArray()));
      return aObject;
    default: {
      std::string scratch;
      StoreText(aObject, aProperty, ValueText(*member, scratch));
      return aObject;
    }
  }
  // An empty value, such as the one from a null record member, calls no setter.
  if (!value.IsEmpty()) aProperty->SetValue(aObject, value);
  return aObject;
}

namespace {

// The ordinal of a text for an ordinal kind (the conversion's own error when there is none).
std::int64_t TextToOrdinal(TTypeKind kind, PTypeInfo type, const std::string& text) {
  switch (kind) {
    case tkInteger:
      // Read as 64 bits, then checked against the subrange: for bounds 0..100, "101" throws.
      return OrdinalInRange(type, StrToInt64(text), text);
    case tkInt64:
      // Unsigned text keeps its bit pattern: "18446744073709551615" becomes the ordinal -1. Signed
      // 64-bit text is checked by StrToInt64 alone.
      return type->OrdType == otULong ? static_cast<std::int64_t>(ParseUnsigned(text)) : StrToInt64(text);
    case tkChar:
    case tkWChar:
      return OneCharacter(text, kind);
    case tkSet:
      return type->StringToSet(text);
    default: {  // enumerations
      std::int64_t ordinal = 0;
      if (type == TypeOf<bool>()) {
        // "true" and "false" in any case, then integers, where any nonzero value is true: "2"
        // gives 1 and "0" gives 0.
        if (SameText(text, "true")) return 1;
        if (SameText(text, "false")) return 0;
        if (TryStrToInt64(text, ordinal)) return ordinal != 0;
        // Any other number, 1.5 or 1e3 too, is True unless it is zero.
        double number = 0;
        if (!TryStrToFloat(text, number, NumberSettings()))
          throw EConvertError("'" + text + "' is not a valid boolean value");
        return number != 0;
      }
      // Integer text is range-checked as an ordinal, other text is looked up as a name, and a name
      // with no member throws. For an enumeration of three names, "1" gives 1 and "3" throws.
      if (TryStrToInt64(text, ordinal)) return OrdinalInRange(type, ordinal, text);
      const int named = type->GetEnumValue(text);
      if (named < 0) throw EConvertError("'" + text + "' is not a member of " + type->Name);
      return named;
    }
  }
}

// The float of a text: dates and times by their type, other floats with "." whatever the locale; nothing for a
// "null" date.
std::optional<double> TextToFloat(PTypeInfo type, const std::string& text) {
  // "null" gives nothing, matching the writer's null for a zero date; anything else must be ISO
  // 8601 text.
  if (type == TypeOf<TDateTime>()) {
    if (SameText(text, "null")) return std::nullopt;
    return ISO8601ToDate(text, true);
  }
  if (type == TypeOf<TDate>()) {
    if (SameText(text, "null")) return std::nullopt;
    return StrToDate(text);
  }
  // TTime has no null form; its text is always parsed.
  if (type == TypeOf<TTime>()) return StrToTime(text);
  return StrToFloat(text, NumberSettings());
}

}  // namespace

template <class F>
auto TRTTIJson::Converting(const TObject* aObject, PTypeInfo aTypeInfo, F convert) {
  try {
    return convert();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    const std::string where = aObject ? aObject->ClassType()->Name() + "." + aTypeInfo->Name : aTypeInfo->Name;
    throw EJsonDeserializeError(Format("Deserialize error type \"%s\" : %s", {where, std::string(e.what())}));
  }
}

// Converts the text of an array element or record field. Kinds other than ordinals, floats and
// strings give an empty value, so the caller stores nothing.
TValue TRTTIJson::DeserializeType(const TObject* aObject, TTypeKind aType, PTypeInfo aTypeInfo,
                                  const std::string& aValue) {
  if (IsOrdinalKind(aType))
    return TValue::FromOrdinal(aTypeInfo,
                               Converting(aObject, aTypeInfo, [&] { return TextToOrdinal(aType, aTypeInfo, aValue); }));
  if (aType == tkFloat) {
    const std::optional<double> value = Converting(aObject, aTypeInfo, [&] { return TextToFloat(aTypeInfo, aValue); });
    // A "null" date gives an empty value, so the field keeps its current date.
    return value ? TValue::FromFloat(aTypeInfo, *value) : TValue();
  }
  if (IsStringKind(aType)) return TValue::FromString(aTypeInfo, aValue);
  return TValue();
}

// Writes the converted text straight through the property's setter. Kinds other than ordinals,
// floats and strings are left unchanged.
void TRTTIJson::StoreText(TObject* aObject, PPropInfo aProperty, const std::string& aText) {
  const TTypeKind kind = aProperty->Kind();
  const PTypeInfo type = aProperty->PropType;
  if (IsOrdinalKind(kind)) {
    aProperty->SetOrd(aObject, Converting(aObject, type, [&] { return TextToOrdinal(kind, type, aText); }));
  } else if (kind == tkFloat) {
    if (const auto value = Converting(aObject, type, [&] { return TextToFloat(type, aText); }))
      aProperty->SetFloat(aObject, *value);
  } else if (IsStringKind(kind)) {
    aProperty->SetStr(aObject, aText);
  }
}

// With aMakeObjects, class elements are made into Made and no array is built. Without it, an array
// of the JSON's length is built, and class elements are logged and left empty.
TRTTIJson::TArrayRead TRTTIJson::ReadDynArray(PTypeInfo aTypeInfo, const TObject* aObject, const TJSONArray& aJsonArray,
                                              bool aMakeObjects) {
  TArrayRead read;
  const PTypeInfo element = aTypeInfo->CompType;
  // Objects made for an owner wait in Made for it; only other elements need the array itself.
  const bool intoArray = !aMakeObjects;
  if (intoArray) {
    read.Array = TValue::Default(aTypeInfo);
    read.Array.SetArrayLength(static_cast<std::size_t>(aJsonArray.Count()));
  }
  // Made always has one slot per JSON item so DeserializeList can walk it in either mode. Slots
  // stay null except for objects actually made.
  read.Made.resize(static_cast<std::size_t>(aJsonArray.Count()));
  for (int i = 0; i < aJsonArray.Count(); ++i) {
    const TJSONValue& item = aJsonArray.Items(i);
    const auto at = static_cast<std::size_t>(i);
    TValue value;
    switch (element->Kind) {
      case tkClass:
        // A non-object item, null included, leaves its slot empty.
        if (!item.IsObject()) break;
        if (!aMakeObjects) {
          LogE(ClassNameOf(aObject), "a new " + element->Name + " in an array has no owner");
          break;
        }
        read.Made[at] = DeserializeClass(element->ClassType(), &item);
        break;
      case tkRecord:
        // A GUID may come as a string; any other record is filled starting from its type's default
        // value.
        if (element == TypeOf<TGUID>() && item.IsString())
          value = TValue::From(StringToGUID(item.Value()));
        else if (item.IsObject())
          value = DeserializeRecord(TValue::Default(element), aObject, *item.AsObject());
        break;
      case tkMethod:
      case tkInterface:
      case tkClassRef:
      case tkPointer:
      case tkProcedure:
        // These kinds cannot be read from JSON, so their slots keep the default.
        break;
      default: {
        std::string scratch;
        value = DeserializeType(aObject, element->Kind, element, ValueText(item, scratch));
      }
    }
    // Only non-empty values are placed; other slots keep the element type's default.
    if (intoArray && !value.IsEmpty()) read.Array.SetArrayElement(at, value);
  }
  return read;
}

TValue TRTTIJson::DeserializeDynArray(PTypeInfo aTypeInfo, const TObject* aObject, const TJSONArray* aJsonArray) {
  // Missing type information, element type or JSON array gives an empty value.
  if (!aTypeInfo || !aTypeInfo->CompType || !aJsonArray) return TValue();
  return ReadDynArray(aTypeInfo, aObject, *aJsonArray, false).Array;
}

// The record is taken by value and the filled copy is returned. Fields without a member keep the
// values they came in with.
TValue TRTTIJson::DeserializeRecord(TValue aRecord, const TObject* aObject, const TJSONObject& aJson) {
  const PTypeInfo type = aRecord.TypeInfo();
  if (!type) return aRecord;
  for (const TRecordField& field : type->Fields) {
    const TJSONValue* member = GetJsonPairValueByName(&aJson, field.Name);
    if (!member) continue;
    TValue value;
    switch (field.FieldType->Kind) {
      case tkClass:
        if (member->IsNull()) break;  // what the writer writes for an absent object: the field stays
        if (!member->IsObject()) NotValidValue(field.Name);
        // An existing object is filled in place; a nil field is only logged.
        if (TObject* current = field.Get(aRecord.AsBox()).AsObject()) {
          DeserializeObject(current, member);
        } else {
          // A record field only refers to its object: a new one would have no owner.
          LogE(type->Name, field.Name + ": a new " + field.FieldType->Name + " has no owner");
        }
        break;
      case tkRecord: {
        // A GUID is read from its text alone; another record is read into its current value.
        TValue current = field.FieldType == TypeOf<TGUID>() ? TValue() : field.Get(aRecord.AsBox());
        value = ReadRecordMember(field.FieldType, std::move(current), aObject, *member, field.Name);
        break;
      }
      case tkDynArray:
        if (!member->IsArray()) NotValidValue(field.Name);
        field.Set(aRecord.Box(), DeserializeDynArray(field.FieldType, aObject, member->AsArray()));
        break;
      default: {
        std::string scratch;
        value = DeserializeType(aObject, field.FieldType->Kind, field.FieldType, ValueText(*member, scratch));
      }
    }
    // An empty value, such as a "null" date or a null record, leaves the field as it was.
    if (!value.IsEmpty()) field.Set(aRecord.Box(), value);
  }
  return aRecord;
}

// Accepts the array itself, or an object whose aName member holds the array. Null or absent JSON
// keeps the list; anything else that is not an array throws.
TObject* TRTTIJson::DeserializeList(TObject* aObject, const std::string& aName, const TJSONValue* aJson) {
  PPropInfo listProp = aObject ? aObject->ClassType()->FindProperty("List") : nullptr;
  if (!listProp || !aJson || aJson->IsNull()) return aObject;
  const TJSONArray* array = nullptr;
  if (const TJSONObject* o = aJson->AsObject()) {
    const TJSONValue* member = GetJsonPairValueByName(o, aName);
    array = member ? member->AsArray() : nullptr;
  } else {
    array = aJson->AsArray();
  }
  if (!array) throw EJsonDeserializeError(Format("Not valid value for \"%s\" List", {aName}));
  if (array->Count() == 0) return aObject;  // an empty array leaves the list as it is

  // Only these two list shapes can be refilled.
  auto* list = dynamic_cast<IGenericList*>(aObject);
  auto* untyped = dynamic_cast<TPointerList*>(aObject);
  const PTypeInfo element = listProp->PropType->CompType;
  // An object item for a class-typed list that does not own its items throws before anything is
  // cleared, so the list stays as it was.
  const bool objects = element && element->Kind == tkClass;
  const bool owns = list && list->OwnsItems();
  if (!list && !untyped) return aObject;  // a "List" property on something that is no list: nothing to refill
  if (objects && !owns && std::any_of(array->begin(), array->end(), [](const auto& item) { return item->IsObject(); }))
    throw EJsonDeserializeError(Format("The list \"%s\" does not own its items", {aObject->ClassName()}));

  // Whether the list owns its items decides whether objects are made into Made or values are
  // gathered into the array.
  TArrayRead read = ReadDynArray(listProp->PropType, aObject, *array, owns);
  if (untyped) {
    untyped->Clear();
    for (int i = 0; i < array->Count(); ++i) untyped->Add(nullptr);
    return aObject;
  }
  // The list is cleared and refilled with one entry per JSON item: moved-in objects for an owning
  // list (null where an item was not an object), array elements otherwise.
  list->ClearItems();
  for (std::size_t i = 0; i < read.Made.size(); ++i) {
    if (owns)
      list->AddItemObject(std::move(read.Made[i]));
    else
      list->AddItemValue(read.Array.GetArrayElement(i));
  }
  return aObject;
}

// Fills the record's fArray field from the member's array, then stores the whole record through
// the property's setter. The setter runs even when the member is absent, writing back the value
// that was read.
void TRTTIJson::DeserializeXArray(TObject* Instance, TValue aRecord, PPropInfo aProperty,
                                  const std::string& aPropertyName, const TJSONObject* aJson) {
  const TRecordField* field = aRecord.TypeInfo()->FindField("fArray");
  const TJSONValue* member = GetJsonPairValueByName(aJson, aPropertyName);
  if (field && member && field->FieldType->Kind == tkDynArray) {
    if (!member->IsArray()) NotValidValue(aPropertyName);
    TValue items = DeserializeDynArray(field->FieldType, Instance, member->AsArray());
    if (!items.IsEmpty()) field->Set(aRecord.Box(), items);
  }
  aProperty->SetValue(Instance, aRecord);
}

}  // namespace xjson
