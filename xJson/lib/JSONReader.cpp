#include "xJson/lib/JSONReader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "logging/LogTest.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;

// ---- the character source ------------------------------------------------------------------------------------------

XJSONStreamReader::XJSONStreamReader(TStream* stream) {
  if (stream == nullptr) return;
  const std::int64_t size = stream->Size();
  if (size <= 0) return;
  FText.resize(static_cast<std::size_t>(size));
  constexpr std::int64_t kBlock = 0x100000;
  for (std::int64_t at = 0; at < size; at += kBlock) {
    stream->ReadBuffer(FText.data() + at, std::min(kBlock, size - at));
  }
}

std::string_view XJSONStreamReader::ReadUntil(char terminator) {
  const std::size_t start = FPosition;
  const std::size_t end = FText.find(terminator, start);
  if (end == std::string::npos) {
    FPosition = FText.size();
    return std::string_view(FText).substr(start);
  }
  FPosition = end + 1;
  return std::string_view(FText).substr(start, end - start);
}

char XJSONStreamReader::NextChar() {
  if (Eof()) throw EEndOfInputReached();
  return FText[FPosition++];
}

void XJSONStreamReader::MoveNext(int count) {
  if (count > 0) FPosition = std::min(FText.size(), FPosition + static_cast<std::size_t>(count));
}

void XJSONStreamReader::Backup() {
  if (FPosition > 0) --FPosition;
}

// ---- character classes and the string unescape ---------------------------------------------------------------------

