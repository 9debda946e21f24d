/*
 * Builds and registers runtime type descriptors. The Make helpers fill a TTypeInfo for one kind
 * and pass it to RegisterTypeInfo, which keeps it on the heap for the life of the program. Each
 * TypeInfoOf specialisation builds its built-in descriptor once through a function-local static.
 * Enum and set members convert between ordinals, bit masks and names. A separate registry, guarded
 * by a shared mutex, maps lower-cased names to descriptors for lookup by name.
 */
#include "rtl/core/TypeInfo.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "rtl/core/Object.h"
#include "rtl/core/SysUtils.h"
#include "rtl/core/Value.h"

namespace rtl {

// Only allocates the descriptor, which is never freed; it does not enter the name registry, since
// RegisterType does that. The returned pointer stays valid until exit.
PTypeInfo RegisterTypeInfo(TTypeInfo info) {
  return new TTypeInfo(std::move(info));  // descriptors are immutable and live until exit
}

PTypeInfo MakeOrdinalType(TTypeKind kind, std::string name, std::string unit, TOrdType ordType, std::int64_t min,
                          std::int64_t max) {
  TTypeInfo t = TTypeInfo::Named(kind, std::move(name), std::move(unit));
  t.OrdType = ordType;
  t.MinValue = min;
  t.MaxValue = max;
  return RegisterTypeInfo(std::move(t));
}

PTypeInfo MakeFloatType(std::string name, std::string unit, TFloatType floatType) {
  TTypeInfo t = TTypeInfo::Named(tkFloat, std::move(name), std::move(unit));
  t.FloatType = floatType;
  return RegisterTypeInfo(std::move(t));
}

PTypeInfo MakeStringType(TTypeKind kind, std::string name, std::string unit) {
  TTypeInfo t = TTypeInfo::Named(kind, std::move(name), std::move(unit));
  return RegisterTypeInfo(std::move(t));
}

PTypeInfo MakeEnumType(std::string name, std::string unit, std::vector<std::string> names) {
  TTypeInfo t = TTypeInfo::Named(tkEnumeration, std::move(name), std::move(unit));
  // Up to 256 names fit an unsigned byte (256 names give MaxValue 255); 257 or more use a word.
  // With no names, MaxValue is -1.
  t.OrdType = names.size() <= 256 ? otUByte : otUWord;
  t.MinValue = 0;
  t.MaxValue = static_cast<std::int64_t>(names.size()) - 1;
  t.EnumNames = std::move(names);
  return RegisterTypeInfo(std::move(t));
}

PTypeInfo MakeSetType(std::string name, std::string unit, PTypeInfo elementType) {
  TTypeInfo t = TTypeInfo::Named(tkSet, std::move(name), std::move(unit));
  t.CompType = elementType;
  return RegisterTypeInfo(std::move(t));
}

PTypeInfo MakeClassType(std::string name, std::string unit, const TClassInfo* (*classFn)()) {
  TTypeInfo t = TTypeInfo::Named(tkClass, std::move(name), std::move(unit));
  t.ClassFn = classFn;
  return RegisterTypeInfo(std::move(t));
}

bool TTypeInfo::IsOrdinal() const {
  return Kind == tkInteger || Kind == tkChar || Kind == tkEnumeration || Kind == tkWChar || Kind == tkSet ||
         Kind == tkInt64;
}

std::string TTypeInfo::GetEnumName(std::int64_t ordinal) const {
  // An out-of-range ordinal yields an empty string instead of throwing.
  if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(EnumNames.size())) return "";
  return EnumNames[static_cast<std::size_t>(ordinal)];
}

int TTypeInfo::GetEnumValue(std::string_view name) const {
  // Case-insensitive through SameText, and the first match wins; -1 means no match.
  for (std::size_t i = 0; i < EnumNames.size(); ++i)
    if (SameText(EnumNames[i], name)) return static_cast<int>(i);
  return -1;
}

