/*
 * Implements the Variant declared alongside it: a type word paired with a std::variant payload,
 * with conversions, safe-array style arrays and references to outside storage. The value readers
 * (the As* methods, ErrorCode, operator== and VarAsType) first pass their variant through
 * TOps::Resolve. Resolve follows a chain of variant references and reads a scalar reference into a
 * scratch variant, so the TOps conversions only ever see a plain value. Those conversions raise
 * EVariantTypeCastError naming both types when a value does not convert or does not fit. Arrays
 * live behind TArrayPtr, which deep-copies its TArrayData, and their elements are stored flat with
 * the first index varying fastest. A table of type rows supplies each base type's name and whether
 * arrays and references admit it.
 */
#include "rtl/core/Variant.h"

#include <any>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "rtl/core/DateUtils.h"
#include "rtl/core/Exception.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

constexpr const char* kInvalidArgument = "Invalid argument";
constexpr const char* kIndexOutOfBounds = "Variant or safe array index out of bounds";
constexpr const char* kArrayCreateFailed = "Error creating variant or safe array";
constexpr std::size_t kMaxDimensions = 64;  // as many as a safe array has
// Caps the element count so that count * sizeof(Variant) stays within ptrdiff_t; VarArrayCreate
// checks the running product of dimension lengths against it before it allocates.
constexpr std::size_t kMaxElements = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(Variant);
// A chain of variant references longer than this points back at itself; reading it would never end.
constexpr int kMaxReferenceChain = 64;

// One row per known base type code; a code absent from kTypeRows is unknown to VarTypeAsText,
// ByRef, VarArrayCreate and ConvertArray.
struct TTypeRow {
  std::uint16_t Type;
  const char* Name;
  bool ArrayElement;  // a safe array holds it
  bool RefBase;       // ByRef points at it
};

// Only bare base types appear, with no varArray or varByRef bits. Decimal and the two non-OLE
// string kinds cannot be array elements. Empty, Null, Dispatch, Unknown and Decimal cannot be
// referenced.
constexpr TTypeRow kTypeRows[] = {
    {varEmpty, "Empty", false, false},
    {varNull, "Null", false, false},
    {varSmallint, "Smallint", true, true},
    {varInteger, "Integer", true, true},
    {varSingle, "Single", true, true},
    {varDouble, "Double", true, true},
    {varCurrency, "Currency", true, true},
    {varDate, "Date", true, true},
    {varOleStr, "OleStr", true, true},
    {varDispatch, "Dispatch", true, false},
    {varError, "Error", true, true},
    {varBoolean, "Boolean", true, true},
    {varVariant, "Variant", true, true},
    {varUnknown, "Unknown", true, false},
    {varDecimal, "Decimal", false, false},
    {varShortInt, "ShortInt", true, true},
    {varByte, "Byte", true, true},
    {varWord, "Word", true, true},
    {varLongWord, "Cardinal", true, true},
    {varInt64, "Int64", true, true},
    {varUInt64, "UInt64", true, true},
    {varString, "String", false, true},
    {varUString, "UnicodeString", false, true},
};

// Linear search of the table; it returns nullptr for any unlisted code, including one that still
// carries varArray or varByRef bits.
const TTypeRow* TypeRow(std::uint16_t varType) {
  for (const TTypeRow& row : kTypeRows) {
    if (row.Type == varType) return &row;
  }
  return nullptr;
}

// The three string kinds all hold a std::string payload, so the text paths treat them alike.
bool IsText(std::uint16_t t) {
  return t == varOleStr || t == varString || t == varUString;
}

