// The program's resident memory as a user meets it: the main window shown
// and idle, then one capture of a model opened with Open File and played
// for a while. One model per process, so that no figure carries what an
// earlier capture left behind:
//   xvfb-run -a bench/bench_app_memory --benchmark_filter=LirvanKelo
// (run it with HOME set to a scratch folder: the program writes its
// settings there).
#include "bench_stack.h"

#include "app_paths.h"
#include "coremodel.h"
#include "mainwindow.h"
#include "startup.h"
#include "ui_mainwindow.h"

#include <capture/capture.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickStyle>
#include <QSettings>
#include <QThread>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace zelto::nimbulo;

// Runs the event loop for `ms`.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

struct ModelCapture {
    std::string model, name;
    ::nimbulo::capture::CaptureOptions options;
};

// Ten seconds of each model at its top rate.
const std::vector<ModelCapture>& captures()
{
    static const std::vector<ModelCapture> all{
        {"LirvanEvro", "evro-10s", {{"rotations", "100"}}},
        {"LirvanBelk", "belk-10s", {{"rotations", "100"}, {"layout", "1194"}}},
        {"LirvanArno", "arno-10s", {{"rotations", "100"}, {"layout", "1262"}}},
        {"LirvanSuvo", "suvo-10s", {{"rotations", "100"}}},
        {"LirvanFenn", "fenn-10s", {{"turns", "100"}, {"rate", "12000"}, {"fault-every", "0"}}},
        {"LirvanIvra", "ivra-10s", {{"frames", "100"}, {"minor", "4"}}},
        {"LirvanKelo", "kelo-10s", {{"rotations", "100"}, {"minor", "4"}, {"dual", ""}}},
        {"LirvanDask", "dask-10s", {{"rotations", "100"}, {"dual", ""}}},
        {"Mavo", "mavo-10s", {{"frames", "100"}, {"minor", "5"}, {"packets", "2000"}}},
    };
    return all;
}

// Made on first use, closed before the application ends.
MainWindow* shown = nullptr;
MainWindow* window()
{
    if (!shown) {
        shown = new MainWindow;
        shown->show();
    }
    return shown;
}

// Idle: the window shown for a few seconds. Then the capture opened in
// single-source mode and played for `seconds`; the figures are resident
// MB of the whole process.
void BM_ProgramWithOneCaptureOpen(benchmark::State& state, const ModelCapture& c)
{
    const auto& file = ::nimbulo::bench::minuteCapture(c.model, c.name, c.options);
    if (!file.ok) {
        state.SkipWithError("cannot write the capture");
        return;
    }
    long idle = 0, opened = 0, played = 0, peak = 0;
    for (auto _ : state) {
        MainWindow* w = window();
        CoreModel* model = w->coreModel();
        spin(3000);
        idle = ::nimbulo::bench::vmRssKb();
        CoreModelDialogs dialogs;
        dialogs.message = [](const QString& text) { qWarning("%s", qPrintable(text)); };
        dialogs.openFiles = [&](const QString&, const QString&) { return QStringList{file.path}; };
        model->setDialogs(dialogs);
        w->form()->openFile->trigger();
        spin(3000);
        opened = ::nimbulo::bench::vmRssKb();
        model->timeline->setPlaying(true);
        for (int k = 0; k < 20; ++k) {
            spin(500);
            peak = std::max(peak, ::nimbulo::bench::vmRssKb());
        }
        played = ::nimbulo::bench::vmRssKb();
        model->timeline->setPlaying(false);
    }
    state.counters["idle_MB"] = double(idle) / 1024.0;
    state.counters["opened_MB"] = double(opened) / 1024.0;
    state.counters["played_MB"] = double(played) / 1024.0;
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["tracks"] = double(window()->coreModel()->timeline->trackBuffers().size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    registerScenePlayerType();
    QDir::setCurrent(dataRoot());
    registerFileDialogType();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QSettings(settingsFilePath(), QSettings::IniFormat).setValue("SingleSourceMode", true);
    for (const ModelCapture& c : captures())
        benchmark::RegisterBenchmark(("BM_ProgramWithOneCaptureOpen/" + c.model).c_str(), BM_ProgramWithOneCaptureOpen, c)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete shown;
    return 0;
}
