/*
 * Implements the JSON tree: kind casts, numbers stored as text, ordered containers, a recursive
 * writer and a parser fed by nlohmann's SAX events. Numbers are formatted by std::to_chars and
 * read back by std::from_chars, so their text never depends on the locale. Container destructors
 * pass nested children to a thread-local work list, so destroying a tree takes two destructor
 * frames at most, however deep it nests. The writer and the parser both stop at JSONMaxDepth
 * container levels, so any tree the parser gives can be written back. ParseJSONValue turns every
 * failure except std::bad_alloc into nullptr.
 */
#include "rtl/json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "rtl/json/JsonText.h"

namespace rtl {

// ---- kinds
// -----------------------------------------------------------------------------------------------------------

TJSONObject* TJSONValue::AsObject() {
  // A static_cast is enough here: the constructors are protected and each subclass passes its own
  // kind, so the kind tag gives the dynamic type.
  return IsObject() ? static_cast<TJSONObject*>(this) : nullptr;
}
const TJSONObject* TJSONValue::AsObject() const {
  return IsObject() ? static_cast<const TJSONObject*>(this) : nullptr;
}
TJSONArray* TJSONValue::AsArray() {
  return IsArray() ? static_cast<TJSONArray*>(this) : nullptr;
}
const TJSONArray* TJSONValue::AsArray() const {
  return IsArray() ? static_cast<const TJSONArray*>(this) : nullptr;
}
const TJSONNumber* TJSONValue::AsNumber() const {
  return IsNumber() ? static_cast<const TJSONNumber*>(this) : nullptr;
}
const TJSONString* TJSONValue::AsString() const {
  return IsString() ? static_cast<const TJSONString*>(this) : nullptr;
}

// The default case covers objects and arrays, which go through ToJSON and so raise EJSONException
// when nested deeper than JSONMaxDepth.
std::string TJSONValue::Value() const {
  switch (FKind) {
    case TJSONKind::Null:
      return "null";
    case TJSONKind::False:
      return "false";
    case TJSONKind::True:
      return "true";
    case TJSONKind::Number:
      return AsNumber()->Text();
    case TJSONKind::String:
      return AsString()->Text();
    default:
      return ToJSON();
  }
}

// ---- numbers
// -----------------------------------------------------------------------------------------------------------

namespace {

// The plain to_chars overload gives decimal digits for integers and the shortest round-trip text
// for doubles, e.g. 2.5 -> "2.5" and 3.0 -> "3". The longest of these, twenty characters for a
// 64-bit integer and 24 for a double, fits the buffer.
template <class T>
std::string NumberText(T value) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, result.ptr);
}

// from_chars must consume the whole text. "1.5" read as int64 stops at the '.', and "-1" read as
// uint64 is rejected outright; both raise. Digits beyond the type's range give result_out_of_range
// and raise too.
template <class T>
T ParseWhole(const std::string& text, const char* what) {
  T value{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) throw EJSONException("The number " + text + " is not " + what);
  return value;
}

}  // namespace

TJSONNumber::TJSONNumber(std::int64_t value) : TJSONValue(TJSONKind::Number), FText(NumberText(value)) {}
TJSONNumber::TJSONNumber(std::uint64_t value) : TJSONValue(TJSONKind::Number), FText(NumberText(value)) {}
// The check runs before any text is made, so NaN and the infinities never become a number. A whole
// double such as 3.0 is stored as "3", so IsInteger is true for it.
TJSONNumber::TJSONNumber(double value) : TJSONValue(TJSONKind::Number) {
  if (!std::isfinite(value)) throw EJSONException("A number that is not finite has no JSON text");
  FText = NumberText(value);
}

// Takes the text without checking it. The parser and Clone use this so that a number is written
// back exactly as it came, e.g. "1.0" stays "1.0".
std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string text) {
  return std::unique_ptr<TJSONNumber>(new TJSONNumber(TFromText{}, std::move(text)));
}

// Only the text is looked at: "1e2" is not an integer though its value is whole, and a 25-digit
// number is an integer for which AsInt64 still raises.
bool TJSONNumber::IsInteger() const {
  return FText.find_first_of(".eE") == std::string::npos;
}
std::int64_t TJSONNumber::AsInt64() const {
  return ParseWhole<std::int64_t>(FText, "a 64-bit integer");
}
std::uint64_t TJSONNumber::AsUInt64() const {
  return ParseWhole<std::uint64_t>(FText, "an unsigned 64-bit integer");
}
double TJSONNumber::AsDouble() const {
  return ParseWhole<double>(FText, "a double");
}

// ---- containers
// --------------------------------------------------------------------------------------------------------