// The integer types held as int64 (varUInt64 is held unsigned).
bool IsSignedInteger(std::uint16_t t) {
  // varByte, varWord and varLongWord are unsigned but fit in int64, so they share that
  // alternative; IntegerRange keeps their narrower limits.
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// varDate counts as a float because its payload is the TDateTime's double, so numeric conversions
// read a date as its serial number.
bool IsFloat(std::uint16_t t) {
  return t == varSingle || t == varDouble || t == varDate;
}
// Currency is a number here but not a float: its payload is an int64 scaled by 10000.
bool IsNumber(std::uint16_t t) {
  return IsSignedInteger(t) || t == varUInt64 || IsFloat(t) || t == varCurrency;
}

// Widens T's limits to int64; every type used here fits, including uint32_t's maximum of
// 4294967295.
template <class T>
constexpr std::pair<std::int64_t, std::int64_t> RangeOf() {
  return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}

// The accepted range when converting to a signed-integer code; varInt64 takes the default.
// Example: 300 converted to varByte fails because 300 > 255.
std::pair<std::int64_t, std::int64_t> IntegerRange(std::uint16_t t) {
  switch (t) {
    case varShortInt:
      return RangeOf<std::int8_t>();
    case varByte:
      return RangeOf<std::uint8_t>();
    case varSmallint:
      return RangeOf<std::int16_t>();
    case varWord:
      return RangeOf<std::uint16_t>();
    case varInteger:
      return RangeOf<std::int32_t>();
    case varLongWord:
      return RangeOf<std::uint32_t>();
    default:
      return RangeOf<std::int64_t>();
  }
}

// Both names come from VarTypeAsText, so a reference or array source shows with its "Ref" or
// "Array" prefix. Being noreturn lets the To* helpers end with this call and no return statement.
[[noreturn]] void CastError(std::uint16_t from, std::uint16_t to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) + ") into type (" +
                              VarTypeAsText(to) + ")");
}

// The class library rounds a float to a whole number with halves to even ("banker's rounding").
double RoundHalfEven(double x) {
  // Only an exact half goes to the even neighbour: 2.5 gives 2*round(1.25) = 2, 3.5 gives
  // 2*round(1.75) = 4, and -2.5 gives -2. Any other fraction rounds normally.
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return std::round(x);
}

// Returns nullopt rather than throwing, so each caller raises its own cast error naming the target
// type.
std::optional<std::int64_t> FloatToInt64(double x) {
  const double r = RoundHalfEven(x);
  // -2^63 and 2^63 are exact doubles; the comparisons also turn NaN away.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// Works like FloatToInt64 for the unsigned range. -0.4 rounds to -0.0, which passes r >= 0.0 and
// gives 0, while -0.6 rounds to -1 and is refused.
std::optional<std::uint64_t> FloatToUInt64(double x) {
  const double r = RoundHalfEven(x);
  if (!(r >= 0.0 && r < 18446744073709551616.0)) return std::nullopt;
  return static_cast<std::uint64_t>(r);
}

// Whole units of a currency (scaled by 10000), halves to even.
std::int64_t CurrencyToInt64(std::int64_t scaled) {
  // Division truncates toward zero and the remainder takes the sign of scaled, so rounding looks
  // at the absolute remainder and steps away from zero. Example: 35000 (3.5) gives units 3 and
  // rest 5000; 3 is odd, so the result is 4. -25000 gives -2 and rest -5000; -2 is even, so it
  // stays -2.
  std::int64_t units = scaled / 10000;
  const std::int64_t rest = scaled % 10000;
  const std::int64_t absRest = rest < 0 ? -rest : rest;
  if (absRest > 5000 || (absRest == 5000 && units % 2 != 0)) units += scaled < 0 ? -1 : 1;
  return units;
}

// Integer text is read exactly first. Otherwise the text is read as a float and rounded half to
// even, so a fractional text never fails for being fractional.
std::optional<std::int64_t> TextToInt64(const std::string& s) {
  std::int64_t n = 0;
  if (TryStrToInt64(s, n)) return n;
  double d = 0;
  if (TryStrToFloat(s, d)) return FloatToInt64(d);
  return std::nullopt;
}

// Tries a signed integer first, then exact unsigned digits, then a rounded float. A negative
// integer text fails instead of wrapping.
std::optional<std::uint64_t> TextToUInt64(const std::string& s) {
  std::int64_t n = 0;
  if (TryStrToInt64(s, n)) return n >= 0 ? std::optional<std::uint64_t>(n) : std::nullopt;
  // Above Int64 the digits are read exactly; a float would drop the last ones.
  std::uint64_t u = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
  // The whole text must be consumed: from_chars stops at the first character that is not a digit
  // and takes no sign, so anything else falls through to the float reading.
  if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return u;
  double d = 0;
  if (TryStrToFloat(s, d)) return FloatToUInt64(d);
  return std::nullopt;
}

// A Single carries about 7 significant digits, and its text shows those: 0.1f reads "0.1", not the digits of the
// double nearest to it.
std::string SingleToStr(float f) {
  // Infinities and NaN have no digits to trim, so they go straight to FloatToStr.
  if (!std::isfinite(f)) return FloatToStr(f);
  char buffer[32];
  // Prints seven significant digits in general format, then reads them back as the double nearest
  // that text. FloatToStr therefore sees 0.1 rather than 0.100000001490116.
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::general, 7).ptr;
  double shortest = 0;
  std::from_chars(buffer, end, shortest);
  return FloatToStr(shortest);
}

