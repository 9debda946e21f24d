#include "app/Program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/MainForm.h"
#include "logging/CloudLogging.h"
#include "logging/LogTest.h"
#include "rtl/core/Threads.h"
#include "services/WsClient.h"
#include "ui/Application.h"
#include "ui/ChatControl.h"
#include "ui/StyleManager.h"

namespace app {

namespace {

// SIGINT and SIGTERM close the main window, so the program ends as when the user closes it. They also end every
// event loop running: a message box waits for its OK in a loop of its own, which closing the window leaves running.
// The handler wakes the event loop through a socket pair; a program started with so few descriptors that the pair
// cannot be made has the handler raise a flag that a timer looks at instead, so the signals end it all the same.
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gStopAsked = false;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only set a lock-free flag");

// How often the timer looks at the flag when there is no socket pair.
constexpr int kStopFlagPollMs = 100;

void OnStopSignal(int) {
  if (gSignalPipe[1] < 0) {
    gStopAsked = true;
    return;
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
}

class TStopSignals {
 public:
  explicit TStopSignals(QWidget& window) {
    const auto stop = [&window] {
      window.close();
      QCoreApplication::exit(0);
    };
    // The pair reaches the handler only once it is made: a call that fails may still have stored numbers of
    // descriptors that it closed again, and which other files may take next.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      fcntl(pair[1], F_SETFL, O_NONBLOCK);
      gSignalPipe[0] = pair[0];
      gSignalPipe[1] = pair[1];
      FNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
      QObject::connect(FNotifier.get(), &QSocketNotifier::activated, &window, [stop] {
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(gSignalPipe[0], &byte, 1);
        stop();
      });
    } else {
      FFlagPoll = std::make_unique<QTimer>();
      QObject::connect(FFlagPoll.get(), &QTimer::timeout, &window, [stop] {
        if (gStopAsked.exchange(false)) stop();
      });
      FFlagPoll->start(kStopFlagPollMs);
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  ~TStopSignals() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    FNotifier.reset();
    FFlagPoll.reset();
    for (int& fd : gSignalPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    gStopAsked = false;
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::unique_ptr<QTimer> FFlagPoll;
};

// The run script's demonstration: press "COnnect", wait for the guid, type a greeting, and save the window once the
// server's echo is shown (or after a time limit, so that a missing server still gives a picture).
void ScheduleScreenshot(const std::string& file) {
  QTimer::singleShot(0, Form1.get(), [file] {
    ui::Guarded([] { Form1->Button1->click(); });
    const auto start = std::chrono::steady_clock::now();
    auto* poll = new QTimer(Form1.get());
    QObject::connect(poll, &QTimer::timeout, Form1.get(), [file, start, poll] {
      ui::TChatControl& chat = *Form1->chat;
      if (chat.ChatMessages().Count() == 0 && !services::wsClient()->guid().empty()) {
        chat.EntryBox()->setPlainText("Hello from the run script");
        ui::Guarded([&chat] { chat.SendFromEntry(); });
      }
      // Done once the echo is shown, or at once when the connect failed.
      const bool done = chat.ChatMessages().Count() >= 2 || !services::wsClient()->Client()->Active();
      if (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) return;
      poll->stop();
      const bool saved = Form1->grab().save(QString::fromStdString(file), "PNG");
      std::fprintf(stderr, "vorn-client: %s %s\n", saved ? "saved the window to" : "could not save", file.c_str());
    });
    poll->start(50);
  });
}

}  // namespace

const char* ProgramUsage() {
  return "usage: vorn-client [--screenshot FILE]\n"
         "  --screenshot FILE  connect, send one greeting and save the window as PNG once the server answered\n";
}

std::optional<TProgramOptions> ParseProgramOptions(int argc, char** argv) {
  TProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc)
      options.ScreenshotFile = argv[++i];
    else
      return std::nullopt;
  }
  return options;
}

int RunProgram(QApplication& application, const TProgramOptions& options) {
  // The way out, also when a step throws: no notification may reach the window once it is gone, and no thread
  // may outlive what it uses.
  struct TShutdown {
    ~TShutdown() {
      services::FreewsClient();
      Form1.reset();
      ui::FinalizeApplication();
      rtl::ShutdownMainThreadQueue();
      logging::CloudLog::Drain(kExitDrainMs);
    }
  } shutdown;
  logging::vorn().Init(kBrokerHost, kBrokerService, kBrokerPort);
  ui::InitializeApplication();
  application.setApplicationName("vorn client");
  ui::TStyleManager::TrySetStyle(kStyleName);
  Form1 = std::make_unique<TForm1>();
  Form1->show();
  const TStopSignals stopSignals(*Form1);
  if (!options.ScreenshotFile.empty()) ScheduleScreenshot(options.ScreenshotFile);
  return application.exec();
}

}  // namespace app
