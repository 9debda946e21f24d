#include "xJson/lib/JSONWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "logging/LogTest.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;

// ---- the text stream -----------------------------------------------------------------------------------------------

std::int64_t XJSONTextStream::Write(const void* buffer, std::int64_t count) {
  return WriteGrowing(buffer, count);
}

void XJSONTextStream::SetSize(std::int64_t newSize) {
  ResizeOwned(FText, newSize);
}

bool XJSONTextStream::TakeText(std::string& text) {
  if (!FText.empty() || Position() != 0) return false;
  FText.swap(text);
  SetPointer(FText.data(), static_cast<std::int64_t>(FText.size()));
  SetPosition(static_cast<std::int64_t>(FText.size()));
  return true;
}

std::string XJSONTextStream::ReleaseText() {
  std::string text = std::move(FText);
  FText.clear();
  SetPointer(nullptr, 0);
  SetPosition(0);
  return text;
}

// ---- the stream writer ---------------------------------------------------------------------------------------------

XJSONStreamWriter::~XJSONStreamWriter() {
  if (!FStream || std::uncaught_exceptions() > FUncaught) return;
  try {
    Deliver();
  } catch (...) {
    try {
      logging::vorn().error("XJSONStreamWriter", Variant(CurrentExceptionMessage()), logging::xError);
    } catch (...) {
      // Short of memory even for the report: the text is lost all the same, and the destructor returns.
    }
  }
}

namespace {

// Takes back what a stream that failed part-way received: its old size and position, as far as it can change them.
// The caller hears of the stream's failure, not of this.
void PutBack(TStream& stream, std::int64_t position, std::int64_t size) noexcept {
  try {
    if (size >= 0 && stream.Size() > size) stream.SetSize(size);
    if (position >= 0) stream.SetPosition(position);
  } catch (...) {
    // A stream that cannot be cut back keeps what it took.
  }
}

}  // namespace

void XJSONStreamWriter::Deliver() {
  TStream* stream = std::exchange(FStream, nullptr);
  if (!stream) return;
  if (auto* text = dynamic_cast<XJSONTextStream*>(stream); text && text->TakeText(FWriteStream)) return;
  // A stream in memory takes the text in one piece: it grows once, before a byte is copied, so a growth that fails
  // leaves every byte it had.
  constexpr std::size_t kChunk = 1 << 20;
  const std::size_t chunk = dynamic_cast<TCustomMemoryStream*>(stream) ? FWriteStream.size() : kChunk;
  const std::int64_t position = stream->Position();
  const std::int64_t size = stream->Size();
  try {
    for (std::size_t at = 0; at < FWriteStream.size(); at += chunk) {
      const std::size_t n = std::min(chunk, FWriteStream.size() - at);
      stream->WriteBuffer(FWriteStream.data() + at, static_cast<std::int64_t>(n));
    }
  } catch (...) {
    PutBack(*stream, position, size);
    throw;
  }
}

// ---- escaping ----------------------------------------------------------------------------------------------------

namespace {

void AppendUnit(std::string& out, std::uint32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
  out.append(buf, 6);
}

}  // namespace

