// Classes the persistence tests write and read: a small object with a nested font, lists, dictionaries and
// pictures, and a chat message like the system's.
#pragma once

#include <string>

#include "rtl/core/Classes.h"
#include "rtl/core/Events.h"
#include "rtl/core/Generics.h"
#include "rtl/core/Graphics.h"
#include "rtl/core/Strings.h"

namespace xfixture {

class TFoo : public rtl::TPersistent {
  RTL_CLASS(TFoo, rtl::TPersistent, "x.Fixture")

 public:
  std::string A = "x";
  int b = 2;
  static void Describe(rtl::TClassBuilder<TFoo>& b) { b.published("b", &TFoo::b).published("A", &TFoo::A); }
};

class TMessage : public rtl::TPersistent {
  RTL_CLASS_NAMED(TMessage, rtl::TPersistent, "x.ws.shared", "twsMessage")

 public:
  std::string guid = "g1", Kind = "mktext", fn, DataString = "hi", MsgGuid = "45000.5", ReplyGuid;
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
  TRich() { Font.SetSize(10); }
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
  char16_t Letter = u'\u00e9';
  double Ratio = 0.5;
  rtl::TDateTime When = 45000.25;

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
  TLoop* Self = this;
  double Ratio = 0.5;
  static void Describe(rtl::TClassBuilder<TLoop>& b) { b.published("Ratio", &TLoop::Ratio).published("Self", &TLoop::Self); }
};

class TStringThing : public rtl::TPersistent {
  RTL_CLASS(TStringThing, rtl::TPersistent, "x.Fixture")
};

class XBitmap : public rtl::TObject {
  RTL_CLASS(XBitmap, rtl::TObject, "x.Fixture")
};

class TPlainThing : public rtl::TObject {
  RTL_CLASS(TPlainThing, rtl::TObject, "x.Fixture")
};

class TCountedHook : public rtl::TPersistent {
  RTL_CLASS(TCountedHook, rtl::TPersistent, "x.Fixture")

 public:
  int Hooked = 0;
  void AfterConstruction() override { ++Hooked; }
};

}  // namespace xfixture
