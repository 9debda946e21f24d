// Screen facts for laying out a window designed at a fixed density: the screen's pixels per inch and the scaling
// of design pixels to screen pixels.
#pragma once

namespace ui {

// The density a window's stored design values are in.
inline constexpr int DesignPixelsPerInch = 288;

// The primary screen's logical pixels per inch; 96 without a screen.
int PixelsPerInch();

// value * numerator / denominator, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator);

// A design value (at DesignPixelsPerInch) in pixels at ppi.
inline int Scaled(int designValue, int ppi) {
  return MulDiv(designValue, ppi, DesignPixelsPerInch);
}

}  // namespace ui
