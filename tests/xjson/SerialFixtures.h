// Classes the reflection serializer tests write and read: the fixture graph (a nested object, a list, a record with a
// GUID, an enumeration, a set, dates and times, a comment with a custom name, an absent object, an empty array), and
// smaller classes for single rules. Also fixed format settings, so dates and times have known text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/Events.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Generics.h"
#include "rtl/core/SysUtils.h"
#include "rtl/core/Variant.h"
#include "xJson/lib/RTTIJson.h"

namespace sfixture {

// The enumerators and the names registered on the next line must stay in step. Kind = ckBlue is
// written as "ckBlue", and the set {ckRed, ckBlue} as the string "[ckRed,ckBlue]" in kGoldenGraph.
enum TColourKind { ckRed, ckGreen, ckBlue };
RTL_ENUM(TColourKind, "x.SerialFixture", "ckRed", "ckGreen", "ckBlue")
RTL_SET(TColourKinds, TColourKind, "x.SerialFixture")

struct TStamp {
  rtl::TGUID Id;
  std::string Label;
  int Count = 0;
  // The defaulted comparison compares Id, Label and Count in turn, so a record read back can be
  // checked against the original in one expression.
  bool operator==(const TStamp&) const = default;
};
// The pointer type picks this overload, so the record's type information is found without an
// instance. The function-local static builds it on the first call, and every later call returns
// the same pointer.
inline rtl::PTypeInfo RtlTypeInfo(TStamp*) {
  static const rtl::PTypeInfo info = rtl::MakeRecordType<TStamp>("TStamp", "x.SerialFixture", [](auto& b) {
    // These field names become the JSON member names. The golden Stamp object has Id, Label and
    // Count in this order.
    b.field("Id", &TStamp::Id).field("Label", &TStamp::Label).field("Count", &TStamp::Count);
  });
  return info;
}

// Stamp.Id and Guid both hold this value, so the golden text shows the same braced, hyphenated
// string twice.
inline const rtl::TGUID kGuid{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};

// TGraph.Inner holds this nested object. Both fields are published, and the golden text writes
// them as {"Title":"in","Ratio":0.25}.
class TInner : public rtl::TPersistent {
  RTL_CLASS(TInner, rtl::TPersistent, "x.SerialFixture")

 public:
  std::string Title;
  double Ratio = 0;
  static void Describe(rtl::TClassBuilder<TInner>& b) {
    b.published("Title", &TInner::Title).published("Ratio", &TInner::Ratio);
  }
};

// Item class of TGraph.Parts. Each item is written as an object with Name, then Size.
class TPart : public rtl::TPersistent {
  RTL_CLASS(TPart, rtl::TPersistent, "x.SerialFixture")

 public:
  std::string Name;
  int Size = 0;
  static void Describe(rtl::TClassBuilder<TPart>& b) {
    b.published("Name", &TPart::Name).published("Size", &TPart::Size);
  }
};

// A list property filled in place: the list is part of its holder, and nothing takes its place.
template <class L>
struct TInPlace {
  // Hands out the holder's own list, so a reader fills the existing list instead of making one.
  // The const_cast lets a const getter return a writable pointer.
  static L* Get(const L& list) { return const_cast<L*>(&list); }
  // Accepts only the pointer that Get handed out; any other pointer, null included, throws
  // EInvalidOperation. On a match nothing is assigned, because the list was already filled through
  // that pointer.
  static void Check(const L& list, L* given) {
    if (given != &list) throw rtl::EInvalidOperation("The list is filled in place");
  }
};

class TGraph : public rtl::TPersistent {
  RTL_CLASS(TGraph, rtl::TPersistent, "x.SerialFixture")

 public:
  std::string Name;
  int Count = 0;
  std::int64_t Big = 0;
  rtl::Cardinal Unsigned = 0;
  bool Flag = false;
  TColourKind Kind = ckRed;
  TColourKinds Kinds;
  // Owns the nested object and stays null until Fill creates one.
  std::unique_ptr<TInner> Inner;
  rtl::TObjectList<TPart> Parts;
  TStamp Stamp;
  rtl::TGUID Guid;
  rtl::TDateTime When = 0;
  // WhenZero, DayZero and ClockZero stay 0. The golden text writes WhenZero and DayZero as null
  // but ClockZero as "00:00:00", so a zero time is written as a value while a zero date or
  // date-time is not.
  rtl::TDateTime WhenZero = 0;
  rtl::TDate Day = 0;
  rtl::TDate DayZero = 0;
  rtl::TTime Clock = 0;
  rtl::TTime ClockZero = 0;
  std::string Note;
  // Fill never sets it, and the golden text has no Absent member: a null object property is left
  // out.
  TInner* Absent = nullptr;
  // Stays empty and, like Absent, does not appear in the golden text.
  std::vector<int> Empty;
  std::vector<int> Numbers;
  double Ratio = 0;
  // Describe marks it TNotSerializableProperty, so the value Fill gives it never reaches the
  // golden text.
  std::string Hidden;
  // Fill binds it to Changed, yet the golden text has no OnChange member.
  rtl::TNotifyEvent OnChange;

