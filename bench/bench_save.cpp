// A small settings file (a few hundred bytes of JSON) replaced over and over in a folder of its own: the engine's
// SaveSettingsToFile, GSZ().SaveObject and the atomic writer under both (WriteAllTextAtomic, the engine's bytes),
// against Qt 6's QSaveFile (open, write, commit) writing the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "BenchSetup.h"
#include "BenchTiming.h"
#include "logging/LogTest.h"
#include "rtl/core/Classes.h"
#include "rtl/core/Streams.h"
#include "rtl/os/Files.h"
#include "xJson/lib/JSerial.h"
#include "xJson/lib/Persistence.h"

namespace {

// What a program keeps between runs: a window's place, a server, a user, a few switches.
class TBenchSettings : public rtl::TPersistent {
  RTL_CLASS(TBenchSettings, rtl::TPersistent, "x.Bench")

 public:
  std::string ServerUrl = "wss://chat.example.org:8443/socket";
  std::string UserName = "ann.lee";
  std::string Language = "en-GB";
  std::string Theme = "Windows11 Polar Dark";
  std::string LogFolder = "/home/ann/.local/share/vorn/logs";
  std::string LastProject = "/home/ann/projects/quarterly-report";
  int WindowLeft = 120;
  int WindowTop = 80;
  int WindowWidth = 1280;
  int WindowHeight = 800;
  int FontSize = 11;
  bool AutoConnect = true;
  bool ShowToolbar = true;
  bool ConfirmExit = false;
  static void Describe(rtl::TClassBuilder<TBenchSettings>& b) {
    b.published("ServerUrl", &TBenchSettings::ServerUrl)
        .published("UserName", &TBenchSettings::UserName)
        .published("Language", &TBenchSettings::Language)
        .published("Theme", &TBenchSettings::Theme)
        .published("LogFolder", &TBenchSettings::LogFolder)
        .published("LastProject", &TBenchSettings::LastProject)
        .published("WindowLeft", &TBenchSettings::WindowLeft)
        .published("WindowTop", &TBenchSettings::WindowTop)
        .published("WindowWidth", &TBenchSettings::WindowWidth)
        .published("WindowHeight", &TBenchSettings::WindowHeight)
        .published("FontSize", &TBenchSettings::FontSize)
        .published("AutoConnect", &TBenchSettings::AutoConnect)
        .published("ShowToolbar", &TBenchSettings::ShowToolbar)
        .published("ConfirmExit", &TBenchSettings::ConfirmExit);
  }
};

struct TRates {
  double Engine = 0, Gsz = 0, Atomic = 0, QtSaveFile = 0;
} gRates;

std::string gFolder;
std::string gPath;

// The engine's text for the settings: what the atomic writer and QSaveFile write.
std::string SettingsText() {
  TBenchSettings settings;
  rtl::TStringStream stream("");
  xjson::XPersistence::SaveSettingsToStream(&settings, stream);
  return stream.DataString();
}

// Times one save per run; a save that fails stops the benchmark with its reason, as a user would see it.
template <class F>
double MeasureSaves(benchmark::State& state, F save) {
  return bench::MeasureItems(state, 1, [&] {
    try {
      save();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  });
}

void BM_EngineSaveSettingsToFile(benchmark::State& state) {
  TBenchSettings settings;
  gRates.Engine = MeasureSaves(state, [&] { xjson::XPersistence::SaveSettingsToFile(&settings, gPath); });
}

void BM_GszSaveObject(benchmark::State& state) {
  TBenchSettings settings;
  gRates.Gsz = MeasureSaves(state, [&] {
    if (!xjson::GSZ().SaveObject(&settings, gPath)) state.SkipWithError("SaveObject failed");
  });
}

void BM_WriteAllTextAtomic(benchmark::State& state) {
  const std::string text = SettingsText();
  gRates.Atomic = MeasureSaves(state, [&] { rtl::WriteAllTextAtomic(gPath, text); });
}

// QSaveFile::commit flushes the file's data (fdatasync, strace on Qt 6 and ext4) before it links the unnamed
// temporary file under a random name and renames it over the file, but never flushes the folder: after a crash the
// rename may be lost. Our writer flushes the file (fsync) and, after the rename, the folder too: one flush more per
// save than QSaveFile, which this benchmark counts against us as it is.
void BM_QSaveFile(benchmark::State& state) {
  const std::string text = SettingsText();
  const QString path = QString::fromStdString(gPath);
  gRates.QtSaveFile = MeasureSaves(state, [&] {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
      state.SkipWithError(("QSaveFile failed: " + file.errorString().toStdString()).c_str());
  });
}

BENCHMARK(BM_EngineSaveSettingsToFile)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_GszSaveObject)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_WriteAllTextAtomic)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_QSaveFile)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bench::StartJsonLayer();
  rtl::RegisterClass<TBenchSettings>();
  logging::vorn().setenabled(false);
  gFolder = (std::filesystem::temp_directory_path() / ("vorn-bench-save-" + std::to_string(::getpid()))).string();
  std::filesystem::remove_all(gFolder);
  std::filesystem::create_directories(gFolder);
  gPath = gFolder + "/settings.json";

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(gFolder);

  const TRates& r = gRates;
  TBenchSettings settings;
  std::printf("bytes per save: engine, atomic writer and QSaveFile %zu, gsz %zu\n", SettingsText().size(),
              xjson::GSZ().GetJSRaw(&settings).size());
  std::printf("saves/s: engine %.0f, gsz %.0f, atomic writer %.0f, QSaveFile %.0f\n", r.Engine, r.Gsz, r.Atomic,
              r.QtSaveFile);
  std::printf("small save ratio vs QSaveFile: %.2f\n", r.QtSaveFile > 0 ? r.Engine / r.QtSaveFile : 0.0);
  return 0;
}
