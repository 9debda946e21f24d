// TValue: a value of any described type together with its type, as reflection reads and writes it.
// Ordinals, floats, texts, objects, class references and methods are held directly; records, arrays, variants
// and the rest are held in a box.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <variant>

#include "rtl/core/TypeInfo.h"

namespace rtl {

class TValue {
 public:
  TValue() = default;

  template <class T>
  static TValue From(const T& v);
  static TValue FromOrdinal(PTypeInfo type, std::int64_t v) { return TValue(type, v); }
  static TValue FromFloat(PTypeInfo type, double v) { return TValue(type, v); }
  static TValue FromString(PTypeInfo type, std::string v) { return TValue(type, std::move(v)); }
  static TValue FromString(std::string v);
  // An object with the type of its own class (or the given declared class type).
  static TValue FromObject(TObject* obj, PTypeInfo type = nullptr);
  static TValue FromMethod(PTypeInfo type, TMethod m) { return TValue(type, m); }
  static TValue FromClass(const TClassInfo* cls) { return TValue(TypeOf<const TClassInfo*>(), cls); }
  static TValue FromPointer(PTypeInfo type, void* p) { return TValue(type, p); }
  static TValue FromBox(PTypeInfo type, std::any box) { return TValue(type, std::move(box)); }
  // The default value of a type: zero, empty text, nil, or the boxed default.
  static TValue Default(PTypeInfo type);

  PTypeInfo TypeInfo() const { return FType; }
  TTypeKind Kind() const { return FType ? FType->Kind : tkUnknown; }
  // Empty: no type, a nil object, method, class reference, pointer, interface or procedure, or a dynamic array of
  // length 0. Values of other kinds are never empty.
  bool IsEmpty() const;
  bool IsObject() const { return std::holds_alternative<TObject*>(FData); }
  bool IsOrdinal() const { return std::holds_alternative<std::int64_t>(FData); }

  // The As... accessors raise EInvalidCast when the value is not of a fitting kind.
  std::int64_t AsOrdinal() const;
  std::int64_t AsInt64() const { return AsOrdinal(); }
  std::int32_t AsInteger() const { return static_cast<std::int32_t>(AsOrdinal()); }
  bool AsBoolean() const { return AsOrdinal() != 0; }
  double AsExtended() const;
  const std::string& AsString() const;
  TObject* AsObject() const;
  TMethod AsMethod() const;
  const TClassInfo* AsClass() const;
  void* AsPointer() const;
  const std::any& AsBox() const;
  std::any& Box();

  template <class T>
  T AsType() const;

  // The class library's text of the value: numbers, dates by their type, enumeration names, sets as "[a,b]",
  // objects as "(TFoo @ 00000000DEADBEEF)", "(empty)" for an empty value.
  std::string ToString() const;

  // Arrays (dynamic and static).
  std::size_t GetArrayLength() const;
  TValue GetArrayElement(std::size_t index) const;
  void SetArrayElement(std::size_t index, const TValue& v);
  void SetArrayLength(std::size_t length);

  // Records: a field by name (EInvalidCast when there is no such field).
  TValue GetField(std::string_view name) const;
  void SetField(std::string_view name, const TValue& v);

 private:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, TObject*, TMethod, const TClassInfo*,
                               void*, std::any>;
  TValue(PTypeInfo type, Storage data) : FType(type), FData(std::move(data)) {}

  PTypeInfo FType = nullptr;
  Storage FData;
};

// Converts between a C++ value and a TValue, by the type's value category.
template <class T>
struct ValueTraits {
  static constexpr TValueCategory Category = CategoryOf<T>();

