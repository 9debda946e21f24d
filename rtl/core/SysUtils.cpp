/*
 * Converts between text and values the way the class library does: ASCII and locale-based letter
 * case, comparison, trimming, replacing and quoting, integers and floats read and written under
 * format settings, a Format engine, UTF-8 and UTF-16 conversion, GUIDs and hex bytes. A few
 * private helpers carry the work. DecodeUtf8 and AppendUtf8 serve every UTF-8 walk, ParseInteger
 * serves every integer read, and ToDecimal with RoundDigits serves every float write. Case outside
 * ASCII goes through one process-wide C.UTF-8 locale; when that locale is missing, only ASCII
 * letters change case. Format builds a TFormatter per call, which walks the format once and takes
 * arguments in order unless an index specifier moves its position.
 */
#include "rtl/core/SysUtils.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace rtl {

namespace {

// StrTo* functions share this so their messages match, e.g. "'12a' is not a valid integer value".
[[noreturn]] void ThrowNotValid(std::string_view text, std::string_view what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + std::string(what));
}

// ASCII only: every other byte passes through unchanged, including each byte of a multi-byte UTF-8
// sequence.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes compare as unsigned values, so bytes of 0x80 and above sort after ASCII; foldCase folds
// through UpCase, which is ASCII only. When one string is a prefix of the other, the shorter sorts
// first: "ab" against "ABC" with folding gives -1.
int CompareBytes(std::string_view a, std::string_view b, bool foldCase) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(foldCase ? UpCase(a[i]) : a[i]);
    const auto cb = static_cast<unsigned char>(foldCase ? UpCase(b[i]) : b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// --- UTF-8 ---

constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
constexpr char32_t kReplacementCharacter = ReplacementCharacter;

// Decodes the code point at s[pos] and advances pos. An ill-formed sequence gives kInvalidCodePoint and advances
// past its longest well-formed start (at least one byte), so that each maximal ill-formed part is reported once.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
  // The caller must ensure pos < s.size(). The lead byte is always consumed, so a bad lead
  // advances exactly one byte.
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t codePoint = 0;
  // low and high bound the first continuation byte only. They are narrowed for leads E0, ED, F0
  // and F4, so that overlong forms, surrogates and values above U+10FFFF fail at that byte; the
  // loop restores 80..BF for the later ones.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so they fall to the else branch, as do F5
  // and above and stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kInvalidCodePoint;
  }
  for (int i = 1; i < length; ++i) {
    // A byte that ends the sequence early is not consumed, so the next call decodes it afresh.
    // Example: ED A0 80 fails at A0, which is above 9F, with pos past ED only; A0 and 80 then fail
    // as leads, one each, giving three invalid results.
    if (pos >= s.size()) return kInvalidCodePoint;
    const auto next = static_cast<unsigned char>(s[pos]);
    if (next < low || next > high) return kInvalidCodePoint;
    low = 0x80;
    high = 0xBF;
    // Each continuation adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é.
    codePoint = (codePoint << 6) | (next & 0x3F);
    ++pos;
  }
  return codePoint;
}

}  // namespace

// Picks the shortest form by range: one byte below 0x80, two below 0x800, three below 0x10000,
// else four. For example, 0xE9 is written as 0xC0|0x03 then 0x80|0x29, that is C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Each ill-formed part becomes one U+FFFD, so callers always get a character and always advance.
char32_t NextUtf8(std::string_view s, std::size_t& pos) {
  const char32_t c = DecodeUtf8(s, pos);
  return c == kInvalidCodePoint ? kReplacementCharacter : c;
}