  // The values of the golden text.
  void Fill() {
    Name = "Graph \xC3\xA9/1";
    Count = 42;
    Big = 9007199254740993;
    Unsigned = 3000000000u;
    Flag = true;
    Kind = ckBlue;
    Kinds = TColourKinds{ckRed, ckBlue};
    // Assigning the unique_ptr frees any TInner from an earlier Fill.
    Inner = rtl::New<TInner>();
    Inner->Title = "in";
    Inner->Ratio = 0.25;
    // Parts is appended to, never cleared. A second Fill would leave four parts, while the golden
    // text expects exactly p1 and p2.
    for (int i = 1; i <= 2; ++i) {
      auto part = rtl::New<TPart>();
      part->Name = "p" + std::to_string(i);
      part->Size = i;
      Parts.Add(std::move(part));
    }
    Stamp = {kGuid, "s", 3};
    Guid = kGuid;
    // When is written in ISO form with milliseconds and a Z suffix. Day and Clock follow the short
    // date and long time formats, which TFixedFormats sets so they read "01.03.2024" and
    // "08:05:09".
    When = rtl::EncodeDateTime(2024, 2, 29, 13, 45, 30, 123);
    Day = rtl::TDate(rtl::EncodeDate(2024, 3, 1));
    Clock = rtl::TTime(rtl::EncodeTime(8, 5, 9, 0));
    Note = "hello";
    Numbers = {1, 2, 3};
    Ratio = 1.5;
    Hidden = "not written";
    OnChange = rtl::TNotifyEvent(this, &TGraph::Changed);
  }
  void Changed(rtl::TObject*) {}

  // Parts is published through this getter and setter pair, not through the field. Reading
  // therefore goes through TInPlace, and a reader that offers a different list throws.
  rtl::TObjectList<TPart>* GetParts() const { return TInPlace<rtl::TObjectList<TPart>>::Get(Parts); }
  void SetParts(rtl::TObjectList<TPart>* v) { TInPlace<rtl::TObjectList<TPart>>::Check(Parts, v); }

  // The golden text follows this order of properties. Each attr call applies to the property
  // published just before it, as the comment and custom name on Note show.
  static void Describe(rtl::TClassBuilder<TGraph>& b) {
    b.published("Name", &TGraph::Name)
        .published("Count", &TGraph::Count)
        .published("Big", &TGraph::Big)
        .published("Unsigned", &TGraph::Unsigned)
        .published("Flag", &TGraph::Flag)
        .published("Kind", &TGraph::Kind)
        .published("Kinds", &TGraph::Kinds)
        .published("Inner", &TGraph::Inner)
        .published("Parts", &TGraph::GetParts, &TGraph::SetParts)
        .published("Stamp", &TGraph::Stamp)
        .published("Guid", &TGraph::Guid)
        .published("When", &TGraph::When)
        .published("WhenZero", &TGraph::WhenZero)
        .published("Day", &TGraph::Day)
        .published("DayZero", &TGraph::DayZero)
        .published("Clock", &TGraph::Clock)
        .published("ClockZero", &TGraph::ClockZero)
        .published("Note", &TGraph::Note)
        .attr<xjson::TCommentProperty>("a note")
        .attr<xjson::TCustomNameProperty>("note_text")
        .published("Absent", &TGraph::Absent)
        .published("Empty", &TGraph::Empty)
        .published("Numbers", &TGraph::Numbers)
        .published("Ratio", &TGraph::Ratio)
        .published("Hidden", &TGraph::Hidden)
        .attr<xjson::TNotSerializableProperty>()
        .published("OnChange", &TGraph::OnChange)
        .method("Changed", &TGraph::Changed);
  }
};

// The fixture graph as the facade writes it (published level, enumerations by name, compact, plain).
inline const char* const kGoldenGraph =
    "{\"Name\":\"Graph \xC3\xA9\\/1\",\"Count\":42,\"Big\":9007199254740993,\"Unsigned\":3000000000,\"Flag\":true,"
    "\"Kind\":\"ckBlue\",\"Kinds\":\"[ckRed,ckBlue]\",\"Inner\":{\"Title\":\"in\",\"Ratio\":0.25},"
    "\"Parts\":[{\"Name\":\"p1\",\"Size\":1},{\"Name\":\"p2\",\"Size\":2}],"
    "\"Stamp\":{\"Id\":\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\",\"Label\":\"s\",\"Count\":3},"
    "\"Guid\":\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\",\"When\":\"2024-02-29T13:45:30.123Z\",\"WhenZero\":null,"
    "\"Day\":\"01.03.2024\",\"DayZero\":null,\"Clock\":\"08:05:09\",\"ClockZero\":\"00:00:00\","
    "\"#Comment#->note_text\":\"a note\",\"note_text\":\"hello\",\"Numbers\":[1,2,3],\"Ratio\":1.5}";

// Fixed date and time text for the length of a test: "dd.mm.yyyy" and "hh:nn:ss", decimal comma (which numbers
// in JSON must ignore).
class TFixedFormats {
 public:
  // Saves the settings in force before changing them, and the destructor puts them back, so one
  // test's date and number text does not carry into the next. Starting from EnUS gives every field
  // not overridden below a known value.
  TFixedFormats() : FSaved(rtl::FormatSettings()) {
    rtl::TFormatSettings s = rtl::TFormatSettings::EnUS();
    s.DateSeparator = ".";
    s.ShortDateFormat = "dd.mm.yyyy";
    s.LongTimeFormat = "hh:nn:ss";
    // With a decimal comma and a period for thousands, a writer that used these settings for
    // numbers would give 1,5. The golden Ratio member, 1.5, rules that out.
    s.DecimalSeparator = ",";
    s.ThousandSeparator = ".";
    rtl::SetFormatSettings(s);
  }
  ~TFixedFormats() { rtl::SetFormatSettings(FSaved); }
  // Copying is deleted so that FSaved is restored once, by one object.
  TFixedFormats(const TFixedFormats&) = delete;
  TFixedFormats& operator=(const TFixedFormats&) = delete;

