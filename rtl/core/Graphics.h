// Colours, fonts and pictures as the persisted objects carry them. Images are kept as the bytes of their own file
// format (recognised by signature), never decoded: the system only stores and restores them.
#pragma once

#include <memory>
#include <string>

#include "rtl/core/Classes.h"
#include "rtl/core/Events.h"
#include "rtl/core/Streams.h"

namespace rtl {

RTL_EXCEPTION(EInvalidGraphic, Exception);

// ---- colours ---------------------------------------------------------------------------------------------------
// A TColor is 0x00BBGGRR; a negative value names a system colour by the index in its low byte.

inline constexpr std::int32_t clSystemColor = static_cast<std::int32_t>(0xFF000000);
inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                        clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                        clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                        clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
inline constexpr TColor clWindow = clSystemColor | 5, clWindowText = clSystemColor | 8,
                        clBtnFace = clSystemColor | 15, clHighlight = clSystemColor | 13,
                        clHighlightText = clSystemColor | 14;

// The RGB value of a colour, system colours resolved to their standard values.
std::int32_t ColorToRGB(TColor color);

// ---- fonts -----------------------------------------------------------------------------------------------------

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
RTL_ENUM(TFontStyle, "System.UITypes", "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut")
RTL_SET(TFontStyles, TFontStyle, "System.UITypes")
enum TFontPitch { fpDefault, fpVariable, fpFixed };
RTL_ENUM(TFontPitch, "System.UITypes", "fpDefault", "fpVariable", "fpFixed")
enum TFontQuality { fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType, fqClearTypeNatural };
RTL_ENUM(TFontQuality, "System.UITypes", "fqDefault", "fqDraft", "fqProof", "fqNonAntialiased", "fqAntialiased",
         "fqClearType", "fqClearTypeNatural")

class TGraphicsObject : public TPersistent {
  RTL_CLASS(TGraphicsObject, TPersistent, "Vcl.Graphics")

 public:
  TNotifyEvent OnChange;

 protected:
  void Changed() { OnChange(this); }
};

// A font at 96 pixels per inch: Size in points and Height in pixels (negative, the character height) are two
// views of one value.
class TFont : public TGraphicsObject {
  RTL_CLASS(TFont, TGraphicsObject, "Vcl.Graphics")

 public:
  static constexpr int PixelsPerInch = 96;

  Byte Charset() const { return FCharset; }
  void SetCharset(Byte v);
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  int Height() const { return FHeight; }
  void SetHeight(int v);
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v);
  int Orientation() const { return FOrientation; }
  void SetOrientation(int v);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch v);
  int Size() const;
  void SetSize(int v);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles v);
  TFontQuality Quality() const { return FQuality; }
  void SetQuality(TFontQuality v);

  void Assign(const TPersistent* source) override;

  static void Describe(TClassBuilder<TFont>& b);

 private:
  Byte FCharset = 1;  // the default character set
  TColor FColor = clWindowText;
  int FHeight = -11;  // 8 points
  std::string FName = "Tahoma";
  int FOrientation = 0;
  TFontPitch FPitch = fpDefault;
  TFontStyles FStyle;
  TFontQuality FQuality = fqDefault;
};

// ---- graphics and pictures ---------------------------------------------------------------------------------------

// An image held as the bytes of its file format.
class TGraphic : public TInterfacedPersistent {
  RTL_CLASS(TGraphic, TInterfacedPersistent, "Vcl.Graphics")

 public:
  bool Empty() const { return FData.empty(); }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  const TBytes& Data() const { return FData; }
  // Reads the rest of the stream as this graphic's file.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromBytes(TBytes data);
  void Assign(const TPersistent* source) override;
  // The file format's signature is at the start of the data.
  virtual bool CanLoad(const TBytes& data) const = 0;

 protected:
  // Reads the dimensions from the file header, where the format has them there.
  virtual void ReadSize() {}
  TBytes FData;
  int FWidth = 0;
  int FHeight = 0;
};

class TBitmap : public TGraphic {
  RTL_CLASS(TBitmap, TGraphic, "Vcl.Graphics")

 public:
  bool CanLoad(const TBytes& data) const override;

 protected:
  void ReadSize() override;
};

class TPngImage : public TGraphic {
  RTL_CLASS(TPngImage, TGraphic, "Vcl.Imaging.pngimage")

 public:
  bool CanLoad(const TBytes& data) const override;

 protected:
  void ReadSize() override;
};

class TGIFImage : public TGraphic {
  RTL_CLASS(TGIFImage, TGraphic, "Vcl.Imaging.GIFImg")

 public:
  bool CanLoad(const TBytes& data) const override;

 protected:
  void ReadSize() override;
};

class TJPEGImage : public TGraphic {
  RTL_CLASS(TJPEGImage, TGraphic, "Vcl.Imaging.jpeg")

 public:
  bool CanLoad(const TBytes& data) const override;
};

// Holds one graphic of any format; loading picks the format from the data's signature.
class TPicture : public TInterfacedPersistent {
  RTL_CLASS(TPicture, TInterfacedPersistent, "Vcl.Graphics")

 public:
  TGraphic* Graphic() const { return FGraphic.get(); }
  // Keeps a copy of the graphic (nullptr clears the picture).
  void SetGraphic(const TGraphic* graphic);
  // The picture's bitmap; a picture holding another format, or none, gets a new empty bitmap.
  TBitmap* Bitmap();
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }
  // Raises EInvalidGraphic "Unsupported stream format" for data of no known format; empty data clears.
  void LoadFromStream(TStream& stream);
  // Writes the graphic's file; nothing for an empty picture.
  void SaveToStream(TStream& stream) const;
  void Assign(const TPersistent* source) override;

 private:
  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace rtl
