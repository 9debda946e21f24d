#include "rtl/json/JsonText.h"

#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

void AppendUnit(std::string& out, char16_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string JsonEscape(std::string_view text, bool asciiOnly) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          AppendUnit(out, c);
        } else if (c < 0x80 || !asciiOnly) {
          out += static_cast<char>(c);
        } else {
          std::size_t end = i + 1;
          while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
          for (char16_t unit : Utf8ToUtf16(text.substr(i, end - i))) AppendUnit(out, unit);
          i = end - 1;
        }
    }
  }
  return out;
}

void TJsonTextWriter::BeforeValue() {
  if (FAfterName) {
    FAfterName = false;
    return;
  }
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
