// Test classes for the reflection layer: a class with a property of every kind, and a small family tree.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Events.h"
#include "rtl/core/Object.h"
#include "rtl/core/Variant.h"

namespace fixture {

// RTL_ENUM lists the value names in declaration order, from coRed to coBlue.
enum TColour { coRed, coGreen, coBlue };
RTL_ENUM(TColour, "x.Fixture", "coRed", "coGreen", "coBlue")
RTL_SET(TColours, TColour, "x.Fixture")

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};
// The static is initialised once on first call, so every lookup gets the same type info describing
// the fields X and Y.
inline rtl::PTypeInfo RtlTypeInfo(TPoint*) {
  static const rtl::PTypeInfo info = rtl::MakeRecordType<TPoint>(
      "TPoint", "x.Fixture", [](rtl::TRecordBuilder<TPoint>& b) { b.field("X", &TPoint::X).field("Y", &TPoint::Y); });
  return info;
}

// TAllKinds implements this interface, so its Greeter property has an interface type.
struct IGreeter : rtl::IInterface {
  virtual std::string Greet() const = 0;
};

class TMark : public rtl::TCustomAttribute {
  RTL_CLASS(TMark, rtl::TCustomAttribute, "x.Fixture")

 public:
  // The note given in Describe, "owned elsewhere", is stored here.
  explicit TMark(std::string note = "") : Note(std::move(note)) {}
  std::string Note;
};

class TChild : public rtl::TPersistent {
  RTL_CLASS(TChild, rtl::TPersistent, "x.Fixture")

 public:
  int Value = 0;
  // This one published int makes TChild the class type of TAllKinds::Child.
  static void Describe(rtl::TClassBuilder<TChild>& b) { b.published("Value", &TChild::Value); }
};

// Its signature matches TAllKinds::Proc, so it can be stored in that property.
inline void FreeProcedure(int) {}

// One property of every kind the layer describes, and fields of every visibility.
class TAllKinds : public rtl::TPersistent, public IGreeter {
  RTL_CLASS(TAllKinds, rtl::TPersistent, "x.Fixture")

 public:
  std::string Greet() const override { return "hi"; }
  // Clicked and Other are registered as methods in Describe, and Unpublished is not registered.
  // Clicked adds one to Clicks on each call.
  void Clicked(rtl::TObject*) { ++Clicks; }
  void Other(int) {}
  void Unpublished(rtl::TObject*) {}
  // Computed is read-only, derived from Integer. For example, Integer 21 reads as 42.
  int GetComputed() const { return Integer * 2; }
  // OnlyWrite has a setter only, which stores into WriteOnlyTarget. That field is not registered
  // itself.
  void SetOnlyWrite(int v) { WriteOnlyTarget = v; }

  rtl::Integer Integer = 0;
  rtl::Byte Byte = 0;
  rtl::Cardinal Cardinal = 0;
  rtl::TColor Color = 0;
  char AnsiChar = 'a';
  TColour Colour = coRed;
  bool Flag = false;
  double Real = 0;
  float Single = 0;
  rtl::TDateTime When = 0;
  rtl::TDate Day = 0;
  rtl::TTime Clock = 0;
  rtl::ShortString Short;
  TColours Colours;
  TChild* Child = nullptr;
  rtl::TNotifyEvent OnClick;
  char16_t WideChar = u'w';
  rtl::AnsiString Ansi;
  rtl::WideString Wide;
  std::array<int, 3> Fixed{};
  TPoint Point;
  rtl::TGUID Guid;
  IGreeter* Greeter = nullptr;
  rtl::Int64 Big = 0;
  rtl::UInt64 UBig = 0;
  std::vector<std::string> Names;
  std::string Text;
  rtl::Variant Var;
  const rtl::TClassInfo* Kind = nullptr;
  void* Raw = nullptr;
  void (*Proc)(int) = nullptr;
  int WriteOnlyTarget = 0;
  // Clicks is registered as public, not published.
  int Clicks = 0;

