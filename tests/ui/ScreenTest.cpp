/*
 * Checks ui::Scaled against a table of design values and pixel densities, including negative
 * values and zero.
 */
#include "ui/Screen.h"

#include <gtest/gtest.h>

namespace {

TEST(Screen, DesignValuesScaleWithRoundingHalfAwayFromZero) {
  struct TCase {
    int Value, Ppi, Expected;
  };
  // Every expected value equals value × ppi / 288 rounded; for example, 1337 at 96 gives 445.67,
  // which becomes 446.
  const TCase cases[] = {
      {1906, 96, 635},   {1337, 96, 446}, {10, 96, 3},    {123, 96, 41},  {75, 96, 25},     {3, 96, 1},
      {1906, 288, 1906}, {10, 144, 5},    {-36, 96, -12}, {-67, 96, -22}, {1174, 192, 783}, {0, 96, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(ui::Scaled(c.Value, c.Ppi), c.Expected) << c.Value << " at " << c.Ppi;
}

}  // namespace