namespace {

// The most negative 64-bit value divided by 10: numbers accumulate as negative values, which reach one further
// than positive ones, and this is the last value that may still take another digit.
constexpr std::int64_t kMinIncompleteInteger = std::numeric_limits<std::int64_t>::min() / 10;
constexpr std::size_t kMaxNumberLength = 255;

bool IsWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// What may follow a keyword or a number. The double quote may not.
bool IsDelimiter(char c) {
  return std::string_view("/\\;#{}[]:,' \r\n\f\t").find(c) != std::string_view::npos;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = LowerAscii(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

[[noreturn]] void InvalidCode(std::size_t escapeAt) {
  throw Exception("Invalid code at position " + IntToStr(static_cast<std::int64_t>(escapeAt + 1)));
}

// The JSON string unescape of names and values. \u escapes give UTF-16 code units; a run of them is converted as
// a whole so that a surrogate pair becomes one code point (a lone surrogate becomes U+FFFD). Other bytes, UTF-8
// included, are kept as they are.
std::string Unescape(std::string text) {
  if (text.find('\\') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::u16string units;
  const auto flushUnits = [&] {
    if (units.empty()) return;
    out += Utf16ToUtf8(units);
    units.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      flushUnits();
      out += text[i];
      continue;
    }
    const std::size_t escapeAt = i;
    if (++i == text.size()) throw Exception("Unexpected end of string");
    const char code = text[i];
    if (code == 'u') {
      if (text.size() - i <= 4) InvalidCode(escapeAt);
      char16_t unit = 0;
      for (int k = 0; k < 4; ++k) {
        const int digit = HexDigit(text[++i]);
        if (digit < 0) InvalidCode(escapeAt);
        unit = static_cast<char16_t>(unit * 16 + digit);
      }
      units += unit;
      continue;
    }
    flushUnits();
    switch (code) {
      case '\\':
      case '/':
      case '"':
        out += code;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:
        InvalidCode(escapeAt);
    }
  }
  flushUnits();
  return out;
}

// The text of a number token as a double, as the non-raising conversion with the current settings reads it. While
// the decimal separator is "." (as the persistence entry points set it) the token is already in the form the
// standard conversion reads; it only hands a value out of range to the platform's conversion.
bool NumberToDouble(const std::string& text, double& value) {
  if (FormatSettings().DecimalSeparator == ".") {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc() && result.ptr == text.data() + text.size()) return true;
  }
  return TryStrToFloat(text, value);
}

}  // namespace

// ---- the reader: construction and the look-ahead -------------------------------------------------------------------

XJSONReader::EInvalidStateException::EInvalidStateException(int expectedState)
    : rtl::Exception("Invalid Json parser state. Expected state: " + IntToStr(expectedState) + " ") {}

XJSONReader::XJSONReader(TStream* stream) : FReader(std::make_unique<XJSONStreamReader>(stream)) {
  FStack[0] = jscEmptyDocument;
}

XJSONReader::~XJSONReader() = default;

XJSONReader::XJSONState XJSONReader::Pending() {
  if (FPeeked == jstNone) FPeeked = DoPeek();
  return FPeeked;
}

// White space is looked past here but consumed only by SkipChar, right after a structural character. A character
// that follows white space and ends the input reads as the zero character. Both decide which texts are accepted.
char XJSONReader::NextNonWhitespace() {
  const std::size_t start = FReader->Position();
  char c = FReader->ReadChar();
  while (IsWhitespace(c)) {
    c = FReader->ReadChar();
    if (FReader->Eof()) {
      c = '\0';
      break;
    }
  }
  FReader->SetPosition(start);
  return c;
}

// Consumes the character at the position, whatever it is, and the white space after it.
void XJSONReader::SkipChar() {
  FReader->MoveNext(1);
  while (IsWhitespace(FReader->PeekChar())) FReader->MoveNext(1);
}

bool XJSONReader::SkipWhitespaceUntilEnd() {
  const std::size_t start = FReader->Position();
  bool onlyWhitespace = true;
  while (onlyWhitespace && !FReader->Eof()) onlyWhitespace = IsWhitespace(FReader->ReadChar());
  FReader->SetPosition(start);
  return onlyWhitespace;
}

// The scope moves on here, during the peek, not when the token is read.
XJSONReader::XJSONState XJSONReader::DoPeek() {
  switch (Top()) {
    case jscEmptyDocument:
      Top() = jscNonEmptyDocument;
      return PeekValue(jscEmptyDocument);
    case jscNonEmptyDocument:
      if (SkipWhitespaceUntilEnd()) return jstEOF;
      throw EMultipleRootNotAllowed();
    case jscEmptyArray:
      Top() = jscNonEmptyArray;
      return PeekValue(jscEmptyArray);
    case jscNonEmptyArray: {
      const char c = NextNonWhitespace();
      if (c == ',') {
        SkipChar();
        return PeekValue(jscNonEmptyArray);
      }
      if (c != ']') throw EUnterminatedArray();
      SkipChar();
      return jstEndArray;
    }
    case jscEmptyObject:
      Top() = jscDanglingName;
      return PeekMemberName(false);
    case jscNonEmptyObject: {
      Top() = jscDanglingName;
      const char c = NextNonWhitespace();
      if (c == ',') {
        SkipChar();
        return PeekMemberName(true);
      }
      if (c != '}') throw EUnterminatedObject();
      SkipChar();
      return jstEndObject;
    }
    case jscDanglingName:
      break;
  }
  Top() = jscNonEmptyObject;
  if (NextNonWhitespace() != ':') throw EColonExpected();
  SkipChar();
  return PeekValue(jscDanglingName);
}

// `before` is the scope as it was before this peek moved it on: only an array that was still empty may close here.
XJSONReader::XJSONState XJSONReader::PeekValue(XJSONScope before) {
  switch (NextNonWhitespace()) {
    case '"':
      if (FStackSize == 1) throw EObjectOrArrayExpected();
      // Only the quote: white space after it belongs to the string.
      FReader->MoveNext(1);
      return jstDoubleQuoted;
    case '[':
      SkipChar();
      return jstBeginArray;
    case '{':
      SkipChar();
      return jstBeginObject;
    case ']':
      if (before != jscEmptyArray) throw EExpectedValue();
      SkipChar();
      return jstEndArray;
    default:
      break;
  }
  if (FStackSize == 1) throw EObjectOrArrayExpected();
  if (const XJSONState keyword = PeekKeyword(); keyword != jstNone) return keyword;
  if (const XJSONState number = PeekNumber(); number != jstNone) return number;
  throw EExpectedValue();
}

XJSONReader::XJSONState XJSONReader::PeekMemberName(bool hadMember) {
  const char c = NextNonWhitespace();
  if (c == '"') {
    FReader->MoveNext(1);
    return jstDoubleQuotedName;
  }
  if (c != '}' || hadMember) throw ENameExpected();
  SkipChar();
  return jstEndObject;
}

XJSONReader::XJSONState XJSONReader::PeekKeyword() {
  struct TKeyword {
    const char* word;
    XJSONState state;
  };
  static constexpr TKeyword kKeywords[] = {{"true", jstTrue}, {"false", jstFalse}, {"null", jstNull}};
  const char first = LowerAscii(FReader->PeekChar());
  const auto found = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                  [first](const TKeyword& k) { return k.word[0] == first; });
  if (found == std::end(kKeywords)) return jstNone;
  const char* word = found->word;
  const XJSONState state = found->state;
  FReader->MoveNext(1);
  for (const char* letter = word + 1; *letter != '\0'; ++letter) {
    if (LowerAscii(FReader->NextChar()) != *letter) throw EExpectedValue();
  }
  if (!FReader->Eof() && !IsDelimiter(FReader->PeekChar())) throw EExpectedValue();
  return state;
}

