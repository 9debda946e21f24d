// Classes the persistence tests write and read: a small object with a nested font, lists, dictionaries and
// pictures, and a chat message like the system's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Events.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Graphics.h"
#include "rtl/core/Strings.h"
#include "xJson/lib/Persistence.h"

namespace xfixture {

class TFoo : public rtl::TPersistent {
  // Describe publishes b before A, the reverse of the order the fields are declared in.
  RTL_CLASS(TFoo, rtl::TPersistent, "x.Fixture")

 public:
  std::string A = "x";
  int b = 2;
  static void Describe(rtl::TClassBuilder<TFoo>& b) { b.published("b", &TFoo::b).published("A", &TFoo::A); }
};

class TMessage : public rtl::TPersistent {
  // RTL_CLASS_NAMED takes "twsMessage" as an extra argument next to the C++ name TMessage.
  RTL_CLASS_NAMED(TMessage, rtl::TPersistent, "x.ws.shared", "twsMessage")

 public:
  // Every string starts with a value except fn and ReplyGuid, which start empty.
  std::string guid = "g1", Kind = "mktext", fn, DataString = "hi", MsgGuid = "45000.5", ReplyGuid;
  // The published data pointer starts null.
  rtl::TObject* data = nullptr;
  static void Describe(rtl::TClassBuilder<TMessage>& b) {
    b.published("guid", &TMessage::guid)
        .published("Kind", &TMessage::Kind)
        .published("fn", &TMessage::fn)
        .published("data", &TMessage::data)
        .published("DataString", &TMessage::DataString)
        .published("MsgGuid", &TMessage::MsgGuid)
        .published("ReplyGuid", &TMessage::ReplyGuid);
  }
};

class TFile : public rtl::TPersistent {
  // Item class for the Files lists; Size is 64-bit, so sizes beyond the 32-bit range fit.
  RTL_CLASS(TFile, rtl::TPersistent, "x.Fixture")

 public:
  std::string Name;
  std::int64_t Size = 0;
  static void Describe(rtl::TClassBuilder<TFile>& b) { b.published("Name", &TFile::Name).published("Size", &TFile::Size); }
};

// Properties of many kinds, nested objects, lists and an event.
class TRich : public rtl::TPersistent {
  RTL_CLASS(TRich, rtl::TPersistent, "x.Fixture")

 public:
  // The nested font's size is set to 10 when each TRich is built.
  TRich() { Font.SetSize(10); }
  // Has the TNotifyEvent signature and is registered by name through method() in Describe.
  void Clicked(rtl::TObject*) {}

  std::string Name = "x";
  std::string DataString = "d";
  rtl::TColor FontColor = 255;
  rtl::TFont Font;
  rtl::TObjectList<TFile> Files;
  rtl::TList<int> Numbers;
  rtl::TList<std::string> Words;
  rtl::TList<double> Ratios;
  rtl::TStringList Lines;
  rtl::TObjectDictionary<std::string, TFoo*> Named;
  rtl::TPicture Picture;
  TFoo* Nothing = nullptr;
  rtl::TNotifyEvent OnClick;
  bool Flag = true;
  // A character outside ASCII, stored as one UTF-16 unit.
  char16_t Letter = u'\u00e9';
  double Ratio = 0.5;
  // A TDateTime whose fraction 0.25 is a quarter of a day.
  rtl::TDateTime When = 45000.25;

  // Each getter hands out the address of an embedded member; the const_cast lets a const getter
  // serve as the property reader.
  rtl::TFont* GetFont() const { return const_cast<rtl::TFont*>(&Font); }
  rtl::TObjectList<TFile>* GetFiles() const { return const_cast<rtl::TObjectList<TFile>*>(&Files); }
  rtl::TList<int>* GetNumbers() const { return const_cast<rtl::TList<int>*>(&Numbers); }
  rtl::TList<std::string>* GetWords() const { return const_cast<rtl::TList<std::string>*>(&Words); }
  rtl::TList<double>* GetRatios() const { return const_cast<rtl::TList<double>*>(&Ratios); }
  rtl::TStringList* GetLines() const { return const_cast<rtl::TStringList*>(&Lines); }
  rtl::TObjectDictionary<std::string, TFoo*>* GetNamed() const {
    return const_cast<rtl::TObjectDictionary<std::string, TFoo*>*>(&Named);
  }
  rtl::TPicture* GetPicture() const { return const_cast<rtl::TPicture*>(&Picture); }