// Reads the outside storage of a reference as T; the caller's base type picks T, following the
// table documented on ByRef.
template <class T>
const T& At(const void* p) {
  return *static_cast<const T*>(p);
}

}  // namespace

// Holds the bounds per dimension and a flat element vector whose size is the product of the
// dimension lengths. ElementType decides whether SetElement converts. The defaulted == compares
// bounds, element type and elements, which is how arrays compare in Variant's operator==.
struct Variant::TArrayData {
  std::vector<std::pair<int, int>> Bounds;
  std::uint16_t ElementType = varVariant;
  std::vector<Variant> Elements;  // the first index varies fastest, as in a safe array

  bool operator==(const TArrayData&) const = default;

  // Dimensions count from 1, as in the public bound readers; 0 or a number past the dimension
  // count raises.
  std::pair<int, int> Dimension(int dim) const {
    if (dim < 1 || static_cast<std::size_t>(dim) > Bounds.size()) throw EVariantInvalidArgError(kInvalidArgument);
    return Bounds[static_cast<std::size_t>(dim) - 1];
  }

  // Column-major: each dimension's stride is the product of the lengths before it. Example: bounds
  // {1..3, 0..1} and indices {2, 1} give (2-1)*1 + (1-0)*3 = 4.
  std::size_t Offset(const std::vector<int>& indices) const {
    if (indices.size() != Bounds.size()) throw EVariantBadIndexError(kIndexOutOfBounds);
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < indices.size(); ++d) {
      const auto [low, high] = Bounds[d];
      if (indices[d] < low || indices[d] > high) throw EVariantBadIndexError(kIndexOutOfBounds);
      // The subtraction is done in int64, so a bound near the int limits cannot overflow int.
      offset += static_cast<std::size_t>(std::int64_t{indices[d]} - low) * stride;
      stride *= static_cast<std::size_t>(std::int64_t{high} - low + 1);
    }
    return offset;
  }
};

Variant::TArrayPtr::TArrayPtr(std::unique_ptr<TArrayData> data) noexcept : FData(std::move(data)) {}
// Copying allocates a fresh TArrayData, which copies every element Variant, so nested arrays are
// copied deeply too.
Variant::TArrayPtr::TArrayPtr(const TArrayPtr& other) : FData(std::make_unique<TArrayData>(*other.FData)) {}
Variant::TArrayPtr::TArrayPtr(TArrayPtr&&) noexcept = default;
Variant::TArrayPtr& Variant::TArrayPtr::operator=(const TArrayPtr& other) {
  FData = std::make_unique<TArrayData>(*other.FData);
  return *this;
}
Variant::TArrayPtr& Variant::TArrayPtr::operator=(TArrayPtr&&) noexcept = default;
Variant::TArrayPtr::~TArrayPtr() = default;
// Compares the data, not the pointers, so two arrays built separately with equal bounds, element
// type and elements are equal.
bool Variant::TArrayPtr::operator==(const TArrayPtr& other) const {
  return *FData == *other.FData;
}

// The conversions work on a resolved variant (no reference); the target type only names the error.
struct Variant::TOps {
  // Payload accessors for the alternative the type word implies; std::get throws
  // std::bad_variant_access if the two disagree.
  static std::int64_t I(const Variant& v) { return std::get<std::int64_t>(v.FData); }
  static std::uint64_t U(const Variant& v) { return std::get<std::uint64_t>(v.FData); }
  static double D(const Variant& v) { return std::get<double>(v.FData); }
  static bool B(const Variant& v) { return std::get<bool>(v.FData); }
  static const std::string& S(const Variant& v) { return std::get<std::string>(v.FData); }

  // The variant at the end of a chain of variant references.
  static const Variant& Target(const Variant& v) {
    const Variant* target = &v;
    // Only a reference to a variant is followed. A reference to a scalar ends the walk and is left
    // for Resolve.
    for (int depth = 0; target->FVarType == (varByRef | varVariant); ++depth) {
      if (depth == kMaxReferenceChain) throw EVariantInvalidArgError(kInvalidArgument);
      target = static_cast<const Variant*>(std::get<void*>(target->FData));
    }
    return *target;
  }