// Integers accumulate as negative values so that the most negative 64-bit value fits; a number that outgrows 64
// bits stops accumulating and is kept as text, like fractions and exponents.
XJSONReader::XJSONState XJSONReader::PeekNumber() {
  const char first = FReader->PeekChar();
  if (first != '-' && (first < '0' || first > '9')) return jstNone;
  bool negative = false;
  bool fits = true;
  XJSONNumberState state = jnstNone;
  std::int64_t value = -1;
  FPeekedNumber.clear();
  for (;;) {
    if (FPeekedNumber.size() == kMaxNumberLength) throw EExpectedValue();
    const char c = FReader->NextChar();
    FPeekedNumber += c;
    if (c >= '0' && c <= '9') {
      const int digit = c - '0';
      switch (state) {
        case jnstNone:
        case jnstSign:
          value = -digit;
          state = jnstDigit;
          break;
        case jnstDigit:
          if (value == 0) throw EExpectedValue();  // a leading zero
          fits = fits && (value > kMinIncompleteInteger || (value == kMinIncompleteInteger && digit <= 8));
          if (fits) value = value * 10 - digit;
          break;
        case jnstDecimal:
          state = jnstFraction;
          break;
        case jnstExpE:
        case jnstExpSign:
          state = jnstExpDigit;
          break;
        case jnstFraction:
        case jnstExpDigit:
          break;
      }
      continue;
    }
    if (c == '-' && state == jnstNone) {
      negative = true;
      state = jnstSign;
    } else if ((c == '-' || c == '+') && state == jnstExpE) {
      state = jnstExpSign;
    } else if ((c == 'e' || c == 'E') && (state == jnstDigit || state == jnstFraction)) {
      state = jnstExpE;
    } else if (c == '.' && state == jnstDigit) {
      state = jnstDecimal;
    } else if (c == '-' || c == '+' || c == 'e' || c == 'E' || c == '.' || !IsDelimiter(c)) {
      throw EExpectedValue();
    } else {
      // The delimiter stays for the next peek.
      FReader->Backup();
      FPeekedNumber.pop_back();
      break;
    }
  }
  if (fits && state == jnstDigit && (value != std::numeric_limits<std::int64_t>::min() || negative)) {
    FPeekedInt64 = negative ? value : -value;
    return jstInt64;
  }
  if (state == jnstDigit || state == jnstFraction || state == jnstExpDigit) return jstNumber;
  throw EExpectedValue();
}

// A backslash does not protect a quote: the text ends at the first one, or at the end of the input.
std::string XJSONReader::ReadQuoted() { return std::string(FReader->ReadUntil('"')); }

void XJSONReader::SkipQuoted() { FReader->ReadUntil('"'); }

// ---- tokens --------------------------------------------------------------------------------------------------------

void XJSONReader::Expect(XJSONState state) {
  if (Pending() != state) throw EInvalidStateException(state);
}

void XJSONReader::Consume() {
  FPeeked = jstNone;
  FPeekedString.clear();
}

void XJSONReader::PushScope(XJSONScope scope) {
  if (FStackSize == static_cast<int>(FStack.size())) throw ETooManyDepthLevels();
  FStack[static_cast<std::size_t>(FStackSize++)] = scope;
}