namespace {

// Counts bytes that are not continuation bytes (10xxxxxx), so "é" counts one. Format pads by this
// count, in characters rather than bytes.
std::size_t CodePointCount(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The case tables of "C.UTF-8", loaded once and kept for the life of the process. Null when the C library has no
// such locale; then only ASCII letters change case.
locale_t Utf8CaseLocale() {
  // As a function-local static, the locale is made once, on the first call, thread-safely, and is
  // never freed; a null result from newlocale is kept as is.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

// Each character maps on its own, so the result's byte length can differ from the input's. ASCII
// follows the ASCII rules whether or not the locale loaded; other characters go through towupper_l
// or towlower_l. Ill-formed bytes are copied unchanged, and so is every non-ASCII character when
// the locale is missing.
std::string MapCase(std::string_view s, bool upper) {
  const locale_t locale = Utf8CaseLocale();
  std::string result;
  result.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = DecodeUtf8(s, pos);
    if (c == kInvalidCodePoint || (c >= 0x80 && locale == nullptr)) {
      result.append(s.substr(start, pos - start));
    } else if (c < 0x80) {
      result += upper ? UpCase(static_cast<char>(c)) : AsciiLower(static_cast<char>(c));
    } else {
      const wint_t mapped =
          upper ? towupper_l(static_cast<wint_t>(c), locale) : towlower_l(static_cast<wint_t>(c), locale);
      AppendUtf8(result, static_cast<char32_t>(mapped));
    }
  }
  return result;
}

// --- hex digits ---

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Returns -1 for a non-hex character, so callers check and convert in one step; both letter cases
// are read.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes the digits most significant first, left-padded with zeros to minDigits, and never
// truncates: 0x2A with minDigits 4 gives "002A". The do-while emits at least one digit, so zero
// gives "0", and 16 buffer slots fit any 64-bit value.
void AppendHex(std::string& out, std::uint64_t value, int minDigits) {
  char buffer[16];
  int count = 0;
  do {
    buffer[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < minDigits; ++i) out += '0';
  while (count > 0) out += buffer[--count];
}

// --- integers ---

// Integer text the way the class library's Val reads it, into a two's complement pattern of `bits` (32 or 64).
bool ParseInteger(std::string_view s, int bits, std::int64_t& value) {
  // Only leading spaces and tabs are skipped. Trailing blanks fail, because from_chars must stop
  // exactly at the end.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  // One sign may precede the hex prefix, so "-$FF" is read.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  // Three hex prefixes are read: "$", "0x" or "0X", and a bare "x" or "X".
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  // Nothing left after the sign and prefix ("", "-", "$") is invalid.
  if (i == s.size()) return false;
  std::uint64_t magnitude = 0;
  // from_chars into an unsigned type rejects a second sign, inner blanks and values beyond 64
  // bits, so "--5" and "1 2" fail here.
  const auto [end, error] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, hex ? 16 : 10);
  if (error != std::errc() || end != s.data() + s.size()) return false;

  const std::uint64_t mask = bits == 32 ? 0xFFFFFFFFull : ~0ull;
  // Hex text is a bit pattern, so any value that fits the width is taken: "$FFFFFFFF" at 32 bits
  // reads as -1. Decimal text must fit the signed range, with one more on the negative side:
  // 2147483648 fails at 32 bits, while -2147483648 passes.
  if (hex) {
    if (magnitude > mask) return false;
  } else {
    const std::uint64_t limit = (mask >> 1) + (negative ? 1 : 0);
    if (magnitude > limit) return false;
  }
  // Negating in unsigned arithmetic and then masking gives the two's complement pattern: "-$1" at
  // 32 bits becomes 0xFFFFFFFF, then -1.
  const std::uint64_t pattern = (negative ? 0 - magnitude : magnitude) & mask;
  value =
      bits == 32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern)) : static_cast<std::int64_t>(pattern);
  return true;
}

// --- floats ---

// A finite value as decimal digits: |value| = 0.Digits x 10^Exponent. Digits is empty for zero.
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};

// The `precision` significant digits nearest to the value, trailing zeros kept.
TDecimal ToDecimal(double value, int precision) {
  // signbit keeps the sign of -0.0. SignOf still prints no minus for it, since zero has no digits.
  TDecimal d;
  d.Negative = std::signbit(value);
  if (value == 0) return d;
  char buffer[64];
  // Scientific form with precision-1 fraction digits yields exactly precision significant digits,
  // rounded to nearest as printf's %e does. Example: 123.456 at precision 15 gives
  // "1.23456000000000e+02", so Digits is "123456000000000" and Exponent is 2 + 1 = 3.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, precision - 1);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') d.Digits += text[i];
  }
  std::size_t expStart = e + 1;
  const bool negativeExponent = text[expStart] == '-';
  if (text[expStart] == '-' || text[expStart] == '+') ++expStart;
  int exponent = 0;
  std::from_chars(text.data() + expStart, text.data() + text.size(), exponent);
  d.Exponent = (negativeExponent ? -exponent : exponent) + 1;
  return d;
}

void StripTrailingZeros(TDecimal& d) {
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

// Rounds half away from zero to `keep` significant digits. keep may be 0 or negative: the rounding position is then
// above the first digit, and the value becomes one unit of that position or zero.
void RoundDigits(TDecimal& d, int keep) {
  // Nothing is cut when no more digits than keep exist. A negative keep rounds at a place above
  // the first digit's neighbour, where the value is under half a unit, so it becomes zero.
  if (keep >= static_cast<int>(d.Digits.size())) return;
  if (keep < 0) {
    d.Digits.clear();
    return;
  }
  // Only the first dropped digit decides, which rounds half away from zero on the held digits:
  // "125" kept to 2 gives "13".
  const bool up = d.Digits[static_cast<std::size_t>(keep)] >= '5';
  d.Digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    // Trailing 9s become 0 and carry into the digit before them. When all kept digits were 9, or
    // keep is 0, a leading 1 is inserted and the exponent grows. Example: 0.6 (Digits "6",
    // Exponent 0) kept to 0 becomes "1" with Exponent 1, that is 1.
    int i = keep - 1;
    while (i >= 0 && d.Digits[static_cast<std::size_t>(i)] == '9') d.Digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    } else {
      ++d.Digits[static_cast<std::size_t>(i)];
    }
  }
  StripTrailingZeros(d);
}

// A value with no digits never carries a minus, so -0.0, and a value rounded away to zero, print
// unsigned.
std::string SignOf(const TDecimal& d) {
  return d.Negative && !d.Digits.empty() ? "-" : "";
}

// Exponent 5 with minDigits 3 gives "E+005" with plusSign and "E005" without; minDigits 0 gives
// "E5".
void AppendExponent(std::string& out, int exponent, int minDigits, bool plusSign) {
  out += 'E';
  if (exponent < 0) {
    out += '-';
  } else if (plusSign) {
    out += '+';
  }
  const std::string digits = std::to_string(std::abs(exponent));
  for (int i = static_cast<int>(digits.size()); i < minDigits; ++i) out += '0';
  out += digits;
}