  // The value a variant stands for: itself, the variant it refers to, or the scalar it refers to read into scratch.
  static const Variant& Resolve(const Variant& v, Variant& scratch) {
    const Variant& target = Target(v);
    if (!target.IsByRef()) return target;
    // The mask keeps only the base type. Scratch belongs to the caller, so the returned reference
    // stays valid only as long as that scratch does.
    scratch = ReadRef(static_cast<std::uint16_t>(target.FVarType & varTypeMask), std::get<void*>(target.FData));
    return scratch;
  }

  // Builds a plain variant from the storage, reading each base type as the C++ type ByRef
  // documents. A boolean is an int16, and any non-zero value reads as true. varVariant never
  // arrives here because Target has already followed it.
  static Variant ReadRef(std::uint16_t baseType, const void* p) {
    switch (baseType) {
      case varSmallint:
        return Variant(At<std::int16_t>(p));
      case varInteger:
        return Variant(At<std::int32_t>(p));
      case varSingle:
        return Variant(At<float>(p));
      case varDouble:
        return Variant(At<double>(p));
      case varCurrency:
        return Currency(At<std::int64_t>(p));
      case varDate:
        return Variant(TDateTime(At<double>(p)));
      case varOleStr:
        return OleStr(At<std::string>(p));
      case varError:
        return Error(At<std::int32_t>(p));
      case varBoolean:
        return Variant(At<std::int16_t>(p) != 0);
      case varShortInt:
        return Variant(At<std::int8_t>(p));
      case varByte:
        return Variant(At<std::uint8_t>(p));
      case varWord:
        return Variant(At<std::uint16_t>(p));
      case varLongWord:
        return Variant(At<std::uint32_t>(p));
      case varInt64:
        return Variant(At<std::int64_t>(p));
      case varUInt64:
        return Variant(At<std::uint64_t>(p));
      case varString:
        return AnsiString(At<std::string>(p));
      default:  // varUString, the last base type ByRef admits
        return Variant(At<std::string>(p));
    }
  }

  // An array element holds a value, never a reference to outside storage that may be gone when it is read.
  static Variant StoredValue(const Variant& v) {
    // Resolve may return the local scratch, so the value is copied out before scratch is
    // destroyed.
    Variant scratch;
    return Resolve(v, scratch);
  }

  // Expects an already resolved variant; the varArray bit on the type word marks a TArrayPtr
  // payload.
  static TArrayData& Array(const Variant& target) {
    if (!(target.FVarType & varArray)) throw EVariantInvalidArgError(kInvalidArgument);
    return *std::get<TArrayPtr>(target.FData);
  }

  // The starting value of a new array element: empty for varVariant, a nil pointer for the two
  // interface types, and error code 0. Every other element type gets what an empty variant
  // converts to, such as 0, false or "".
  static Variant DefaultOf(std::uint16_t elementType) {
    switch (elementType) {
      case varVariant:
        return Variant();
      case varDispatch:
      case varUnknown:
        return Variant(elementType, std::in_place_type<void*>, nullptr);
      case varError:
        return Error(0);
      default:
        return Convert(Variant(), elementType);
    }
  }

  // A boolean reads as -1 or 0, a UInt64 above INT64_MAX fails, floats round half to even,
  // currency rounds to whole units and texts parse. Null, error and the pointer types fall to the
  // default case and raise.
  static std::int64_t ToInt64(const Variant& v, std::uint16_t target) {
    switch (v.FVarType) {
      case varEmpty:
        return 0;
      case varBoolean:
        return B(v) ? -1 : 0;
      case varUInt64:
        if (U(v) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return static_cast<std::int64_t>(U(v));
        }
        break;
      case varSingle:
      case varDouble:
      case varDate:
        if (auto n = FloatToInt64(D(v))) return *n;
        break;
      case varCurrency:
        return CurrencyToInt64(I(v));
      case varOleStr:
      case varString:
      case varUString:
        if (auto n = TextToInt64(S(v))) return *n;
        break;
      default:
        if (IsSignedInteger(v.FVarType)) return I(v);
        break;
    }
    CastError(v.FVarType, target);
  }

