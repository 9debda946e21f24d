// The annotation analyser: JSON text parsed into the document model, with an annotation set (TAJInfo) per
// document. Annotations are display hints carried in JSON objects as pairs named "$" + field + "-" + prop (for
// example "$price-dtype" beside "price"); the parse pass records them in the document's set, applies "dtype"
// (a registered converter) and "order" (a member's position), and removes them from the objects.
//
// Ownership: a set owns its document and the caller owns the set. The analyser's cache only indexes the sets it
// made by their document, and a set leaves the cache when it is destroyed, so the cache holds exactly the sets that
// are alive and a later document at a freed set's address never finds that set.
//
//   std::unique_ptr<TAJInfo> info = aJ().joInfo(text);  // nullptr only when the analysis failed (logged)
//   if (!info || !info->jv()) ...;                       // text that is not JSON gives a set without a document
//   std::string again = info->jv()->ToJSON();            // the document, annotation pairs still in it
//   aJ().parse(info->jv(), false);                       // records, applies and removes the annotations
//   // dropping info frees the document, the annotations and the cache entry
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rtl/core/Generics.h"
#include "rtl/core/Object.h"
#include "rtl/json/Json.h"

namespace xjson {

enum tAJODateFormat { dfShort = 0, dfLong = 1 };
RTL_ENUM(tAJODateFormat, "x.ajo", "dfShort", "dfLong")

class tAJO;

// How jvString renders a set's document.
class TAJStringOptions : public rtl::TObject {
  RTL_CLASS(TAJStringOptions, rtl::TObject, "x.ajo")

 public:
  bool EscChars = false;      // nothing reads it
  bool RemoveEsc = true;      // undo the JSON escapes of the indented text
  bool RemoveCommas = false;  // nothing reads it
  bool RemoveQuotes = false;  // nothing reads it
  rtl::Integer indent = 2;    // blanks per level, 0 to MaxIndent (0 writes the text compact)

  static constexpr rtl::Integer MaxIndent = 255;

  static void Describe(rtl::TClassBuilder<TAJStringOptions>& b);
};

// One annotation set: a document and its annotations, a text table from "$" + field + "-" + prop to the
// annotation's text (a later entry of the same key replaces the earlier one).
class TAJInfo : public rtl::TObject {
  RTL_CLASS(TAJInfo, rtl::TObject, "x.ajo")

 public:
  using TProps = rtl::TDictionary<std::string, std::string>;

  // A set without a document, in no analyser's cache.
  TAJInfo();
  // Logs "AJINFO DESTROY!" (xNormal, this class's logger), leaves the analyser's cache, frees the document.
  ~TAJInfo() override;

  // The document; nullptr when the set has none (text that was not JSON).
  rtl::TJSONValue* jv() const { return Fjv.get(); }
  TProps& Props() const { return *FProps; }
  bool prepared() const { return fprepared; }
  TAJStringOptions& StringOptions() const { return *FStringOptions; }

  // Sets the entry "$" + afield + "-" + aprop.
  void AddProp(const std::string& afield, const std::string& aprop, const std::string& avalue);
  // That entry's text, or "".
  std::string Prop(const std::string& afield, const std::string& aprop) const;
  void dtype(const std::string& afield, const std::string& avalue);
  void hl(const std::string& afield, rtl::Integer alevel);
  void hl1(const std::string& afield) { hl(afield, 1); }
  void hl2(const std::string& afield) { hl(afield, 2); }
  void hl3(const std::string& afield) { hl(afield, 3); }
  void Order(const std::string& afield, rtl::Integer avalue);
  // "hl" 1, then "order" apos.
  void hltop(const std::string& afield, rtl::Integer apos);
  bool isHL(const std::string& afield) const;
  // The "hl" entry as a decimal integer; -1 for an empty field, no entry or text that is no such integer.
  rtl::Integer getHL(const std::string& afield) const;

  // Puts every annotation back into the document as a string member (an object's members and, through arrays, the
  // objects in them; objects nested directly in objects are not visited) and sets prepared. In each object the first
  // member of an annotation's name goes and the annotations follow the other members in the set's order, so a second
  // run leaves one member per annotation. Takes time in proportion to the members it keeps and writes.
  void prepare();
  // The steps of prepare. A failure is logged ("DoObject", xError) and ends that object's step.
  void DoObject(rtl::TJSONObject& o);
  void DoArray(rtl::TJSONArray& a);

  // The document as indented display text (StringOptions.indent blanks per level, characters above 127 as \u
  // escapes), its JSON escapes undone with CR LF for \n when StringOptions.RemoveEsc. "" when it fails: no document,
  // an indent out of range, an escape JSONUnescape refuses (\b and \f); the failure is logged ("JVString", xError,
  // then "String" with the text so far, xNormal).
  std::string jvString();

  // Undoes the JSON escapes of Source: \n gives CRLF, \" \/ \\ themselves, \t a TAB, \r nothing, \uXXXX the
  // character of that UTF-16 code unit, where a high and a low surrogate escaped one after the other combine into
  // one character and a surrogate on its own gives U+FFFD. A Source whose first and last characters are both a
  // double quote is quoted: its closing quote cannot be escaped. Raises rtl::Exception "Invalid escape at
  // position %d" (the backslash's 1-based position, counted in UTF-16 code units) for a backslash at the end (or
  // just before the closing quote), a \u without four characters after it, and any other escaped character;
  // EConvertError for four characters that are not hexadecimal.
  static std::string JSONUnescape(std::string_view Source, std::string_view CRLF);

  static void Describe(rtl::TClassBuilder<TAJInfo>& b);

