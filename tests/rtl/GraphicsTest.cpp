/*
 * Checks colour resolution, font properties and their change event, and pictures that choose a
 * graphic class from the leading bytes of a stream and save those same bytes back. Each test
 * builds its own objects, so nothing is shared between tests.
 */
#include "rtl/core/Graphics.h"

#include <gtest/gtest.h>

#include "../common/TestSupport.h"

using namespace rtl;

namespace {

// Builds a byte buffer from int literals, so tables can mix characters with values above 127; each
// value keeps only its low byte.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

}  // namespace

TEST(Graphics, SystemColoursResolveAndPlainColoursStay) {
  struct Case {
    TColor color;
    std::int32_t rgb;
  };
  // Plain colours such as 0x123456 pass through unchanged, while system colours resolve to fixed
  // RGB values; a system index with no entry, as in the last case, resolves to 0.
  const Case cases[] = {{clRed, 0x0000FF}, {0x123456, 0x123456}, {clWindowText, 0x000000}, {clWindow, 0xFFFFFF},
                        {clBtnFace, 0xF0F0F0}, {clSystemColor | 0x7F, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(ColorToRGB(c.color), c.rgb);
  }
}

TEST(Graphics, FontSizeAndHeightAreOneValue) {
  TFont font;
  // Height is the negative pixel form of Size, so one value backs both: size 8 reads as -11, and
  // size 12 reads as -16.
  EXPECT_EQ(font.Size(), 8);
  EXPECT_EQ(font.Height(), -11);
  EXPECT_EQ(font.Color(), clWindowText);
  font.SetSize(12);
  EXPECT_EQ(font.Height(), -16);
  EXPECT_EQ(font.Size(), 12);
  int changes = 0;
  font.OnChange = TNotifyEvent::FromCallable([&](TObject*) { ++changes; });
  // Setting two styles at once fires OnChange a single time, not once per style.
  font.SetStyle(TFontStyles{fsBold, fsItalic});
  EXPECT_EQ(changes, 1);

  std::vector<std::string> names;
  for (PPropInfo p : TFont::StaticClass()->SortedPublishedProperties()) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Charset", "Color", "Height", "Name", "Orientation", "Pitch", "Quality",
                                             "Size", "Style"}));
  EXPECT_EQ(TFont::StaticClass()->FindProperty("Style")->GetValue(&font).ToString(), "[fsBold,fsItalic]");

  TFont copy;
  copy.Assign(&font);
  EXPECT_EQ(copy.Size(), 12);
  EXPECT_EQ(copy.Style(), (TFontStyles{fsBold, fsItalic}));
}

TEST(Graphics, APictureTakesTheFormatOfItsDataAndGivesTheSameBytesBack) {
  struct Case {
    const char* name;
    TBytes data;
    const char* graphicClass;
    int width;
    int height;
  };
  // Offset 18 holds the width 3, and bytes 22 to 25 read as -2, which the picture reports as
  // height 2.
  TBytes bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[18] = 3;
  bmp[22] = 0xFE;  // a negative height: a top-down bitmap
  bmp[23] = bmp[24] = bmp[25] = 0xFF;
  const Case cases[] = {
      {"bitmap", bmp, "TBitmap", 3, 2},
      {"png", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 0, 0, 0, 0, 5}),
       "TPngImage", 256, 5},
      {"gif", Bytes({'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0}), "TGIFImage", 10, 20},
      {"jpeg", Bytes({0xFF, 0xD8, 0xFF, 0xE0}), "TJPEGImage", 0, 0},
      {"short bitmap", Bytes({'B', 'M'}), "TBitmap", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytesStream in(c.data);
    TPicture picture;
    picture.LoadFromStream(in);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->ClassName(), c.graphicClass);
    EXPECT_EQ(picture.Width(), c.width);
    EXPECT_EQ(picture.Height(), c.height);
    TBytesStream out;
    picture.SaveToStream(out);
    // The saved bytes must equal the loaded ones, even for data too short to hold a size, such as
    // the two-byte bitmap and the bare JPEG marker, which report 0 by 0.
    EXPECT_EQ(out.Bytes(), c.data);
  }
}

TEST(Graphics, APictureRefusesUnknownDataAndClearsOnEmptyData) {
  TPicture picture;
  TBytesStream unknown(Bytes({1, 2, 3}));
  EXPECT_EQ(testsupport::MessageOf<EInvalidGraphic>([&] { picture.LoadFromStream(unknown); }),
            "Unsupported stream format");
  TBytesStream gif(Bytes({'G', 'I', 'F', '8'}));
  picture.LoadFromStream(gif);
  EXPECT_EQ(picture.Bitmap()->ClassName(), "TBitmap") << "asking for the bitmap of a GIF gives a new one";
  EXPECT_TRUE(picture.Bitmap()->Empty());
  TBytesStream empty;
  picture.LoadFromStream(empty);
  // An empty stream clears the picture rather than raising.
  EXPECT_EQ(picture.Graphic(), nullptr);

  TPicture copy;
  TBytesStream png(Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  picture.LoadFromStream(png);
  copy.Assign(&picture);
  ASSERT_NE(copy.Graphic(), nullptr);
  EXPECT_NE(copy.Graphic(), picture.Graphic()) << "a picture keeps its own copy";
  EXPECT_EQ(copy.Graphic()->Data(), picture.Graphic()->Data());
  EXPECT_TRUE(TPicture::StaticClass()->InheritsFrom("TPersistent"));
  EXPECT_TRUE(TBitmap::StaticClass()->InheritsFrom("TGraphic"));
}
