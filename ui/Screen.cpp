/*
 * Reads the primary screen's logical density and scales integers through a 64-bit product,
 * rounding half away from zero.
 */
#include "ui/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdint>

namespace ui {

int PixelsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

int MulDiv(int value, int numerator, int denominator) {
  const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
  const std::int64_t half = denominator / 2;
  // Half the denominator is added or taken away before the truncating division: 7·1/2 gives
  // (7+1)/2 = 4, and −7 gives −4.
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace ui