// Writes the shortest form with up to precision significant digits. Example: 1234.5 has Digits
// "12345" and e 4, so it prints "1234", the separator, then "5".
std::string FormatGeneral(double value, int precision, int expDigits, const TFormatSettings& settings) {
  TDecimal d = ToDecimal(value, precision);
  StripTrailingZeros(d);
  if (d.Digits.empty()) return "0";
  const int n = static_cast<int>(d.Digits.size());
  const int e = d.Exponent;
  std::string result = SignOf(d);
  // Scientific when the value needs more integer digits than precision or is below 0.0001. At
  // precision 15, 1E15 has e 16 and prints "1E15"; 0.00012 has e -3 and prints "0.00012"; 0.000012
  // has e -4 and, with expDigits 0, prints "1.2E-5".
  if (e > precision || e < -3) {
    result += d.Digits[0];
    if (n > 1) result.append(settings.DecimalSeparator).append(d.Digits, 1);
    AppendExponent(result, e - 1, expDigits, false);
  } else if (e <= 0) {
    result.append("0").append(settings.DecimalSeparator).append(static_cast<std::size_t>(-e), '0').append(d.Digits);
  } else {
    result.append(d.Digits, 0, static_cast<std::size_t>(std::min(e, n)));
    // Integers with fewer digits than places get zeros: 1200 has Digits "12" and e 4, giving "12"
    // then "00".
    if (e > n) result.append(static_cast<std::size_t>(e - n), '0');
    if (n > e) result.append(settings.DecimalSeparator).append(d.Digits, static_cast<std::size_t>(e));
  }
  return result;
}

// Always shows precision digits, with trailing zeros put back by the resize, and always a signed
// exponent. For example, 1500 at precision 3 with expDigits 3 gives "1.50E+003", and zero pads to
// "0.00E+000".
std::string FormatExponent(double value, int precision, int expDigits, const TFormatSettings& settings) {
  const TDecimal d = ToDecimal(value, precision);
  std::string digits = d.Digits;
  digits.resize(static_cast<std::size_t>(precision), '0');
  std::string result = SignOf(d);
  result += digits[0];
  if (precision > 1) result.append(settings.DecimalSeparator).append(digits, 1);
  AppendExponent(result, d.Digits.empty() ? 0 : d.Exponent - 1, expDigits, true);
  return result;
}

// Inserts from the right at every third place, never before the first digit: "1234567" becomes
// "1,234,567". It runs on the digits before the sign is added.
void InsertThousandSeparators(std::string& integerPart, const std::string& separator) {
  if (separator.empty()) return;
  for (int i = static_cast<int>(integerPart.size()) - 3; i > 0; i -= 3) {
    integerPart.insert(static_cast<std::size_t>(i), separator);
  }
}

// The value keeps `precision` significant digits, then is rounded half away from zero to `decimals` places.
std::string FormatFixed(double value, int precision, int decimals, bool thousands, const TFormatSettings& settings) {
  // A value with more integer digits than precision cannot be shown in fixed form, so it falls
  // back to general form: 1e20 at precision 15 prints "1E20".
  TDecimal d = ToDecimal(value, precision);
  if (d.Exponent > precision) return FormatGeneral(value, precision, 0, settings);
  // keep = Exponent + decimals puts the cut at the last decimal shown. At 2 decimals, 0.006
  // (Digits "6", Exponent -2, keep 0) rounds up to "1" with Exponent -1 and prints "0.01"; 0.004
  // loses all its digits and prints "0.00".
  RoundDigits(d, d.Exponent + decimals);
  const int n = static_cast<int>(d.Digits.size());
  const int e = d.Digits.empty() ? 0 : d.Exponent;
  std::string integerPart;
  for (int i = 0; i < e; ++i) integerPart += i < n ? d.Digits[static_cast<std::size_t>(i)] : '0';
  if (integerPart.empty()) integerPart = "0";
  if (thousands) InsertThousandSeparators(integerPart, settings.ThousandSeparator);
  std::string result = SignOf(d) + integerPart;
  if (decimals > 0) {
    result += settings.DecimalSeparator;
    // Digit index i holds the place 10^(Exponent-1-i), so the first decimal is index e. Indexes
    // below 0 or past the digits print as zeros.
    for (int i = e; i < e + decimals; ++i) result += i >= 0 && i < n ? d.Digits[static_cast<std::size_t>(i)] : '0';
  }
  return result;
}

// --- Format ---

class TFormatter {
 public:
  // Holds views of the format, the argument list and the settings, so it must not outlive the
  // Format call that made it.
  TFormatter(std::string_view fmt, std::initializer_list<TFormatArg> args, const TFormatSettings& settings)
      : FFormat(fmt), FArgs(args), FSettings(settings) {}