  static TValue ToValue(const T& v) {
    if constexpr (Category == TValueCategory::Ordinal) {
      return TValue::FromOrdinal(TypeOf<T>(), ToOrdinal(v));
    } else if constexpr (Category == TValueCategory::Float) {
      return TValue::FromFloat(TypeOf<T>(), static_cast<double>(v));
    } else if constexpr (Category == TValueCategory::String) {
      return TValue::FromString(TypeOf<T>(), std::string(static_cast<const std::string&>(v)));
    } else if constexpr (Category == TValueCategory::Object) {
      return TValue::FromObject(const_cast<TObject*>(static_cast<const TObject*>(v)), TypeOf<T>());
    } else if constexpr (Category == TValueCategory::ClassRef) {
      return TValue::FromClass(v);
    } else if constexpr (Category == TValueCategory::Method) {
      return TValue::FromMethod(TypeOf<T>(), v.GetMethod());
    } else if constexpr (Category == TValueCategory::Pointer) {
      return TValue::FromPointer(TypeOf<T>(), v);
    } else {
      return TValue::FromBox(TypeOf<T>(), std::any(v));
    }
  }

  static T FromValue(const TValue& v) {
    if constexpr (Category == TValueCategory::Ordinal) {
      return FromOrdinal<T>(v.AsOrdinal());
    } else if constexpr (Category == TValueCategory::Float) {
      return T(v.AsExtended());
    } else if constexpr (Category == TValueCategory::String) {
      return T(v.AsString());
    } else if constexpr (Category == TValueCategory::Object) {
      TObject* obj = v.AsObject();
      if (!obj) return nullptr;
      auto* typed = dynamic_cast<T>(obj);
      if (!typed) throw EInvalidCast("Invalid class typecast");
      return typed;
    } else if constexpr (Category == TValueCategory::ClassRef) {
      return v.AsClass();
    } else if constexpr (Category == TValueCategory::Method) {
      T event;
      event.SetMethod(v.AsMethod());
      return event;
    } else if constexpr (Category == TValueCategory::Pointer) {
      return v.AsPointer();
    } else {
      if (!v.AsBox().has_value()) return T{};
      const T* p = std::any_cast<T>(&v.AsBox());
      if (!p) throw EInvalidCast("Invalid class typecast");
      return *p;
    }
  }
};

template <class T>
TValue TValue::From(const T& v) {
  return ValueTraits<T>::ToValue(v);
}

template <class T>
T TValue::AsType() const {
  return ValueTraits<T>::FromValue(*this);
}

namespace detail {
template <class A>
TValue ArrayGet(const std::any& box, std::size_t i) {
  return TValue::From(std::any_cast<const A&>(box).at(i));
}
template <class A>
void ArraySet(std::any& box, std::size_t i, const TValue& v) {
  std::any_cast<A&>(box).at(i) = v.AsType<typename A::value_type>();
}
}  // namespace detail

// Builds the descriptor of a record type R from its fields, each a pointer to a data member:
//   inline PTypeInfo RtlTypeInfo(TPoint*) {
//     static const PTypeInfo info = MakeRecordType<TPoint>("TPoint", "System.Types", "X", &TPoint::X, "Y", &TPoint::Y);
//     return info;
//   }
template <class R>
class TRecordBuilder {
 public:
  template <class V>
  TRecordBuilder& field(std::string name, V R::*member) {
    TRecordField f;
    f.Name = std::move(name);
    f.FieldType = TypeOf<V>();
    f.Get = [member](const std::any& box) { return TValue::From(std::any_cast<const R&>(box).*member); };
    f.Set = [member](std::any& box, const TValue& v) { std::any_cast<R&>(box).*member = v.AsType<V>(); };
    FFields.push_back(std::move(f));
    return *this;
  }
  std::vector<TRecordField> Take() { return std::move(FFields); }

 private:
  std::vector<TRecordField> FFields;
};

// A record with initialise and finalise operators (a managed record) passes kind tkMRecord.
template <class R, class Describe>
PTypeInfo MakeRecordType(std::string name, std::string unit, Describe describe, TTypeKind kind = tkRecord) {
  TRecordBuilder<R> builder;
  describe(builder);
  TTypeInfo t = TTypeInfo::Named(kind, std::move(name), std::move(unit));
  t.Fields = builder.Take();
  t.NewBox = &detail::NewBoxOf<R>;
  return RegisterTypeInfo(std::move(t));
}

}  // namespace rtl
