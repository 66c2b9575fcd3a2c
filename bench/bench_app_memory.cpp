// The program's resident memory as a user meets it: the main window shown
// and idle, then one capture of a model (or a folder of PLY frames) opened
// with Open File and played for a while. One model per process, so that no
// figure carries what an earlier capture left behind:
//   xvfb-run -a bench/bench_app_memory --benchmark_filter=/LirvanKelo/
// The program runs in a home of its own: no user's settings, panels or
// calibration files change what it holds, and it writes none of the
// user's. With NIMBULO_BENCH_CAPTURES set that home is kept there, its
// settings cleared at every start but its QML and shader caches kept, as
// for a user who has run the program before (a first start compiles them
// and holds some megabytes more); otherwise it is made afresh.
#include "bench_stack.h"

#include "ply/ply_files.h"

#include "app_paths.h"
#include "coremodel.h"
#include "mainwindow.h"
#include "startup.h"
#include "ui_mainwindow.h"

#include <capture/capture.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QFont>
#include <QPalette>
#include <QQuickStyle>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <memory>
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

// Ten seconds of each model at its top rate (the rates of the stacks'
// resident-memory benchmarks).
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
        {"LirvanGavo", "gavo-10s",
         {{"version", "4.4"}, {"lasers", "240"}, {"turns", "100"}, {"rate", "30000"}, {"corrections", ""}}},
        {"LirvanHulo", "hulo-10s", {{"turns", "100"}, {"rate", "10000"}, {"corrections", ""}}},
        {"LirvanLunt", "lunt-10s", {{"frames", "100"}, {"rate", "10000"}}},
        {"Noxa", "noxa-10s", {{"frames", "100"}, {"minor", "1"}, {"echo", "1"}, {"packets", "1000"}}},
        {"Obel", "obel-10s", {{"frames", "100"}, {"packets", "1000"}}},
        {"FMCW", "fmcw-10s", {{"layout", "5.1"}, {"frames", "100"}, {"packets", "1000"}}},
    };
    return all;
}

// Runs `write` in a child process: what writing a capture allocates (a
// few megabytes the heap keeps) stays out of this process's figures.
template <class Write>
bool writtenInAChild(Write&& write)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(write() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of PLY frames as a lidar's frames come to it: twenty frames,
// each a turn of 128 lasers at 0.2 degrees (230,400 points).
bool writePlyFolder(const QString& folder)
{
    namespace PT = zelto::ply::testing;
    constexpr int kFrames = 20, kLasers = 128, kSteps = 1800;
    std::vector<PT::Point> points(std::size_t(kLasers) * kSteps);
    const PT::Shape shape;
    for (int f = 0; f < kFrames; ++f) {
        for (int s = 0; s < kSteps; ++s)
            for (int l = 0; l < kLasers; ++l) {
                const double a = (s * 0.2 + f) * M_PI / 180.0, e = (l - 64) * 0.25 * M_PI / 180.0;
                const double r = 20.0 + 5.0 * std::sin(3 * a) + 0.01 * l;
                points[std::size_t(s) * kLasers + std::size_t(l)] = {
                    r * std::cos(e) * std::cos(a), r * std::cos(e) * std::sin(a), r * std::sin(e), double((s + l) % 256)};
            }
        if (!PT::writeFile(QDir(folder).filePath(QString::number(f) + QStringLiteral(".ply")).toStdString(),
                           PT::plyBytes(shape, points)))
            return false;
    }
    return true;
}

// The file Open File is given: the model's capture, or the first frame of
// the PLY folder. Kept in NIMBULO_BENCH_CAPTURES when set, and written there
// only when missing.
struct Opened {
    QTemporaryDir scratch;
    QString path;
    bool ok = false;
    explicit Opened(const ModelCapture& c)
    {
        const QByteArray kept = qgetenv("NIMBULO_BENCH_CAPTURES");
        const QDir folder(kept.isEmpty() ? scratch.path() : QString::fromLocal8Bit(kept));
        if (c.model == "PLY") {
            const QString frames = folder.filePath(QString::fromStdString(c.name));
            path = QDir(frames).filePath(QStringLiteral("0.ply"));
            ok = QFileInfo::exists(path) ||
                 (QDir().mkpath(frames) && writtenInAChild([&] { return writePlyFolder(frames); }));
        } else {
            path = folder.filePath(QString::fromStdString(c.name) + QStringLiteral(".pcap"));
            ok = QFileInfo::exists(path) ||
                 writtenInAChild([&] { return ::nimbulo::capture::writeCapture(c.model, path.toStdString(), c.options); });
        }
    }
};

// Made on first use, closed before the application ends.
MainWindow* shown = nullptr;
MainWindow* window()
{
    if (!shown) {
        shown = new MainWindow;
        shown->setPalette(MainWindow::darkPalette());
        shown->show();
    }
    return shown;
}

// Idle: the window shown for a few seconds. Then the capture opened in
// single-source mode and played for ten seconds; the figures are resident
// MB of the whole process.
void BM_ProgramWithOneCaptureOpen(benchmark::State& state, const ModelCapture& c)
{
    const Opened file(c);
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
        // One reading lands anywhere in a frame's copies and uploads, which
        // come and go by a frame's size: the figure is the median of the
        // readings over the second half of the play.
        std::vector<long> late;
        for (int k = 0; k < 20; ++k) {
            spin(500);
            const long now = ::nimbulo::bench::vmRssKb();
            peak = std::max(peak, now);
            if (k >= 10)
                late.push_back(now);
        }
        std::sort(late.begin(), late.end());
        played = late[late.size() / 2];
        model->timeline->setPlaying(false);
    }
    state.counters["idle_MB"] = double(idle) / 1024.0;
    state.counters["opened_MB"] = double(opened) / 1024.0;
    state.counters["played_MB"] = double(played) / 1024.0;
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["tracks"] = double(window()->coreModel()->timeline->trackBuffers().size());
}

} // namespace

// Starts as the program's main does.
int main(int argc, char** argv)
{
    returnLargeBlocksToTheSystem();
    keepSceneAtlasSmall();
    QTemporaryDir fresh;
    const QByteArray kept = qgetenv("NIMBULO_BENCH_CAPTURES");
    const QString home = kept.isEmpty() ? fresh.path() : QString::fromLocal8Bit(kept) + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toLocal8Bit());
    const QPalette palette = MainWindow::darkPalette();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    registerScenePlayerType();
    const QString family = loadApplicationFont();
    QApplication::setPalette(palette);
    if (!family.isEmpty())
        QApplication::setFont(QFont(family));
    QDir::setCurrent(dataRoot());
    registerFileDialogType();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QFile::remove(settingsFilePath());
    QSettings(settingsFilePath(), QSettings::IniFormat).setValue("SingleSourceMode", true);
    std::vector<ModelCapture> all = captures();
    all.push_back({"PLY", "ply-20-frames", {}});
    for (const ModelCapture& c : all)
        benchmark::RegisterBenchmark(("BM_ProgramWithOneCaptureOpen/" + c.model).c_str(), BM_ProgramWithOneCaptureOpen, c)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete shown;
    return 0;
}