  // Text between specifiers is copied as is. Run moves the result out, so each formatter runs
  // once.
  std::string Run() {
    std::size_t i = 0;
    while (i < FFormat.size()) {
      const std::size_t percent = FFormat.find('%', i);
      if (percent == std::string_view::npos) {
        FResult.append(FFormat.substr(i));
        break;
      }
      FResult.append(FFormat.substr(i, percent - i));
      i = Specifier(percent + 1);
    }
    return std::move(FResult);
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(FFormat) + "' invalid or incompatible with argument");
  }

  // Arguments are taken left to right; an index specifier resets FNext.
  const TFormatArg& NextArg() {
    if (FNext >= FArgs.size()) throw EConvertError("No argument for format '" + std::string(FFormat) + "'");
    return FArgs.begin()[FNext++];
  }

  // Returns '\0' past the end, so parsing stops without a bounds check at each step; a NUL inside
  // the format stops a number the same way.
  char At(std::size_t i) const { return i < FFormat.size() ? FFormat[i] : '\0'; }

  // A number in the format or "*" taking it from the next argument; false when there is neither. Numbers are
  // capped so that a wild width cannot ask for gigabytes of padding.
  bool ReadNumber(std::size_t& i, int& number) {
    // Both a '*' argument and written digits are clamped to ±2^20. The running total is capped at
    // each digit, so a long digit run cannot overflow int.
    constexpr std::int64_t kLimit = 1 << 20;
    if (At(i) == '*') {
      ++i;
      const TFormatArg& arg = NextArg();
      if (arg.Kind() != TFormatArg::TKind::Integer) Invalid();
      number = static_cast<int>(std::clamp(arg.Integer(), -kLimit, kLimit));
      return true;
    }
    if (At(i) < '0' || At(i) > '9') return false;
    number = 0;
    for (; At(i) >= '0' && At(i) <= '9'; ++i)
      number = static_cast<int>(std::min<std::int64_t>(number * 10LL + (At(i) - '0'), kLimit));
    return true;
  }

  // Formats the specifier that starts after '%' at i; returns the position after it.
  std::size_t Specifier(std::size_t i) {
    // "%%" writes one percent sign and takes no argument.
    if (At(i) == '%') {
      FResult += '%';
      return i + 1;
    }
    int width = 0;
    bool hasWidth = ReadNumber(i, width);
    // In "%1:s", a number followed by ':' is an argument index, not a width, and a negative index
    // becomes 0. "%1:s %0:s" with "a" and "b" gives "b a".
    if (hasWidth && At(i) == ':') {
      ++i;
      FNext = static_cast<std::size_t>(std::max(width, 0));
      width = 0;
      hasWidth = false;
    }
    bool leftJustify = false;
    if (At(i) == '-') {
      leftJustify = true;
      ++i;
    }
    // When the first number was an index, or there was none, the width comes after the optional
    // '-'.
    if (!hasWidth) ReadNumber(i, width);
    // A negative width, possible only through '*', left-justifies as '-' does.
    if (width < 0) {
      leftJustify = true;
      width = -width;
    }
    // -1 means no precision was given; "%.d" gives precision 0.
    int precision = -1;
    if (At(i) == '.') {
      ++i;
      precision = 0;
      ReadNumber(i, precision);
      precision = std::max(precision, 0);
    }
    // A format that ends after '%' or its options raises the same error as a bad type.
    if (i >= FFormat.size()) Invalid();
    const char type = UpCase(FFormat[i]);
    std::string text = Convert(type, precision);
    // Padding counts characters, so "é" at width 3 gets two spaces. Text longer than the width is
    // never cut.
    const std::size_t length = CodePointCount(text);
    if (length < static_cast<std::size_t>(width)) {
      const std::size_t padding = static_cast<std::size_t>(width) - length;
      text.insert(leftJustify ? text.size() : 0, padding, ' ');
    }
    FResult += text;
    return i + 1;
  }

  std::string Convert(char type, int precision) {
    // The type is checked before an argument is taken, so a bad type leaves the argument unused.
    if (std::string_view("DUXEFGNMPS").find(type) == std::string_view::npos) Invalid();
    const TFormatArg& arg = NextArg();
    const auto require = [&](TFormatArg::TKind kind) {
      if (arg.Kind() != kind) Invalid();
    };
    switch (type) {
      case 'D': {
        require(TFormatArg::TKind::Integer);
        // An unsigned argument is never negative, even with the top bit set. The unsigned negation
        // gives the most negative 64-bit value its magnitude. Precision sets the minimum digits,
        // not counting the sign: "%.5d" with -42 gives "-00042".
        const bool negative = arg.Integer() < 0 && !arg.IsUnsigned();
        const std::uint64_t magnitude =
            negative ? 0 - static_cast<std::uint64_t>(arg.Integer()) : static_cast<std::uint64_t>(arg.Integer());
        std::string digits = UIntToStr(magnitude);
        if (precision > static_cast<int>(digits.size()))
          digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
        return negative ? "-" + digits : digits;
      }
      case 'U':
        require(TFormatArg::TKind::Integer);
        // Prints the bit pattern: a 32-bit -1 gives 4294967295.
        return UIntToStr(Pattern(arg));
      case 'X': {
        require(TFormatArg::TKind::Integer);
        std::string hex;
        // Precision sets the minimum digits: "%.4x" with 255 gives "00FF".
        AppendHex(hex, Pattern(arg), precision);
        return hex;
      }
      case 'P': {
        require(TFormatArg::TKind::Pointer);
        std::string hex;
        // Pointers always print 16 hex digits.
        AppendHex(hex, static_cast<std::uint64_t>(arg.Integer()), 16);
        return hex;
      }
      case 'S': {
        require(TFormatArg::TKind::String);
        std::string_view s = arg.String();
        // A precision keeps that many characters, not bytes.
        if (precision >= 0) s = s.substr(0, ByteLengthOf(s, static_cast<std::size_t>(precision)));
        return std::string(s);
      }
      default: {
        // E and G read precision as significant digits (default 15), and E uses three exponent
        // digits. F, N and M read it as decimals (default 2) at 15 significant digits; N and M
        // also insert thousand separators.
        require(TFormatArg::TKind::Float);
        const double v = arg.Float();
        switch (type) {
          case 'E':
            return FloatToStrF(v, TFloatFormat::ffExponent, precision < 0 ? 15 : precision, 3, FSettings);
          case 'F':
            return FloatToStrF(v, TFloatFormat::ffFixed, 15, precision < 0 ? 2 : precision, FSettings);
          case 'G':
            return FloatToStrF(v, TFloatFormat::ffGeneral, precision < 0 ? 15 : precision, 0, FSettings);
          case 'N':
            return FloatToStrF(v, TFloatFormat::ffNumber, 15, precision < 0 ? 2 : precision, FSettings);
          default:
            return FloatToStrF(v, TFloatFormat::ffCurrency, 15, precision < 0 ? 2 : precision, FSettings);
        }
      }
    }
  }

  // The argument's bits as the class library sees them: 32-bit arguments as 32-bit patterns.
  static std::uint64_t Pattern(const TFormatArg& arg) {
    // 32-bit arguments keep only their low 32 bits: -1 becomes 0xFFFFFFFF rather than sixty-four
    // one bits.
    const auto bits = static_cast<std::uint64_t>(arg.Integer());
    return arg.IsWide() ? bits : bits & 0xFFFFFFFFull;
  }

  // The byte length of the first `count` code points.
  static std::size_t ByteLengthOf(std::string_view s, std::size_t count) {
    // The loop stops at the (count+1)th lead byte and returns its offset. For "héllo" with count
    // 2, it stops at the first 'l', at byte 3, so "hé" is kept.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return i;
  }

  std::string_view FFormat;
  std::initializer_list<TFormatArg> FArgs;
  const TFormatSettings& FSettings;
  std::size_t FNext = 0;
  std::string FResult;
};

}  // namespace