  // The three field entries at the end reuse Integer, Text and Flag, so each of those members is
  // described twice, under its published name and under a field name with its own visibility.
  static void Describe(rtl::TClassBuilder<TAllKinds>& b) {
    b.published("Integer", &TAllKinds::Integer)
        .published("Byte", &TAllKinds::Byte)
        .published("Cardinal", &TAllKinds::Cardinal)
        .published("Color", &TAllKinds::Color)
        .published("AnsiChar", &TAllKinds::AnsiChar)
        .published("Colour", &TAllKinds::Colour)
        .published("Flag", &TAllKinds::Flag)
        .published("Real", &TAllKinds::Real)
        .published("Single", &TAllKinds::Single)
        .published("When", &TAllKinds::When)
        .published("Day", &TAllKinds::Day)
        .published("Clock", &TAllKinds::Clock)
        .published("Short", &TAllKinds::Short)
        .published("Colours", &TAllKinds::Colours)
        .published("Child", &TAllKinds::Child)
        .attr<TMark>("owned elsewhere")
        .published("OnClick", &TAllKinds::OnClick)
        .published("WideChar", &TAllKinds::WideChar)
        .published("Ansi", &TAllKinds::Ansi)
        .published("Wide", &TAllKinds::Wide)
        .published("Fixed", &TAllKinds::Fixed)
        .published("Point", &TAllKinds::Point)
        .published("Guid", &TAllKinds::Guid)
        .published("Greeter", &TAllKinds::Greeter)
        .published("Big", &TAllKinds::Big)
        .published("UBig", &TAllKinds::UBig)
        .published("Names", &TAllKinds::Names)
        .published("Text", &TAllKinds::Text)
        .published("Var", &TAllKinds::Var)
        .published("Kind", &TAllKinds::Kind)
        .published("Raw", &TAllKinds::Raw)
        .published("Proc", &TAllKinds::Proc)
        .published("Computed", &TAllKinds::GetComputed)
        .published("OnlyWrite", rtl::WriteOnly, &TAllKinds::SetOnlyWrite)
        .public_("Clicks", &TAllKinds::Clicks)
        .field("FPrivate", &TAllKinds::Integer, rtl::TMemberVisibility::mvPrivate)
        .field("FProtected", &TAllKinds::Text, rtl::TMemberVisibility::mvProtected)
        .field("FPublic", &TAllKinds::Flag, rtl::TMemberVisibility::mvPublic)
        .method("Clicked", &TAllKinds::Clicked)
        .method("Other", &TAllKinds::Other);
  }
};

// A small family: properties redeclared and added at each level, with fields at each level.
class TBase : public rtl::TPersistent {
  RTL_CLASS(TBase, rtl::TPersistent, "x.Fixture")

 public:
  std::string Name;
  int Size = 0;
  int Hidden = 0;
  // Hidden is only public here, and TDerived publishes it. FName and FSize describe the same
  // members as Name and Size.
  static void Describe(rtl::TClassBuilder<TBase>& b) {
    b.published("Name", &TBase::Name)
        .published("Size", &TBase::Size)
        .public_("Hidden", &TBase::Hidden)
        .field("FName", &TBase::Name, rtl::TMemberVisibility::mvPrivate)
        .field("FSize", &TBase::Size, rtl::TMemberVisibility::mvProtected);
  }
};

class TDerived : public TBase {
  RTL_CLASS(TDerived, TBase, "x.Fixture")

 public:
  int Extra = 0;
  // Only the new and redeclared members are listed, and the inherited ones come from TBase's own
  // Describe.
  static void Describe(rtl::TClassBuilder<TDerived>& b) {
    b.published("Extra", &TDerived::Extra)
        .published("Hidden", &TDerived::Hidden)
        .field("FExtra", &TDerived::Extra, rtl::TMemberVisibility::mvPublic);
  }
};

class TPlain : public rtl::TObject {
  RTL_CLASS(TPlain, rtl::TObject, "x.Fixture")
};

// Run is pure virtual, so TAbstract cannot be instantiated.
class TAbstract : public rtl::TPersistent {
  RTL_CLASS(TAbstract, rtl::TPersistent, "x.Fixture")

 public:
  virtual void Run() = 0;
};

class TCountedItem : public rtl::TCollectionItem {
  RTL_CLASS(TCountedItem, rtl::TCollectionItem, "x.Fixture")

 public:
  std::string Caption;
  // Caption is copied only from another TCountedItem, and any other source goes to
  // TCollectionItem::Assign.
  void Assign(const rtl::TPersistent* source) override {
    if (auto* other = dynamic_cast<const TCountedItem*>(source)) Caption = other->Caption;
    else TCollectionItem::Assign(source);
  }
};

class TWidget : public rtl::TComponent {
  RTL_CLASS(TWidget, rtl::TComponent, "x.Fixture")
};

// Records each AfterConstruction, to show that creation is two-phase.
class THooked : public rtl::TPersistent {
  RTL_CLASS(THooked, rtl::TPersistent, "x.Fixture")

 public:
  int Constructed = 0;
  // Each call appends a digit 1, so one call leaves 1 and two calls leave 11. The value shows how
  // many times the hook ran.
  void AfterConstruction() override { Constructed = Constructed * 10 + 1; }
};

}  // namespace fixture
