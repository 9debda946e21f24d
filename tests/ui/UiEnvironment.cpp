// An offscreen Qt application for the GUI tests, with the application object's GUI side set up and message boxes
// recorded instead of shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "UiFixture.h"
#include "rtl/core/Dialogs.h"
#include "ui/Application.h"

namespace testsupport {

std::vector<std::string>& ShownMessages() {
  static std::vector<std::string> messages;
  return messages;
}

namespace {

class TGuiApplication : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    FApplication = std::make_unique<QApplication>(argc, argv);
    ui::InitializeApplication();
    rtl::SetShowMessageHandler([](const std::string& text) { ShownMessages().push_back(text); });
  }
  void TearDown() override {
    ui::FinalizeApplication();
    FApplication.reset();
  }

 private:
  std::unique_ptr<QApplication> FApplication;
};

testing::Environment* const gGuiApplication = testing::AddGlobalTestEnvironment(new TGuiApplication());

}  // namespace

}  // namespace testsupport