// --- case and comparison ---

char UpCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCase(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = UpCase(c);
  return result;
}

std::string LowerCase(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = AsciiLower(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  // Unequal sizes answer at once; equal sizes still need the folded compare.
  return a.size() == b.size() && CompareBytes(a, b, true) == 0;
}
int CompareText(std::string_view a, std::string_view b) {
  return CompareBytes(a, b, true);
}
int CompareStr(std::string_view a, std::string_view b) {
  return CompareBytes(a, b, false);
}

bool StartsText(std::string_view subText, std::string_view text) {
  return subText.size() <= text.size() && SameText(text.substr(0, subText.size()), subText);
}

bool EndsText(std::string_view subText, std::string_view text) {
  return subText.size() <= text.size() && SameText(text.substr(text.size() - subText.size()), subText);
}

bool ContainsText(std::string_view text, std::string_view subText) {
  // Folds ASCII only, unlike StringReplace with rfIgnoreCase.
  return UpperCase(text).find(UpperCase(subText)) != std::string::npos;
}

bool StartsStr(std::string_view subText, std::string_view text) {
  return text.starts_with(subText);
}
bool EndsStr(std::string_view subText, std::string_view text) {
  return text.ends_with(subText);
}
bool ContainsStr(std::string_view text, std::string_view subText) {
  return text.find(subText) != std::string_view::npos;
}

std::string AnsiUpperCase(std::string_view s) {
  return MapCase(s, true);
}
std::string AnsiLowerCase(std::string_view s) {
  return MapCase(s, false);
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code point order, so the lower-case forms compare as bytes.
  return CompareBytes(AnsiLowerCase(a), AnsiLowerCase(b), false);
}

// --- trimming, replacing, quoting ---

namespace {
bool IsBlank(char c) {
  // Every byte up to ' ', NUL and control characters included, is a blank for trimming.
  return static_cast<unsigned char>(c) <= ' ';
}
}  // namespace

std::string TrimLeft(std::string_view s) {
  const auto first = std::find_if_not(s.begin(), s.end(), IsBlank);
  return std::string(first, s.end());
}

std::string TrimRight(std::string_view s) {
  const auto last = std::find_if_not(s.rbegin(), s.rend(), IsBlank);
  return std::string(s.begin(), last.base());
}

std::string Trim(std::string_view s) {
  return TrimLeft(TrimRight(s));
}

namespace {

// Text with every character folded for comparing without regard to letter case (upper case, then lower case, so
// that "\u212A" Kelvin, "K" and "k" meet), and where each folded character came from: Origin[i] is the offset in the
// source of the character whose folded form starts at offset i, npos inside one; Origin[size] is the source's size.
// Folding may change a character's length, so positions found in the folded text must go through Origin.
struct TFoldedText {
  std::string Text;
  std::vector<std::size_t> Origin;
};

// Example: "Aé" folds to "aé" with Origin [0, 1, npos, 3]. The npos marks the second byte of é,
// and the 3 closing Origin is the source size.
TFoldedText FoldCase(std::string_view s) {
  const locale_t locale = Utf8CaseLocale();
  TFoldedText folded;
  folded.Text.reserve(s.size());
  folded.Origin.reserve(s.size() + 1);
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = DecodeUtf8(s, pos);
    if (c == kInvalidCodePoint || (c >= 0x80 && locale == nullptr)) {
      folded.Text.append(s.substr(start, pos - start));
    } else if (c < 0x80) {
      folded.Text += AsciiLower(static_cast<char>(c));
    } else {
      // Going through upper case first lets characters with several lower forms meet.
      const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
      AppendUtf8(folded.Text, static_cast<char32_t>(towlower_l(upper, locale)));
    }
    folded.Origin.push_back(start);
    // Bytes inside a folded character's multi-byte form get npos, so a match edge landing there is
    // recognised.
    folded.Origin.resize(folded.Text.size(), std::string_view::npos);
  }
  folded.Origin.push_back(s.size());
  return folded;
}

}  // namespace

