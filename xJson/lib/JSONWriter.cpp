#include "xJson/lib/JSONWriter.h"

#include <charconv>
#include <cmath>

#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"

namespace xjson {

using namespace rtl;

// ---- the stream writer ---------------------------------------------------------------------------------------------

XJSONStreamWriter::~XJSONStreamWriter() {
  if (!FStream) return;
  constexpr std::size_t kChunk = 1 << 20;
  try {
    for (std::size_t at = 0; at < FWriteStream.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, FWriteStream.size() - at);
      FStream->WriteBuffer(FWriteStream.data() + at, static_cast<std::int64_t>(n));
    }
  } catch (const Exception& e) {
    // A destructor cannot raise: a stream that refuses the text is reported and the text is lost.
    logging::vorn().error("XJSONStreamWriter", Variant(e.Message()), logging::xError);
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

void AppendEscapedJson(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the current run of characters written as they are
  for (std::size_t i = 0; i < text.size();) {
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
      const std::uint32_t cp = NextUtf8(text, i);  // bytes that are not UTF-8: the one policy of NextUtf8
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

void XJSONWriter::PushScope(XJSONScope scope) {
  if (FStackSize == static_cast<int>(FStack.size())) throw ETooManyDepthLevels();
  FStack[static_cast<std::size_t>(FStackSize++)] = scope;
}

XJSONScope XJSONWriter::PeekScope() const {
  if (FStackSize == 0) throw EEmptyJson();
  return FStack[static_cast<std::size_t>(FStackSize - 1)];
}

void XJSONWriter::ReplaceTop(XJSONScope scope) {
  if (FStackSize == 0) throw EEmptyJson();
  FStack[static_cast<std::size_t>(FStackSize - 1)] = scope;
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

void XJSONWriter::WriteDeferredName() {
  if (FDeferredName.empty()) return;
  BeforeName();
  std::string quoted = "\"";
  AppendEscapedJson(quoted, FDeferredName);
  quoted += '"';
  FWriter->Write(quoted);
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
  try {
    const std::size_t last = fFullName.rfind('.');
    const auto dots = std::count(fFullName.begin(), fFullName.end(), '.');
    if (dots >= 2) fFullName.resize(last);
    else fFullName = "root";
  } catch (const std::exception& e) {
    logging::vorn().error("ChopFullName", Variant(std::string(e.what())), logging::xError);
  }
}

XJSONWriter& XJSONWriter::WriteBeginObject() {
  if (!FDeferredName.empty()) fFullName = fFullName + "." + FDeferredName;
  else if (!fObjName.empty()) fFullName = "root." + fObjName;
  else fFullName = "root";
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
  FCurrentFullName.assign(fFullName).append(".").append(name);
  FDeferredName.assign(name);
  return *this;
}

XJSONWriter& XJSONWriter::WriteString(std::string_view value) {
  WriteDeferredName();
  BeforeValue(false);
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  AppendEscapedJson(quoted, value);
  quoted += '"';
  FWriter->Write(quoted);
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
