// The streaming pull reader under the persistence reader: reads the compact text of XJSONWriter back one token at a
// time, with a one-token look-ahead, the same stack of scopes as the writer and the object path on which the
// persistence reader names the property it reads. It accepts that text plus keywords in any case and quoted numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/core/Exception.h"
#include "rtl/core/Object.h"
#include "rtl/core/Streams.h"
#include "xJson/lib/JSONWriter.h"

namespace xjson {

// The reader's character source: a copy of the whole input, one byte per character. Bytes 128 and above are kept
// as they are, so UTF-8 input reaches the strings unchanged.
class XJSONStreamReader : public rtl::TObject {
  RTL_CLASS(XJSONStreamReader, rtl::TObject, "x.JSONReader")

 public:
  class EEndOfInputReached : public rtl::Exception {
   public:
    EEndOfInputReached() : rtl::Exception("End of JSON input reached.") {}
    const char* ClassName() const noexcept override { return "EEndOfInputReached"; }
  };

  // Copies stream->Size() bytes from the stream's position on, so the stream may go once the reader exists. A short
  // stream raises EReadError; no stream at all reads as empty input.
  explicit XJSONStreamReader(rtl::TStream* stream);

  // The next character; at the end the zero character, without moving.
  char ReadChar() { return FPosition < FText.size() ? FText[FPosition++] : '\0'; }
  char PeekChar() const { return FPosition < FText.size() ? FText[FPosition] : '\0'; }
  // Like ReadChar, but the end of the input raises EEndOfInputReached.
  char NextChar();
  // Moves on by count characters, never past the end.
  void MoveNext(int count);
  // Steps back one character, never before the start.
  void Backup();
  bool Eof() const { return FPosition >= FText.size(); }

  std::size_t Position() const { return FPosition; }
  void SetPosition(std::size_t position) { FPosition = position < FText.size() ? position : FText.size(); }
  // The text up to the next terminator, which is consumed too; the rest of the input when there is none.
  std::string_view ReadUntil(char terminator);

 private:
  std::string FText;
  std::size_t FPosition = 0;
};

class XJSONReader : public rtl::TObject {
  RTL_CLASS(XJSONReader, rtl::TObject, "x.JSONReader")

 public:
  // The look-ahead: what the last peek consumed, and where its value is kept.
  enum XJSONState : std::uint8_t {
    jstNone,
    jstBeginObject,
    jstEndObject,
    jstBeginArray,
    jstEndArray,
    jstTrue,
    jstFalse,
    jstNull,
    jstDoubleQuoted,      // the opening quote of a value is consumed; its text is still in the input
    jstBuffered,          // a value's text is held in FPeekedString
    jstDoubleQuotedName,  // the opening quote of a member name is consumed
    jstInt64,             // value in FPeekedInt64
    jstNumber,            // any other number; its text is in FPeekedNumber
    jstEOF
  };
  enum XJSONToken : std::uint8_t {
    jstoBeginObject,
    jstoEndObject,
    jstoBeginArray,
    jstoEndArray,
    jstoName,
    jstoBoolean,
    jstoNull,
    jstoText,
    jstoNumber,
    jstoEOF
  };

  class EInvalidStateException : public rtl::Exception {
   public:
    explicit EInvalidStateException(int expectedState);
    const char* ClassName() const noexcept override { return "EInvalidStateException"; }
  };
#define XJSON_READER_ERROR(Name, Text)                                \
  class Name : public rtl::Exception {                                \
   public:                                                            \
    Name() : rtl::Exception(Text) {}                                  \
    const char* ClassName() const noexcept override { return #Name; } \
  }
  XJSON_READER_ERROR(EUnterminatedArray, "Unterminated array");
  XJSON_READER_ERROR(EUnterminatedObject, "Unterminated object");
  XJSON_READER_ERROR(ENameExpected, "Name expected");
  XJSON_READER_ERROR(EColonExpected, "Colon expected");
  XJSON_READER_ERROR(EMultipleRootNotAllowed, "Multiple root values not allowed");
  XJSON_READER_ERROR(EExpectedValue, "Value expected but invalid character found");
  XJSON_READER_ERROR(EObjectOrArrayExpected, "Object or array expected as top-level value");
  XJSON_READER_ERROR(ETooManyDepthLevels, "Maximum level of nested structured reached.");
#undef XJSON_READER_ERROR

