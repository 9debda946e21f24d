/*
 * Implements TValue's defaults, typed accessors, text form, and array and record access. Each
 * As... accessor reads one alternative of the Storage variant and raises EInvalidCast through
 * InvalidCast when another is held, though a few also accept a related alternative: an integer as
 * a float, or an object as a class or pointer. Array and record operations hand the boxed std::any
 * to the ArrayOps and Fields of the value's own descriptor.
 */
#include "rtl/core/Value.h"

#include "rtl/core/DateUtils.h"
#include "rtl/core/Object.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

[[noreturn]] void InvalidCast() { throw EInvalidCast("Invalid class typecast"); }

std::string PointerText(const void* p) { return Format("%p", {p}); }

}  // namespace

TValue TValue::FromString(std::string v) { return TValue(TypeOf<std::string>(), std::move(v)); }

TValue TValue::FromObject(TObject* obj, PTypeInfo type) {
  // With no declared type, a non-nil object takes the descriptor of its run-time class, while nil
  // falls back to the TObject* descriptor.
  if (!type) type = obj ? obj->ClassType()->TypeInfo() : TypeOf<TObject*>();
  return TValue(type, obj);
}

TValue TValue::Default(PTypeInfo type) {
  if (!type) return TValue();
  // The kind picks the storage alternative: ordinal kinds, sets included (their ordinal is the bit
  // mask), hold an int64 zero; text kinds hold an empty string; references hold nil.
  switch (type->Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
    case tkWChar:
    case tkInt64:
      return TValue(type, std::int64_t{0});
    case tkFloat:
      return TValue(type, 0.0);
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return TValue(type, std::string());
    case tkClass:
      return TValue(type, static_cast<TObject*>(nullptr));
    case tkMethod:
      return TValue(type, TMethod{});
    case tkClassRef:
      return TValue(type, static_cast<const TClassInfo*>(nullptr));
    case tkPointer:
      return TValue(type, static_cast<void*>(nullptr));
    default:
      // Records, arrays, interfaces, procedures and other boxed kinds take the type's NewBox
      // default, or an empty std::any when the type has none.
      return TValue(type, type->NewBox ? type->NewBox() : std::any());
  }
}

bool TValue::IsEmpty() const {
  if (!FType) return true;
  switch (FType->Kind) {
    case tkClass:
      return AsObject() == nullptr;
    case tkMethod:
      return !AsMethod().Assigned();
    case tkClassRef:
      return AsClass() == nullptr;
    case tkPointer:
      return AsPointer() == nullptr;
    case tkDynArray:
      // A descriptor of this kind without ArrayOps makes GetArrayLength raise EInvalidCast here.
      return GetArrayLength() == 0;
    default:
      // Among the remaining kinds, only those with a BoxIsEmpty hook can be empty; ordinals,
      // floats and texts never are.
      return FType->BoxIsEmpty && FType->BoxIsEmpty(AsBox());
  }
}

std::int64_t TValue::AsOrdinal() const {
  if (const auto* v = std::get_if<std::int64_t>(&FData)) return *v;
  InvalidCast();
}

double TValue::AsExtended() const {
  if (const auto* v = std::get_if<double>(&FData)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&FData)) {
    // Only integer kinds widen to double; enumerations, sets and characters, though held as int64,
    // raise EInvalidCast.
    if (Kind() == tkInteger || Kind() == tkInt64) return static_cast<double>(*v);
  }
  InvalidCast();
}

const std::string& TValue::AsString() const {
  if (const auto* v = std::get_if<std::string>(&FData)) return *v;
  InvalidCast();
}

TObject* TValue::AsObject() const {
  if (const auto* v = std::get_if<TObject*>(&FData)) return *v;
  // A default-constructed TValue, with no type and monostate storage, reads as a nil object
  // instead of raising.
  if (!FType) return nullptr;
  InvalidCast();
}

TMethod TValue::AsMethod() const {
  if (const auto* v = std::get_if<TMethod>(&FData)) return *v;
  InvalidCast();
}

const TClassInfo* TValue::AsClass() const {
  if (const auto* v = std::get_if<const TClassInfo*>(&FData)) return *v;
  // An object value answers with its run-time class, and nil with nullptr.
  if (const auto* v = std::get_if<TObject*>(&FData)) return *v ? (*v)->ClassType() : nullptr;
  InvalidCast();
}