// An empty pattern returns a copy. Without rfReplaceAll only the first match is replaced. With
// rfIgnoreCase the search runs on folded text and the matching source span is replaced, so that
// span may differ in length from oldPattern.
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern, int flags) {
  if (oldPattern.empty()) return std::string(s);
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  const TFoldedText foldedText = ignoreCase ? FoldCase(s) : TFoldedText();
  const std::string foldedPattern = ignoreCase ? FoldCase(oldPattern).Text : std::string();
  const std::string_view haystack = ignoreCase ? std::string_view(foldedText.Text) : s;
  const std::string_view needle = ignoreCase ? std::string_view(foldedPattern) : oldPattern;
  // Where a match in the haystack lies in s; npos when it does not cover whole characters there.
  const auto inSource = [&](std::size_t at) { return ignoreCase ? foldedText.Origin[at] : at; };
  std::string result;
  std::size_t copied = 0;  // in s
  std::size_t from = 0;    // in the haystack
  for (;;) {
    const std::size_t found = haystack.find(needle, from);
    if (found == std::string_view::npos) break;
    const std::size_t first = inSource(found);
    const std::size_t last = inSource(found + needle.size());
    // A match that begins or ends inside a folded character does not cover whole source
    // characters; the search tries again one byte later.
    if (first == std::string_view::npos || last == std::string_view::npos) {
      from = found + 1;
      continue;
    }
    result.append(s.substr(copied, first - copied)).append(newPattern);
    copied = last;
    if ((flags & rfReplaceAll) == 0) break;
    // The search goes on after the match, so replacements never overlap and newPattern is never
    // searched.
    from = found + needle.size();
  }
  result.append(s.substr(copied));
  return result;
}

// Doubles each quote inside: "it's" with '\'' gives "'it''s'".
std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string result(1, quote);
  for (char c : s) {
    result += c;
    if (c == quote) result += quote;
  }
  return result + quote;
}

std::string QuotedStr(std::string_view s) {
  return AnsiQuotedStr(s, '\'');
}

// Reads one quoted string and leaves s after its closing quote: "'a''b'rest" gives "a'b" and
// leaves "rest". Text not starting with quote gives "" and leaves s as it was; an unterminated
// string consumes all of s.
std::string AnsiExtractQuotedStr(std::string_view& s, char quote) {
  if (s.empty() || s[0] != quote) return {};
  std::string result;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] != quote) {
      result += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == quote) {
      result += quote;
      ++i;
    } else {
      s.remove_prefix(i + 1);
      return result;
    }
  }
  s.remove_prefix(s.size());
  return result;
}

// --- integers ---

std::string IntToStr(std::int64_t value) {
  // 24 bytes fit 20 digits and a sign.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string UIntToStr(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string IntToHex(std::int64_t value, int digits) {
  std::string result;
  // Negative values print their 64-bit pattern, so -1 gives sixteen F digits.
  AppendHex(result, static_cast<std::uint64_t>(value), digits);
  return result;
}

bool TryStrToInt(std::string_view s, Integer& value) {
  std::int64_t parsed = 0;
  // value is left untouched when parsing fails.
  if (!ParseInteger(s, 32, parsed)) return false;
  value = static_cast<Integer>(parsed);
  return true;
}

bool TryStrToInt64(std::string_view s, Int64& value) {
  return ParseInteger(s, 64, value);
}

Integer StrToInt(std::string_view s) {
  Integer value = 0;
  if (!TryStrToInt(s, value)) ThrowNotValid(s, "integer value");
  return value;
}

Int64 StrToInt64(std::string_view s) {
  Int64 value = 0;
  if (!TryStrToInt64(s, value)) ThrowNotValid(s, "integer value");
  return value;
}

Integer StrToIntDef(std::string_view s, Integer defaultValue) {
  Integer value = 0;
  return TryStrToInt(s, value) ? value : defaultValue;
}

Int64 StrToInt64Def(std::string_view s, Int64 defaultValue) {
  Int64 value = 0;
  return TryStrToInt64(s, value) ? value : defaultValue;
}