 private:
  rtl::TFormatSettings FSaved;
};

// Every kind the serializer converts, one property each, for the conversion tables.
class TKinds : public rtl::TPersistent {
  RTL_CLASS(TKinds, rtl::TPersistent, "x.SerialFixture")

 public:
  int Int = 0;
  rtl::Cardinal Card = 0;
  rtl::Byte Small = 0;
  std::int64_t Big = 0;
  std::uint64_t UBig = 0;
  char Ansi = 'a';
  char16_t Wide = u'a';
  std::string Text;
  rtl::ShortString Short;
  rtl::AnsiString AnsiText;
  rtl::WideString WideText;
  bool Flag = false;
  TColourKind Kind = ckRed;
  TColourKinds Kinds;
  double Real = 0;
  float Single = 0;
  rtl::TDateTime When = 0;
  rtl::TDate Day = 0;
  rtl::TTime Clock = 0;
  rtl::Variant Var;
  rtl::TGUID Guid;
  std::vector<std::string> Words;
  std::vector<TColourKind> KindList;
  std::array<int, 2> Fixed{};

  static void Describe(rtl::TClassBuilder<TKinds>& b) {
    b.published("Int", &TKinds::Int)
        .published("Card", &TKinds::Card)
        .published("Small", &TKinds::Small)
        .published("Big", &TKinds::Big)
        .published("UBig", &TKinds::UBig)
        .published("Ansi", &TKinds::Ansi)
        .published("Wide", &TKinds::Wide)
        .published("Text", &TKinds::Text)
        .published("Short", &TKinds::Short)
        .published("AnsiText", &TKinds::AnsiText)
        .published("WideText", &TKinds::WideText)
        .published("Flag", &TKinds::Flag)
        .published("Kind", &TKinds::Kind)
        .published("Kinds", &TKinds::Kinds)
        .published("Real", &TKinds::Real)
        .published("Single", &TKinds::Single)
        .published("When", &TKinds::When)
        .published("Day", &TKinds::Day)
        .published("Clock", &TKinds::Clock)
        .published("Var", &TKinds::Var)
        .published("Guid", &TKinds::Guid)
        .published("Words", &TKinds::Words)
        .published("KindList", &TKinds::KindList)
        .published("Fixed", &TKinds::Fixed);
  }
};

// An object holding another that holds a TKinds: for the nesting of reading error messages.
class TMiddle : public rtl::TPersistent {
  RTL_CLASS(TMiddle, rtl::TPersistent, "x.SerialFixture")

 public:
  // Created together with its holder, so a path through Kinds always has an object to read into.
  // TOuter.Middle, by contrast, starts null.
  std::unique_ptr<TKinds> Kinds = rtl::New<TKinds>();
  static void Describe(rtl::TClassBuilder<TMiddle>& b) { b.published("Kinds", &TMiddle::Kinds); }
};

class TOuter : public rtl::TPersistent {
  RTL_CLASS(TOuter, rtl::TPersistent, "x.SerialFixture")

 public:
  std::unique_ptr<TMiddle> Middle;
  static void Describe(rtl::TClassBuilder<TOuter>& b) { b.published("Middle", &TOuter::Middle); }
};

// Reaches itself through a published property.
class TNode : public rtl::TPersistent {
  RTL_CLASS(TNode, rtl::TPersistent, "x.SerialFixture")

 public:
  std::string Name;
  // Not owned, and may point at any TNode, itself included. TNode's declared type therefore
  // reaches itself through Next.
  TNode* Next = nullptr;
  static void Describe(rtl::TClassBuilder<TNode>& b) {
    b.published("Name", &TNode::Name).published("Next", &TNode::Next);
  }
};

}  // namespace sfixture
