// The streaming JSON text writer under the persistence writer: one compact, pure-ASCII document, value by value,
// with its nesting checks and the object path on which the persistence modes decide. The text is collected in
// memory and reaches the target stream when it is delivered, or when the writer is freed.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/core/Exception.h"
#include "rtl/core/Object.h"
#include "rtl/core/Streams.h"

namespace xjson {

enum XJSONScope : std::uint8_t {
  jscEmptyDocument,
  jscEmptyArray,
  jscEmptyObject,
  jscNonEmptyDocument,
  jscNonEmptyArray,
  jscNonEmptyObject,
  jscDanglingName
};

// Text in memory, as a stream. The stream writer hands its whole text over to one that is still empty, instead of
// copying it in.
class XJSONTextStream : public rtl::TCustomMemoryStream {
  RTL_CLASS(XJSONTextStream, rtl::TCustomMemoryStream, "x.JSONWriter")

 public:
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position beyond the new size moves to the new end.
  void SetSize(std::int64_t newSize) override;
  // Takes the text whole, as writing it would leave the stream, while the stream is empty and at its start; false
  // otherwise, and the text stays where it is.
  bool TakeText(std::string& text);
  // Gives the text away and leaves the stream empty.
  std::string ReleaseText();

 private:
  std::string FText;
};

// Holds the whole text and hands it to the target stream, at that stream's position, once: when Deliver is called,
// or else when it is freed. A stream that fails to take the whole text is cut back to its old size and position: a
// stream in memory is then as it was (it grows before it copies), another keeps what it overwrote within its old size.
class XJSONStreamWriter : public rtl::TObject {
  RTL_CLASS(XJSONStreamWriter, rtl::TObject, "x.JSONWriter")

 public:
  explicit XJSONStreamWriter(rtl::TStream* stream) : FStream(stream), FUncaught(std::uncaught_exceptions()) {}
  // Hands the text over unless Deliver did, or the writer is freed by an exception (a write that failed part-way,
  // whose part is no document). A destructor cannot raise, so a stream that refuses the text (or cannot grow for
  // it) is reported in the log and the text is lost.
  ~XJSONStreamWriter() override;
  // Hands the text over now, with the stream's error (std::bad_alloc for a stream in memory that cannot grow): a
  // caller that must know whether its text arrived calls this before the writer is freed.
  void Deliver();
  void Write(std::string_view text) { FWriteStream.append(text); }
  void Write(char c) { FWriteStream.push_back(c); }
  const std::string& Text() const { return FWriteStream; }
  // The text to append to in place.
  std::string& Buffer() { return FWriteStream; }

 private:
  rtl::TStream* FStream;  // not owned; none once the text was handed over
  int FUncaught;           // the exceptions in flight when the writer was made
  std::string FWriteStream;
};

// The JSON text of a string: every character of code 128 and above, the quotation mark, the reverse solidus and
// every control character become \uXXXX (upper-case hex, surrogate pairs beyond the basic plane).
void AppendEscapedJson(std::string& out, std::string_view text);

// The number text of a double in the general format (see XJSONWriter::WriteDouble) with the given decimal
// separator; "null" for a value that is not finite.
void AppendJsonDouble(std::string& out, double value, std::string_view separator);

class XJSONWriter : public rtl::TObject {
  RTL_CLASS(XJSONWriter, rtl::TObject, "x.JSONWriter")

 public:
#define XJSON_WRITER_ERROR(Name, Text)                                    \
  class Name : public rtl::Exception {                                    \
   public:                                                                \
    Name() : rtl::Exception(Text) {}                                      \
    const char* ClassName() const noexcept override { return #Name; }     \
  }
  XJSON_WRITER_ERROR(ECannotWriteName, "Cannot write name in current Json scope");
  XJSON_WRITER_ERROR(EMultipleRootNotAllowed, "Multiple root values not allowed");
  XJSON_WRITER_ERROR(EObjectOrArrayExpected, "Object or array expected as top-level value");
  XJSON_WRITER_ERROR(EInvalidNesting, "Invalid nesting. Not all arrays/objects were properly closed.");
  XJSON_WRITER_ERROR(EMissingValue, "Json value missing");
  XJSON_WRITER_ERROR(ETooManyDepthLevels, "Maximum level of nested structured reached.");
  XJSON_WRITER_ERROR(EEmptyJson, "Json is still empty. Cannot perform operation.");
  XJSON_WRITER_ERROR(EEmptyName, "Cannot write empty name");
#undef XJSON_WRITER_ERROR