namespace {

// Only non-empty containers need to be deferred; leaves and empty containers are destroyed at once
// without recursing.
bool HasChildren(const TJSONValue* v) {
  if (!v) return false;
  if (const TJSONObject* o = v->AsObject()) return o->Count() > 0;
  if (const TJSONArray* a = v->AsArray()) return a->Count() > 0;
  return false;
}

// Room made by the first member or item: most objects and arrays hold a few, so they grow once.
constexpr std::size_t kFirstCapacity = 8;

[[noreturn]] void IndexError(int index) {
  throw EJSONException("JSON index out of bounds (" + std::to_string(index) + ")");
}

// Containers therefore never hold a null pointer, which lets the writer, Clone and Items
// dereference children without checks.
std::unique_ptr<TJSONValue> OrNull(std::unique_ptr<TJSONValue> value) {
  return value ? std::move(value) : std::make_unique<TJSONNull>();
}

}  // namespace

// Destroying a tree must not recurse as deep as it nests: each container hands the children that hold children of
// their own to the thread's work list, and only the outermost destructor empties it, so every destructor below
// meets only leaves. The list keeps its room between trees.
class TJSONTeardown {
 public:
  // Each child that has children of its own is moved out, leaving a null slot, so the vector
  // destroyed after this destructor body holds only leaves and nulls. For [[[1]]], the outer array
  // defers [[1]]. Draining destroys it, which defers [1] and returns at once; the loop then pops
  // [1], whose only child is a leaf.
  static void Children(std::vector<std::unique_ptr<TJSONValue>>& items) {
    for (auto& item : items)
      if (HasChildren(item.get())) Work().push_back(std::move(item));
    Drain();
  }
  static void Members(std::vector<TJSONPair>& pairs) {
    for (auto& pair : pairs)
      if (HasChildren(pair.Value.get())) Work().push_back(std::move(pair.Value));
    Drain();
  }

 private:
  static std::vector<std::unique_ptr<TJSONValue>>& Work() {
    thread_local std::vector<std::unique_ptr<TJSONValue>> work;
    return work;
  }
  // Only the outermost call loops. Nested calls come from destructors run inside the loop, and
  // they return at once, so the stack never grows with the tree's depth.
  static void Drain() {
    thread_local bool draining = false;
    if (draining) return;  // an outer destructor is emptying the list
    draining = true;
    auto& work = Work();
    while (!work.empty()) {
      std::unique_ptr<TJSONValue> v = std::move(work.back());
      work.pop_back();
      v.reset();  // its destructor adds its own container children to the list
    }
    draining = false;
  }
};

TJSONObject::~TJSONObject() {
  TJSONTeardown::Members(FPairs);
}

// Like every index taken in this file, it is checked against Count and raises EJSONException
// instead of reading out of range.
const TJSONPair& TJSONObject::Pairs(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return FPairs[static_cast<std::size_t>(index)];
}

// A negative start counts as 0. To visit repeated names, call again with the last index found plus
// 1.
int TJSONObject::IndexOf(std::string_view name, int start) const {
  for (int i = std::max(start, 0); i < Count(); ++i)
    if (FPairs[static_cast<std::size_t>(i)].Name == name) return i;
  return -1;
}

// With duplicates the first wins: in {"a":1,"a":2}, "a" gives 1.
TJSONValue* TJSONObject::GetValue(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : FPairs[static_cast<std::size_t>(i)].Value.get();
}

// Names are not checked for duplicates; a repeated name is appended as a new member.
TJSONObject& TJSONObject::AddPair(std::string name, std::unique_ptr<TJSONValue> value) {
  if (FPairs.capacity() == 0) FPairs.reserve(kFirstCapacity);
  FPairs.push_back({std::move(name), OrNull(std::move(value))});
  return *this;
}

TJSONObject& TJSONObject::AddPair(std::string name, std::string value) {
  return AddPair(std::move(name), std::make_unique<TJSONString>(std::move(value)));
}

TJSONObject& TJSONObject::InsertPair(int index, std::string name, std::unique_ptr<TJSONValue> value) {
  if (index < 0 || index > Count()) IndexError(index);
  FPairs.insert(FPairs.begin() + index, TJSONPair{std::move(name), OrNull(std::move(value))});
  return *this;
}

// The value is moved out before the erase, so the erase destroys only an empty pointer, and the
// subtree passes to the caller.
std::unique_ptr<TJSONValue> TJSONObject::RemovePair(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  std::unique_ptr<TJSONValue> value = std::move(FPairs[static_cast<std::size_t>(index)].Value);
  FPairs.erase(FPairs.begin() + index);
  return value;
}

// A missing name gives nullptr, while a member holding JSON null gives a TJSONNull, so the two
// stay distinguishable.
std::unique_ptr<TJSONValue> TJSONObject::RemovePair(std::string_view name) {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : RemovePair(i);
}

