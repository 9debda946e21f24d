// The reflection serializer object: owns one engine, parses text into the JSON document model before reading, and
// turns the written tree into text, escaped (every character above 127 as \uXXXX) or plain, compact or indented.
#pragma once

#include <memory>
#include <string>

#include "rtl/core/Object.h"
#include "xJson/lib/RTTIJson.h"

namespace xjson {

// What a holder of a serializer needs of it.
struct ISerializer : rtl::IInterface {
  virtual std::unique_ptr<rtl::TObject> JsonToObject(rtl::TClass aType, const std::string& aJson) = 0;
  virtual rtl::TObject* JsonToObject(rtl::TObject* aObject, const std::string& aJson) = 0;
  virtual std::string ObjectToJson(rtl::TObject* aObject, bool aIndent) = 0;
  virtual std::string ValueToJson(const rtl::TValue& aValue, bool aIndent) = 0;
};

// An instance keeps the state of the conversion it runs (its engine, its options, the text written last), so it
// serves one thread at a time: threads that convert at once each use their own.
class TJsonSerializer : public rtl::TObject, public ISerializer {
  RTL_CLASS(TJsonSerializer, rtl::TObject, "x.JsonSerializer")

 public:
  // Blanks per level of the indented text.
  static constexpr int kIndentation = 2;

  // Creates the engine and attaches fresh options (tSerializeroptions defaults). Those live as long as the
  // serializer; options attached through SetO stay their owner's.
  TJsonSerializer(TSerializeLevel aSerializeLevel = slPublishedProperty, bool aUseEnumNames = true);
  ~TJsonSerializer() override;

  // The options in use; setting them does not free the ones replaced. With none (nullptr), turning an object or a
  // record into JSON or filling an object raises, and the serializer serves again once it has options (see
  // TRTTIJson).
  tSerializeroptions* O() const { return FRTTIJson->O(); }
  void SetO(tSerializeroptions* options) { FRTTIJson->SetO(options); }
  TSerializeLevel SerializeLevel() const { return fSerializeLevel; }
  void SetSerializeLevel(TSerializeLevel v);
  bool UseEnumNames() const { return fUseEnumNames; }
  void SetUseEnumNames(bool v);
  bool UseJsonCaseSense() const { return fUseJsonCaseSense; }
  void SetUseJsonCaseSense(bool v);
  TRTTIJson& Engine() { return *FRTTIJson; }

  // A new filled instance, owned by the caller. Text that is not JSON gives nothing; JSON that is not an object
  // raises EJsonDeserializeError "Not a valid Json".
  std::unique_ptr<rtl::TObject> JsonToObject(rtl::TClass aType, const std::string& aJson) override;
  // Fills aObject (a JSON array only for a list object) and gives it back. No object raises "Object param cannot
  // be null!"; text that is not JSON, or a scalar, raises "Not a valid Json"; reading errors reach the caller.
  rtl::TObject* JsonToObject(rtl::TObject* aObject, const std::string& aJson) override;
  // The escaped text (indented when asked); the compact escaped text also goes into the options' JS. "" when the
  // object is not written (none, or one written before).
  std::string ObjectToJson(rtl::TObject* aObject, bool aIndent) override;
  std::unique_ptr<rtl::TJSONValue> ObjectToJsonObject(rtl::TObject* aObject);
  // The plain text (characters above 127 as they are), indented when asked.
  std::string ObjectToJsonString(rtl::TObject* aObject, bool aIndent);
  std::string ValueToJson(const rtl::TValue& aValue, bool aIndent) override;
  std::string ValueToJsonString(const rtl::TValue& aValue, bool aIndent);
  // A record of the given type read from a JSON object; without a type, the text is only checked and the result is
  // empty. Text that is not a JSON object raises "Not a valid Json".
  rtl::TValue JsonToValue(const std::string& aJson, rtl::PTypeInfo aRecordType = nullptr);

 private:
  std::string Text(const std::unique_ptr<rtl::TJSONValue>& tree, rtl::TJSONOutput output, bool aIndent) const;

  TSerializeLevel fSerializeLevel;
  bool fUseEnumNames;
  bool fUseJsonCaseSense = false;
  std::unique_ptr<TRTTIJson> FRTTIJson;
  std::unique_ptr<tSerializeroptions> FOwnOptions;  // the options made by the constructor
};

}  // namespace xjson