  // Picks a path by source so no value loses range: a UInt64 is taken as is, floats and texts use
  // their unsigned readers, and everything else goes through ToInt64, where a negative result
  // fails. Example: true reads as -1 and fails, while Currency(25000) rounds to 2.
  static std::uint64_t ToUInt64(const Variant& v, std::uint16_t target) {
    std::optional<std::uint64_t> n;
    if (v.FVarType == varUInt64) {
      n = U(v);
    } else if (IsFloat(v.FVarType)) {
      n = FloatToUInt64(D(v));
    } else if (IsText(v.FVarType)) {
      n = TextToUInt64(S(v));
    } else if (const std::int64_t s = ToInt64(v, target); s >= 0) {
      n = static_cast<std::uint64_t>(s);
    }
    if (!n) CastError(v.FVarType, target);
    return *n;
  }

  // Currency divides its scaled integer by 10000, so 12345 gives 1.2345. Integers beyond 2^53 lose
  // their low digits in the double.
  static double ToDouble(const Variant& v, std::uint16_t target) {
    double d = 0;
    switch (v.FVarType) {
      case varEmpty:
        return 0;
      case varBoolean:
        return B(v) ? -1 : 0;
      case varUInt64:
        return static_cast<double>(U(v));
      case varSingle:
      case varDouble:
      case varDate:
        return D(v);
      case varCurrency:
        return static_cast<double>(I(v)) / 10000;
      case varOleStr:
      case varString:
      case varUString:
        if (TryStrToFloat(S(v), d)) return d;
        break;
      default:
        if (IsSignedInteger(v.FVarType)) return static_cast<double>(I(v));
        break;
    }
    CastError(v.FVarType, target);
  }

  // Floats and texts scale through a double and round half to even, so 1.23456 gives 12345.6,
  // rounded to 12346. Integers are range-checked first so that units * 10000 cannot overflow
  // int64.
  static std::int64_t ToCurrency(const Variant& v, std::uint16_t target) {
    constexpr std::int64_t kMaxUnits = std::numeric_limits<std::int64_t>::max() / 10000;
    if (v.FVarType == varCurrency) return I(v);
    if (IsFloat(v.FVarType) || IsText(v.FVarType)) {
      if (auto scaled = FloatToInt64(ToDouble(v, target) * 10000)) return *scaled;
      CastError(v.FVarType, target);
    }
    const std::int64_t units = ToInt64(v, target);
    if (units > kMaxUnits || units < -kMaxUnits) CastError(v.FVarType, target);
    return units * 10000;
  }

  // A text is first compared, ignoring case, with the library's names for true and false; after
  // that any number text counts, with non-zero meaning true.
  static bool ToBoolean(const Variant& v, std::uint16_t target) {
    double d = 0;
    switch (v.FVarType) {
      case varEmpty:
        return false;
      case varBoolean:
        return B(v);
      case varUInt64:
        return U(v) != 0;
      case varSingle:
      case varDouble:
      case varDate:
        return D(v) != 0;
      case varCurrency:
        return I(v) != 0;
      case varOleStr:
      case varString:
      case varUString:
        if (SameText(S(v), BoolToStr(true, true))) return true;
        if (SameText(S(v), BoolToStr(false, true))) return false;
        if (TryStrToFloat(S(v), d)) return d != 0;
        break;
      default:
        if (IsSignedInteger(v.FVarType)) return I(v) != 0;
        break;
    }
    CastError(v.FVarType, target);
  }

  // A Single keeps its short text through SingleToStr, currency shows its unscaled value, and a
  // date goes through DateTimeToStr. Null, error and the pointer types raise.
  static std::string ToText(const Variant& v, std::uint16_t target) {
    switch (v.FVarType) {
      case varEmpty:
        return std::string();
      case varBoolean:
        return BoolToStr(B(v), true);
      case varUInt64:
        return UIntToStr(U(v));
      case varSingle:
        return SingleToStr(static_cast<float>(D(v)));
      case varDouble:
        return FloatToStr(D(v));
      case varDate:
        return DateTimeToStr(TDateTime(D(v)));
      case varCurrency:
        return FloatToStr(static_cast<double>(I(v)) / 10000);
      case varOleStr:
      case varString:
      case varUString:
        return S(v);
      default:
        if (IsSignedInteger(v.FVarType)) return IntToStr(I(v));
        CastError(v.FVarType, target);
    }
  }

