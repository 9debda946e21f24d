// The reflection serializer's engine: turns an object into a JSON document tree by walking its properties (records,
// dynamic arrays, lists, variants included) and fills objects back from such a tree. What is left out is decided
// by the options object it refers to; what it writes and reads is steered by attributes on properties.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rtl/core/Object.h"
#include "rtl/json/Json.h"
#include "xJson/lib/SerializerOptions.h"

namespace xjson {

// Which properties take part: every property whose type is public, or the published ones (and any named "List").
enum TSerializeLevel { slPublicProperty = 0, slPublishedProperty = 1 };
RTL_ENUM(TSerializeLevel, "x.RTTIJson", "slPublicProperty", "slPublishedProperty")

RTL_EXCEPTION(EJsonSerializeError, rtl::Exception);
RTL_EXCEPTION(EJsonDeserializeError, rtl::Exception);
RTL_EXCEPTION(EJsonSerializerError, rtl::Exception);
// An object graph nested deeper than rtl::JSONMaxDepth: the whole writing stops with it (it is not a failure of
// one property, which the writing would step over). Running out of memory stops the whole writing or reading the
// same way, as the std::bad_alloc it is.
RTL_EXCEPTION(EJsonNestingError, EJsonSerializeError);

// ---- attributes on properties
// -----------------------------------------------------------------------------------------

// Writes, before the property's pair, the pair "#Comment#->" + the written name with the comment.
class TCommentProperty : public rtl::TCustomAttribute {
  RTL_CLASS(TCommentProperty, rtl::TCustomAttribute, "x.RTTIJson")

 public:
  explicit TCommentProperty(std::string aComment = "") : Comment(std::move(aComment)) {}
  std::string Comment;
};

// Writes and reads the property under this name.
class TCustomNameProperty : public rtl::TCustomAttribute {
  RTL_CLASS(TCustomNameProperty, rtl::TCustomAttribute, "x.RTTIJson")

 public:
  explicit TCustomNameProperty(std::string aName = "") : Name(std::move(aName)) {}
  std::string Name;
};

// Never written (still read).
class TNotSerializableProperty : public rtl::TCustomAttribute {
  RTL_CLASS(TNotSerializableProperty, rtl::TCustomAttribute, "x.RTTIJson")
};

// ---- the engine
// --------------------------------------------------------------------------------------------------------

class TRTTIJson {
 public:
  // The kind of a list object, by the start of its class name.
  enum TGenericListType { gtNone = 0, gtList = 1, gtObjectList = 2, gtXList = 3, gtxlistobject = 4, gtxListString = 5 };

  // The options must be set (O) before the first writing or reading: without them, writing an object or a record
  // raises EJsonSerializeError "Serializer options cannot be null!" (reading an object raises it as the reading's
  // EJsonDeserializeError), before anything is written or read.
  TRTTIJson(TSerializeLevel aSerializeLevel, bool aUseEnumNames);

  tSerializeroptions* O() const { return fO; }
  void SetO(tSerializeroptions* options) { fO = options; }
  TSerializeLevel SerializeLevel() const { return fSerializeLevel; }
  void SetSerializeLevel(TSerializeLevel v) { fSerializeLevel = v; }
  bool UseEnumNames() const { return fUseEnumNames; }
  void SetUseEnumNames(bool v) { fUseEnumNames = v; }
  bool UseJsonCaseSense() const { return fUseJsonCaseSense; }
  void SetUseJsonCaseSense(bool v) { fUseJsonCaseSense = v; }

  // The error and the information line, into the options' log while LogErrors / LogInfo are on.
  void LogE(std::string_view message, std::string_view text) const;
  void LogI(std::string_view message, std::string_view text) const;

  // ---- member tests ----
  bool IsAllowedProperty(const rtl::TObject* aObject, std::string_view aName) const;
  bool xIsAllowed(const rtl::TObject* aObject, const std::string& aName, rtl::PPropInfo aProperty,
                  const std::string& aTail) const;
  bool xIsFieldAllowed(const rtl::TRecordField& aField) const;
  bool XIsRecordAllowed(rtl::PTypeInfo aRecordType) const;
  static bool IsGenericList(const rtl::TObject* aObject);
  static bool IsGenericXArray(std::string_view aClassName);
  static TGenericListType GetGenericListType(const rtl::TObject* aObject);