// Walks bits 0 to 63 from low to high. For example, mask 5 with element names {a, b, c} gives
// "a,c", or "[a,c]" with brackets. Without CompType it writes bit indices instead: "0,2".
std::string TTypeInfo::SetToString(std::int64_t mask, bool brackets) const {
  std::string text;
  const auto bits = static_cast<std::uint64_t>(mask);
  for (unsigned i = 0; i < 64; ++i) {
    if (!(bits & (std::uint64_t{1} << i))) continue;
    if (!text.empty()) text += ',';
    text += CompType ? CompType->GetEnumName(i) : IntToStr(i);
  }
  return brackets ? "[" + text + "]" : text;
}

std::int64_t TTypeInfo::StringToSet(std::string_view text) const {
  // Trims the text, then drops at most one bracket at each end, so "[a, c]" becomes "a, c" and
  // then yields bits 1|4 = 5.
  std::string trimmed = Trim(text);
  std::string_view body = trimmed;
  if (!body.empty() && body.front() == '[') body.remove_prefix(1);
  if (!body.empty() && body.back() == ']') body.remove_suffix(1);
  std::uint64_t bits = 0;
  while (!body.empty()) {
    std::size_t comma = body.find(',');
    std::string name = Trim(body.substr(0, comma));
    body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    // Empty pieces are skipped, so "[]" gives 0 and "a,,c" equals "a,c".
    if (name.empty()) continue;
    int ord = CompType ? CompType->GetEnumValue(name) : -1;
    // Without CompType every non-empty name fails, since ord stays -1. An ordinal above 63 has no
    // bit in the 64-bit mask.
    if (ord < 0 || ord > 63) throw EPropertyConvertError("Invalid property element: " + name);
    bits |= std::uint64_t{1} << ord;
  }
  return static_cast<std::int64_t>(bits);
}

const TRecordField* TTypeInfo::FindField(std::string_view name) const {
  // Unlike GetEnumValue, the field-name match here is exact and case-sensitive.
  for (const auto& f : Fields)
    if (f.Name == name) return &f;
  return nullptr;
}

// The function-local static is initialised once, thread-safely, so every call returns the same
// descriptor pointer.
PTypeInfo TypeInfoOf<bool>::Get() {
  static const PTypeInfo info = MakeEnumType("Boolean", "System", {"False", "True"});
  return info;
}

PTypeInfo TypeInfoOf<std::int64_t>::Get() {
  static const PTypeInfo info = MakeOrdinalType(tkInt64, "Int64", "System", otSLong,
                                                std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max());
  return info;
}

PTypeInfo TypeInfoOf<std::uint64_t>::Get() {
  // MinValue and MaxValue are int64, so UInt64's upper bound is capped at the int64 maximum.
  static const PTypeInfo info =
      MakeOrdinalType(tkInt64, "UInt64", "System", otULong, 0, std::numeric_limits<std::int64_t>::max());
  return info;
}

PTypeInfo TypeInfoOf<float>::Get() {
  static const PTypeInfo info = MakeFloatType("Single", "System", ftSingle);
  return info;
}

PTypeInfo TypeInfoOf<double>::Get() {
  static const PTypeInfo info = MakeFloatType("Double", "System", ftDouble);
  return info;
}

PTypeInfo TypeInfoOf<char>::Get() {
  static const PTypeInfo info = MakeOrdinalType(tkChar, "AnsiChar", "System", otUByte, 0, 255);
  return info;
}

PTypeInfo TypeInfoOf<char16_t>::Get() {
  static const PTypeInfo info = MakeOrdinalType(tkWChar, "Char", "System", otUWord, 0, 65535);
  return info;
}

PTypeInfo TypeInfoOf<std::string>::Get() {
  static const PTypeInfo info = MakeStringType(tkUString, "string", "System");
  return info;
}

PTypeInfo TypeInfoOf<AnsiString>::Get() {
  static const PTypeInfo info = MakeStringType(tkLString, "AnsiString", "System");
  return info;
}