  // Builds a new array with the source's bounds, so both flat vectors share one order, and
  // converts each element into it. A varVariant target copies the elements unchanged. A non-array
  // source, an unknown element type or one arrays cannot hold raises.
  static Variant ConvertArray(const Variant& v, std::uint16_t target) {
    const std::uint16_t elementType = target & ~varArray;
    const TTypeRow* row = TypeRow(elementType);
    if (!(v.FVarType & varArray) || !row || !row->ArrayElement) CastError(v.FVarType, target);
    const TArrayData& source = Array(v);
    Variant result = VarArrayCreate(source.Bounds, elementType);
    std::vector<Variant>& elements = Array(result).Elements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      elements[i] = elementType == varVariant ? source.Elements[i] : Convert(source.Elements[i], elementType);
    }
    return result;
  }

  // Order matters. Reference targets are refused, array targets convert element by element, and an
  // array source cannot become a scalar. Only after these checks is a value already of the target
  // type returned as is.
  static Variant Convert(const Variant& v, std::uint16_t target) {
    if (target & varByRef) CastError(v.FVarType, target);
    if (target & varArray) return ConvertArray(v, target);
    if (v.FVarType & varArray) CastError(v.FVarType, target);
    if (v.FVarType == target) return v;
    switch (target) {
      case varEmpty:
        return Variant();
      case varNull:
        return Null();
      case varBoolean:
        return Variant(ToBoolean(v, target));
      case varSingle: {
        const double d = ToDouble(v, target);
        // Finite doubles beyond float range raise, while infinities and NaN pass through as their
        // float counterparts.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) CastError(v.FVarType, target);
        return Variant(static_cast<float>(d));
      }
      case varDouble:
        return Variant(ToDouble(v, target));
      case varDate:
        // A text is read as a date and time, not as a number; StrToDateTime's EConvertError
        // becomes the usual cast error.
        if (IsText(v.FVarType)) {
          try {
            return Variant(StrToDateTime(S(v)));
          } catch (const EConvertError&) {
            CastError(v.FVarType, target);
          }
        }
        return Variant(TDateTime(ToDouble(v, target)));
      case varCurrency:
        return Currency(ToCurrency(v, target));
      case varUInt64:
        return Variant(ToUInt64(v, target));
      case varOleStr:
      case varString:
      case varUString:
        // All three string kinds share one text path; only the type word stored with the text
        // differs.
        return Variant(target, std::in_place_type<std::string>, ToText(v, target));
      default:
        // The value is checked against the target's own limits, so 70000 raises for varSmallint
        // but is kept for varInteger.
        if (IsSignedInteger(target)) {
          const std::int64_t n = ToInt64(v, target);
          const auto [low, high] = IntegerRange(target);
          if (n < low || n > high) CastError(v.FVarType, target);
          return Variant(target, std::in_place_type<std::int64_t>, n);
        }
        CastError(v.FVarType, target);
    }
  }
};

// Leaves the source as varEmpty with a monostate payload, and moves an array without copying its
// elements.
Variant::Variant(Variant&& other) noexcept
    : FVarType(std::exchange(other.FVarType, varEmpty)), FData(std::exchange(other.FData, Payload())) {}

// Through a copy, so that a failed copy leaves this variant as it was.
Variant& Variant::operator=(const Variant& other) {
  Variant copy(other);
  return *this = std::move(copy);
}

Variant& Variant::operator=(Variant&& other) noexcept {
  FData = std::exchange(other.FData, Payload());
  FVarType = std::exchange(other.FVarType, varEmpty);
  return *this;
}

// Null keeps the same monostate payload as empty; only the type word tells them apart.
Variant Variant::Null() {
  return Variant(varNull, std::in_place_type<std::monostate>);
}

// The code sits in the int64 alternative like the other integer kinds; ErrorCode narrows it back
// to int32.
Variant Variant::Error(std::int32_t code) {
  return Variant(varError, std::in_place_type<std::int64_t>, code);
}

// The argument is already scaled: Currency(12345) stands for 1.2345.
Variant Variant::Currency(std::int64_t scaledBy10000) {
  return Variant(varCurrency, std::in_place_type<std::int64_t>, scaledBy10000);
}

Variant Variant::OleStr(std::string v) {
  return Variant(varOleStr, std::in_place_type<std::string>, std::move(v));
}

Variant Variant::AnsiString(std::string v) {
  return Variant(varString, std::in_place_type<std::string>, std::move(v));
}

// Accepts only table codes marked RefBase, and only as bare base types. The pointer is stored as
// given, and nothing here ever frees it.
Variant Variant::ByRef(std::uint16_t baseType, void* target) {
  const TTypeRow* row = TypeRow(baseType);
  if (!target || !row || !row->RefBase) throw EVariantInvalidArgError(kInvalidArgument);
  return Variant(static_cast<std::uint16_t>(baseType | varByRef), std::in_place_type<void*>, target);
}