XJSONReader::XJSONToken XJSONReader::Peek() {
  switch (Pending()) {
    case jstBeginObject:
      return jstoBeginObject;
    case jstEndObject:
      return jstoEndObject;
    case jstBeginArray:
      return jstoBeginArray;
    case jstEndArray:
      return jstoEndArray;
    case jstTrue:
    case jstFalse:
      return jstoBoolean;
    case jstNull:
      return jstoNull;
    case jstDoubleQuoted:
    case jstBuffered:
      return jstoText;
    case jstDoubleQuotedName:
      return jstoName;
    case jstInt64:
    case jstNumber:
      return jstoNumber;
    case jstNone:  // a peek never leaves nothing pending
    case jstEOF:
      break;
  }
  return jstoEOF;
}

bool XJSONReader::HasNext() {
  const XJSONState state = Pending();
  return state != jstEndObject && state != jstEndArray;
}

bool XJSONReader::IsNull() {
  return Peek() == jstoNull;
}

bool XJSONReader::Eof() {
  return Peek() == jstoEOF;
}

void XJSONReader::ReadBeginObject() {
  Expect(jstBeginObject);
  PushScope(jscEmptyObject);
  Consume();
  if (!fDeferredName.empty())
    fFullName.append(".").append(fDeferredName);
  else if (!fObjName.empty())
    fFullName.assign("root.").append(fObjName);
  else
    fFullName.assign("root");
}

void XJSONReader::ReadEndObject() {
  Expect(jstEndObject);
  PopScope();
  Consume();
  LeaveObjectPath();
}

void XJSONReader::LeaveObjectPath() {
  fFullName = ChopName(fFullName);
  fDeferredName.clear();
}

void XJSONReader::ReadBeginArray() {
  Expect(jstBeginArray);
  PushScope(jscEmptyArray);
  Consume();
}

void XJSONReader::ReadEndArray() {
  Expect(jstEndArray);
  PopScope();
  Consume();
}

const std::string& XJSONReader::ReadName() {
  Expect(jstDoubleQuotedName);
  const std::string_view text = FReader->ReadUntil('"');
  Consume();
  // A name without escapes (nearly every one) goes straight into the name kept for the object path.
  if (text.find('\\') == std::string_view::npos) fDeferredName.assign(text);
  else fDeferredName = Unescape(std::string(text));
  return fDeferredName;
}

std::string XJSONReader::PeekName() {
  Expect(jstDoubleQuotedName);
  const std::size_t start = FReader->Position();
  std::string text = ReadQuoted();
  FReader->SetPosition(start);
  return Unescape(std::move(text));
}

std::string XJSONReader::ReadString() {
  std::string text;
  switch (Pending()) {
    case jstDoubleQuoted:
      text = ReadQuoted();
      break;
    case jstBuffered:
      text = std::move(FPeekedString);
      break;
    case jstInt64:
      text = IntToStr(FPeekedInt64);
      break;
    case jstNumber:
      text = FPeekedNumber;
      break;
    default:
      throw EInvalidStateException(jstDoubleQuoted);
  }
  Consume();
  return Unescape(std::move(text));
}

bool XJSONReader::ReadBoolean() {
  const XJSONState state = Pending();
  if (state != jstTrue && state != jstFalse) throw EInvalidStateException(jstTrue);
  Consume();
  return state == jstTrue;
}

void XJSONReader::ReadNull() {
  Expect(jstNull);
  Consume();
}

// narrow: the 32-bit reads, with the platform's 32-bit text conversion (its hex text is a 32-bit pattern).
std::int64_t XJSONReader::ReadWhole(bool narrow) {
  const auto convert = [narrow](const std::string& text, std::int64_t& value) {
    if (!narrow) return TryStrToInt64(text, value);
    Integer narrowValue = 0;
    if (!TryStrToInt(text, narrowValue)) return false;
    value = narrowValue;
    return true;
  };
  std::int64_t value = 0;
  switch (Pending()) {
    case jstInt64:
      if (narrow && (FPeekedInt64 < std::numeric_limits<std::int32_t>::min() ||
                     FPeekedInt64 > std::numeric_limits<std::int32_t>::max())) {
        throw EInvalidStateException(jstInt64);
      }
      value = FPeekedInt64;
      Consume();
      return value;
    case jstNumber:
      if (convert(FPeekedNumber, value)) break;
      FPeekedString = FPeekedNumber;
      return BufferedWhole(narrow);
    case jstDoubleQuoted:
      // The text has left the input: from here on it is the pending value.
      FPeekedString = ReadQuoted();
      FPeeked = jstBuffered;
      if (convert(FPeekedString, value)) break;
      return BufferedWhole(narrow);
    case jstBuffered:
      return BufferedWhole(narrow);
    default:
      throw EInvalidStateException(jstInt64);
  }
  Consume();
  return value;
}

