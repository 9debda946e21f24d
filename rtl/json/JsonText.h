// JSON text: the escaping of strings and a compact streaming writer, as the class library's JSON writer and
// document model write them, and the text of a parsed number as it was written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// A JSON string's content: the quotation mark, the reverse solidus and the solidus get a reverse solidus in front;
// backspace, tab, line feed, form feed and carriage return their short escapes; other characters below 32 become
// \u00XX. With asciiOnly every character above 127 becomes \uXXXX (UTF-16 units, upper-case hex, a surrogate pair
// for characters outside the basic plane); otherwise it stays as it is. Bytes that are not UTF-8 are written as
// U+FFFD, by the policy of NextUtf8, so the text is always valid JSON.
std::string JsonEscape(std::string_view text, bool asciiOnly);
// The same, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view text, bool asciiOnly);

// The text of a number with a fraction or exponent as nlohmann's lexer hands it to a SAX handler, given back with the
// "." it was written with: the lexer puts the C locale's decimal point in its place (it reads the number with strtod).
std::string JsonNumberAsWritten(std::string_view lexerText);

// Writes compact JSON text token by token; commas and colons are placed by the writer.
class TJsonTextWriter {
 public:
  TJsonTextWriter& WriteStartObject();
  TJsonTextWriter& WriteEndObject();
  TJsonTextWriter& WriteStartArray();
  TJsonTextWriter& WriteEndArray();
  TJsonTextWriter& WritePropertyName(std::string_view name);
  TJsonTextWriter& WriteValue(std::string_view text);
  // A literal is text, not the boolean it would otherwise convert to.
  TJsonTextWriter& WriteValue(const char* text) { return WriteValue(std::string_view(text)); }
  TJsonTextWriter& WriteValue(std::int64_t number);
  TJsonTextWriter& WriteValue(bool value);
  TJsonTextWriter& WriteNull();
  // How deep the writer is inside objects and arrays.
  int Depth() const { return static_cast<int>(FFirst.size()); }
  const std::string& Text() const { return FText; }

 private:
  void BeforeValue();
  TJsonTextWriter& Open(char bracket);
  TJsonTextWriter& Close(char bracket);
  std::string FText;
  std::vector<bool> FFirst;  // per open object or array: nothing written in it yet
  bool FAfterName = false;
};

}  // namespace rtl