// Each length is tested against kMaxElements divided by the running count before multiplying, so
// count cannot overflow. Example: {{1,3},{0,1}} gives lengths 3 and 2, so six elements; {{5,4}}
// gives length 0 and an empty array.
Variant Variant::VarArrayCreate(std::vector<std::pair<int, int>> bounds, std::uint16_t elementType) {
  const TTypeRow* row = TypeRow(elementType);
  if (!row || !row->ArrayElement || bounds.empty() || bounds.size() > kMaxDimensions) {
    throw EVariantArrayCreateError(kArrayCreateFailed);
  }
  std::size_t count = 1;
  for (const auto& [low, high] : bounds) {
    const std::int64_t length = std::int64_t{high} - low + 1;
    if (length < 0 || (length != 0 && count > kMaxElements / static_cast<std::size_t>(length))) {
      throw EVariantArrayCreateError(kArrayCreateFailed);
    }
    count *= static_cast<std::size_t>(length);
  }
  auto data = std::make_unique<TArrayData>();
  data->Bounds = std::move(bounds);
  data->ElementType = elementType;
  // Every element starts as a copy of one default value.
  data->Elements.assign(count, TOps::DefaultOf(elementType));
  return Variant(static_cast<std::uint16_t>(varArray | elementType), std::in_place_type<TArrayPtr>, std::move(data));
}

Variant Variant::VarArrayOf(std::vector<Variant> values) {
  // An empty list gives bounds 0..-1, which is one empty dimension.
  Variant result = VarArrayCreate({{0, static_cast<int>(values.size()) - 1}}, varVariant);
  std::vector<Variant>& elements = TOps::Array(result).Elements;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // References are read now, so the array holds values, not pointers into outside storage; other
    // values are moved in.
    elements[i] = values[i].IsByRef() ? TOps::StoredValue(values[i]) : std::move(values[i]);
  }
  return result;
}

bool Variant::IsEmpty() const {
  // Only references to variants are followed. A reference to a scalar keeps varByRef in its type
  // word, so it is never empty, null or an array.
  return TOps::Target(*this).FVarType == varEmpty;
}
bool Variant::IsNull() const {
  return TOps::Target(*this).FVarType == varNull;
}
bool Variant::IsArray() const {
  return (TOps::Target(*this).FVarType & varArray) != 0;
}

int Variant::VarArrayDimCount() const {
  const Variant& target = TOps::Target(*this);
  // A non-array, including a reference to a scalar, reports 0 dimensions instead of raising.
  return target.IsArray() ? static_cast<int>(TOps::Array(target).Bounds.size()) : 0;
}

int Variant::VarArrayLowBound(int dim) const {
  // Raises EVariantInvalidArgError both for a non-array (from TOps::Array) and for a dimension out
  // of range (from Dimension).
  return TOps::Array(TOps::Target(*this)).Dimension(dim).first;
}
int Variant::VarArrayHighBound(int dim) const {
  return TOps::Array(TOps::Target(*this)).Dimension(dim).second;
}

Variant Variant::GetElement(const std::vector<int>& indices) const {
  const TArrayData& array = TOps::Array(TOps::Target(*this));
  // Returns a copy, so changing the result leaves the array untouched.
  return array.Elements[array.Offset(indices)];
}

void Variant::SetElement(const std::vector<int>& indices, const Variant& value) {
  // Target lets a write go through a variant reference, changing the array it points to.
  TArrayData& array = TOps::Array(TOps::Target(*this));
  // The index is checked before any conversion, so a bad index raises EVariantBadIndexError even
  // when the value would not convert.
  const std::size_t offset = array.Offset(indices);
  // Converted before the store: the value may be this very array or one of its elements.
  Variant stored = array.ElementType == varVariant ? TOps::StoredValue(value) : VarAsType(value, array.ElementType);
  array.Elements[offset] = std::move(stored);
}

std::int32_t Variant::ErrorCode() const {
  Variant scratch;
  // Resolving first lets a reference to int32 error storage report its code.
  const Variant& v = TOps::Resolve(*this, scratch);
  if (v.FVarType != varError) CastError(v.FVarType, varError);
  return static_cast<std::int32_t>(std::get<std::int64_t>(v.FData));
}