// For [a,b,c,d], moving 1 to 3 rotates [b,c,d] to give [a,c,d,b], and moving 3 to 1 rotates
// [b,c,d] to give [a,d,b,c]. When from equals to, the else branch rotates an empty range and
// nothing moves.
void TJSONObject::MovePair(int from, int to) {
  if (from < 0 || from >= Count()) IndexError(from);
  if (to < 0 || to >= Count()) IndexError(to);
  const auto at = [this](int index) { return FPairs.begin() + index; };
  if (from < to) {
    std::rotate(at(from), at(from + 1), at(to + 1));
  } else {
    std::rotate(at(to), at(from), at(from + 1));
  }
}

TJSONArray::~TJSONArray() {
  TJSONTeardown::Children(FItems);
}

TJSONValue& TJSONArray::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return *FItems[static_cast<std::size_t>(index)];
}

TJSONArray& TJSONArray::Add(std::unique_ptr<TJSONValue> value) {
  if (FItems.capacity() == 0) FItems.reserve(kFirstCapacity);
  FItems.push_back(OrNull(std::move(value)));
  return *this;
}

TJSONArray& TJSONArray::Insert(int index, std::unique_ptr<TJSONValue> value) {
  if (index < 0 || index > Count()) IndexError(index);
  FItems.insert(FItems.begin() + index, OrNull(std::move(value)));
  return *this;
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  std::unique_ptr<TJSONValue> value = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  return value;
}

// ---- writing
// -----------------------------------------------------------------------------------------------------------

class TJSONWriter {
 public:
  TJSONWriter(std::string& out, TJSONOutput output, int indentation)
      : FOut(out), FAscii(output == TJSONOutput::Escaped), FIndent(indentation) {}

  // Depth counts open containers: the outermost container is written at depth 1, and scalars add
  // none.
  void Write(const TJSONValue& v, int depth) {
    switch (v.Kind()) {
      case TJSONKind::Null:
        FOut += "null";
        break;
      case TJSONKind::False:
        FOut += "false";
        break;
      case TJSONKind::True:
        FOut += "true";
        break;
      case TJSONKind::Number:
        FOut += v.AsNumber()->Text();
        break;
      case TJSONKind::String:
        Quoted(v.AsString()->Text());
        break;
      case TJSONKind::Object:
        WriteObject(*v.AsObject(), depth + 1);
        break;
      case TJSONKind::Array:
        WriteArray(*v.AsArray(), depth + 1);
        break;
    }
  }

 private:
  void Quoted(std::string_view text) {
    FOut += '"';
    AppendJsonEscaped(FOut, text, FAscii);
    FOut += '"';
  }

  // Depth 513 raises, so 512 nested levels pass, the same limit the parser accepts. Text appended
  // before the throw stays in the caller's string.
  void Enter(int depth) {
    if (depth > JSONMaxDepth)
      throw EJSONException("JSON nested deeper than " + std::to_string(JSONMaxDepth) + " levels");
  }

  // With indentation 2, a member of the top-level object gets two blanks, and its closing brace,
  // written at depth 0, gets none.
  void Break(int depth) {
    if (FIndent == 0) return;
    FOut += '\n';
    FOut.append(static_cast<std::size_t>(depth * FIndent), ' ');
  }

  // The closing break is written only after at least one member, so an empty object stays "{}".
  // With indentation 2, {"a":1} becomes "{\n  \"a\": 1\n}".
  void WriteObject(const TJSONObject& o, int depth) {
    Enter(depth);
    FOut += '{';
    bool first = true;
    for (const TJSONPair& pair : o) {
      if (!first) FOut += ',';
      first = false;
      Break(depth);
      Quoted(pair.Name);
      FOut += FIndent ? ": " : ":";
      Write(*pair.Value, depth);
    }
    if (!first) Break(depth - 1);
    FOut += '}';
  }

  void WriteArray(const TJSONArray& a, int depth) {
    Enter(depth);
    FOut += '[';
    bool first = true;
    for (const auto& item : a) {
      if (!first) FOut += ',';
      first = false;
      Break(depth);
      Write(*item, depth);
    }
    if (!first) Break(depth - 1);
    FOut += ']';
  }

  std::string& FOut;
  bool FAscii;
  int FIndent;
};

// Here largest is 2147483647 / 512 = 4194303, and Break never sees a depth above 512, so depth
// times indentation stays within int. The text is appended to out, which is not cleared first.
void TJSONValue::WriteTo(std::string& out, TJSONOutput output, int indentation) const {
  // The deepest line's blanks, depth times the indentation, must fit an int.
  constexpr int largest = std::numeric_limits<int>::max() / JSONMaxDepth;
  if (indentation < 0 || indentation > largest)
    throw EJSONException("The indentation " + std::to_string(indentation) + " is not between 0 and " +
                         std::to_string(largest));
  TJSONWriter(out, output, indentation).Write(*this, 0);
}