namespace {

// The digits of a magnitude with few decimals (prices, day numbers with a fraction): m x 10^-k with m a whole
// number below 10^15 and k at most 8, found by arithmetic alone. When m / 10^k gives the magnitude back, the
// decimal text m x 10^-k reads back as it too (both are the correctly rounded value of that decimal), and having
// at most 15 digits it is also the 15-digit rounding of a normal double.
bool FewDecimals(double magnitude, char* digits, int& n, int& e) {
  static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (!(magnitude >= std::numeric_limits<double>::min() && magnitude < 1e15)) return false;
  for (int k = 0; k < 9; ++k) {
    const double scaled = magnitude * kPowers[k];
    if (scaled >= 1e15) return false;
    if (scaled != std::floor(scaled) || scaled / kPowers[k] != magnitude) continue;
    char text[20];
    n = static_cast<int>(std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(scaled)).ptr - text);
    e = n - k;
    while (n > 1 && text[n - 1] == '0') --n;
    std::memcpy(digits, text, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// The shortest digits that read back as the same double. For a normal double whose 15 significant digits read
// back as itself, those are the 15 rounded digits without their trailing zeros, so it keeps its 15-digit text.
void ShortestDigits(double magnitude, char* digits, int& n, int& e) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  if (magnitude < std::numeric_limits<double>::min()) {
    // Below the normal range fewer digits can tell doubles apart than the 15-digit rounding shows: that text
    // stays whenever it reads back as the same double.
    char fifteen[32];
    const char* fifteenEnd =
        std::to_chars(fifteen, fifteen + sizeof fifteen, magnitude, std::chars_format::scientific, 14).ptr;
    double back = 0;
    std::from_chars(fifteen, fifteenEnd, back);
    if (back == magnitude) end = std::copy(static_cast<const char*>(fifteen), fifteenEnd, text);
  }
  n = 0;
  const char* at = text;
  for (; at < end && *at != 'e'; ++at)
    if (*at != '.') digits[n++] = *at;
  while (n > 1 && digits[n - 1] == '0') --n;
  int exponent = 0;
  std::from_chars(at + (at[1] == '+' ? 2 : 1), end, exponent);
  e = exponent + 1;
}

}  // namespace

void AppendJsonDouble(std::string& out, double value, std::string_view separator) {
  if (value == 0 || !std::isfinite(value)) {
    out += value == 0 ? "0" : "null";
    return;
  }
  char digits[24];
  int n = 0;
  int e = 0;  // |value| = 0.d1d2...dn x 10^e
  const double magnitude = std::fabs(value);
  if (!FewDecimals(magnitude, digits, n, e)) ShortestDigits(magnitude, digits, n, e);
  if (value < 0) out += '-';
  if (e > 15 || e < -3) {
    out += digits[0];
    if (n > 1) out.append(separator).append(digits + 1, static_cast<std::size_t>(n - 1));
    out += 'E';
    char exponentText[8];
    out.append(exponentText, std::to_chars(exponentText, exponentText + sizeof exponentText, e - 1).ptr);
  } else if (e <= 0) {
    out.append("0").append(separator).append(static_cast<std::size_t>(-e), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.append(digits, static_cast<std::size_t>(std::min(e, n)));
    if (e > n) out.append(static_cast<std::size_t>(e - n), '0');
    if (n > e) out.append(separator).append(digits + e, static_cast<std::size_t>(n - e));
  }
}

namespace {

// Whether any of the eight bytes needs an escape: a control character, a byte of 128 or above, a quotation mark or
// a reverse solidus.
bool NeedsEscape(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below32 = (bytes - kOnes * 0x20) & ~bytes & kHighs;
  return (below32 | (bytes & kHighs) | hasZero(bytes ^ (kOnes * '"')) | hasZero(bytes ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void AppendEscapedJson(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the current run of characters written as they are
  for (std::size_t i = 0; i < text.size();) {
    if (i + 8 <= text.size()) {
      std::uint64_t bytes;
      std::memcpy(&bytes, text.data() + i, 8);
      if (!NeedsEscape(bytes)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c < 0x80) {
      AppendUnit(out, c);
      ++i;
    } else {
      // Decoded from a copy of the index: the loop's own index stays in a register on the all-ASCII path.
      std::size_t next = i;
      const std::uint32_t cp = NextUtf8(text, next);  // bytes that are not UTF-8: the one policy of NextUtf8
      i = next;
      if (cp > 0xFFFF) {
        AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
        AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        AppendUnit(out, cp);
      }
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

// ---- the writer --------------------------------------------------------------------------------------------------

XJSONWriter::XJSONWriter(TStream* stream) : FWriter(std::make_unique<XJSONStreamWriter>(stream)) {
  PushScope(jscEmptyDocument);
}

XJSONWriter::~XJSONWriter() = default;

void XJSONWriter::RaiseTooManyDepthLevels() {
  throw ETooManyDepthLevels();
}

void XJSONWriter::RaiseEmptyJson() {
  throw EEmptyJson();
}

void XJSONWriter::NewLine() {
  if (FIndent.empty()) return;
  FWriter->Write("\r\n");
  for (int i = 1; i < FStackSize; ++i) FWriter->Write(FIndent);
}

void XJSONWriter::BeforeValue(bool root) {
  switch (PeekScope()) {
    case jscEmptyDocument:
      if (!root) throw EObjectOrArrayExpected();
      ReplaceTop(jscNonEmptyDocument);
      break;
    case jscEmptyArray:
      ReplaceTop(jscNonEmptyArray);
      NewLine();
      break;
    case jscNonEmptyDocument:
      throw EMultipleRootNotAllowed();
    case jscNonEmptyArray:
      FWriter->Write(',');
      NewLine();
      break;
    case jscDanglingName:
      FWriter->Write(FSeparator);
      ReplaceTop(jscNonEmptyObject);
      break;
    default:
      throw EInvalidNesting();
  }
}

void XJSONWriter::BeforeName() {
  switch (PeekScope()) {
    case jscEmptyObject:
      break;
    case jscNonEmptyObject:
      FWriter->Write(',');
      break;
    default:
      throw ECannotWriteName();
  }
  NewLine();
  ReplaceTop(jscDanglingName);
}

void XJSONWriter::AppendQuoted(std::string_view text) {
  std::string& out = FWriter->Buffer();
  out += '"';
  AppendEscapedJson(out, text);
  out += '"';
}

void XJSONWriter::WriteDeferredName() {
  if (FDeferredName.empty()) return;
  BeforeName();
  AppendQuoted(FDeferredName);
  FDeferredName.clear();
}

void XJSONWriter::OpenItem(XJSONScope scope, char bracket) {
  BeforeValue(true);
  PushScope(scope);
  FWriter->Write(bracket);
}

void XJSONWriter::CloseItem(XJSONScope emptyScope, XJSONScope nonEmptyScope, char bracket) {
  const XJSONScope top = PeekScope();
  if (top != emptyScope && top != nonEmptyScope) throw EInvalidNesting();
  if (!FDeferredName.empty()) throw EMissingValue();
  --FStackSize;
  if (top == nonEmptyScope) NewLine();
  FWriter->Write(bracket);
}

void XJSONWriter::ChopFullName() {
  FCurrentPrefix = std::string::npos;
  try {
    // Two dots or more: cut before the last one. Looked for from the end, where the two nearest dots are.
    const std::size_t last = fFullName.rfind('.');
    const bool twoDots = last != std::string::npos && last > 0 && fFullName.rfind('.', last - 1) != std::string::npos;
    if (twoDots)
      fFullName.resize(last);
    else fFullName = "root";
  } catch (const std::exception& e) {
    logging::vorn().error("ChopFullName", Variant(std::string(e.what())), logging::xError);
  }
}

XJSONWriter& XJSONWriter::WriteBeginObject() {
  FCurrentPrefix = std::string::npos;
  if (!FDeferredName.empty()) fFullName.append(".").append(FDeferredName);
  else if (!fObjName.empty()) fFullName.assign("root.").append(fObjName);
  else fFullName.assign("root");
  WriteDeferredName();
  OpenItem(jscEmptyObject, '{');
  return *this;
}

XJSONWriter& XJSONWriter::WriteEndObject() {
  ChopFullName();
  CloseItem(jscEmptyObject, jscNonEmptyObject, '}');
  return *this;
}

XJSONWriter& XJSONWriter::WriteBeginArray() {
  WriteDeferredName();
  OpenItem(jscEmptyArray, '[');
  return *this;
}

XJSONWriter& XJSONWriter::WriteEndArray() {
  CloseItem(jscEmptyArray, jscNonEmptyArray, ']');
  return *this;
}

XJSONWriter& XJSONWriter::WriteName(std::string_view name) {
  if (name.empty()) throw EEmptyName();
  if (!FDeferredName.empty()) throw EMissingValue();
  if (FStackSize == 0) throw EEmptyJson();
  if (FCurrentPrefix == std::string::npos) {
    FCurrentFullName.assign(fFullName).push_back('.');
    FCurrentPrefix = FCurrentFullName.size();
  }
  FCurrentFullName.resize(FCurrentPrefix);
  FCurrentFullName.append(name);
  FDeferredName.assign(name);
  return *this;
}

XJSONWriter& XJSONWriter::WriteString(std::string_view value) {
  WriteDeferredName();
  BeforeValue(false);
  AppendQuoted(value);
  return *this;
}

XJSONWriter& XJSONWriter::WriteRawString(std::string_view value) {
  WriteDeferredName();
  BeforeValue(false);
  FWriter->Write('"');
  FWriter->Write(value);
  FWriter->Write('"');
  return *this;
}

XJSONWriter& XJSONWriter::WriteBoolean(bool value) {
  WriteDeferredName();
  BeforeValue(false);
  FWriter->Write(value ? "true" : "false");
  return *this;
}

XJSONWriter& XJSONWriter::WriteNull() {
  WriteDeferredName();
  BeforeValue(false);
  FWriter->Write("null");
  return *this;
}

XJSONWriter& XJSONWriter::WriteInteger(std::int64_t value) {
  WriteDeferredName();
  BeforeValue(false);
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof(buf), value).ptr;
  FWriter->Write(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  return *this;
}

XJSONWriter& XJSONWriter::WriteDouble(double value) {
  WriteDeferredName();
  BeforeValue(false);
  AppendJsonDouble(FWriter->Buffer(), value, FormatSettings().DecimalSeparator);
  return *this;
}

XJSONWriter& XJSONWriter::WriteSingle(float value) {
  WriteDeferredName();
  BeforeValue(false);
  FWriter->Write(std::isfinite(value) ? FloatToStr(value) : std::string("null"));
  return *this;
}

XJSONWriter& XJSONWriter::WriteNullDocument() {
  if (PeekScope() != jscEmptyDocument) throw EMultipleRootNotAllowed();
  ReplaceTop(jscNonEmptyDocument);
  FWriter->Write("null");
  return *this;
}

XJSONWriter& XJSONWriter::Close() {
  if (FStackSize > 1 || (FStackSize == 1 && PeekScope() != jscNonEmptyDocument)) throw EInvalidNesting();
  FClosed = true;
  return *this;
}

void XJSONWriter::SetIndentLength(int count) {
  if (count > 0) {
    FIndent.assign(static_cast<std::size_t>(count), ' ');
    FSeparator = ": ";
  } else {
    FIndent.clear();
    FSeparator = ":";
  }
}

}  // namespace xjson
