// Run-time type information: one immutable descriptor per C++ type, obtained with TypeOf<T>() and compared by
// address. Kinds, names, enumerations, sets, records and arrays are described here; classes by Object.h.
// A type that is neither built in nor a class declares itself with RTL_ENUM, RTL_SET or an RtlTypeInfo overload.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "rtl/core/Exception.h"
#include "rtl/core/Types.h"

namespace rtl {

class TObject;
class TClassInfo;
class TValue;
struct TMethodInfo;

// The 23 type kinds, in the class library's order (their ordinals are visible to callers).
enum TTypeKind : std::uint8_t {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkWChar, tkLString,
  tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray, tkUString, tkClassRef, tkPointer,
  tkProcedure, tkMRecord
};

enum TOrdType : std::uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : std::uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// A method reference: a published method (Code) bound to an object (Data). An event bound to a plain C++
// callable has no Code and is marked Anonymous; it is assigned but has no published name.
struct TMethod {
  const TMethodInfo* Code = nullptr;
  TObject* Data = nullptr;
  bool Anonymous = false;
  bool Assigned() const { return Code != nullptr || Anonymous; }
  bool operator==(const TMethod&) const = default;
};

struct TTypeInfo;
using PTypeInfo = const TTypeInfo*;

// A field of a record type, read and written on a boxed record value.
struct TRecordField {
  std::string Name;
  PTypeInfo FieldType = nullptr;
  std::function<TValue(const std::any&)> Get;
  std::function<void(std::any&, const TValue&)> Set;
};

// Element access of a dynamic or static array held in a box.
struct TArrayOps {
  std::size_t (*Length)(const std::any&);
  TValue (*GetElement)(const std::any&, std::size_t);
  void (*SetElement)(std::any&, std::size_t, const TValue&);
  void (*SetLength)(std::any&, std::size_t);  // dynamic arrays only
};

struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;
  std::string UnitName;
  bool IsPublic = true;  // reachable by name outside its unit
  TOrdType OrdType = otSLong;
  TFloatType FloatType = ftDouble;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  std::vector<std::string> EnumNames;          // tkEnumeration
  PTypeInfo CompType = nullptr;                // tkSet: the element type; arrays: the element type
  const TClassInfo* (*ClassFn)() = nullptr;    // tkClass
  std::vector<TRecordField> Fields;            // tkRecord
  const TArrayOps* ArrayOps = nullptr;         // tkDynArray, tkArray
  std::size_t ElemCount = 0;                   // tkArray
  std::any (*NewBox)() = nullptr;              // default value of a boxed type
  std::string (*BoxToString)(const std::any&) = nullptr;  // text of a boxed value, where the kind has one
  bool (*BoxIsEmpty)(const std::any&) = nullptr;          // a boxed nil (interfaces, procedures)
  const std::type_info* Signature = nullptr;   // tkMethod: the handler's C++ signature

  // A descriptor of a kind, name and unit, everything else at its default.
  static TTypeInfo Named(TTypeKind kind, std::string name, std::string unit) {
    TTypeInfo t;
    t.Kind = kind;
    t.Name = std::move(name);
    t.UnitName = std::move(unit);
    return t;
  }

  std::string QualifiedName() const { return UnitName.empty() ? Name : UnitName + "." + Name; }
  const TClassInfo* ClassType() const { return ClassFn ? ClassFn() : nullptr; }
  bool IsOrdinal() const;
  // Enumerations: the declared name of an ordinal ("" when out of range), and the ordinal of a name, letter case
  // ignored (-1 when there is none).
  std::string GetEnumName(std::int64_t ordinal) const;
  int GetEnumValue(std::string_view name) const;
  // Sets: "[a,b]" (or "a,b" without brackets) from a bit mask, and back. An unknown name raises
  // EPropertyConvertError.
  std::string SetToString(std::int64_t mask, bool brackets = true) const;
  std::int64_t StringToSet(std::string_view text) const;
  const TRecordField* FindField(std::string_view name) const;
};

// ---- type markers -------------------------------------------------------------------------------------------

// Base of the set template; identifies set types for the value traits.
struct TSetBase {};
// Base of the event template; identifies method (event) types.
struct TEventBase {};
// Base of interfaces that objects may implement (queried with dynamic_cast, see Supports in Object.h).
struct IInterface {
  virtual ~IInterface() = default;
};