std::string TJSONValue::Write(TJSONOutput output, int indentation) const {
  std::string out;
  WriteTo(out, output, indentation);
  return out;
}

// Copies recursively, numbers by their text, so each value keeps the exact spelling it had.
std::unique_ptr<TJSONValue> TJSONValue::Clone() const {
  switch (FKind) {
    case TJSONKind::Null:
      return std::make_unique<TJSONNull>();
    case TJSONKind::False:
      return std::make_unique<TJSONBool>(false);
    case TJSONKind::True:
      return std::make_unique<TJSONBool>(true);
    case TJSONKind::Number:
      return TJSONNumber::FromText(AsNumber()->Text());
    case TJSONKind::String:
      return std::make_unique<TJSONString>(AsString()->Text());
    case TJSONKind::Object: {
      auto copy = std::make_unique<TJSONObject>();
      for (const TJSONPair& pair : *AsObject()) copy->AddPair(pair.Name, pair.Value->Clone());
      return copy;
    }
    case TJSONKind::Array: {
      auto copy = std::make_unique<TJSONArray>();
      for (const auto& item : *AsArray()) copy->Add(item->Clone());
      return copy;
    }
  }
  return nullptr;
}

// ---- parsing
// -----------------------------------------------------------------------------------------------------------

namespace {

// Builds our tree from nlohmann's SAX events. Returning false from an event stops the parse, which then fails.
class TTreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return Put(std::make_unique<TJSONNull>()); }
  bool boolean(bool value) { return Put(std::make_unique<TJSONBool>(value)); }
  // Integer text is regenerated from the value the lexer reports, while float text is taken from
  // the lexer's token.
  bool number_integer(number_integer_t value) { return Put(std::make_unique<TJSONNumber>(std::int64_t{value})); }
  bool number_unsigned(number_unsigned_t value) { return Put(std::make_unique<TJSONNumber>(std::uint64_t{value})); }
  bool number_float(number_float_t, const string_t& text) {
    return Put(TJSONNumber::FromText(JsonNumberAsWritten(text)));
  }
  // The lexer's token buffer is copied, not taken: taken, it would grow again from nothing for the next token.
  bool string(string_t& value) { return Put(std::make_unique<TJSONString>(value)); }
  // JSON text has no binary values; returning false makes the parse fail.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(std::make_unique<TJSONObject>()); }
  // The key is kept until the next value is attached. A nested container is attached as soon as it
  // opens, so keys inside it cannot overwrite the key it was stored under.
  bool key(string_t& name) {
    FKey = name;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(std::make_unique<TJSONArray>()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::unique_ptr<TJSONValue> Take() { return std::move(FRoot); }

 private:
  bool Put(std::unique_ptr<TJSONValue> value) {
    Attach(std::move(value));
    return true;
  }

  // The raw pointer is taken before the move, and it stays valid because the node lives on the
  // heap under FRoot. Only the unique_ptrs move when a container's vector grows.
  TJSONValue* Attach(std::unique_ptr<TJSONValue> value) {
    TJSONValue* raw = value.get();
    if (FOpen.empty()) {
      FRoot = std::move(value);
    } else if (TJSONObject* o = FOpen.back()->AsObject()) {
      o->AddPair(FKey, std::move(value));
    } else {
      FOpen.back()->AsArray()->Add(std::move(value));
    }
    return raw;
  }

  // With 512 containers open, a 513th is refused and the parse fails. Each container is attached
  // before its children, so a failed parse's partial tree is reachable from FRoot and freed along
  // with the builder.
  bool Open(std::unique_ptr<TJSONValue> container) {
    if (static_cast<int>(FOpen.size()) >= JSONMaxDepth) return false;
    FOpen.push_back(Attach(std::move(container)));
    return true;
  }

  // Pops without checking, relying on the SAX parser to pair every end event with a start event.
  bool Close() {
    FOpen.pop_back();
    return true;
  }

  std::unique_ptr<TJSONValue> FRoot;
  std::vector<TJSONValue*> FOpen;
  std::string FKey;
};

}  // namespace

// sax_parse reports bad text through parse_error, which returns false, so this gives nullptr. Any
// other exception is also turned into nullptr, except std::bad_alloc, which is rethrown.
std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input; no valid JSON text holds one.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  try {
    TTreeBuilder builder;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return nullptr;
    return builder.Take();
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the text: it is no reason to call the text bad.
    throw;
  } catch (...) {
    // The parse promises nothing but a tree or nothing: whatever else went wrong inside it gives nothing.
    return nullptr;
  }
}

}  // namespace rtl
