/*
 * Maps colours to RGB, keeps font attributes, and holds images as their raw bytes. TGraphic keeps
 * the loaded bytes and asks the subclass for a width and height read from the header. TPicture
 * picks the graphic class by the leading signature bytes, keeps one graphic it owns, and stores
 * copies of graphics it is handed. A copy is made by creating the source's own run-time class and
 * assigning the source to it.
 */
#include "rtl/core/Graphics.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace rtl {

// ---- colours ---------------------------------------------------------------------------------------------------

namespace {

// The standard values of the 31 system colours, as 0x00BBGGRR.
constexpr std::array<std::int32_t, 31> kSystemColors = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800, 0xF0F0F0};

// Rounds a*b/c computed in double, with lround taking halves away from zero; for example
// MulDiv(-13, 72, 96) is -9.75 and gives -10.
int MulDiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

}  // namespace

// Non-negative colours are already RGB. A negative colour picks a table entry by its low byte, and
// a low byte past the 31 entries gives 0.
std::int32_t ColorToRGB(TColor color) {
  if (color >= 0) return color;
  const auto index = static_cast<std::size_t>(color & 0xFF);
  return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

// ---- fonts -----------------------------------------------------------------------------------------------------

void TFont::SetCharset(Byte v) {
  // Each setter stores the value and then calls Changed, also when the value is the one already
  // held.
  FCharset = v;
  Changed();
}
void TFont::SetColor(TColor v) {
  FColor = v;
  Changed();
}
void TFont::SetHeight(int v) {
  FHeight = v;
  Changed();
}
void TFont::SetName(const std::string& v) {
  FName = v;
  Changed();
}
void TFont::SetOrientation(int v) {
  FOrientation = v;
  Changed();
}
void TFont::SetPitch(TFontPitch v) {
  FPitch = v;
  Changed();
}
// A negative height is a character height in pixels. At 96 pixels per inch, a height of -13 gives
// -MulDiv(-13, 72, 96), which is 10.
int TFont::Size() const { return -MulDiv(FHeight, 72, PixelsPerInch); }
// Goes through SetHeight, so Changed runs once. Size 10 at 96 pixels per inch gives MulDiv(10, 96,
// 72), which is 13.33 rounded to 13, and so a height of -13.
void TFont::SetSize(int v) { SetHeight(-MulDiv(v, PixelsPerInch, 72)); }
void TFont::SetStyle(TFontStyles v) {
  FStyle = v;
  Changed();
}
void TFont::SetQuality(TFontQuality v) {
  FQuality = v;
  Changed();
}

// A font source has every field copied and then raises a single Changed. Any other source is left
// to the base class.
void TFont::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFont*>(source);
  if (!other) {
    TGraphicsObject::Assign(source);
    return;
  }
  FCharset = other->FCharset;
  FColor = other->FColor;
  FHeight = other->FHeight;
  FName = other->FName;
  FOrientation = other->FOrientation;
  FPitch = other->FPitch;
  FStyle = other->FStyle;
  FQuality = other->FQuality;
  Changed();
}

void TFont::Describe(TClassBuilder<TFont>& b) {
  b.published("Charset", &TFont::Charset, &TFont::SetCharset)
      .published("Color", &TFont::Color, &TFont::SetColor)
      .published("Height", &TFont::Height, &TFont::SetHeight)
      .published("Name", &TFont::Name, &TFont::SetName)
      .published("Orientation", &TFont::Orientation, &TFont::SetOrientation)
      .published("Pitch", &TFont::Pitch, &TFont::SetPitch)
      .published("Size", &TFont::Size, &TFont::SetSize)
      .published("Style", &TFont::Style, &TFont::SetStyle)
      .published("Quality", &TFont::Quality, &TFont::SetQuality);
}

// ---- graphics ----------------------------------------------------------------------------------------------------

namespace {

bool StartsWith(const TBytes& data, std::initializer_list<std::uint8_t> signature) {
  return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
}

// Builds the value from its highest byte down. Bytes 0x20, 0x03 at `at` give 0x0320, which is 800.
// Each ReadSize checks the data length before calling this.
std::uint32_t LittleEndian(const TBytes& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}

std::uint32_t BigEndian(const TBytes& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}

// Reads from the current position to the end. A position past the size gives an empty result
// instead of a negative length.
TBytes ReadRest(TStream& stream) {
  TBytes data(static_cast<std::size_t>(std::max<std::int64_t>(0, stream.Size() - stream.Position())));
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  return data;
}

}  // namespace

void TGraphic::LoadFromStream(TStream& stream) { LoadFromBytes(ReadRest(stream)); }

// The size is reset first, so data too short for its header, or empty data, leaves 0 by 0.
void TGraphic::LoadFromBytes(TBytes data) {
  FData = std::move(data);
  FWidth = FHeight = 0;
  if (!FData.empty()) ReadSize();
}