  static void Describe(rtl::TClassBuilder<TRich>& b) {
    b.published("Name", &TRich::Name)
        .published("DataString", &TRich::DataString)
        .published("FontColor", &TRich::FontColor)
        .published("Font", &TRich::GetFont)
        .published("Files", &TRich::GetFiles)
        .published("Numbers", &TRich::GetNumbers)
        .published("Words", &TRich::GetWords)
        .published("Ratios", &TRich::GetRatios)
        .published("Lines", &TRich::GetLines)
        .published("Named", &TRich::GetNamed)
        .published("Picture", &TRich::GetPicture)
        .published("Nothing", &TRich::Nothing)
        .published("OnClick", &TRich::OnClick)
        .published("Flag", &TRich::Flag)
        .published("Letter", &TRich::Letter)
        .published("Ratio", &TRich::Ratio)
        .published("When", &TRich::When)
        .method("Clicked", &TRich::Clicked);
  }
};

// Holds itself: writing it nests without end.
class TLoop : public rtl::TPersistent {
  RTL_CLASS(TLoop, rtl::TPersistent, "x.Fixture")

 public:
  // Each object points at itself from construction on.
  TLoop* Self = this;
  double Ratio = 0.5;
  // Ratio is published before Self.
  static void Describe(rtl::TClassBuilder<TLoop>& b) { b.published("Ratio", &TLoop::Ratio).published("Self", &TLoop::Self); }
};

class TStringThing : public rtl::TPersistent {
  RTL_CLASS(TStringThing, rtl::TPersistent, "x.Fixture")
};

// Derives from TObject, not TPersistent, and publishes nothing.
class XBitmap : public rtl::TObject {
  RTL_CLASS(XBitmap, rtl::TObject, "x.Fixture")
};

// Also derives from TObject directly, with no published properties.
class TPlainThing : public rtl::TObject {
  RTL_CLASS(TPlainThing, rtl::TObject, "x.Fixture")
};

class TCountedHook : public rtl::TPersistent {
  RTL_CLASS(TCountedHook, rtl::TPersistent, "x.Fixture")

 public:
  // Counts AfterConstruction calls, so a test can see how many times an object's construction
  // completed.
  int Hooked = 0;
  void AfterConstruction() override { ++Hooked; }
};

}  // namespace xfixture

namespace xfixture {

class TNote : public rtl::TCollectionItem {
  // Collection item type: Notes in TAllKinds is built with this class, so its Add creates TNote
  // items.
  RTL_CLASS(TNote, rtl::TCollectionItem, "x.Fixture")

 public:
  std::string Text;
  int Stars = 0;
  static void Describe(rtl::TClassBuilder<TNote>& b) { b.published("Text", &TNote::Text).published("Stars", &TNote::Stars); }
};

enum TShade { shLight, shMedium, shDark };
// Registers the three names in enum order, so shDark, value 2, maps to "shDark".
RTL_ENUM(TShade, "x.Fixture", "shLight", "shMedium", "shDark")

// Every kind the persisted format carries, each with a value other than its default.
class TAllKinds : public rtl::TPersistent {
  RTL_CLASS(TAllKinds, rtl::TPersistent, "x.Fixture")

 public:
  // Passing TNote's class makes Notes.Add() create TNote items, which Fill relies on when it
  // casts.
  TAllKinds() : Notes(TNote::StaticClass()) {}
  void Changed(rtl::TObject*) {}

  int Count = 0;
  rtl::Byte Small = 0;
  rtl::Cardinal Unsigned = 0;
  std::int64_t Big = 0;
  rtl::TColor Colour = 0;
  char Letter8 = 'a';
  char16_t Letter16 = u'a';
  bool Flag = false;
  TShade Shade = shLight;
  rtl::TFontStyles Styles;
  double Real = 0;
  float Single = 0;
  rtl::TDateTime When = 0;
  std::string Text;
  // AnsiString and ShortString are distinct string kinds from std::string, each published
  // separately.
  rtl::AnsiString Ansi;
  rtl::ShortString Short;
  // Embedded rather than pointed to, and published through GetChild.
  TFoo Child;
  rtl::TFont Font;
  rtl::TObjectList<TFile> Files;
  rtl::TList<int> Numbers;
  rtl::TList<std::string> Words;
  rtl::TList<double> Ratios;
  rtl::TStringList Lines;
  rtl::TObjectDictionary<std::string, TFoo*> Named;
  rtl::TCollection Notes;
  rtl::TPicture Picture;
  rtl::TNotifyEvent OnChange;