  explicit XJSONWriter(rtl::TStream* stream);
  // Delivers the text written so far to the stream, unless Deliver did or an exception frees the writer (see
  // XJSONStreamWriter).
  ~XJSONWriter() override;
  // Delivers the text written so far to the stream now, with the stream's error.
  void Deliver() { FWriter->Deliver(); }

  XJSONWriter& WriteBeginObject();
  XJSONWriter& WriteEndObject();
  XJSONWriter& WriteBeginArray();
  XJSONWriter& WriteEndArray();
  XJSONWriter& WriteName(std::string_view name);
  XJSONWriter& WriteString(std::string_view value);
  XJSONWriter& WriteRawString(std::string_view value);
  XJSONWriter& WriteBoolean(bool value);
  XJSONWriter& WriteNull();
  XJSONWriter& WriteInteger(std::int64_t value);
  // The general format with the current decimal separator: 15 significant digits when they read back as the same
  // double, else the shortest digits that do (16 or 17). A value that is not finite is written null.
  XJSONWriter& WriteDouble(double value);
  // A single-precision value: always the 15-digit text, which reads back as the same single.
  XJSONWriter& WriteSingle(float value);
  // A document that is null as a whole: a nil object saved at the top. Only into an empty document
  // (EMultipleRootNotAllowed otherwise); any other scalar root stays refused.
  XJSONWriter& WriteNullDocument();
  XJSONWriter& Close();
  void SetIndentLength(int count);
  int IndentLength() const { return static_cast<int>(FIndent.size()); }

  bool Log() const { return FLog; }
  void SetLog(bool v) { FLog = v; }
  const std::string& CurrentFullName() const { return FCurrentFullName; }
  void SetCurrentFullName(std::string v) {
    FCurrentFullName = std::move(v);
    FCurrentPrefix = std::string::npos;
  }
  // The member name given to WriteName and not written yet; empty for none.
  const std::string& DeferredName() const { return FDeferredName; }
  // The object path of the object being written ("root", "root.Font", ...).
  const std::string& FullName() const { return fFullName; }
  void SetFullName(std::string_view v) {
    fFullName.assign(v);
    FCurrentPrefix = std::string::npos;
  }
  // The item path of the generic object list being written; empty otherwise.
  const std::string& ObjName() const { return fObjName; }
  void SetObjName(std::string_view v) { fObjName.assign(v); }
  // The text written so far (it reaches the stream when the writer is freed).
  const std::string& Text() const { return FWriter->Text(); }

 private:
  // Inline: every value and name asks for the top scope. The errors are raised out of line.
  void PushScope(XJSONScope scope) {
    if (FStackSize == static_cast<int>(FStack.size())) [[unlikely]]
      RaiseTooManyDepthLevels();
    FStack[static_cast<std::size_t>(FStackSize++)] = scope;
  }
  XJSONScope PeekScope() const {
    if (FStackSize == 0) [[unlikely]]
      RaiseEmptyJson();
    return FStack[static_cast<std::size_t>(FStackSize - 1)];
  }
  void ReplaceTop(XJSONScope scope) {
    if (FStackSize == 0) [[unlikely]]
      RaiseEmptyJson();
    FStack[static_cast<std::size_t>(FStackSize - 1)] = scope;
  }
  [[noreturn]] static void RaiseTooManyDepthLevels();
  [[noreturn]] static void RaiseEmptyJson();
  void BeforeValue(bool root);
  void BeforeName();
  void WriteDeferredName();
  void AppendQuoted(std::string_view text);
  void OpenItem(XJSONScope scope, char bracket);
  void CloseItem(XJSONScope emptyScope, XJSONScope nonEmptyScope, char bracket);
  void NewLine();
  void ChopFullName();

  std::unique_ptr<XJSONStreamWriter> FWriter;
  std::array<XJSONScope, 256> FStack{};
  int FStackSize = 0;
  std::string FIndent;
  std::string FSeparator = ":";
  bool FClosed = false;
  bool FLog = false;
  std::string FCurrentFullName;
  // The length of fFullName + "." while FCurrentFullName begins with them (npos otherwise): the names of one
  // object replace only the name at its end.
  std::size_t FCurrentPrefix = std::string::npos;
  std::string FDeferredName;
  std::string fFullName;
  std::string fObjName;
};

}  // namespace xjson