void* TValue::AsPointer() const {
  if (const auto* v = std::get_if<void*>(&FData)) return *v;
  if (const auto* v = std::get_if<TObject*>(&FData)) return *v;
  InvalidCast();
}

const std::any& TValue::AsBox() const {
  if (const auto* v = std::get_if<std::any>(&FData)) return *v;
  InvalidCast();
}

std::any& TValue::Box() {
  if (auto* v = std::get_if<std::any>(&FData)) return *v;
  InvalidCast();
}

std::string TValue::ToString() const {
  // Testing emptiness first keeps the object, method and class branches below from dereferencing
  // nil.
  if (IsEmpty()) return "(empty)";
  switch (FType->Kind) {
    case tkInteger:
      return IntToStr(AsOrdinal());
    case tkInt64:
      // A descriptor marked otULong prints unsigned: a stored -1 prints as 18446744073709551615.
      return FType->OrdType == otULong ? UIntToStr(static_cast<std::uint64_t>(AsOrdinal())) : IntToStr(AsOrdinal());
    case tkChar:
      return std::string(1, static_cast<char>(AsOrdinal()));
    case tkWChar:
      return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(AsOrdinal())));
    case tkEnumeration:
      return FType->GetEnumName(AsOrdinal());
    case tkSet:
      return FType->SetToString(AsOrdinal());
    case tkFloat:
      // Descriptors are compared by address, so each date and time type formats by its own rule
      // while other floats use FloatToStr.
      if (FType == TypeOf<TDateTime>()) return DateTimeToStr(AsExtended());
      if (FType == TypeOf<TDate>()) return DateToStr(AsExtended());
      if (FType == TypeOf<TTime>()) return TimeToStr(AsExtended());
      return FloatToStr(AsExtended());
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return AsString();
    case tkClass:
      return "(" + AsObject()->ClassName() + " @ " + PointerText(AsObject()) + ")";
    case tkMethod:
      return "(method code=" + PointerText(AsMethod().Code) + ", data=" + PointerText(AsMethod().Data) + ")";
    case tkClassRef:
      return "(class '" + AsClass()->Name() + "' @ " + PointerText(AsClass()) + ")";
    case tkPointer:
      return "(pointer @ " + PointerText(AsPointer()) + ")";
    case tkDynArray:
      return "(dynamic array)";
    case tkArray:
      return "(array)";
    case tkInterface:
      return "(interface)";
    case tkProcedure:
      return "(procedure)";
    default:
      // Kinds not matched above print through the type's BoxToString hook when it has one.
      if (FType->BoxToString) return FType->BoxToString(AsBox());
      return FType->Kind == tkRecord || FType->Kind == tkMRecord ? "(record)" : "(unknown)";
  }
}

std::size_t TValue::GetArrayLength() const {
  if (!FType || !FType->ArrayOps) InvalidCast();
  return FType->ArrayOps->Length(AsBox());
}

TValue TValue::GetArrayElement(std::size_t index) const {
  if (!FType || !FType->ArrayOps) InvalidCast();
  // The index is checked against the current length first, so an out-of-range index raises
  // ERangeError.
  if (index >= GetArrayLength()) throw ERangeError("Range check error");
  return FType->ArrayOps->GetElement(AsBox(), index);
}

void TValue::SetArrayElement(std::size_t index, const TValue& v) {
  if (!FType || !FType->ArrayOps) InvalidCast();
  if (index >= GetArrayLength()) throw ERangeError("Range check error");
  FType->ArrayOps->SetElement(Box(), index, v);
}

void TValue::SetArrayLength(std::size_t length) {
  // Static arrays have no SetLength operation, so resizing one raises EInvalidCast.
  if (!FType || !FType->ArrayOps || !FType->ArrayOps->SetLength) InvalidCast();
  FType->ArrayOps->SetLength(Box(), length);
}

TValue TValue::GetField(std::string_view name) const {
  // A value with no type, or a name with no matching field, raises EInvalidCast; the box itself
  // must hold std::any storage.
  const TRecordField* f = FType ? FType->FindField(name) : nullptr;
  if (!f) InvalidCast();
  return f->Get(AsBox());
}

void TValue::SetField(std::string_view name, const TValue& v) {
  const TRecordField* f = FType ? FType->FindField(name) : nullptr;
  if (!f) InvalidCast();
  f->Set(Box(), v);
}

}  // namespace rtl