 private:
  friend class tAJO;
  TProps* GetProps() const { return FProps.get(); }
  TAJStringOptions* GetStringOptions() const { return FStringOptions.get(); }
  // Gives up the cache entry; called by the set's destructor and by an analyser that goes first.
  void Detach();

  std::unique_ptr<rtl::TJSONValue> Fjv;
  std::unique_ptr<TProps> FProps;
  bool fprepared = false;
  std::unique_ptr<TAJStringOptions> FStringOptions;
  tAJO* FAnalyser = nullptr;  // the analyser whose cache lists this set
};

// A named value converter for "dtype" annotations. Setting its name registers it in ajcList under that name
// (replacing a converter registered before under it); a converter leaves ajcList when it is destroyed. It must
// outlive the analyses that may use it.
class tAJC : public rtl::TObject {
  RTL_CLASS(tAJC, rtl::TObject, "x.ajo")

 public:
  // Construct converters with rtl::New: init runs after construction, so it reaches the derived class.
  ~tAJC() override;
  void AfterConstruction() override;

  // Does nothing here.
  virtual void init();
  // The value that replaces jv in its pair; here a copy of jv. A nullptr result stands for JSON null.
  virtual std::unique_ptr<rtl::TJSONValue> Convert(const rtl::TJSONValue& jv);

  const std::string& name() const { return Fname; }
  void Setname(const std::string& value);

  static void Describe(rtl::TClassBuilder<tAJC>& b);

 private:
  std::string Fname;
};

// The converter registry: converters by exact name, not owned. Safe to use from any thread.
class tAJCList {
 public:
  void Register(const std::string& name, tAJC* converter);
  // Takes out every entry of the converter.
  void Unregister(const tAJC* converter);
  // The converter of exactly that name, or nullptr.
  tAJC* Find(const std::string& name) const;
  int Count() const;

 private:
  mutable std::mutex FLock;
  std::unordered_map<std::string, tAJC*> FItems;
};

// The analyser. Its cache is locked, so sets may be made and dropped on any thread; one set is used by one thread
// at a time.
class tAJO : public rtl::TObject {
  RTL_CLASS(tAJO, rtl::TObject, "x.ajo")

 public:
  tAJO();
  // The sets still alive leave the cache and outlive the analyser.
  ~tAJO() override;

  // Parses aJson (text that is not JSON gives no document) and gives a new set of the document. nullptr when an
  // error is raised, which is logged ("joinfo", xError, this class's logger).
  std::unique_ptr<TAJInfo> joInfo(std::string_view aJson);
  // A new set that takes over the document jv (nullptr: no document); the set is listed in the cache.
  std::unique_ptr<TAJInfo> joInfo(std::unique_ptr<rtl::TJSONValue> jv);
  // The set that holds the document jv, or nullptr when no living set of this analyser holds it.
  TAJInfo* joInfo(const rtl::TJSONValue* jv) const;

  // The parse pass over the document jv, which a set of this analyser holds (else EInvalidOperation, and nothing
  // changes); values that are neither objects nor arrays are left alone. Every annotation pair in reach is recorded
  // in that set (unless noinfo, for the pairs of a top-level object), applied and removed. An "order" whose text is
  // not an integer raises EConvertError, a position out of range EArgumentOutOfRangeException; the object keeps the
  // members it had at that moment.
  void parse(rtl::TJSONValue* jv, bool noinfo);
  // The steps of the pass. Origjv is the document given to parse; pair is a member's index in o.
  void parseObject(rtl::TJSONValue* Origjv, rtl::TJSONObject& o, bool noinfo);
  void parseArray(rtl::TJSONValue* Origjv, rtl::TJSONArray& a, bool noinfo);
  void ProcessAJC(rtl::TJSONValue* Origjv, rtl::TJSONObject& o, int pair);
  void ProcessOrder(rtl::TJSONValue* Origjv, rtl::TJSONObject& o, int pair);

  // The prop of an annotation name (the text after its first "-"), or "" for a name that is not one.
  static std::string isProp(std::string_view s);
  // The field of an annotation name once every double quote is removed from it (the text between "$" and the first
  // "-"), or "" for a name that is not one.
  static std::string propField(std::string_view s);
  // The converter registered under exactly s, or nullptr.
  static tAJC* GetAJC(const std::string& s);

  // The list builder: j must be a JSON array (else EInvalidCast). Each object element is moved into a new object as
  // a member named after the text of its member namefield (which it loses), and gets "hl" 1 and "order" 0 in the
  // new object's set. An element that is no object or has no member namefield is skipped and logged
  // ("ArraytoList", xWarn).
  std::unique_ptr<TAJInfo> ArraytoList(std::string_view j, const std::string& namefield);
  // Has no use in the system: gives nullptr.
  TAJInfo* GetInfo(bool noRemove);

  // How many sets the cache lists: the living sets this analyser made.
  std::size_t InfoCount() const;

  bool AutoDates = false;             // nothing reads it
  tAJODateFormat fmtDates = dfShort;  // nothing reads it
  bool timeAgoDates = false;          // nothing reads it

  static void Describe(rtl::TClassBuilder<tAJO>& b);

 private:
  friend class TAJInfo;
  void Forget(const TAJInfo* info);

  mutable std::mutex FLock;
  std::unordered_map<const rtl::TJSONValue*, TAJInfo*> FinfoList;  // document -> the set that owns it
  bool Fparsed = false;                                            // nothing reads it
};

// The process-wide analyser and converter registry, made by the module's start-up step and kept until exit.
tAJO& aJ();
tAJCList& ajcList();
void InitializeAjoModule();

}  // namespace xjson
