/*
 * Converts between text and reflected objects or records through one owned TRTTIJson engine.
 * Reading parses the text into a TJSONValue tree, checks the root's kind, then hands the tree to
 * the engine. Writing clears the engine's record of written objects, serializes to a tree, and
 * renders it escaped or plain, compact or indented. Each setter updates both the serializer's own
 * field and the engine, so the two stay in step.
 */
#include "xJson/lib/JsonSerializer.h"

namespace xjson {

using namespace rtl;

namespace {

std::unique_ptr<TJSONValue> Parse(const std::string& aJson) {
  return TJSONValue::ParseJSONValue(aJson);
}

[[noreturn]] void NotAValidJson() {
  throw EJsonDeserializeError("Not a valid Json");
}

}  // namespace

TJsonSerializer::TJsonSerializer(TSerializeLevel aSerializeLevel, bool aUseEnumNames)
    : fSerializeLevel(aSerializeLevel),
      fUseEnumNames(aUseEnumNames),
      FRTTIJson(std::make_unique<TRTTIJson>(aSerializeLevel, aUseEnumNames)),
      FOwnOptions(New<tSerializeroptions>()) {
  // By this point fUseJsonCaseSense holds its default false; it is declared before FRTTIJson, so
  // it is initialized first.
  FRTTIJson->SetUseJsonCaseSense(fUseJsonCaseSense);
  // Attaches the options owned through FOwnOptions; the engine gets a raw pointer, and FOwnOptions
  // keeps ownership.
  FRTTIJson->SetO(FOwnOptions.get());
}

TJsonSerializer::~TJsonSerializer() = default;

void TJsonSerializer::SetSerializeLevel(TSerializeLevel v) {
  fSerializeLevel = v;
  FRTTIJson->SetSerializeLevel(v);
}

void TJsonSerializer::SetUseEnumNames(bool v) {
  fUseEnumNames = v;
  FRTTIJson->SetUseEnumNames(v);
}

void TJsonSerializer::SetUseJsonCaseSense(bool v) {
  fUseJsonCaseSense = v;
  FRTTIJson->SetUseJsonCaseSense(v);
}

std::unique_ptr<TObject> TJsonSerializer::JsonToObject(TClass aType, const std::string& aJson) {
  std::unique_ptr<TJSONValue> tree = Parse(aJson);
  // A null tree is not rejected here and reaches DeserializeClass as nullptr; only a parsed
  // non-object raises.
  if (tree && !tree->IsObject()) NotAValidJson();
  return FRTTIJson->DeserializeClass(aType, tree.get());
}

TObject* TJsonSerializer::JsonToObject(TObject* aObject, const std::string& aJson) {
  if (!aObject) throw EJsonDeserializeError("Object param cannot be null!");
  std::unique_ptr<TJSONValue> tree = Parse(aJson);
  // Unlike the class overload, this one accepts an array root and rejects text that fails to
  // parse.
  if (!tree || !(tree->IsObject() || tree->IsArray())) NotAValidJson();
  return FRTTIJson->DeserializeObject(aObject, tree.get());
}

std::string TJsonSerializer::Text(const std::unique_ptr<TJSONValue>& tree, TJSONOutput output, bool aIndent) const {
  // A null tree renders as "", and indentation is kIndentation (2) blanks per level.
  return tree ? tree->Write(output, aIndent ? kIndentation : 0) : "";
}

std::unique_ptr<TJSONValue> TJsonSerializer::ObjectToJsonObject(TObject* aObject) {
  // Cleared before every call, so an object written by an earlier call is written again rather
  // than skipped.
  FRTTIJson->ClearObjDone();
  return FRTTIJson->SerializeObject(aObject);
}

std::string TJsonSerializer::ObjectToJson(TObject* aObject, bool aIndent) {
  std::unique_ptr<TJSONValue> tree = ObjectToJsonObject(aObject);
  // The compact form is always made for the options' JS, so an indented call renders the tree
  // twice.
  std::string compact = Text(tree, TJSONOutput::Escaped, false);
  if (O()) O()->SetJS(compact);
  return aIndent ? Text(tree, TJSONOutput::Escaped, true) : compact;
}

std::string TJsonSerializer::ObjectToJsonString(TObject* aObject, bool aIndent) {
  return Text(ObjectToJsonObject(aObject), TJSONOutput::Plain, aIndent);
}

std::string TJsonSerializer::ValueToJson(const TValue& aValue, bool aIndent) {
  return Text(FRTTIJson->SerializeValue(aValue), TJSONOutput::Escaped, aIndent);
}

std::string TJsonSerializer::ValueToJsonString(const TValue& aValue, bool aIndent) {
  return Text(FRTTIJson->SerializeValue(aValue), TJSONOutput::Plain, aIndent);
}

TValue TJsonSerializer::JsonToValue(const std::string& aJson, PTypeInfo aRecordType) {
  std::unique_ptr<TJSONValue> tree = Parse(aJson);
  if (!tree || !tree->IsObject()) NotAValidJson();
  // The text is still parsed and checked above, so invalid text raises even without a type.
  if (!aRecordType) return TValue();
  // Reading starts from the type's default value, so members absent from the JSON keep their
  // defaults.
  return FRTTIJson->DeserializeRecord(TValue::Default(aRecordType), nullptr, *tree->AsObject());
}

}  // namespace xjson
