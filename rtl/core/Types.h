// The class library's basic value types: the named integer and float types, and the strong types that carry a
// type name of their own (colours, dates and times) so that reflection can tell them apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using ShortInt = std::int8_t;
using SmallInt = std::int16_t;
using Byte = std::uint8_t;
using Word = std::uint16_t;
using Single = float;
using Double = double;
using Char = char16_t;  // a UTF-16 code unit, as the class library's Char
using AnsiChar = char;
using TBytes = std::vector<std::uint8_t>;

// A number with a type name of its own. Converts to and from its underlying type implicitly, so arithmetic reads
// naturally, while reflection sees a distinct type ("TColor" is not "Integer").
template <class Tag, class T>
struct TStrong {
  using Underlying = T;
  T Value{};
  constexpr TStrong() = default;
  constexpr TStrong(T v) : Value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator T() const { return Value; }  // NOLINT(google-explicit-constructor)
};

// A text with a type name and string kind of its own (the class library's ANSI, short and wide strings). Stored
// as UTF-8 like every other text here.
template <class Tag>
struct TStrongString {
  std::string Value;
  TStrongString() = default;
  TStrongString(std::string v) : Value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  TStrongString(const char* v) : Value(v) {}             // NOLINT(google-explicit-constructor)
  operator const std::string&() const { return Value; }  // NOLINT(google-explicit-constructor)
  bool operator==(const TStrongString&) const = default;
};

#define RTL_TYPE_TAG(Tag, TypeName, UnitText)              \
  struct Tag {                                           \
    static constexpr const char* Name = TypeName;        \
    static constexpr const char* Unit = UnitText;        \
  }

RTL_TYPE_TAG(TColorTag, "TColor", "System.UITypes");
RTL_TYPE_TAG(TAlphaColorTag, "TAlphaColor", "System.UITypes");
RTL_TYPE_TAG(TGraphicsColorTag, "TGraphicsColor", "System.UITypes");
RTL_TYPE_TAG(TDateTimeTag, "TDateTime", "System");
RTL_TYPE_TAG(TDateTag, "TDate", "System");
RTL_TYPE_TAG(TTimeTag, "TTime", "System");
RTL_TYPE_TAG(AnsiStringTag, "AnsiString", "System");
RTL_TYPE_TAG(ShortStringTag, "ShortString", "System");
RTL_TYPE_TAG(WideStringTag, "WideString", "System");
#undef RTL_TYPE_TAG

using TColor = TStrong<TColorTag, std::int32_t>;
using TAlphaColor = TStrong<TAlphaColorTag, std::uint32_t>;
using TGraphicsColor = TStrong<TGraphicsColorTag, std::int32_t>;
// Dates and times are day numbers since 30 December 1899, the fraction being the time of day.
using TDateTime = TStrong<TDateTimeTag, double>;
using TDate = TStrong<TDateTag, double>;
using TTime = TStrong<TTimeTag, double>;
using AnsiString = TStrongString<AnsiStringTag>;
using ShortString = TStrongString<ShortStringTag>;
using WideString = TStrongString<WideStringTag>;

// A globally unique identifier, laid out as the class library's record.
struct TGUID {
  Cardinal D1 = 0;
  Word D2 = 0;
  Word D3 = 0;
  Byte D4[8] = {};
  bool operator==(const TGUID&) const = default;
};

}  // namespace rtl