// A set of an enumeration: one bit per ordinal (ordinals 0 to 63). Its ordinal value is the bit mask.
template <class E>
class TSet : public TSetBase {
 public:
  using Element = E;
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) FBits |= Bit(e);
  }
  static constexpr TSet FromBits(std::uint64_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }
  constexpr std::uint64_t Bits() const { return FBits; }
  constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Include(E e) { FBits |= Bit(e); }
  constexpr void Exclude(E e) { FBits &= ~Bit(e); }
  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const TSet& o) const { return FBits == o.FBits; }

 private:
  static constexpr std::uint64_t Bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
  std::uint64_t FBits = 0;
};

// ---- descriptor makers (used by the traits below and by RTL_ENUM / RTL_SET) ------------------------------------

PTypeInfo MakeOrdinalType(TTypeKind kind, std::string name, std::string unit, TOrdType ordType, std::int64_t min,
                          std::int64_t max);
PTypeInfo MakeFloatType(std::string name, std::string unit, TFloatType floatType);
PTypeInfo MakeStringType(TTypeKind kind, std::string name, std::string unit);
PTypeInfo MakeEnumType(std::string name, std::string unit, std::vector<std::string> names);
PTypeInfo MakeSetType(std::string name, std::string unit, PTypeInfo elementType);
PTypeInfo MakeClassType(std::string name, std::string unit, const TClassInfo* (*classFn)());
// Takes ownership of a descriptor filled by hand (records, arrays, variants, events); it lives until exit.
PTypeInfo RegisterTypeInfo(TTypeInfo info);

template <class T>
struct TypeInfoOf;

template <class T>
PTypeInfo TypeOf() {
  return TypeInfoOf<std::remove_cv_t<T>>::Get();
}

// ---- value categories: how a C++ type is carried inside a TValue ----------------------------------------------

enum class TValueCategory { Ordinal, Float, String, Object, ClassRef, Method, Pointer, Boxed };

template <class T>
struct IsStrong : std::false_type {};
template <class Tag, class U>
struct IsStrong<TStrong<Tag, U>> : std::true_type {};
template <class T>
struct IsStrongString : std::false_type {};
template <class Tag>
struct IsStrongString<TStrongString<Tag>> : std::true_type {};

template <class T>
constexpr bool IsObjectPointer = std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

template <class T>
constexpr TValueCategory CategoryOf() {
  if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_enum_v<T> ||
                std::is_base_of_v<TSetBase, T>) {
    return TValueCategory::Ordinal;
  } else if constexpr (std::is_floating_point_v<T>) {
    return TValueCategory::Float;
  } else if constexpr (IsStrong<T>::value) {
    return std::is_floating_point_v<typename T::Underlying> ? TValueCategory::Float : TValueCategory::Ordinal;
  } else if constexpr (std::is_same_v<T, std::string> || IsStrongString<T>::value) {
    return TValueCategory::String;
  } else if constexpr (IsObjectPointer<T>) {
    return TValueCategory::Object;
  } else if constexpr (std::is_same_v<T, const TClassInfo*>) {
    return TValueCategory::ClassRef;
  } else if constexpr (std::is_base_of_v<TEventBase, T>) {
    return TValueCategory::Method;
  } else if constexpr (std::is_same_v<T, void*>) {
    return TValueCategory::Pointer;
  } else {
    return TValueCategory::Boxed;
  }
}

template <class T>
std::int64_t ToOrdinal(const T& v) {
  if constexpr (std::is_base_of_v<TSetBase, T>) {
    return static_cast<std::int64_t>(v.Bits());
  } else if constexpr (IsStrong<T>::value) {
    return static_cast<std::int64_t>(v.Value);
  } else {
    return static_cast<std::int64_t>(v);
  }
}

template <class T>
T FromOrdinal(std::int64_t v) {
  if constexpr (std::is_base_of_v<TSetBase, T>) {
    T result;
    static_cast<TSet<typename T::Element>&>(result) = TSet<typename T::Element>::FromBits(static_cast<std::uint64_t>(v));
    return result;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v != 0;
  } else if constexpr (IsStrong<T>::value) {
    return T(static_cast<typename T::Underlying>(v));
  } else {
    return static_cast<T>(v);
  }
}

// ---- built-in descriptors -------------------------------------------------------------------------------------