  // One const_cast helper serves all the getters below.
  template <class T>
  static T* Member(const T& m) { return const_cast<T*>(&m); }
  TFoo* GetChild() const { return Member(Child); }
  rtl::TFont* GetFont() const { return Member(Font); }
  rtl::TObjectList<TFile>* GetFiles() const { return Member(Files); }
  rtl::TList<int>* GetNumbers() const { return Member(Numbers); }
  rtl::TList<std::string>* GetWords() const { return Member(Words); }
  rtl::TList<double>* GetRatios() const { return Member(Ratios); }
  rtl::TStringList* GetLines() const { return Member(Lines); }
  rtl::TObjectDictionary<std::string, TFoo*>* GetNamed() const { return Member(Named); }
  rtl::TCollection* GetNotes() const { return Member(Notes); }
  rtl::TPicture* GetPicture() const { return Member(Picture); }

  // Gives every property a value other than its default.
  void Fill() {
    // Each number sits past a narrower range: 200 exceeds a signed byte, 4000000000 exceeds
    // 2147483647, and -9000000000 needs 64 bits.
    Count = -42;
    Small = 200;
    Unsigned = 4000000000u;
    Big = -9000000000LL;
    // 0x123456 is 1193046 in decimal.
    Colour = 0x123456;
    Letter8 = 'z';
    Letter16 = u'\u00e9';
    Flag = true;
    Shade = shDark;
    Styles = rtl::TFontStyles{rtl::fsBold, rtl::fsUnderline};
    // 0.1 has no exact binary form, so a round trip must keep all its digits; 1.5f is exact.
    Real = 0.1;
    Single = 1.5f;
    When = 45000.75;
    // Holds leading blanks, a quote and a backslash that must be escaped, and two- and four-byte
    // UTF-8 sequences.
    Text = "  leading blanks, a \"quote\", a \\ and \xC3\xA9\xF0\x9F\x98\x80";
    Ansi = "ansi";
    Short = "short";
    Child.A = "child";
    Child.b = 7;
    Font.SetName("DejaVu Sans");
    Font.SetSize(12);
    Font.SetStyle(rtl::TFontStyles{rtl::fsItalic});
    for (const char* name : {"a.txt", "b.txt"}) {
      auto file = rtl::New<TFile>();
      file->Name = name;
      file->Size = 10;
      Files.Add(std::move(file));
    }
    Numbers.Add(1);
    Numbers.Add(-2);
    Words.Add("x");
    // An empty entry, so an empty string inside a list is covered.
    Words.Add("");
    Ratios.Add(2.5);
    Lines.Add("line 1");
    // A leading blank that a line must keep.
    Lines.Add(" line 2");
    auto foo = new TFoo();
    foo->A = "named";
    Named.Add("k", foo);
    // Add returns a TCollectionItem; the cast holds because Notes was built with TNote's class.
    auto* note = static_cast<TNote*>(Notes.Add());
    note->Text = "note";
    note->Stars = 3;
    // The stream begins with the eight-byte PNG file signature, followed by three more bytes.
    rtl::TBytesStream png(rtl::TBytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3});
    Picture.LoadFromStream(png);
    // Binds the event to this object's Changed, which Describe registers by name with method().
    OnChange = rtl::TNotifyEvent(this, &TAllKinds::Changed);
  }

  static void Describe(rtl::TClassBuilder<TAllKinds>& b) {
    b.published("Count", &TAllKinds::Count)
        .published("Small", &TAllKinds::Small)
        .published("Unsigned", &TAllKinds::Unsigned)
        .published("Big", &TAllKinds::Big)
        .published("Colour", &TAllKinds::Colour)
        .published("Letter8", &TAllKinds::Letter8)
        .published("Letter16", &TAllKinds::Letter16)
        .published("Flag", &TAllKinds::Flag)
        .published("Shade", &TAllKinds::Shade)
        .published("Styles", &TAllKinds::Styles)
        .published("Real", &TAllKinds::Real)
        .published("Single", &TAllKinds::Single)
        .published("When", &TAllKinds::When)
        .published("Text", &TAllKinds::Text)
        .published("Ansi", &TAllKinds::Ansi)
        .published("Short", &TAllKinds::Short)
        .published("Child", &TAllKinds::GetChild)
        .published("Font", &TAllKinds::GetFont)
        .published("Files", &TAllKinds::GetFiles)
        .published("Numbers", &TAllKinds::GetNumbers)
        .published("Words", &TAllKinds::GetWords)
        .published("Ratios", &TAllKinds::GetRatios)
        .published("Lines", &TAllKinds::GetLines)
        .published("Named", &TAllKinds::GetNamed)
        .published("Notes", &TAllKinds::GetNotes)
        .published("Picture", &TAllKinds::GetPicture)
        .published("OnChange", &TAllKinds::OnChange)
        .method("Changed", &TAllKinds::Changed);
  }
};

}  // namespace xfixture