// The buffered text as a double with an integral value in range. Only an integral double equals its rounded value,
// so the rounding can be left to the cast, which is defined once the range has been checked.
std::int64_t XJSONReader::BufferedWhole(bool narrow) {
  FPeeked = jstBuffered;
  const double number = StrToFloat(FPeekedString);
  const double limit = narrow ? 0x1p31 : 0x1p63;
  if (!(number >= -limit && number < limit)) throw EInvalidStateException(jstInt64);
  const auto value = static_cast<std::int64_t>(number);
  if (static_cast<double>(value) != number) throw EInvalidStateException(jstInt64);
  Consume();
  return value;
}

std::int32_t XJSONReader::ReadInteger() {
  return static_cast<std::int32_t>(ReadWhole(true));
}

std::int64_t XJSONReader::ReadInt64() {
  return ReadWhole(false);
}

double XJSONReader::ReadDouble() {
  double value = 0;
  switch (Pending()) {
    case jstInt64:
      value = static_cast<double>(FPeekedInt64);
      Consume();
      return value;
    case jstNumber:
      if (NumberToDouble(FPeekedNumber, value)) {
        Consume();
        return value;
      }
      FPeekedString = FPeekedNumber;
      break;
    case jstDoubleQuoted:
      FPeekedString = ReadQuoted();
      break;
    case jstBuffered:
      break;
    default:
      throw EInvalidStateException(jstNumber);
  }
  FPeeked = jstBuffered;
  value = StrToFloat(FPeekedString);
  Consume();
  return value;
}

// ---- skipping ------------------------------------------------------------------------------------------------------

// One token, without the path bookkeeping; containers are tracked on the scope stack alone, so nesting costs no
// recursion and is bounded by the stack.
void XJSONReader::SkipToken() {
  switch (Pending()) {
    case jstBeginObject:
      PushScope(jscEmptyObject);
      break;
    case jstBeginArray:
      PushScope(jscEmptyArray);
      break;
    case jstEndObject:
    case jstEndArray:
      PopScope();
      break;
    case jstDoubleQuoted:
    case jstDoubleQuotedName:
      SkipQuoted();
      break;
    default:
      break;  // keywords and numbers went with the peek; a buffered text goes with Consume
  }
  Consume();
}

void XJSONReader::SkipValue() {
  const int start = FStackSize;
  do {
    SkipToken();
  } while (FStackSize > start);
}

// A value is owed when one is pending, or when a member name has been read and its value not yet peeked.
bool XJSONReader::ValueOwed() {
  switch (FPeeked) {
    case jstNone:
      return Top() == jscDanglingName;
    case jstEndObject:
    case jstEndArray:
    case jstDoubleQuotedName:
    case jstEOF:
      return false;
    default:
      return true;
  }
}

void XJSONReader::SkipToDepth(int depth) {
  depth = std::clamp(depth, 1, FStackSize);
  // The levels that were open at the call and still are: only closing one of them leaves a path that
  // ReadBeginObject made; the containers skipped on the way never entered the path.
  int open = FStackSize;
  while (FStackSize > depth) {
    const XJSONState state = Pending();
    const bool closesOpenLevel = (state == jstEndObject || state == jstEndArray) && FStackSize == open;
    SkipToken();
    if (!closesOpenLevel) continue;
    --open;
    if (state == jstEndObject) LeaveObjectPath();
  }
  if (ValueOwed()) SkipValue();
}

std::string XJSONReader::ChopName(const std::string& s) {
  try {
    if (std::count(s.begin(), s.end(), '.') >= 2) return s.substr(0, s.rfind('.'));
    return "root";
  } catch (const std::exception& e) {
    logging::vorn(this).error("XJSONReader.ChopName", Variant(std::string(e.what())), logging::xError);
    return {};
  }
}

}  // namespace xjson