namespace detail {
template <class T>
PTypeInfo IntegerType(const char* name, TOrdType ordType) {
  static const PTypeInfo info =
      MakeOrdinalType(tkInteger, name, "System", ordType, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  return info;
}
}  // namespace detail

// Types without a built-in descriptor are found through an RtlTypeInfo(T*) overload in their own namespace.
template <class T>
struct TypeInfoOf {
  static PTypeInfo Get() { return RtlTypeInfo(static_cast<T*>(nullptr)); }
};

template <>
struct TypeInfoOf<bool> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<std::int8_t> {
  static PTypeInfo Get() { return detail::IntegerType<std::int8_t>("ShortInt", otSByte); }
};
template <>
struct TypeInfoOf<std::uint8_t> {
  static PTypeInfo Get() { return detail::IntegerType<std::uint8_t>("Byte", otUByte); }
};
template <>
struct TypeInfoOf<std::int16_t> {
  static PTypeInfo Get() { return detail::IntegerType<std::int16_t>("SmallInt", otSWord); }
};
template <>
struct TypeInfoOf<std::uint16_t> {
  static PTypeInfo Get() { return detail::IntegerType<std::uint16_t>("Word", otUWord); }
};
template <>
struct TypeInfoOf<std::int32_t> {
  static PTypeInfo Get() { return detail::IntegerType<std::int32_t>("Integer", otSLong); }
};
template <>
struct TypeInfoOf<std::uint32_t> {
  static PTypeInfo Get() { return detail::IntegerType<std::uint32_t>("Cardinal", otULong); }
};
template <>
struct TypeInfoOf<std::int64_t> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<std::uint64_t> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<float> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<double> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<char> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<char16_t> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<std::string> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<void*> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<const TClassInfo*> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<TGUID> {
  static PTypeInfo Get();
};

template <class Tag, class U>
struct TypeInfoOf<TStrong<Tag, U>> {
  static PTypeInfo Get() {
    static const PTypeInfo info = [] {
      if constexpr (std::is_floating_point_v<U>) {
        return MakeFloatType(Tag::Name, Tag::Unit, sizeof(U) == 4 ? ftSingle : ftDouble);
      } else {
        return MakeOrdinalType(tkInteger, Tag::Name, Tag::Unit, std::is_signed_v<U> ? otSLong : otULong,
                               std::numeric_limits<U>::min(), std::numeric_limits<U>::max());
      }
    }();
    return info;
  }
};

template <>
struct TypeInfoOf<AnsiString> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<ShortString> {
  static PTypeInfo Get();
};
template <>
struct TypeInfoOf<WideString> {
  static PTypeInfo Get();
};

// An object pointer is described by its class (tkClass); the class descriptor is looked up lazily, so a class
// may have properties of its own type.
template <class C>
  requires std::is_base_of_v<TObject, C>
struct TypeInfoOf<C*> {
  static PTypeInfo Get() {
    static const PTypeInfo info = MakeClassType(C::RtlClassName(), C::RtlUnitName(), &C::StaticClass);
    return info;
  }
};

template <class E>
struct TypeInfoOf<TSet<E>> {
  static PTypeInfo Get() {
    static const PTypeInfo info = MakeSetType("set of " + TypeOf<E>()->Name, TypeOf<E>()->UnitName, TypeOf<E>());
    return info;
  }
};

namespace detail {
template <class A>
std::any NewBoxOf() {
  return std::any(A{});
}
template <class A>
std::size_t ArrayLength(const std::any& box) {
  return std::any_cast<const A&>(box).size();
}
template <class A>
TValue ArrayGet(const std::any& box, std::size_t i);
template <class A>
void ArraySet(std::any& box, std::size_t i, const TValue& v);
template <class A>
void ArraySetLength(std::any& box, std::size_t n) {
  std::any_cast<A&>(box).resize(n);
}
}  // namespace detail

// A dynamic array: std::vector<T>, named as the class library names its generic array "TArray<...>".
template <class T, class Alloc>
struct TypeInfoOf<std::vector<T, Alloc>> {
  static PTypeInfo Get() {
    using A = std::vector<T, Alloc>;
    static const TArrayOps ops{&detail::ArrayLength<A>, &detail::ArrayGet<A>, &detail::ArraySet<A>,
                               &detail::ArraySetLength<A>};
    static const PTypeInfo info = [] {
      TTypeInfo t = TTypeInfo::Named(tkDynArray, "TArray<" + TypeOf<T>()->QualifiedName() + ">", "System");
      t.CompType = TypeOf<T>();
      t.ArrayOps = &ops;
      t.NewBox = &detail::NewBoxOf<A>;
      return RegisterTypeInfo(std::move(t));
    }();
    return info;
  }
};

// A static array: std::array<T, N>.
template <class T, std::size_t N>
struct TypeInfoOf<std::array<T, N>> {
  static PTypeInfo Get() {
    using A = std::array<T, N>;
    static const TArrayOps ops{&detail::ArrayLength<A>, &detail::ArrayGet<A>, &detail::ArraySet<A>, nullptr};
    static const PTypeInfo info = [] {
      TTypeInfo t = TTypeInfo::Named(tkArray, "array[0.." + std::to_string(N - 1) + "] of " + TypeOf<T>()->Name, "");
      t.CompType = TypeOf<T>();
      t.ArrayOps = &ops;
      t.ElemCount = N;
      t.NewBox = &detail::NewBoxOf<A>;
      return RegisterTypeInfo(std::move(t));
    }();
    return info;
  }
};

// A pointer to an interface (not an object) is of interface kind.
template <class I>
  requires(std::is_base_of_v<IInterface, I> && !std::is_base_of_v<TObject, I>)
struct TypeInfoOf<I*> {
  static PTypeInfo Get() {
    static const PTypeInfo info = [] {
      TTypeInfo t = TTypeInfo::Named(tkInterface, "IInterface", "System");
      t.NewBox = [] { return std::any(static_cast<I*>(nullptr)); };
      t.BoxIsEmpty = [](const std::any& box) { return std::any_cast<I*>(box) == nullptr; };
      return RegisterTypeInfo(std::move(t));
    }();
    return info;
  }
};

// A plain procedure pointer.
template <class R, class... A>
struct TypeInfoOf<R (*)(A...)> {
  static PTypeInfo Get() {
    static const PTypeInfo info = [] {
      TTypeInfo t = TTypeInfo::Named(tkProcedure, "TProcedure", "System");
      t.NewBox = [] { return std::any(static_cast<R (*)(A...)>(nullptr)); };
      t.BoxIsEmpty = [](const std::any& box) { return std::any_cast<R (*)(A...)>(box) == nullptr; };
      return RegisterTypeInfo(std::move(t));
    }();
    return info;
  }
};

// ---- declaring enumerations and sets ---------------------------------------------------------------------------

// Declares the descriptor of an enumeration beside it, in the same namespace:
//   enum TFontPitch { fpDefault, fpVariable, fpFixed };
//   RTL_ENUM(TFontPitch, "Vcl.Graphics", "fpDefault", "fpVariable", "fpFixed");
#define RTL_ENUM(Enum, Unit, ...)                                                       \
  inline ::rtl::PTypeInfo RtlTypeInfo(Enum*) {                                          \
    static const ::rtl::PTypeInfo info = ::rtl::MakeEnumType(#Enum, Unit, {__VA_ARGS__}); \
    return info;                                                                        \
  }

// Declares a named set type over a declared enumeration:
//   RTL_SET(TFontStyles, TFontStyle, "Vcl.Graphics");
#define RTL_SET(Name, Enum, Unit)                                                                        \
  struct Name : ::rtl::TSet<Enum> {                                                                      \
    using TSet::TSet;                                                                                    \
    constexpr Name(::rtl::TSet<Enum> s) : TSet(s) {} /* NOLINT(google-explicit-constructor) */          \
  };                                                                                                     \
  inline ::rtl::PTypeInfo RtlTypeInfo(Name*) {                                                           \
    static const ::rtl::PTypeInfo info = ::rtl::MakeSetType(#Name, Unit, ::rtl::TypeOf<Enum>());         \
    return info;                                                                                         \
  }

// ---- the type registry: types found by name ---------------------------------------------------------------------

// Registers a type under its name and its unit-qualified name (letter case ignored); a name already taken keeps
// its first type.
void RegisterType(PTypeInfo type);
// The type registered under a name or a qualified name, or nullptr.
PTypeInfo FindType(std::string_view name);
// Every type that FindType can find, each once, in the order they were registered.
std::vector<PTypeInfo> RegisteredTypes();

}  // namespace rtl