  // ---- writing ----
  // Forgets the objects written so far (with Unique on, an object is written once per top-level writing).
  void ClearObjDone() { FObjDone.clear(); }
  // A JSON object, a JSON array for a list object, or nothing (no object, or one written before while Unique is on).
  std::unique_ptr<rtl::TJSONValue> SerializeObject(rtl::TObject* aObject);
  // Never nothing: what has no JSON form is null.
  std::unique_ptr<rtl::TJSONValue> SerializeValue(const rtl::TValue& aValue);
  // aMaxElements -1 takes the whole array, else that many leading elements (never more than the array has).
  std::unique_ptr<rtl::TJSONArray> SerializeDynArray(const rtl::TValue& aValue, int aMaxElements);
  // Nothing for a record type in ExRecs.
  std::unique_ptr<rtl::TJSONValue> SerializeRecord(const rtl::TValue& aValue);
  static rtl::TValue GetPropertyValueFromObject(const rtl::TObject* aObject, std::string_view aName);
  // An absent object when the record type has no such field.
  static rtl::TValue GetFieldValueFromRecord(const rtl::TValue& aRecord, std::string_view aName);

  // ---- reading ----
  // The member of that name: exact while UseJsonCaseSense is on, else the first whose name matches ignoring case.
  const rtl::TJSONValue* GetJsonPairValueByName(const rtl::TJSONObject* aJson, std::string_view aName) const;
  const rtl::TJSONPair* GetJsonPairByName(const rtl::TJSONObject* aJson, std::string_view aName) const;
  // A new instance of the class; nullptr when the class cannot be made by reflection.
  static std::unique_ptr<rtl::TObject> CreateInstance(rtl::TClass aClass);
  static std::unique_ptr<rtl::TObject> CreateInstance(rtl::PTypeInfo aType);
  // A new, filled instance; nothing for no JSON, null or a JSON value without members.
  std::unique_ptr<rtl::TObject> DeserializeClass(rtl::TClass aType, const rtl::TJSONValue* aJson);
  rtl::TObject* DeserializeObject(rtl::TObject* aObject, const rtl::TJSONValue* aJson);
  rtl::TObject* DeserializeProperty(rtl::TObject* aObject, const std::string& aName, rtl::PPropInfo aProperty,
                                    const rtl::TJSONObject* aJson);
  // One value text (a string's content, a number's text, "true", "false", "null") as a value of the type; an
  // empty value for kinds it does not convert and for "null" dates. Conversion errors raise EJsonDeserializeError.
  rtl::TValue DeserializeType(const rtl::TObject* aObject, rtl::TTypeKind aType, rtl::PTypeInfo aTypeInfo,
                              const std::string& aValue);
  rtl::TValue DeserializeDynArray(rtl::PTypeInfo aTypeInfo, const rtl::TObject* aObject,
                                  const rtl::TJSONArray* aJsonArray);
  rtl::TValue DeserializeRecord(rtl::TValue aRecord, const rtl::TObject* aObject, const rtl::TJSONObject& aJson);
  rtl::TObject* DeserializeList(rtl::TObject* aObject, const std::string& aName, const rtl::TJSONValue* aJson);
  void DeserializeXArray(rtl::TObject* Instance, rtl::TValue aRecord, rtl::PPropInfo aProperty,
                         const std::string& aPropertyName, const rtl::TJSONObject* aJson);