// --- floats ---

namespace {

// Words the class library writes for values without digits; nullptr for finite values.
const char* NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  return nullptr;
}

}  // namespace

std::string FloatToStr(double value) {
  return FloatToStr(value, FormatSettings());
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& settings) {
  // NaN and the infinities print as words before precision matters.
  if (const char* word = NonFiniteText(value)) return word;
  // Precision is clamped to 1..17. Digits are clamped to 0..4 as exponent digits and to 0..18 as
  // decimals.
  precision = std::clamp(precision, 1, 17);
  switch (format) {
    case TFloatFormat::ffGeneral:
      return FormatGeneral(value, precision, std::clamp(digits, 0, 4), settings);
    case TFloatFormat::ffExponent:
      return FormatExponent(value, precision, std::clamp(digits, 0, 4), settings);
    case TFloatFormat::ffFixed:
      return FormatFixed(value, precision, std::clamp(digits, 0, 18), false, settings);
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency:
      return FormatFixed(value, precision, std::clamp(digits, 0, 18), true, settings);
  }
  // Reached only for a format value outside the listed enumerators.
  return FormatGeneral(value, precision, 0, settings);
}

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& settings) {
  // normalized is rebuilt in from_chars form: optional '-', digits, '.' and 'e', whatever the
  // separator in settings.
  const std::string text = Trim(s);
  std::string normalized;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') normalized += '-';
    ++i;
  }
  const std::string_view rest = std::string_view(text).substr(i);
  // INF and NAN match in any letter case after an optional sign; "-NAN" reads as NaN.
  if (SameText(rest, "INF")) {
    value = normalized.empty() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameText(rest, "NAN")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  const auto isDigit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  // The decimal magnitude (digits before the point, less zeros right after it) tells underflow from overflow.
  int magnitude = 0;
  bool seenNonZero = false;
  bool anyDigit = false;
  for (; isDigit(i); ++i) {
    seenNonZero = seenNonZero || text[i] != '0';
    if (seenNonZero) ++magnitude;
    normalized += text[i];
    anyDigit = true;
  }
  const std::string& separator = settings.DecimalSeparator;
  // Only the settings' separator, which may be several bytes, starts the fraction. With "," as
  // separator, "1.5" fails at the '.'.
  if (!separator.empty() && text.compare(i, separator.size(), separator) == 0) {
    normalized += '.';
    for (i += separator.size(); isDigit(i); ++i) {
      if (!seenNonZero && text[i] == '0') --magnitude;
      seenNonZero = seenNonZero || text[i] != '0';
      normalized += text[i];
      anyDigit = true;
    }
  }
  // Text without a digit, such as "." or "e5", is invalid.
  if (!anyDigit) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normalized += 'e';
    ++i;
    const std::size_t expStart = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normalized += text[i++];
    // An exponent needs a digit: "1e" and "1e+" fail.
    if (!isDigit(i)) return false;
    const std::size_t digitsStart = i;
    while (isDigit(i)) normalized += text[i++];
    // An exponent beyond the range of long is as good as its largest value: the number is out of range anyway.
    if (std::from_chars(text.data() + digitsStart, text.data() + i, exponent).ec != std::errc())
      exponent = std::numeric_limits<long>::max();
    if (text[expStart] == '-') exponent = -exponent;
  }
  // Any character left over, such as a second separator, makes the text invalid.
  if (i != text.size()) return false;

  double parsed = 0;
  const auto result = std::from_chars(normalized.data(), normalized.data() + normalized.size(), parsed);
  // from_chars reports overflow and underflow alike, and magnitude plus exponent tells them apart.
  // "1e-400" (1 plus -400) reads as zero, while "1e400" and "0.001e400" (-2 plus 400) fail.
  if (result.ec == std::errc::result_out_of_range) {
    // magnitude + exponent > 0, compared so that neither side can overflow.
    if (exponent > -static_cast<long>(magnitude)) return false;
    // An underflow keeps its sign as a signed zero.
    parsed = normalized[0] == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != normalized.data() + normalized.size()) {
    return false;
  }
  value = parsed;
  return true;
}

double StrToFloat(std::string_view s) {
  return StrToFloat(s, FormatSettings());
}

double StrToFloat(std::string_view s, const TFormatSettings& settings) {
  double value = 0;
  if (!TryStrToFloat(s, value, settings)) ThrowNotValid(s, "floating point value");
  return value;
}

double StrToFloatDef(std::string_view s, double defaultValue, const TFormatSettings& settings) {
  double value = 0;
  return TryStrToFloat(s, value, settings) ? value : defaultValue;
}

// --- booleans ---

std::string BoolToStr(bool b, bool useBoolStrs) {
  if (useBoolStrs) return b ? "True" : "False";
  // "-1" for true still reads back true, since TryStrToBool takes any non-zero number as true.
  return b ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& value) {
  // "True" and "False" match in any letter case. Any other text must be a number, true when
  // non-zero: "0.0" is false and "2" is true.
  if (SameText(s, "True")) {
    value = true;
    return true;
  }
  if (SameText(s, "False")) {
    value = false;
    return true;
  }
  double number = 0;
  if (!TryStrToFloat(s, number)) return false;
  value = number != 0;
  return true;
}