  explicit XJSONReader(rtl::TStream* stream);
  ~XJSONReader() override;

  // The kind of the next token, peeking it when nothing is pending.
  XJSONToken Peek();
  // False only before "}" or "]"; True at the end of the input too.
  bool HasNext();
  bool IsNull();
  bool Eof();

  // A read that meets a token it does not take raises EInvalidStateException and consumes nothing, so the token
  // is still pending and SkipValue or SkipToDepth can step over it.
  void ReadBeginObject();
  void ReadEndObject();
  void ReadBeginArray();
  void ReadEndArray();
  // The name, valid until the next read (it is the name kept in fDeferredName).
  const std::string& ReadName();
  // The pending member name, left pending; EInvalidStateException(10) when the next token is not a name.
  std::string PeekName();
  // A string or a number as text.
  std::string ReadString();
  bool ReadBoolean();
  void ReadNull();
  // Numbers, quoted numbers and number text with an integral value in range ("1.0", "1e3"); text that is no
  // number at all raises EConvertError and stays pending. A number beyond the range of a double ("1e999") is such
  // text for all three reads.
  std::int32_t ReadInteger();
  std::int64_t ReadInt64();
  double ReadDouble();
  // Skips the pending value with everything inside it; at a name only the name, at "}" or "]" that close.
  void SkipValue();
  // Drops the last dotted part of an object path; "root" when fewer than two dots remain.
  std::string ChopName(const std::string& s);

  // 1 at the document level, one more for each open object or array.
  int Depth() const { return FStackSize; }
  // Consumes tokens until Depth() == depth and no value is owed at that level, so that the caller can go on with
  // the next member or element after a failed read. Objects that were open when it was called and that it closes
  // leave the object path as ReadEndObject would. A depth outside 1..Depth() is taken as the nearest of them.
  // Raises what a peek raises on malformed input.
  void SkipToDepth(int depth);

  std::string fFullName;      // the object path: "root", "root.Font", ...
  std::string fDeferredName;  // the last member name read; cleared when an object ends
  std::string fObjName;       // the item path the persistence reader sets while it reads a generic list

 private:
  enum XJSONNumberState : std::uint8_t {
    jnstNone,
    jnstSign,
    jnstDigit,
    jnstDecimal,
    jnstFraction,
    jnstExpE,
    jnstExpSign,
    jnstExpDigit
  };

  XJSONState Pending();
  XJSONState DoPeek();
  XJSONState PeekValue(XJSONScope before);
  XJSONState PeekMemberName(bool hadMember);
  XJSONState PeekKeyword();
  XJSONState PeekNumber();
  char NextNonWhitespace();
  void SkipChar();
  bool SkipWhitespaceUntilEnd();
  std::string ReadQuoted();
  void SkipQuoted();
  void Expect(XJSONState state);
  void Consume();
  void PushScope(XJSONScope scope);
  void PopScope() { --FStackSize; }
  XJSONScope& Top() { return FStack[static_cast<std::size_t>(FStackSize - 1)]; }
  void LeaveObjectPath();
  void SkipToken();
  bool ValueOwed();
  std::int64_t ReadWhole(bool narrow);
  std::int64_t BufferedWhole(bool narrow);

  std::unique_ptr<XJSONStreamReader> FReader;
  std::array<XJSONScope, 256> FStack{};
  int FStackSize = 1;
  XJSONState FPeeked = jstNone;
  std::int64_t FPeekedInt64 = 0;
  std::string FPeekedNumber;
  std::string FPeekedString;
};

}  // namespace xjson
