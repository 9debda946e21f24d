/*
 * Tests the style manager's single offered style and its failure path. Applying that style must
 * change the application palette and style sheet without showing any message. Asking for a style
 * that cannot be applied must return false, show one message naming it, and leave the active style
 * and palette unchanged.
 */
#include "ui/StyleManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "UiFixture.h"

namespace {

using testsupport::ShownMessages;
using ui::TStyleManager;

TEST(StyleManager, TheDarkStyleIsCarriedAsAResourceAndApplied) {
  EXPECT_EQ(TStyleManager::StyleNames(), std::vector<std::string>{"Windows11 Polar Dark"});
  ShownMessages().clear();
  ASSERT_TRUE(TStyleManager::TrySetStyle("Windows11 Polar Dark"));
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_EQ(TStyleManager::ActiveStyleName(), "Windows11 Polar Dark");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window).name().toStdString(), "#202020");
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText).name().toStdString(), "#ffffff");
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

TEST(StyleManager, AStyleThatCannotBeAppliedIsReportedAndTheLookStays) {
  ASSERT_TRUE(TStyleManager::TrySetStyle("Windows11 Polar Dark"));
  // The palette is captured after a successful set, so the final comparison proves that the failed
  // attempt changed nothing.
  const QPalette before = QApplication::palette();
  ShownMessages().clear();
  // This name is not among the StyleNames asserted in the first test.
  EXPECT_FALSE(TStyleManager::TrySetStyle("Windows11 Polar Light"));
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_NE(ShownMessages()[0].find("Windows11 Polar Light"), std::string::npos) << ShownMessages()[0];
  EXPECT_EQ(TStyleManager::ActiveStyleName(), "Windows11 Polar Dark");
  EXPECT_EQ(QApplication::palette(), before);
}

}  // namespace
