// The class library's everyday text routines: case and comparison, trimming and replacing, integer and float text,
// Format, UTF-8/UTF-16 conversion, GUIDs and hex text of bytes. Number text never comes from the C locale: it is
// written and read with the format settings' separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rtl/core/Exception.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Types.h"

namespace rtl {

// --- case and comparison: ASCII letters folded, every other byte compared as it is ---
char UpCase(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);  // <0, 0, >0
int CompareStr(std::string_view a, std::string_view b);   // <0, 0, >0
bool StartsText(std::string_view subText, std::string_view text);
bool EndsText(std::string_view subText, std::string_view text);
bool ContainsText(std::string_view text, std::string_view subText);
bool StartsStr(std::string_view subText, std::string_view text);
bool EndsStr(std::string_view subText, std::string_view text);
bool ContainsStr(std::string_view text, std::string_view subText);

// Unicode case mapping of each code point; bytes that are not valid UTF-8 are kept as they are.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
int AnsiCompareText(std::string_view a, std::string_view b);  // <0, 0, >0 on the lower-case forms

// --- trimming, replacing, quoting ---
std::string Trim(std::string_view s);  // removes bytes <= ' ' at both ends
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

enum TReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
// flags is a combination of TReplaceFlag. rfIgnoreCase compares characters with their letter case folded (any
// script, not ASCII only); a match always covers whole characters of s, whose lengths folding may change.
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern, int flags);

std::string QuotedStr(std::string_view s);
std::string AnsiQuotedStr(std::string_view s, char quote);
// Reads the quoted text at the start of s, a doubled quote standing for one, and advances s past the closing quote
// (to the end when there is none). Returns "" and leaves s alone when s does not start with the quote.
std::string AnsiExtractQuotedStr(std::string_view& s, char quote);

// --- integers ---
std::string IntToStr(std::int64_t value);
std::string UIntToStr(std::uint64_t value);
// Upper-case hex, at least `digits` digits; negative values are written as 16 digits of two's complement.
std::string IntToHex(std::int64_t value, int digits);
// Leading blanks, a sign and "$", "0x" or "x" hex prefixes are accepted. Hex text is a bit pattern: "$FFFFFFFF"
// is -1. Text that is not a number in range throws EConvertError "'<text>' is not a valid integer value".
Integer StrToInt(std::string_view s);
Integer StrToIntDef(std::string_view s, Integer defaultValue);
bool TryStrToInt(std::string_view s, Integer& value);
Int64 StrToInt64(std::string_view s);
Int64 StrToInt64Def(std::string_view s, Int64 defaultValue);
bool TryStrToInt64(std::string_view s, Int64& value);

// --- floats ---
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// General format with 15 significant digits: fixed notation while the value has at most 15 integer digits and is
// at least 0.0001, else "1.5E-5" style. NaN and infinities are "NAN", "INF" and "-INF".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
// precision: significant digits (1..17); digits: ffGeneral/ffExponent minimum exponent digits (0..4),
// ffFixed/ffNumber/ffCurrency digits after the separator (0..18). The settings have no currency symbol, so
// ffCurrency is written as ffNumber.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings = FormatSettings());
// Blanks around the number, a sign, the settings' decimal separator and an exponent are accepted; "INF", "NAN"
// as FloatToStr writes them too. Other text throws EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& settings);
double StrToFloatDef(std::string_view s, double defaultValue, const TFormatSettings& settings = FormatSettings());
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& settings = FormatSettings());

// --- booleans ---
std::string BoolToStr(bool b, bool useBoolStrs = false);  // "True"/"False", else "-1"/"0"
// "True"/"False" in any case, or a number (0 is false); else EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view s);
bool TryStrToBool(std::string_view s, bool& value);

// --- Format ---
// One argument of Format. Holds a view of string arguments: it lives in the argument list of one call only.
class TFormatArg {
 public:
  enum class TKind { Integer, Float, String, Pointer };

