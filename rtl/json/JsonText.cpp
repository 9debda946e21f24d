/*
 * Escapes text for JSON strings and writes compact JSON token by token. AppendJsonEscaped scans
 * the bytes and copies each run that needs no escape in one append. TJsonTextWriter keeps one
 * "nothing written yet" flag per open object or array, plus a flag set after a property name.
 * BeforeValue reads these flags to decide whether a comma goes in front.
 */
#include "rtl/json/JsonText.h"

#include <algorithm>
#include <clocale>

#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

void AppendUnit(std::string& out, char32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  const char buf[6] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(buf, 6);
}

// The escape of a byte below 128, or nullptr when it stands as it is.
const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '/':
      return "\\/";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, bool asciiOnly) {
  std::size_t run = 0;  // start of the bytes not yet copied, which stand as they are
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than the three escaped characters only extends the run.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t next = i;
      const char32_t cp = NextUtf8(text, next);
      // A malformed sequence comes back as ReplacementCharacter and is written out, not copied.
      if (!asciiOnly && cp != ReplacementCharacter) {
        i = next;  // well-formed: part of the run
        continue;
      }
      out.append(text.data() + run, i - run);
      if (!asciiOnly) {
        AppendUtf8(out, cp);
      } else if (cp >= 0x10000) {
        AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
        AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        AppendUnit(out, cp);
      }
      // The next run starts after the character that was just written.
      i = run = next;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (const char* escape = ShortEscape(c))
      out += escape;
    else
      AppendUnit(out, c);
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string JsonEscape(std::string_view text, bool asciiOnly) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendJsonEscaped(out, text, asciiOnly);
  return out;
}

std::string JsonNumberAsWritten(std::string_view lexerText) {
  std::string text(lexerText);
  // Under a locale whose decimal point is ',', the lexer's "1,5" is given back as "1.5".
  const char point = *std::localeconv()->decimal_point;
  if (point != '.' && point != '\0') std::replace(text.begin(), text.end(), point, '.');
  return text;
}

void TJsonTextWriter::BeforeValue() {
  // A value after a name takes no comma, since the colon is already written.
  if (FAfterName) {
    FAfterName = false;
    return;
  }
  // A value at the top level has no container and so gets no comma.
  if (FFirst.empty()) return;
  if (!FFirst.back()) FText += ',';
  FFirst.back() = false;
}

TJsonTextWriter& TJsonTextWriter::Open(char bracket) {
  BeforeValue();
  FText += bracket;
  FFirst.push_back(true);
  return *this;
}

TJsonTextWriter& TJsonTextWriter::Close(char bracket) {
  FText += bracket;
  // Removes the flag pushed by the matching Open.
  FFirst.pop_back();
  return *this;
}

TJsonTextWriter& TJsonTextWriter::WriteStartObject() { return Open('{'); }
TJsonTextWriter& TJsonTextWriter::WriteEndObject() { return Close('}'); }
TJsonTextWriter& TJsonTextWriter::WriteStartArray() { return Open('['); }
TJsonTextWriter& TJsonTextWriter::WriteEndArray() { return Close(']'); }

TJsonTextWriter& TJsonTextWriter::WritePropertyName(std::string_view name) {
  BeforeValue();
  FText += '"';
  FText += JsonEscape(name, false);
  FText += "\":";
  // The next BeforeValue clears this flag instead of adding a comma.
  FAfterName = true;
  return *this;
}

TJsonTextWriter& TJsonTextWriter::WriteValue(std::string_view text) {
  BeforeValue();
  FText += '"';
  FText += JsonEscape(text, false);
  FText += '"';
  return *this;
}

TJsonTextWriter& TJsonTextWriter::WriteValue(std::int64_t number) {
  BeforeValue();
  FText += IntToStr(number);
  return *this;
}

TJsonTextWriter& TJsonTextWriter::WriteValue(bool value) {
  BeforeValue();
  FText += value ? "true" : "false";
  return *this;
}

TJsonTextWriter& TJsonTextWriter::WriteNull() {
  BeforeValue();
  FText += "null";
  return *this;
}

}  // namespace rtl