// Each reader resolves into its own scratch and names a fixed target in its errors: Int64 here,
// then Double, Boolean and String below.
std::int64_t Variant::AsInt64() const {
  Variant scratch;
  return TOps::ToInt64(TOps::Resolve(*this, scratch), varInt64);
}

double Variant::AsDouble() const {
  Variant scratch;
  return TOps::ToDouble(TOps::Resolve(*this, scratch), varDouble);
}

bool Variant::AsBoolean() const {
  Variant scratch;
  return TOps::ToBoolean(TOps::Resolve(*this, scratch), varBoolean);
}

std::string Variant::AsString() const {
  Variant scratch;
  return TOps::ToText(TOps::Resolve(*this, scratch), varString);
}

bool Variant::operator==(const Variant& other) const {
  Variant scratchA;
  Variant scratchB;
  const Variant& a = TOps::Resolve(*this, scratchA);
  const Variant& b = TOps::Resolve(other, scratchB);
  // Equal type words compare payloads directly: arrays through TArrayData's defaulted ==, and two
  // nulls or two empties as equal monostates.
  if (a.FVarType == b.FVarType) return a.FData == b.FData;
  if (IsText(a.FVarType) && IsText(b.FVarType)) return TOps::S(a) == TOps::S(b);
  // Anything that is not a number on both sides is unequal here: a boolean never equals -1, and
  // the text "1" never equals the integer 1.
  if (!IsNumber(a.FVarType) || !IsNumber(b.FVarType)) return false;
  const bool aInteger = IsSignedInteger(a.FVarType) || a.FVarType == varUInt64;
  const bool bInteger = IsSignedInteger(b.FVarType) || b.FVarType == varUInt64;
  if (aInteger && bInteger) {
    // Compared exactly: through a double, large Int64 and UInt64 values would meet.
    if (a.FVarType == varUInt64) return std::cmp_equal(TOps::U(a), TOps::I(b));
    if (b.FVarType == varUInt64) return std::cmp_equal(TOps::I(a), TOps::U(b));
    return TOps::I(a) == TOps::I(b);
  }
  // A float, date or currency on either side compares through doubles, so Currency(25000) equals
  // 2.5.
  return TOps::ToDouble(a, varDouble) == TOps::ToDouble(b, varDouble);
}

std::string VarToStr(const Variant& v) {
  // IsNull looks through variant references, so a reference to a null variant also gives an empty
  // text.
  return v.IsNull() ? std::string() : v.AsString();
}

// The name comes from the base type; the array prefix goes on first and the reference prefix
// outside it, so varByRef | varArray | varInteger reads "Ref Array Integer".
std::string VarTypeAsText(std::uint16_t varType) {
  const std::uint16_t baseType = varType & varTypeMask;
  std::string text;
  if (const TTypeRow* row = TypeRow(baseType)) {
    text = row->Name;
  } else {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    text = "$";
    // Four hex digits, highest nibble first, so an unknown code 0x000F gives "$000F".
    for (int shift = 12; shift >= 0; shift -= 4) text += kHexDigits[(baseType >> shift) & 0xF];
  }
  if (varType & varArray) text = "Array " + text;
  if (varType & varByRef) text = "Ref " + text;
  return text;
}

Variant VarAsType(const Variant& v, std::uint16_t varType) {
  Variant scratch;
  // Resolving first means converting a reference converts the value it reads, and the result never
  // holds a reference.
  return Variant::TOps::Convert(Variant::TOps::Resolve(v, scratch), varType);
}

// The descriptor is built and registered once, on the first call, through a function-local static;
// later calls return the same handle.
PTypeInfo RtlTypeInfo(Variant*) {
  static const PTypeInfo info = [] {
    TTypeInfo t = TTypeInfo::Named(tkVariant, "Variant", "System");
    t.NewBox = [] { return std::any(Variant()); };
    // Reflection shows every value; one that has no text shows its type instead of failing.
    t.BoxToString = [](const std::any& box) {
      // A box that does not hold a Variant gives an empty text instead of raising.
      const Variant* v = std::any_cast<Variant>(&box);
      if (!v) return std::string();
      try {
        return VarToStr(*v);
      } catch (const Exception&) {
        return "(" + VarTypeAsText(v->VarType()) + ")";
      }
    };
    // The finished descriptor is moved into RegisterTypeInfo, and the handle it returns is what
    // every call gives back.
    return RegisterTypeInfo(std::move(t));
  }();
  return info;
}

}  // namespace rtl