PTypeInfo TypeInfoOf<ShortString>::Get() {
  static const PTypeInfo info = MakeStringType(tkString, "ShortString", "System");
  return info;
}

PTypeInfo TypeInfoOf<WideString>::Get() {
  static const PTypeInfo info = MakeStringType(tkWString, "WideString", "System");
  return info;
}

PTypeInfo TypeInfoOf<void*>::Get() {
  static const PTypeInfo info = [] {
    TTypeInfo t = TTypeInfo::Named(tkPointer, "Pointer", "System");
    return RegisterTypeInfo(std::move(t));
  }();
  return info;
}

PTypeInfo TypeInfoOf<const TClassInfo*>::Get() {
  static const PTypeInfo info = [] {
    TTypeInfo t = TTypeInfo::Named(tkClassRef, "TClass", "System");
    return RegisterTypeInfo(std::move(t));
  }();
  return info;
}

PTypeInfo TypeInfoOf<TGUID>::Get() {
  static const PTypeInfo info = [] {
    TTypeInfo t = TTypeInfo::Named(tkRecord, "TGUID", "System");
    // D1 to D3 come from TRecordBuilder. D4 is a plain array, so its field is written by hand,
    // copying through a std::array<Byte, 8> in both Get and Set.
    t.NewBox = &detail::NewBoxOf<TGUID>;
    t.BoxToString = [](const std::any& box) { return GUIDToString(std::any_cast<const TGUID&>(box)); };
    TRecordBuilder<TGUID> b;
    b.field("D1", &TGUID::D1).field("D2", &TGUID::D2).field("D3", &TGUID::D3);
    t.Fields = b.Take();
    TRecordField d4;
    d4.Name = "D4";
    d4.FieldType = TypeOf<std::array<Byte, 8>>();
    d4.Get = [](const std::any& box) {
      const auto& g = std::any_cast<const TGUID&>(box);
      std::array<Byte, 8> a;
      std::copy(std::begin(g.D4), std::end(g.D4), a.begin());
      return TValue::From(a);
    };
    d4.Set = [](std::any& box, const TValue& v) {
      auto a = v.AsType<std::array<Byte, 8>>();
      std::copy(a.begin(), a.end(), std::any_cast<TGUID&>(box).D4);
    };
    t.Fields.push_back(std::move(d4));
    return RegisterTypeInfo(std::move(t));
  }();
  return info;
}

namespace {

// Descriptors are never removed, so pointers returned from here stay valid.
struct TTypeRegistry {
  std::shared_mutex Lock;
  std::unordered_map<std::string, PTypeInfo> ByName;  // lower-case name and qualified name
  std::vector<PTypeInfo> All;                         // each type once, in registration order
};

TTypeRegistry& Registry() {
  static TTypeRegistry registry;
  return registry;
}

}  // namespace

void RegisterType(PTypeInfo type) {
  auto& r = Registry();
  std::unique_lock lock(r.Lock);
  // emplace keeps the first type stored under a key, so a later type with the same name stays
  // reachable only by its qualified name. A type joins All only if one of its keys was new, and
  // the find check keeps it from being listed twice.
  const bool byName = r.ByName.emplace(LowerCase(type->Name), type).second;
  const bool byQualifiedName = r.ByName.emplace(LowerCase(type->QualifiedName()), type).second;
  if ((byName || byQualifiedName) && std::find(r.All.begin(), r.All.end(), type) == r.All.end()) r.All.push_back(type);
}

std::vector<PTypeInfo> RegisteredTypes() {
  auto& r = Registry();
  // Returns a copy, so callers iterate it without holding the lock.
  std::shared_lock lock(r.Lock);
  return r.All;
}

PTypeInfo FindType(std::string_view name) {
  auto& r = Registry();
  std::shared_lock lock(r.Lock);
  // Lower-casing makes lookup case-insensitive, and it accepts either the plain or the qualified
  // name.
  auto it = r.ByName.find(LowerCase(name));
  return it == r.ByName.end() ? nullptr : it->second;
}

}  // namespace rtl
