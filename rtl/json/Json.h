// The JSON document model: a tree of values that keeps what the text said. Object members keep their order and
// may repeat, numbers keep the text they were written with, and the parse of bad text gives nothing instead of
// raising. Written out compact or indented, with every character above 127 escaped or not.
//
//   std::unique_ptr<TJSONValue> v = TJSONValue::ParseJSONValue(R"({"a":1,"a":[true,"x"]})");
//   if (TJSONObject* o = v ? v->AsObject() : nullptr) o->AddPair("b", std::make_unique<TJSONNumber>(2.5));
//   std::string text = v->ToJSON();  // {"a":1,"a":[true,"x"],"b":2.5}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/core/Exception.h"

namespace rtl {

// Raised by the model for misuse (an index outside a container, a number text that is not of the asked kind, a tree
// nested deeper than JSONMaxDepth when it is written out). Parsing never raises.
RTL_EXCEPTION(EJSONException, Exception);

// How deep objects and arrays may nest. The parser gives nothing for deeper text, the serializer refuses to write
// deeper, and the writers raise EJSONException rather than run out of stack.
inline constexpr int JSONMaxDepth = 512;

enum class TJSONKind : std::uint8_t { Null, False, True, Number, String, Object, Array };

// How strings are written. Escaped: every character above 127 and every control character becomes \uXXXX
// (upper-case hex). Plain: characters above 127 stay as they are. In both, the quotation mark, the reverse solidus
// and the solidus get a reverse solidus in front, and backspace, tab, line feed, form feed and carriage return
// their short escapes.
enum class TJSONOutput : std::uint8_t { Escaped, Plain };

class TJSONObject;
class TJSONArray;
class TJSONNumber;
class TJSONString;

class TJSONValue {
 public:
  TJSONValue(const TJSONValue&) = delete;
  TJSONValue& operator=(const TJSONValue&) = delete;
  virtual ~TJSONValue() = default;

  // The parsed tree of one JSON text, or nullptr when the text is not exactly one valid JSON value (surrounding
  // white space and a leading UTF-8 byte-order mark are allowed), holds bytes that are not UTF-8, or nests deeper
  // than JSONMaxDepth. Raises nothing but std::bad_alloc, when memory runs out.
  static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text);

  TJSONKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TJSONKind::Null; }
  bool IsBool() const { return FKind == TJSONKind::True || FKind == TJSONKind::False; }
  bool IsNumber() const { return FKind == TJSONKind::Number; }
  bool IsString() const { return FKind == TJSONKind::String; }
  bool IsObject() const { return FKind == TJSONKind::Object; }
  bool IsArray() const { return FKind == TJSONKind::Array; }
  // This value as the kind asked for, or nullptr when it is of another kind.
  TJSONObject* AsObject();
  const TJSONObject* AsObject() const;
  TJSONArray* AsArray();
  const TJSONArray* AsArray() const;
  const TJSONNumber* AsNumber() const;
  const TJSONString* AsString() const;

  // The value's text: a string's content, a number's text as written, "true", "false", "null"; objects and
  // arrays give their compact escaped JSON text.
  std::string Value() const;
  // The compact JSON text, strings escaped.
  std::string ToJSON() const { return Write(TJSONOutput::Escaped, 0); }
  // The compact JSON text, characters above 127 unescaped.
  std::string ToString() const { return Write(TJSONOutput::Plain, 0); }
  // The JSON text, compact when indentation is 0; otherwise every member and item on a line of its own, indented
  // by that many blanks per level, with ": " after member names and "\n" line breaks. Empty objects and arrays
  // stay "{}" and "[]". An indentation below 0 or above INT_MAX / JSONMaxDepth raises EJSONException before anything
  // is written.
  std::string Write(TJSONOutput output, int indentation) const;
  void WriteTo(std::string& out, TJSONOutput output, int indentation = 0) const;
  // A deep copy.
  std::unique_ptr<TJSONValue> Clone() const;

 protected:
  explicit TJSONValue(TJSONKind kind) : FKind(kind) {}

 private:
  TJSONKind FKind;
};

class TJSONNull : public TJSONValue {
 public:
  TJSONNull() : TJSONValue(TJSONKind::Null) {}
};