  // Implicit on purpose, so that calls read Format("%d %s", {count, name}). bool counts as the integer 0 or 1: the
  // class library's Format has no boolean type.
  // NOLINTBEGIN(google-explicit-constructor)
  TFormatArg(int v) : TFormatArg(static_cast<std::int64_t>(v), false, false) {}
  TFormatArg(long v) : TFormatArg(static_cast<std::int64_t>(v), true, false) {}
  TFormatArg(long long v) : TFormatArg(static_cast<std::int64_t>(v), true, false) {}
  TFormatArg(unsigned v) : TFormatArg(static_cast<std::int64_t>(v), false, true) {}
  TFormatArg(unsigned long v) : TFormatArg(static_cast<std::int64_t>(v), true, true) {}
  TFormatArg(unsigned long long v) : TFormatArg(static_cast<std::int64_t>(v), true, true) {}
  TFormatArg(bool v) : TFormatArg(v ? 1 : 0) {}
  TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(float v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(const char* v) : FKind(TKind::String), FString(v != nullptr ? v : "") {}
  TFormatArg(const std::string& v) : FKind(TKind::String), FString(v) {}
  TFormatArg(std::string_view v) : FKind(TKind::String), FString(v) {}
  TFormatArg(char v) : FKind(TKind::String), FChar(v), FIsChar(true) {}
  TFormatArg(const void* v)
      : FKind(TKind::Pointer), FInteger(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(v))) {}
  // NOLINTEND(google-explicit-constructor)

  TKind Kind() const { return FKind; }
  std::int64_t Integer() const { return FInteger; }
  bool IsWide() const { return FWide; }  // a 64-bit integer; else 32-bit
  bool IsUnsigned() const { return FUnsigned; }
  double Float() const { return FFloat; }
  std::string_view String() const { return FIsChar ? std::string_view(&FChar, 1) : FString; }

 private:
  TFormatArg(std::int64_t v, bool wide, bool isUnsigned)
      : FKind(TKind::Integer), FInteger(v), FWide(wide), FUnsigned(isUnsigned) {}

  TKind FKind;
  std::int64_t FInteger = 0;
  bool FWide = false;
  bool FUnsigned = false;
  double FFloat = 0;
  std::string_view FString;
  char FChar = 0;
  bool FIsChar = false;
};

// The class library's Format: %[index:][-][width][.precision]type with types d u x e f g n m p s (either case),
// "*" taking width or precision from the arguments, and %%. Floats use the settings' separators. A wrong argument
// type throws EConvertError "Format '<fmt>' invalid or incompatible with argument", a missing one
// "No argument for format '<fmt>'".
std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings = FormatSettings());

// --- Unicode ---
// The one policy for bytes that are not UTF-8, wherever text is decoded or written out: each maximal ill-formed
// part (the longest start of a well-formed sequence, at least one byte) stands for one U+FFFD.
inline constexpr char32_t ReplacementCharacter = 0xFFFD;
// Decodes the code point at s[pos] (pos < s.size()) and advances pos past it; an ill-formed part gives U+FFFD.
char32_t NextUtf8(std::string_view s, std::size_t& pos);
// The longest start of s with at most maxBytes bytes that ends between two characters as NextUtf8 steps over them.
std::string_view Utf8Prefix(std::string_view s, std::size_t maxBytes);
// Appends a code point in UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// Invalid UTF-8 becomes U+FFFD, as NextUtf8 decodes it.
std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
bool IsValidUtf8(std::string_view s);

// --- GUIDs ---
std::string GUIDToString(const TGUID& guid);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// The exact inverse of GUIDToString, hex digits in either case; else EConvertError "'<text>' is not a valid GUID
// value".
TGUID StringToGUID(std::string_view s);
TGUID CreateGUID();  // random, version 4

// --- bytes ---
std::string BytesToHex(const std::uint8_t* data, std::size_t size);  // two upper-case digits per byte
// Either case; odd length or a non-hex character throws EConvertError "Invalid hexadecimal text".
TBytes HexToBytes(std::string_view hex);
TBytes BytesOf(std::string_view s);
std::string StringOf(const TBytes& bytes);

}  // namespace rtl
