// The program as far as the window tests need it: an offscreen Qt application, ZeroMQ, the module table, the
// application object and the dark style. Message boxes are recorded instead of shown.
#include "AppFixture.h"

#include <QApplication>

#include "app/ModuleTable.h"
#include "app/Program.h"
#include "rtl/core/Dialogs.h"
#include "rtl/zmq/ZmqApi.h"
#include "services/WsClient.h"
#include "ui/Application.h"
#include "ui/StyleManager.h"

namespace testsupport {

std::vector<std::string>& ShownMessages() {
  static std::vector<std::string> messages;
  return messages;
}

namespace {

class TProgramModules : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    FApplication = std::make_unique<QApplication>(argc, argv);
    rtl::LoadZmq();
    app::ProgramModules().Initialize();
    ui::InitializeApplication();
    ASSERT_TRUE(ui::TStyleManager::TrySetStyle(app::kStyleName));
    rtl::SetShowMessageHandler([](const std::string& text) { ShownMessages().push_back(text); });
  }

  void TearDown() override {
    services::FreewsClient();
    ui::FinalizeApplication();
    app::ProgramModules().Finalize();
    FApplication.reset();
  }

 private:
  std::unique_ptr<QApplication> FApplication;
};

testing::Environment* const gProgramModules = testing::AddGlobalTestEnvironment(new TProgramModules());

}  // namespace

}  // namespace testsupport