class TJSONBool : public TJSONValue {
 public:
  explicit TJSONBool(bool value) : TJSONValue(value ? TJSONKind::True : TJSONKind::False) {}
  bool AsBoolean() const { return Kind() == TJSONKind::True; }
};

class TJSONString : public TJSONValue {
 public:
  explicit TJSONString(std::string value) : TJSONValue(TJSONKind::String), FValue(std::move(value)) {}
  const std::string& Text() const { return FValue; }

 private:
  std::string FValue;
};

// A number kept as its text: an integer as its digits, a float as the shortest text that reads back to the same
// double ("." as the decimal separator, whatever the locale), a parsed number exactly as it was written.
class TJSONNumber : public TJSONValue {
 public:
  explicit TJSONNumber(std::int64_t value);
  explicit TJSONNumber(std::uint64_t value);
  explicit TJSONNumber(int value) : TJSONNumber(static_cast<std::int64_t>(value)) {}
  // A value that is not finite has no JSON text: EJSONException.
  explicit TJSONNumber(double value);
  // Takes text that must already be a JSON number (the parser's).
  static std::unique_ptr<TJSONNumber> FromText(std::string text);

  const std::string& Text() const { return FText; }
  // No fraction and no exponent.
  bool IsInteger() const;
  // EJSONException when the text is not an integer in range.
  std::int64_t AsInt64() const;
  std::uint64_t AsUInt64() const;
  double AsDouble() const;

 private:
  struct TFromText {};
  TJSONNumber(TFromText, std::string text) : TJSONValue(TJSONKind::Number), FText(std::move(text)) {}
  std::string FText;
};

// One member of an object.
struct TJSONPair {
  std::string Name;
  std::unique_ptr<TJSONValue> Value;
};

// An object: members in order, names may repeat.
class TJSONObject : public TJSONValue {
 public:
  TJSONObject() : TJSONValue(TJSONKind::Object) {}
  ~TJSONObject() override;

  int Count() const { return static_cast<int>(FPairs.size()); }
  // EJSONException for an index outside the object.
  const TJSONPair& Pairs(int index) const;
  // The value of the first member of exactly that name, or nullptr.
  TJSONValue* GetValue(std::string_view name) const;
  // The index of the first member of exactly that name at or after start, or -1.
  int IndexOf(std::string_view name, int start = 0) const;

  // Appends a member (a null value becomes JSON null); gives the object, so calls chain.
  TJSONObject& AddPair(std::string name, std::unique_ptr<TJSONValue> value);
  TJSONObject& AddPair(std::string name, std::string value);
  TJSONObject& AddPair(std::string name, const char* value) { return AddPair(std::move(name), std::string(value)); }
  // Places a member before the one at index (index == Count appends).
  TJSONObject& InsertPair(int index, std::string name, std::unique_ptr<TJSONValue> value);
  // Takes out the member at index and gives its value.
  std::unique_ptr<TJSONValue> RemovePair(int index);
  // Takes out the first member of exactly that name; nullptr when there is none.
  std::unique_ptr<TJSONValue> RemovePair(std::string_view name);
  // Moves the member at from to index to, those in between shifting by one place: what RemovePair(from) and
  // InsertPair(to, ...) do, in time proportional to the distance. EJSONException for an index outside the object.
  void MovePair(int from, int to);
  // Takes out every member for which pick(pair) is true in one pass, the others keeping their order; gives how many
  // went.
  template <class F>
  int RemovePairsIf(F pick) {
    return static_cast<int>(std::erase_if(FPairs, [&pick](const TJSONPair& pair) { return pick(pair); }));
  }

  auto begin() const { return FPairs.begin(); }
  auto end() const { return FPairs.end(); }

 private:
  std::vector<TJSONPair> FPairs;
};

class TJSONArray : public TJSONValue {
 public:
  TJSONArray() : TJSONValue(TJSONKind::Array) {}
  ~TJSONArray() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  // EJSONException for an index outside the array.
  TJSONValue& Items(int index) const;
  // Appends an item (a null value becomes JSON null); gives the array, so calls chain.
  TJSONArray& Add(std::unique_ptr<TJSONValue> value);
  TJSONArray& Insert(int index, std::unique_ptr<TJSONValue> value);
  std::unique_ptr<TJSONValue> Remove(int index);

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::unique_ptr<TJSONValue>> FItems;
};

}  // namespace rtl
