/*
 * Works with JSON annotations, which are scalar members named "$field-prop". A TAJInfo owns one
 * JSON value and a table that maps such names to values. The analyser tAJO registers each set
 * under the address of the value it owns, so parse can find the set for a document. parse walks
 * objects depth-first: it records each annotation into the root's set, replaces dtype-annotated
 * fields through converters looked up by name in the global tAJC registry, moves members by their
 * order annotations, and then strips all annotation members. prepare goes the other way, writing a
 * set's table back into the objects as members. TNesting bounds the depth of every recursive pass,
 * per thread.
 */
#include "xJson/lib/AJO.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;
using logging::vorn;
using logging::xError;
using logging::xNormal;
using logging::xWarn;

namespace {

constexpr char ESCAPE_CHAR = '\\';
constexpr char QUOTE_CHAR = '"';
constexpr const char* EXCEPTION_FMT = "Invalid escape at position %d";

bool IsAnnotationName(std::string_view s) {
  // "$price-order" qualifies; "$price" and "price-order" do not.
  return !s.empty() && s.front() == '$' && s.find('-') != std::string_view::npos;
}

bool IsContainer(const TJSONValue& v) {
  return v.IsObject() || v.IsArray();
}

// Whether name, in lower case and without its double quotes, is exactly field.
bool MatchesField(std::string_view name, std::string_view field) {
  // Quotes are skipped and only ASCII capitals are folded, so a field with capitals never matches.
  // For example "\"Price\"" matches "price".
  std::size_t at = 0;
  for (char c : name) {
    if (c == QUOTE_CHAR) continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (at == field.size() || field[at] != c) return false;
    ++at;
  }
  return at == field.size();
}

// Where the first member of each name stands in an object, kept right while members move.
class TFirstMembers {
 public:
  explicit TFirstMembers(const TJSONObject& o) {
    // Walking from the end lets the lowest index of each name be written last: for the names a, b,
    // a, the first member of a is 0.
    for (int i = o.Count(); i-- > 0;) FFirst[o.Pairs(i).Name] = i;
  }

  // The index of the first member of exactly that name, or -1.
  int IndexOf(const std::string& name) const {
    const auto it = FFirst.find(name);
    return it == FFirst.end() ? -1 : it->second;
  }

  // Moves the member at from to index to. Only the members between the two move, so only names whose first member
  // stood there can have a new first member, and it is the first of that name there.
  void Move(TJSONObject& o, int from, int to) {
    o.MovePair(from, to);
    const int low = std::min(from, to);
    // Scanning from high to low leaves the lowest index on each name. Moving 0 to 2 in x, y, z
    // gives y, z, x, and the first members become x=2, z=1, y=0. The find assumes each name in o
    // was in the object when the table was made.
    for (int i = std::max(from, to); i >= low; --i) {
      int& first = FFirst.find(o.Pairs(i).Name)->second;
      if (first >= low) first = i;
    }
  }