 private:
  // A dynamic array read from JSON. With aMakeObjects (for a list that owns its items, or an array property that
  // owns its elements) the objects made for it wait in Made for their owner and Array stays empty; otherwise no
  // object is made (nothing would own it).
  struct TArrayRead {
    rtl::TValue Array;
    std::vector<std::unique_ptr<rtl::TObject>> Made;  // one slot per element
  };
  TArrayRead ReadDynArray(rtl::PTypeInfo aTypeInfo, const rtl::TObject* aObject, const rtl::TJSONArray& aJsonArray,
                          bool aMakeObjects);
  bool LevelAllows(rtl::PPropInfo p) const;
  // Runs a conversion of DeserializeType, turning its error into the reading's "Deserialize error type" error.
  template <class F>
  static auto Converting(const rtl::TObject* aObject, rtl::PTypeInfo aTypeInfo, F convert);
  // Stores the text of a member into a property of an ordinal, float or string kind, converted as DeserializeType
  // converts it, without a value holder in between.
  void StoreText(rtl::TObject* aObject, rtl::PPropInfo aProperty, const std::string& aText);
  // xIsAllowed, giving the property's value it read (when it got that far). Without aReadValue the getter runs only
  // for an object (whose class the test looks at).
  bool Admits(const rtl::TObject* aObject, const std::string& aName, rtl::PPropInfo aProperty, const std::string& aTail,
              rtl::TValue& aValue, bool aReadValue) const;
  // DeserializeProperty with the property's value when the caller has read it already (and has no more use for
  // it: it may be moved from).
  rtl::TObject* ReadProperty(rtl::TObject* aObject, const std::string& aName, rtl::PPropInfo aProperty,
                             const rtl::TJSONObject* aJson, rtl::TValue* aCurrent);
  static bool AllowedName(bool aListObject, std::string_view aName);
  bool InfoOn() const { return fO && fO->LogInfo(); }
  // The options every member test reads; with none set, the writing or reading raises (see the constructor).
  const tSerializeroptions& Options() const {
    if (!fO) [[unlikely]]
      RaiseNoOptions();
    return *fO;
  }
  [[noreturn]] static void RaiseNoOptions();
  void WriteProperty(rtl::TObject* aObject, rtl::PPropInfo p, const std::string& aTail, rtl::TJSONObject& aResult,
                     const std::string*& aWrittenName);
  std::unique_ptr<rtl::TJSONValue> SerializeList(rtl::TObject* aObject);
  std::unique_ptr<rtl::TJSONValue> SerializeFloat(const rtl::TValue& aValue) const;
  std::unique_ptr<rtl::TJSONValue> SerializeVariant(const rtl::TValue& aValue) const;
  // A record member: null leaves the value (nothing is given back), a GUID comes from its text (aCurrent is not
  // needed), any other record is read into aCurrent.
  rtl::TValue ReadRecordMember(rtl::PTypeInfo aType, rtl::TValue aCurrent, const rtl::TObject* aObject,
                               const rtl::TJSONValue& aMember, const std::string& aName);
  void FillObjectProperty(rtl::TObject* aObject, rtl::PPropInfo p, const rtl::TJSONValue& aMember,
                          const std::string& aName);
  // Hands a new instance to the property when it owns its object; otherwise the instance has no owner and is
  // dropped (logged as an error line).
  void StoreOwned(rtl::TObject* aObject, rtl::PPropInfo p, std::unique_ptr<rtl::TObject> aMade);
  // Hands new instances (absent ones included) to an array property that owns its elements, in place of those it
  // held.
  void StoreOwnedArray(rtl::TObject* aObject, rtl::PPropInfo p, std::vector<std::unique_ptr<rtl::TObject>> aMade);

  // Counts the nesting of the current writing or reading; refuses more than rtl::JSONMaxDepth levels.
  class TDepth {
   public:
    explicit TDepth(int& depth, bool writing);
    ~TDepth() { --FDepth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

   private:
    int& FDepth;
  };

  TSerializeLevel fSerializeLevel;
  bool fUseEnumNames;
  bool fUseJsonCaseSense = false;
  std::unordered_set<const rtl::TObject*> FObjDone;  // ObjDone
  tSerializeroptions* fO = nullptr;                  // not owned
  // The running path text and each object's path when first met; they only feed the "**** CurTail: " line, so
  // they are kept while the information log is on.
  std::string co;
  std::unordered_map<const rtl::TObject*, std::string> OT;
  // The objects being written right now: with Unique off, meeting one of them again is a cycle.
  std::vector<const rtl::TObject*> FActive;
  int FDepthCount = 0;
};

}  // namespace xjson
