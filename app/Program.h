// The program entry: after the module table has started the modules, it connects the logger to the broker, sets up
// the application object and the visual style, creates the main window and runs the event loop until the window
// closes; then it stops the WebSocket client, frees the window and gives queued log records a short drain.
#pragma once

#include <optional>
#include <string>

class QApplication;

namespace app {

// The broker the program logs to.
inline constexpr const char* kBrokerHost = "127.0.0.1";
inline constexpr const char* kBrokerService = "test";
inline constexpr int kBrokerPort = 7337;
inline constexpr const char* kStyleName = "Windows11 Polar Dark";
// How long the log records still queued at exit may take to leave for a connected broker.
inline constexpr int kExitDrainMs = 500;

// For the run script: connect, send one greeting, and save a picture of the window once the server has answered.
struct TProgramOptions {
  std::string ScreenshotFile;
};

// The usage text when the arguments are not understood.
std::optional<TProgramOptions> ParseProgramOptions(int argc, char** argv);
const char* ProgramUsage();

// Runs the program entry; gives the process's exit code. Exceptions reach the caller.
int RunProgram(QApplication& application, const TProgramOptions& options);

}  // namespace app