bool StrToBool(std::string_view s) {
  bool value = false;
  if (!TryStrToBool(s, value)) ThrowNotValid(s, "boolean value");
  return value;
}

// --- Format ---

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args, const TFormatSettings& settings) {
  return TFormatter(fmt, args, settings).Run();
}

// --- Unicode ---

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string result;
  // Each UTF-8 byte yields at most one UTF-16 unit, so the reservation is never exceeded.
  result.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = NextUtf8(s, pos);
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800+0x3D and 0xDC00+0x200, i.e. D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (c >> 10));
      result += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      result += static_cast<char16_t>(c);
    }
  }
  return result;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string result;
  result.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one joins into one code point; any other surrogate
    // becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementCharacter;
    }
    AppendUtf8(result, c);
  }
  return result;
}

std::string_view Utf8Prefix(std::string_view s, std::size_t maxBytes) {
  // The text is returned whole when it fits, so the loop below runs only when s is longer than
  // maxBytes, and each read stays inside s.
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  // end trails next by one character, so the prefix never splits a character: "aé" with maxBytes 2
  // gives "a".
  for (std::size_t next = 0; next <= maxBytes;) {
    end = next;
    NextUtf8(s, next);
  }
  return s.substr(0, end);
}

bool IsValidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Stops at the first ill-formed part; empty text is valid.
    if (DecodeUtf8(s, pos) == kInvalidCodePoint) return false;
  }
  return true;
}

// --- GUIDs ---

std::string GUIDToString(const TGUID& guid) {
  // Output has the form {8-4-4-4-12} hex digits in capitals, 38 characters; D4's first two bytes
  // stand before the last hyphen.
  std::string result;
  result.reserve(38);
  result += '{';
  AppendHex(result, guid.D1, 8);
  result += '-';
  AppendHex(result, guid.D2, 4);
  result += '-';
  AppendHex(result, guid.D3, 4);
  result += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) result += '-';
    AppendHex(result, guid.D4[i], 2);
  }
  result += '}';
  return result;
}

TGUID StringToGUID(std::string_view s) {
  // Braces and hyphens must stand exactly in place; hex digits may be in either case.
  constexpr std::string_view kLayout = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  bool valid = s.size() == kLayout.size();
  for (std::size_t i = 0; valid && i < s.size(); ++i) {
    valid = kLayout[i] == 'X' ? HexDigitValue(s[i]) >= 0 : s[i] == kLayout[i];
  }
  if (!valid) ThrowNotValid(s, "GUID value");
  const auto field = [&](std::size_t start, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = start; i < start + length; ++i)
      value = value << 4 | static_cast<std::uint32_t>(HexDigitValue(s[i]));
    return value;
  };
  TGUID guid;
  guid.D1 = field(1, 8);
  guid.D2 = static_cast<Word>(field(10, 4));
  guid.D3 = static_cast<Word>(field(15, 4));
  // D4's first two bytes start at 20 and 22; the rest skip the hyphen at 24, so byte 2 starts at
  // 25.
  for (std::size_t i = 0; i < 8; ++i) guid.D4[i] = static_cast<Byte>(field(i < 2 ? 20 + 2 * i : 21 + 2 * i, 2));
  return guid;
}

TGUID CreateGUID() {
  // One random_device per thread, so threads never share it.
  thread_local std::random_device device;
  TGUID guid;
  guid.D1 = device();
  const std::uint32_t middle = device();
  guid.D2 = static_cast<Word>(middle >> 16);
  // The top nibble of D3 is set to 4, marking a random GUID.
  guid.D3 = static_cast<Word>((middle & 0x0FFF) | 0x4000);
  for (int half = 0; half < 2; ++half) {
    const std::uint32_t bits = device();
    std::memcpy(guid.D4 + 4 * half, &bits, 4);
  }
  // The top two bits of D4[0] are set to 10, the standard variant.
  guid.D4[0] = static_cast<Byte>((guid.D4[0] & 0x3F) | 0x80);
  return guid;
}

// --- bytes ---

namespace {
// Two capital hex digits for each byte value, so BytesToHex copies pairs without arithmetic.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    table[2 * i] = kHexDigits[i >> 4];
    table[2 * i + 1] = kHexDigits[i & 0xF];
  }
  return table;
}();
}  // namespace

std::string BytesToHex(const std::uint8_t* data, std::size_t size) {
  std::string result(2 * size, '\0');
  char* out = result.data();
  for (std::size_t i = 0; i < size; ++i) std::memcpy(out + 2 * i, &kHexPairs[2 * std::size_t{data[i]}], 2);
  return result;
}

TBytes HexToBytes(std::string_view hex) {
  // Odd length or a non-hex character raises EConvertError. Each pair is read high nibble first,
  // in either letter case.
  if (hex.size() % 2 != 0) throw EConvertError("Invalid hexadecimal text");
  TBytes result(hex.size() / 2);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) throw EConvertError("Invalid hexadecimal text");
    result[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return result;
}

// Bytes are copied as they are, with no text conversion either way.
TBytes BytesOf(std::string_view s) {
  return TBytes(s.begin(), s.end());
}
std::string StringOf(const TBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace rtl