 private:
  std::unordered_map<std::string, int> FFirst;
};

// The order annotation at pair moves the first member of its field to the position it gives.
void MoveByOrder(TJSONObject& o, int pair, TFirstMembers& members) {
  const TJSONPair& annotation = o.Pairs(pair);
  // The field must equal the member's name exactly; quoted or capitalised variants are not found
  // here, and a missing field is ignored.
  const int target = members.IndexOf(tAJO::propField(annotation.Name));
  if (target < 0) return;
  const Integer position = StrToInt(annotation.Value->Value());
  // The target index must be a valid member index, 0 to Count() − 1.
  if (position < 0 || position > o.Count() - 1) throw EArgumentOutOfRangeException("Argument out of range");
  members.Move(o, target, position);
}

// The passes recurse as deep as the document nests; a tree made by hand may nest deeper than any parsed one.
class TNesting {
 public:
  TNesting() {
    if (++Depth() > JSONMaxDepth) {
      // The increment is undone before the throw, since a constructor that throws gets no
      // destructor call.
      --Depth();
      throw EJSONException("JSON nested deeper than " + std::to_string(JSONMaxDepth) + " levels");
    }
  }
  ~TNesting() { --Depth(); }
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  static int& Depth() {
    // Each thread counts its own nesting.
    thread_local int depth = 0;
    return depth;
  }
};

// ---- unescaping

// The number of UTF-16 code units in text, counting no further than limit.
std::size_t Utf16Units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  // A code point at or above U+10000 counts as two (a surrogate pair), so "a😀" counts 3. The count
  // can pass limit by one when the last character is such a pair.
  for (std::size_t pos = 0; pos < text.size() && units < limit;) units += NextUtf8(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

[[noreturn]] void InvalidEscape(std::string_view source, std::size_t backslash) {
  // Positions are 1-based in UTF-16 units of the text before the backslash: in ab\q the backslash
  // is at 2, so the position is 3.
  const std::size_t position = Utf16Units(source.substr(0, backslash), backslash) + 1;
  throw Exception(Format(EXCEPTION_FMT, {static_cast<Int64>(position)}));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four characters after "\u" at backslash; content is where the text's content ends.
char16_t ReadUnit(std::string_view source, std::size_t backslash, std::size_t content) {
  const std::size_t digits = backslash + 2;
  if (backslash + 5 < content) {
    int unit = 0;
    bool hex = true;
    for (std::size_t i = digits; i < digits + 4 && hex; ++i) {
      const int d = HexDigit(source[i]);
      hex = d >= 0;
      // A failed digit adds −1, but the loop stops there and the unit is discarded.
      unit = unit * 16 + d;
    }
    if (hex) return static_cast<char16_t>(unit);
  }
  // Not four hex digits: the four characters the escape counts are UTF-16 code units, not bytes.
  const std::string_view rest = source.substr(digits, content - digits);
  // Fewer than four units left before content is an invalid escape. Otherwise the error names
  // those four units, whose byte length end measures.
  if (Utf16Units(rest, 4) < 4) InvalidEscape(source, backslash);
  std::size_t end = 0;
  for (std::size_t units = 0; units < 4;) units += NextUtf8(rest, end) >= 0x10000 ? 2 : 1;
  throw EConvertError("'$" + std::string(rest.substr(0, end)) + "' is not a valid integer value");
}

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

// ---- TAJStringOptions
// ------------------------------------------------------------------------------------------------

void TAJStringOptions::Describe(TClassBuilder<TAJStringOptions>& b) {
  // Each option is registered twice, as a published property and as a private field under another
  // name, both bound to the same member.
  b.published("RemoveEsc", &TAJStringOptions::RemoveEsc)
      .published("RemoveCommas", &TAJStringOptions::RemoveCommas)
      .published("RemoveQuotes", &TAJStringOptions::RemoveQuotes)
      .published("indent", &TAJStringOptions::indent)
      .field("FEscChars", &TAJStringOptions::EscChars, TMemberVisibility::mvPrivate)
      .field("fRemoveEsc", &TAJStringOptions::RemoveEsc, TMemberVisibility::mvPrivate)
      .field("FRemoveCommas", &TAJStringOptions::RemoveCommas, TMemberVisibility::mvPrivate)
      .field("fRemoveQuotes", &TAJStringOptions::RemoveQuotes, TMemberVisibility::mvPrivate)
      .field("Findent", &TAJStringOptions::indent, TMemberVisibility::mvPrivate);
}

// ---- TAJInfo
// ---------------------------------------------------------------------------------------------------------

TAJInfo::TAJInfo() : FProps(std::make_unique<TProps>()), FStringOptions(New<TAJStringOptions>()) {}

TAJInfo::~TAJInfo() {
  // The log line may throw; swallowing it lets Detach still run and take the set out of its
  // analyser's map.
  try {
    vorn(this).Send(Variant("AJINFO DESTROY!"), xNormal);
  } catch (...) {
    // A destructor carries on: the set goes whether or not its line could be written.
  }
  Detach();
}

void TAJInfo::Detach() {
  // Forgotten before the pointer is cleared, since Forget finds the set through it.
  if (FAnalyser) FAnalyser->Forget(this);
  FAnalyser = nullptr;
}

void TAJInfo::AddProp(const std::string& afield, const std::string& aprop, const std::string& avalue) {
  // For ("price", "order", "2") the key is "$price-order". A second call with the same field and
  // prop replaces the value.
  FProps->AddOrSetValue("$" + afield + "-" + aprop, avalue);
}

std::string TAJInfo::Prop(const std::string& afield, const std::string& aprop) const {
  std::string value;
  // An absent key gives an empty string, the same result as a stored empty value.
  FProps->TryGetValue("$" + afield + "-" + aprop, value);
  return value;
}

void TAJInfo::dtype(const std::string& afield, const std::string& avalue) {
  AddProp(afield, "dtype", avalue);
}

void TAJInfo::hl(const std::string& afield, Integer alevel) {
  AddProp(afield, "hl", IntToStr(alevel));
}

void TAJInfo::Order(const std::string& afield, Integer avalue) {
  AddProp(afield, "order", IntToStr(avalue));
}

void TAJInfo::hltop(const std::string& afield, Integer apos) {
  // Sets the field's hl annotation through hl1 and its order to apos.
  hl1(afield);
  Order(afield, apos);
}

bool TAJInfo::isHL(const std::string& afield) const {
  return !Prop(afield, "hl").empty();
}

Integer TAJInfo::getHL(const std::string& afield) const {
  if (afield.empty()) return -1;
  const std::string text = Prop(afield, "hl");
  Integer level = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, level);
  // The whole text must be a decimal integer: "3" gives 3, while "3x", " 3" and "" give −1, as
  // does an empty field.
  return !text.empty() && result.ec == std::errc() && result.ptr == end ? level : -1;
}

void TAJInfo::prepare() {
  // Only an array or object root is processed. fprepared is set even when there is no value.
  if (TJSONArray* a = Fjv ? Fjv->AsArray() : nullptr) {
    DoArray(*a);
  } else if (TJSONObject* o = Fjv ? Fjv->AsObject() : nullptr) {
    DoObject(*o);
  }
  fprepared = true;
}

void TAJInfo::DoObject(TJSONObject& o) {
  try {
    TNesting nesting;
    // Each annotation replaces the first member of its name, at the end, in the table's order. One pass finds the
    // members that go, by the table's index, so the cost follows the members kept and the annotations added.
    std::unordered_set<std::string_view> names;
    std::unordered_set<const TJSONValue*> replaced;
    for (const TJSONPair& pair : o)
      if (FProps->ContainsKey(pair.Name) && names.insert(pair.Name).second) replaced.insert(pair.Value.get());
    if (!replaced.empty()) o.RemovePairsIf([&](const TJSONPair& pair) { return replaced.count(pair.Value.get()); });
    // Every entry of the table is appended, in the table's order, including entries whose name did
    // not occur before.
    for (const auto& [key, value] : *FProps) o.AddPair(key, value);
    for (const TJSONPair& pair : o)
      if (TJSONArray* a = pair.Value->AsArray()) DoArray(*a);
  } catch (const std::exception& e) {
    // Errors, including a nesting that is too deep, are logged and not passed on. The object is
    // left as far as the pass got.
    vorn(this).error("DoObject", Variant(std::string(e.what())), xError);
  }
}

void TAJInfo::DoArray(TJSONArray& a) {
  for (const auto& item : a)
    if (TJSONObject* o = item->AsObject()) DoObject(*o);
}

std::string TAJInfo::jvString() {
  std::string text;
  try {
    if (!Fjv) throw EInvalidOperation("The annotation set holds no JSON value");
    const Integer indent = FStringOptions->indent;
    if (indent < 0 || indent > TAJStringOptions::MaxIndent)
      throw EArgumentOutOfRangeException("The indentation " + IntToStr(indent) + " is not between 0 and " +
                                         IntToStr(TAJStringOptions::MaxIndent));
    // text is assigned before the unescape, so if the unescape throws, the written JSON is what
    // the handler logs.
    text = Fjv->Write(TJSONOutput::Escaped, indent);
    // Each \n escape becomes "\r\n".
    if (FStringOptions->RemoveEsc) text = JSONUnescape(text, "\r\n");
    return text;
  } catch (const std::exception& e) {
    logging::tLogTest& log = vorn(this);
    log.error("JVString", Variant(std::string(e.what())), xError);
    log.Send("String", Variant(text), xNormal);
    return "";
  }
}

std::string TAJInfo::JSONUnescape(std::string_view Source, std::string_view CRLF) {
  std::string out;
  if (Source.empty()) return out;
  // Quotes at both ends keep the closing quote out of reach of the escape checks. Both quotes are
  // still copied to the output. A lone "\"" counts as quoted, with content 0.
  const bool quoted = Source.front() == QUOTE_CHAR && Source.back() == QUOTE_CHAR;
  const std::size_t content = Source.size() - (quoted ? 1 : 0);  // where the content ends: the closing quote
  out.reserve(Source.size());

  // A high surrogate waits for a low one escaped right after it; anything else leaves it alone.
  char16_t high = 0;
  const auto aloneHigh = [&] {
    if (high) AppendUtf8(out, ReplacementCharacter);
    high = 0;
  };

  std::size_t start = 0;
  for (std::size_t p = Source.find(ESCAPE_CHAR); p != std::string_view::npos; p = Source.find(ESCAPE_CHAR, start)) {
    // A backslash as the last content character is invalid: in "ab\" quoted, the backslash is at 3
    // and content is 4.
    if (p + 1 >= content) InvalidEscape(Source, p);
    const char c = Source[p + 1];
    if (p != start || c != 'u') aloneHigh();
    out.append(Source.substr(start, p - start));
    start = p + 2;
    switch (c) {
      case 'n':
        out.append(CRLF);
        break;
      case '"':
      case '/':
      case '\\':
        out += c;
        break;
      // \r is dropped, so \r\n gives one line break.
      case 'r':
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const char16_t unit = ReadUnit(Source, p, content);
        start = p + 6;
        if (high && IsLowSurrogate(unit)) {
          // For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
          high = 0;
        } else {
          aloneHigh();
          if (IsHighSurrogate(unit)) {
            high = unit;
          } else {
            // A low surrogate with no high one before it becomes U+FFFD.
            AppendUtf8(out, IsLowSurrogate(unit) ? ReplacementCharacter : unit);
          }
        }
        break;
      }
      default:
        // Any other escape, including \b and \f, is invalid.
        InvalidEscape(Source, p);
    }
  }
  aloneHigh();
  // The rest includes any closing quote.
  out.append(Source.substr(start));
  return out;
}

void TAJInfo::Describe(TClassBuilder<TAJInfo>& b) {
  b.published("Props", &TAJInfo::GetProps)
      .published("prepared", &TAJInfo::fprepared, ReadOnly)
      .published("StringOptions", &TAJInfo::GetStringOptions)
      .field("fprepared", &TAJInfo::fprepared, TMemberVisibility::mvPrivate);
}

// ---- tAJC
// ------------------------------------------------------------------------------------------------------------

tAJC::~tAJC() {
  // All names that map to this converter are removed, so Find never returns a destroyed converter.
  ajcList().Unregister(this);
}

void tAJC::AfterConstruction() {
  TObject::AfterConstruction();
  // init runs only once the object is fully constructed.
  init();
}

void tAJC::init() {}

std::unique_ptr<TJSONValue> tAJC::Convert(const TJSONValue& jv) {
  return jv.Clone();
}

void tAJC::Setname(const std::string& value) {
  Fname = value;
  // Registers under the new name. A name set earlier keeps mapping to this converter until it is
  // destroyed.
  ajcList().Register(value, this);
}

void tAJC::Describe(TClassBuilder<tAJC>& b) {
  b.published("name", &tAJC::Fname, &tAJC::Setname).field("Fname", &tAJC::Fname, TMemberVisibility::mvPrivate);
}

// ---- tAJCList
// --------------------------------------------------------------------------------------------------------

void tAJCList::Register(const std::string& name, tAJC* converter) {
  std::lock_guard lock(FLock);
  // Replaces any converter already registered under the same name.
  FItems[name] = converter;
}

void tAJCList::Unregister(const tAJC* converter) {
  std::lock_guard lock(FLock);
  std::erase_if(FItems, [converter](const auto& entry) { return entry.second == converter; });
}

tAJC* tAJCList::Find(const std::string& name) const {
  std::lock_guard lock(FLock);
  const auto it = FItems.find(name);
  // The lock guards only the map; the returned pointer is used after it is released.
  return it == FItems.end() ? nullptr : it->second;
}

int tAJCList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

// ---- tAJO
// ------------------------------------------------------------------------------------------------------------

tAJO::tAJO() = default;

tAJO::~tAJO() {
  std::lock_guard lock(FLock);
  // Clears each set's link to the analyser, so a set destroyed later does not call Forget on it.
  for (const auto& entry : FinfoList) entry.second->FAnalyser = nullptr;
  FinfoList.clear();
}

std::unique_ptr<TAJInfo> tAJO::joInfo(std::string_view aJson) {
  try {
    return joInfo(TJSONValue::ParseJSONValue(aJson));
  } catch (const std::exception& e) {
    // Parse failures are logged and give nullptr.
    vorn(this).error("joinfo", Variant(std::string(e.what())), xError);
    return nullptr;
  }
}

std::unique_ptr<TAJInfo> tAJO::joInfo(std::unique_ptr<TJSONValue> jv) {
  std::unique_ptr<TAJInfo> info = New<TAJInfo>();
  // A null value gives a set that holds nothing and is not registered. emplace keeps an existing
  // entry, which cannot collide while each set owns its own value.
  if (jv) {
    std::lock_guard lock(FLock);
    FinfoList.emplace(jv.get(), info.get());
    info->Fjv = std::move(jv);
    info->FAnalyser = this;
  }
  return info;
}

TAJInfo* tAJO::joInfo(const TJSONValue* jv) const {
  std::lock_guard lock(FLock);
  // Only root values are registered, so a nested value gives nullptr.
  const auto it = FinfoList.find(jv);
  return it == FinfoList.end() ? nullptr : it->second;
}

void tAJO::Forget(const TAJInfo* info) {
  std::lock_guard lock(FLock);
  const auto it = FinfoList.find(info->Fjv.get());
  // Erased only when the entry is this set.
  if (it != FinfoList.end() && it->second == info) FinfoList.erase(it);
}

std::size_t tAJO::InfoCount() const {
  std::lock_guard lock(FLock);
  return FinfoList.size();
}

void tAJO::parse(TJSONValue* jv, bool noinfo) {
  // A scalar or null document is ignored. A container must be the root of a set registered here.
  if (!jv || !IsContainer(*jv)) return;
  if (!joInfo(jv))
    throw EInvalidOperation("The document belongs to no annotation set of this analyser: hand it to joInfo first");
  if (TJSONArray* a = jv->AsArray()) {
    parseArray(jv, *a, noinfo);
  } else {
    parseObject(jv, *jv->AsObject(), noinfo);
  }
}

void tAJO::parseArray(TJSONValue* Origjv, TJSONArray& a, bool) {
  TNesting nesting;
  // Objects inside an array always get noinfo false; arrays nested directly in the array are not
  // visited.
  for (const auto& item : a)
    if (TJSONObject* o = item->AsObject()) parseObject(Origjv, *o, false);
}

void tAJO::parseObject(TJSONValue* Origjv, TJSONObject& o, bool noinfo) {
  TNesting nesting;
  const int count = o.Count();  // no pass adds or takes members before the last one
  // Nested containers come first, so inner annotations are handled before outer ones.
  for (int i = 0; i < count; ++i) {
    TJSONValue& value = *o.Pairs(i).Value;
    if (TJSONArray* a = value.AsArray()) {
      parseArray(Origjv, *a, false);
    } else if (TJSONObject* inner = value.AsObject()) {
      parseObject(Origjv, *inner, false);
    }
  }
  for (int i = 0; i < count; ++i) {
    const TJSONPair& pair = o.Pairs(i);
    // Only scalar members with annotation names are annotations.
    if (IsContainer(*pair.Value) || !IsAnnotationName(pair.Name)) continue;
    const std::string prop = isProp(pair.Name);
    if (!noinfo) {
      // Annotations at any depth go into the root's set under their field name, so two nested
      // "$a-hl" members overwrite one another.
      TAJInfo* info = joInfo(Origjv);
      if (!info) throw EInvalidOperation("The document belongs to no annotation set of this analyser");
      info->AddProp(propField(pair.Name), prop, pair.Value->Value());
    }
    // Conversion happens even when noinfo skips the recording.
    if (prop == "dtype") ProcessAJC(Origjv, o, i);
  }
  std::optional<TFirstMembers> members;  // made for the first order annotation, then kept up to date
  for (int i = 0; i < count; ++i) {
    const TJSONPair& pair = o.Pairs(i);
    if (IsContainer(*pair.Value) || !IsAnnotationName(pair.Name) || isProp(pair.Name) != "order") continue;
    // The table is built only when the first order annotation is found, which saves a scan for
    // objects that have none.
    if (!members) members.emplace(o);
    MoveByOrder(o, i, *members);
  }
  // Strips every member with an annotation name, container values included.
  o.RemovePairsIf([](const TJSONPair& pair) { return IsAnnotationName(pair.Name); });
}

void tAJO::ProcessAJC(TJSONValue*, TJSONObject& o, int pair) {
  const TJSONPair& annotation = o.Pairs(pair);
  tAJC* converter = GetAJC(annotation.Value->Value());
  if (!converter) return;
  const std::string field = propField(annotation.Name);
  // The first member whose name matches without quotes and case is converted; a missing converter
  // leaves the object as it is.
  for (int i = 0; i < o.Count(); ++i) {
    if (!MatchesField(o.Pairs(i).Name, field)) continue;
    std::unique_ptr<TJSONValue> converted = converter->Convert(*o.Pairs(i).Value);
    std::string name = o.Pairs(i).Name;
    // Removing and then inserting at the same index keeps the member order, so the caller's
    // indices stay valid.
    o.RemovePair(i);
    o.InsertPair(i, std::move(name), std::move(converted));
    return;
  }
}

void tAJO::ProcessOrder(TJSONValue*, TJSONObject& o, int pair) {
  // Builds a fresh table on each call: a full scan for a single move.
  TFirstMembers members(o);
  MoveByOrder(o, pair, members);
}

std::string tAJO::isProp(std::string_view s) {
  // The text after the first '-': "$price-order" gives "order" and "$a-b-c" gives "b-c"; anything
  // else gives "".
  return IsAnnotationName(s) ? std::string(s.substr(s.find('-') + 1)) : std::string();
}

std::string tAJO::propField(std::string_view s) {
  std::string name(s);
  std::erase(name, QUOTE_CHAR);
  // Quotes are dropped first: "\"$price-order\"" gives "price".
  return IsAnnotationName(name) ? name.substr(1, name.find('-') - 1) : std::string();
}

tAJC* tAJO::GetAJC(const std::string& s) {
  return ajcList().Find(s);
}

std::unique_ptr<TAJInfo> tAJO::ArraytoList(std::string_view j, const std::string& namefield) {
  std::unique_ptr<TJSONValue> parsed = TJSONValue::ParseJSONValue(j);
  TJSONArray* array = parsed ? parsed->AsArray() : nullptr;
  // A parse failure inside ParseJSONValue is not caught here.
  if (!array) throw EInvalidCast("Invalid class typecast: the list builder takes a JSON array");
  std::unique_ptr<TAJInfo> info = joInfo(std::make_unique<TJSONObject>());
  TJSONObject& list = *info->jv()->AsObject();

  std::vector<std::unique_ptr<TJSONValue>> elements(static_cast<std::size_t>(array->Count()));
  // Detaching from the end keeps each remaining index valid.
  for (int i = array->Count(); i-- > 0;) elements[static_cast<std::size_t>(i)] = array->Remove(i);  // from the end

  logging::tLogTest& log = vorn(this);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    TJSONObject* element = elements[i]->AsObject();
    if (!element) {
      log.warn("ArraytoList", Variant("element " + std::to_string(i) + " is not an object: skipped"), xWarn);
      continue;
    }
    const std::unique_ptr<TJSONValue> nameValue = element->RemovePair(namefield);
    if (!nameValue) {
      log.warn("ArraytoList", Variant("element " + std::to_string(i) + " has no \"" + namefield + "\": skipped"),
               xWarn);
      continue;
    }
    const std::string name = nameValue->Value();
    list.AddPair(name, std::move(elements[i]));
    // For [{"id":"a","x":1}] with namefield "id", the list gets "a": {"x":1}, with a's hl set
    // through hl1 and its order set to 0.
    info->hltop(name, 0);
  }
  return info;
}

