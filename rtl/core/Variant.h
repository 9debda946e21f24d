// The class library's Variant: a value under a 16-bit type word (numbers, texts, dates, booleans, null, arrays of
// any number of dimensions, references to outside storage), with the class library's conversions between them and
// to text. Reflection describes it as the "Variant" type of kind tkVariant.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "rtl/core/TypeInfo.h"
#include "rtl/core/Types.h"

namespace rtl {

namespace detail {
template <class T>
concept VariantCharacter = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;
template <class T>
concept VariantInteger = std::integral<T> && !std::same_as<T, bool> && !VariantCharacter<T>;
}  // namespace detail

constexpr std::uint16_t varEmpty = 0x0000;
constexpr std::uint16_t varNull = 0x0001;
constexpr std::uint16_t varSmallint = 0x0002;
constexpr std::uint16_t varInteger = 0x0003;
constexpr std::uint16_t varSingle = 0x0004;
constexpr std::uint16_t varDouble = 0x0005;
constexpr std::uint16_t varCurrency = 0x0006;
constexpr std::uint16_t varDate = 0x0007;
constexpr std::uint16_t varOleStr = 0x0008;
constexpr std::uint16_t varDispatch = 0x0009;
constexpr std::uint16_t varError = 0x000A;
constexpr std::uint16_t varBoolean = 0x000B;
constexpr std::uint16_t varVariant = 0x000C;
constexpr std::uint16_t varUnknown = 0x000D;
constexpr std::uint16_t varDecimal = 0x000E;
constexpr std::uint16_t varShortInt = 0x0010;
constexpr std::uint16_t varByte = 0x0011;
constexpr std::uint16_t varWord = 0x0012;
constexpr std::uint16_t varLongWord = 0x0013;
constexpr std::uint16_t varInt64 = 0x0014;
constexpr std::uint16_t varUInt64 = 0x0015;
constexpr std::uint16_t varString = 0x0100;
constexpr std::uint16_t varUString = 0x0102;
constexpr std::uint16_t varTypeMask = 0x0FFF;
constexpr std::uint16_t varArray = 0x2000;
constexpr std::uint16_t varByRef = 0x4000;

// Copies are deep: an array variant copies its elements. A reference variant (ByRef) copies the reference, so both
// copies read the same outside storage. Texts of every string kind are UTF-8.
class Variant {
 public:
  Variant() noexcept = default;
  // A template, so that pointers do not silently become booleans.
  template <std::same_as<bool> B>
  Variant(B v) : FVarType(varBoolean), FData(std::in_place_type<bool>, v) {}  // NOLINT(google-explicit-constructor)
  // Each integer type takes the code of its size and signedness (int32_t is varInteger, uint64_t varUInt64).
  template <detail::VariantInteger T>
  Variant(T v) : FVarType(IntegerVarType<T>()) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
      FData.emplace<std::uint64_t>(v);
    } else {
      FData.emplace<std::int64_t>(v);
    }
  }
  // A character is text to the class library, not a number; say which one is meant.
  template <detail::VariantCharacter T>
  Variant(T) = delete;
  Variant(std::nullptr_t) = delete;
  // NOLINTNEXTLINE(google-explicit-constructor)
  Variant(float v) : FVarType(varSingle), FData(std::in_place_type<double>, v) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Variant(double v) : FVarType(varDouble), FData(std::in_place_type<double>, v) {}
  // The strong number types (TColor, ...) become their underlying number; the date and time types become varDate.
  template <class Tag, class U>
  Variant(TStrong<Tag, U> v) : Variant(v.Value) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_same_v<Tag, TDateTimeTag> || std::is_same_v<Tag, TDateTag> || std::is_same_v<Tag, TTimeTag>) {
      FVarType = varDate;
    }
  }
  Variant(std::string v) : FVarType(varUString), FData(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Variant(const char* v) : Variant(std::string(v ? v : "")) {}           // NOLINT(google-explicit-constructor)

  Variant(const Variant&) = default;
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;  // leaves the source empty, as does the move constructor
  ~Variant() = default;

  static Variant Null();
  static Variant Error(std::int32_t code);
  static Variant Currency(std::int64_t scaledBy10000);
  static Variant OleStr(std::string v);
  static Variant AnsiString(std::string v);
  // A reference to outside storage, which must outlive the variant and its copies. The storage's C++ type by base
  // type: int16_t varSmallint, int32_t varInteger and varError, float varSingle, double varDouble and varDate,
  // int64_t varCurrency (scaled by 10000), bool as an int16_t WordBool for varBoolean (0 false, any other value
  // true, as COM's VARIANT_BOOL), int8_t, uint8_t, uint16_t, uint32_t, int64_t, uint64_t for varShortInt to
  // varUInt64, std::string for varOleStr, varString and varUString, and Variant for varVariant. Any other base type
  // or a null target raises EVariantInvalidArgError.
  static Variant ByRef(std::uint16_t baseType, void* target);

  // Bounds per dimension, low..high inclusive (high = low - 1 gives an empty dimension); every element holds the
  // element type's default (zero, empty text, false, nil, or an empty variant). Element types are those a safe
  // array holds: varSmallint to varUnknown and varShortInt to varUInt64; texts are varOleStr. Others, no dimension,
  // more than 64 or a high bound below low - 1 raise EVariantArrayCreateError.
  static Variant VarArrayCreate(std::vector<std::pair<int, int>> bounds, std::uint16_t elementType);
  // One dimension 0..n-1 of varVariant holding the given values (a reference as the value it reads).
  static Variant VarArrayOf(std::vector<Variant> values);

  // The type word as stored: a reference reports varByRef with its base type.
  std::uint16_t VarType() const { return FVarType; }
  // These look through a reference to a variant at the variant it points to.
  bool IsEmpty() const;
  bool IsNull() const;
  bool IsArray() const;
  bool IsByRef() const { return (FVarType & varByRef) != 0; }

  // The number of dimensions; 0 when not an array.
  int VarArrayDimCount() const;
  // Dimensions count from 1. Not an array or no such dimension raises EVariantInvalidArgError.
  int VarArrayLowBound(int dim) const;
  int VarArrayHighBound(int dim) const;
  // One index per dimension; a wrong count or an index out of its bounds raises EVariantBadIndexError. An element
  // of a varVariant array may be any value (an array too, nothing by reference: a reference is stored as the value
  // it reads); any other array converts the value to its element type as VarAsType does.
  Variant GetElement(const std::vector<int>& indices) const;
  void SetElement(const std::vector<int>& indices, const Variant& value);

  // The standard conversions of VarAsType; a value that does not convert raises EVariantTypeCastError. A boolean
  // reads as -1 (true) or 0, a float rounds half to even, a null raises (only VarToStr gives it a text, "").
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;
  // The code of a varError variant (EVariantTypeCastError for any other).
  std::int32_t ErrorCode() const;

  // Same type words compare their values, texts of any string kind their text, numbers of different types their
  // value, arrays their bounds and elements; anything else is unequal. Null equals null.
  bool operator==(const Variant& other) const;

 private:
  struct TArrayData;
  // Owns an array's data; copying copies the elements.
  class TArrayPtr {
   public:
    explicit TArrayPtr(std::unique_ptr<TArrayData> data) noexcept;
    TArrayPtr(const TArrayPtr& other);
    TArrayPtr(TArrayPtr&&) noexcept;
    TArrayPtr& operator=(const TArrayPtr& other);
    TArrayPtr& operator=(TArrayPtr&&) noexcept;
    ~TArrayPtr();
    TArrayData& operator*() const { return *FData; }
    bool operator==(const TArrayPtr& other) const;

   private:
    std::unique_ptr<TArrayData> FData;
  };
  // Which alternative is held follows from the type word: bool for varBoolean; int64 for the other integers, the
  // error code and the currency (scaled); uint64 for varUInt64; double for floats and dates; text for string
  // kinds; a pointer for references (their target) and for varDispatch/varUnknown (always nil here).
  using Payload =
      std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, void*, TArrayPtr>;
  struct TOps;
  friend Variant VarAsType(const Variant& v, std::uint16_t varType);

  template <class T>
  static constexpr std::uint16_t IntegerVarType() {
    constexpr bool s = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return s ? varShortInt : varByte;
    if constexpr (sizeof(T) == 2) return s ? varSmallint : varWord;
    if constexpr (sizeof(T) == 4) return s ? varInteger : varLongWord;
    return s ? varInt64 : varUInt64;
  }

  template <class T, class... A>
  Variant(std::uint16_t varType, std::in_place_type_t<T> alternative, A&&... args)
      : FVarType(varType), FData(alternative, std::forward<A>(args)...) {}

  std::uint16_t FVarType = varEmpty;
  Payload FData;
};

// The variant's text: "" for empty and null; otherwise as AsString.
std::string VarToStr(const Variant& v);
// The class library's name of a type word: "Integer", "Array Variant", "Ref Double", "$000F" for an unknown code.
std::string VarTypeAsText(std::uint16_t varType);
// Converts between numbers, texts, booleans and dates, to empty and to null; an array converts element by element
// to an array type. A value that does not convert, or does not fit the target, raises EVariantTypeCastError
// "Could not convert variant of type (%s) into type (%s)".
Variant VarAsType(const Variant& v, std::uint16_t varType);

// Makes TypeOf<Variant>() the descriptor "System.Variant" (tkVariant), through which a TValue holding a variant
// shows it by its VarToStr text.
PTypeInfo RtlTypeInfo(Variant*);

}  // namespace rtl