namespace xfixture {

class TFooChild : public TFoo {
  // Describe adds only C; b and A belong to TFoo.
  RTL_CLASS(TFooChild, TFoo, "x.Fixture")

 public:
  std::string C;
  static void Describe(rtl::TClassBuilder<TFooChild>& b) { b.published("C", &TFooChild::C); }
};

// Object properties of every list kind the engine reads by name, and references.
class TLinks : public rtl::TComponent {
  RTL_CLASS(TLinks, rtl::TComponent, "x.Fixture")

 public:
  // An untyped list of pointers, filled in TLinkedThings with a TFoo and a TFooChild.
  rtl::TPointerList Things;
  rtl::TObjectList<TFoo> Foos;
  TFoo* Ref = nullptr;
  rtl::TComponent* Buddy = nullptr;
  TShade Shade = shLight;
  rtl::TFontStyles Styles;

  rtl::TPointerList* GetThings() const { return const_cast<rtl::TPointerList*>(&Things); }
  rtl::TObjectList<TFoo>* GetFoos() const { return const_cast<rtl::TObjectList<TFoo>*>(&Foos); }
  static void Describe(rtl::TClassBuilder<TLinks>& b) {
    b.published("Things", &TLinks::GetThings)
        .published("Foos", &TLinks::GetFoos)
        .published("Ref", &TLinks::Ref)
        .published("Buddy", &TLinks::Buddy)
        .published("Shade", &TLinks::Shade)
        .published("Styles", &TLinks::Styles);
  }
};

// An IO reference that writes TFoo objects as references "ref:" + A and resolves them from its own table, and
// records the list items it is given.
class TReferenceIO : public rtl::TObject, public xjson::IXPersistenceIO {
  RTL_CLASS(TReferenceIO, rtl::TObject, "x.Fixture")

 public:
  // Returns null for every name and class.
  std::unique_ptr<rtl::TObject> MakeObject(const std::string&, rtl::TClass) override { return nullptr; }
  // A null class gives false; TFoo and every class derived from it, such as TFooChild, count as
  // reference classes.
  bool IsReferenceClass(rtl::TClass c) override { return c && c->InheritsFrom(TFoo::StaticClass()); }
  // Assumes obj is a TFoo: one with A "one" gives "ref:one".
  std::string ReferenceOf(rtl::TObject* obj) override { return "ref:" + static_cast<TFoo*>(obj)->A; }
  // An id not in Table gives nullptr.
  rtl::TObject* FindReferencedObject(const std::string& id) override {
    auto it = Table.find(id);
    return it == Table.end() ? nullptr : it->second;
  }
  // Records each item in the order given; the second argument is ignored.
  void AdoptItem(rtl::TObject* item, rtl::TObject*) override { Adopted.push_back(item); }

  std::map<std::string, rtl::TObject*> Table;
  std::vector<rtl::TObject*> Adopted;
};

// A TLinks whose untyped list holds a TFoo (A "one") and a TFooChild (A "two", C "c"), both classes registered.
struct TLinkedThings {
  TLinkedThings() {
    // Both classes are registered before any list is filled.
    rtl::RegisterClass<TFoo>();
    rtl::RegisterClass<TFooChild>();
    First.A = "one";
    Second.A = "two";
    Second.C = "c";
    Links.Things.Add(&First);
    Links.Things.Add(&Second);
  }
  // Members are destroyed in reverse order, so Links, whose list points at First and Second, goes
  // before them.
  TFoo First;
  TFooChild Second;
  TLinks Links;
};

}  // namespace xfixture

namespace xfixture {

// A property whose path the writer watches closely ("xmonitor").
class TMonitored : public rtl::TPersistent {
  RTL_CLASS(TMonitored, rtl::TPersistent, "x.Fixture")

 public:
  // Starts at 1 and is the class's only published property.
  int xmonitorLevel = 1;
  static void Describe(rtl::TClassBuilder<TMonitored>& b) { b.published("xmonitorLevel", &TMonitored::xmonitorLevel); }
};

}  // namespace xfixture