void TGraphic::SaveToStream(TStream& stream) const {
  if (!FData.empty()) stream.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

// Only a graphic of exactly the same run-time class copies bytes and size. Other graphic classes
// fall to the base Assign.
void TGraphic::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TGraphic*>(source);
  if (!other || other->ClassType() != ClassType()) {
    TInterfacedPersistent::Assign(source);
    return;
  }
  FData = other->FData;
  FWidth = other->FWidth;
  FHeight = other->FHeight;
}

bool TBitmap::CanLoad(const TBytes& data) const { return StartsWith(data, {'B', 'M'}); }

// Width and height are little-endian 32-bit fields at offsets 18 and 22, and all of them must lie
// inside the data.
void TBitmap::ReadSize() {
  if (FData.size() < 26) return;
  FWidth = static_cast<std::int32_t>(LittleEndian(FData, 18, 4));
  // A negative height marks rows stored top-down. The most negative height has no positive counterpart: such a
  // header is malformed and gives no height.
  const auto height = static_cast<std::int32_t>(LittleEndian(FData, 22, 4));
  FHeight = height == std::numeric_limits<std::int32_t>::min() ? 0 : std::abs(height);
}

bool TPngImage::CanLoad(const TBytes& data) const {
  return StartsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}

// Width and height are big-endian 32-bit fields at offsets 16 and 20.
void TPngImage::ReadSize() {
  if (FData.size() < 24) return;
  FWidth = static_cast<int>(BigEndian(FData, 16, 4));
  FHeight = static_cast<int>(BigEndian(FData, 20, 4));
}

bool TGIFImage::CanLoad(const TBytes& data) const { return StartsWith(data, {'G', 'I', 'F', '8'}); }

// Width and height are little-endian 16-bit fields at offsets 6 and 8.
void TGIFImage::ReadSize() {
  if (FData.size() < 10) return;
  FWidth = static_cast<int>(LittleEndian(FData, 6, 2));
  FHeight = static_cast<int>(LittleEndian(FData, 8, 2));
}

bool TJPEGImage::CanLoad(const TBytes& data) const { return StartsWith(data, {0xFF, 0xD8, 0xFF}); }

// ---- pictures ----------------------------------------------------------------------------------------------------

namespace {

// The four signatures start with different bytes, so at most one candidate matches. No match gives
// nullptr.
std::unique_ptr<TGraphic> GraphicFor(const TBytes& data) {
  std::unique_ptr<TGraphic> candidates[] = {std::make_unique<TBitmap>(), std::make_unique<TPngImage>(),
                                            std::make_unique<TGIFImage>(), std::make_unique<TJPEGImage>()};
  for (auto& graphic : candidates)
    if (graphic->CanLoad(data)) return std::move(graphic);
  return nullptr;
}

// The new object is of the same run-time class, so TGraphic::Assign takes the copying branch.
std::unique_ptr<TGraphic> CopyOf(const TGraphic& graphic) {
  std::unique_ptr<TObject> obj = graphic.ClassType()->CreateInstance();
  std::unique_ptr<TGraphic> copy(static_cast<TGraphic*>(obj.release()));
  copy->Assign(&graphic);
  return copy;
}

}  // namespace

// Stores a copy, so the caller keeps ownership of its graphic. A null graphic empties the picture.
void TPicture::SetGraphic(const TGraphic* graphic) { FGraphic = graphic ? CopyOf(*graphic) : nullptr; }

// Any graphic that is not a bitmap is replaced and freed in favour of an empty bitmap.
TBitmap* TPicture::Bitmap() {
  auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get());
  if (!bitmap) {
    FGraphic = std::make_unique<TBitmap>();
    bitmap = static_cast<TBitmap*>(FGraphic.get());
  }
  return bitmap;
}

// An empty stream empties the picture. An unknown signature throws before FGraphic is touched, so
// the old graphic stays.
void TPicture::LoadFromStream(TStream& stream) {
  TBytes data = ReadRest(stream);
  if (data.empty()) {
    FGraphic.reset();
    return;
  }
  std::unique_ptr<TGraphic> graphic = GraphicFor(data);
  if (!graphic) throw EInvalidGraphic("Unsupported stream format");
  graphic->LoadFromBytes(std::move(data));
  FGraphic = std::move(graphic);
}

void TPicture::SaveToStream(TStream& stream) const {
  if (FGraphic) FGraphic->SaveToStream(stream);
}

// A null source empties the picture. A picture source gives a copy of its graphic, and a graphic
// source is copied itself.
void TPicture::Assign(const TPersistent* source) {
  if (!source) {
    FGraphic.reset();
    return;
  }
  if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    SetGraphic(picture->Graphic());
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    SetGraphic(graphic);
  } else {
    TInterfacedPersistent::Assign(source);
  }
}

}  // namespace rtl