TAJInfo* tAJO::GetInfo(bool) {
  // Always null; the flag is unused.
  return nullptr;
}

void tAJO::Describe(TClassBuilder<tAJO>& b) {
  b.published("AutoDates", &tAJO::AutoDates)
      .published("fmtDates", &tAJO::fmtDates)
      .published("timeAgoDates", &tAJO::timeAgoDates)
      .field("FAutoDates", &tAJO::AutoDates, TMemberVisibility::mvPrivate)
      .field("FfmtDates", &tAJO::fmtDates, TMemberVisibility::mvPrivate)
      .field("FtimeAgoDates", &tAJO::timeAgoDates, TMemberVisibility::mvPrivate)
      .field("Fparsed", &tAJO::Fparsed, TMemberVisibility::mvPrivate);
}

// ---- the module
// ------------------------------------------------------------------------------------------------------

tAJO& aJ() {
  // A function-local static, so it is created once on first call, even with several threads
  // calling.
  static tAJO* const analyser = New<tAJO>().release();  // lives until exit: sets may be dropped during shut-down
  return *analyser;
}

tAJCList& ajcList() {
  static tAJCList* const list = new tAJCList();  // lives until exit, as the converters that may be left in it
  return *list;
}

void InitializeAjoModule() {
  // Creates both objects now rather than on first use.
  aJ();
  ajcList();
}

}  // namespace xjson
