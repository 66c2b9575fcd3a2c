// The real program under X, driven with xdotool as a user drives it: Listen
// for Data typed into the dialog with nobody on the Dorvo port; a replayed
// stream recorded with the timeline's REC control and the recording opened
// again; a camera path of three cameras flown over a capture. QML controls
// have no X window of their own: the tests find them in the window's
// pixels, by the panels' colours and by the state each control shows.
#include "app_fixtures.h"
#include "common/test_env.h"
#include "conformance_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {


QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return QString();
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The id of the top-level X window of `size` titled `title`, or empty.
QString findWindow(const QString& title, const QString& size = QString())
{
    const QString tree = run("xwininfo", {"-root", "-tree"});
    const QRegularExpression re(QStringLiteral("(0x[0-9a-f]+) \"") + QRegularExpression::escape(title) +
                                QStringLiteral("\": \\(.*\\)\\s+(\\d+x\\d+)\\+"));
    for (auto it = re.globalMatch(tree); it.hasNext();) {
        const auto m = it.next();
        if (size.isEmpty() || m.captured(2) == size)
            return m.captured(1);
    }
    return QString();
}

bool until(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool xdo(const QStringList& args)
{
    int code = -1;
    run("xdotool", args, &code);
    return code == 0;
}

// A TCP port nobody listens on.
std::uint16_t closedTcpPort()
{
    const int fd = conformance::boundSocket(SOCK_STREAM, 0);
    const std::uint16_t port = conformance::portOf(fd);
    ::close(fd);
    return port;
}

bool near(QRgb c, QRgb want, int tolerance)
{
    return std::abs(qRed(c) - qRed(want)) <= tolerance && std::abs(qGreen(c) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(c) - qBlue(want)) <= tolerance;
}

// Pixels of a clip's fill colour in the timeline's lanes.
long clipPixels(const QImage& shot, QRgb fill)
{
    long n = 0;
    for (int y = std::max(0, shot.height() - 200); y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += near(shot.pixel(x, y), fill, 5);
    return n;
}
constexpr QRgb kLiveClip = 0x5A2E2B;
constexpr QRgb kFileClip = 0x2B5F7A;

struct Span {
    int begin = 0, end = 0; // [begin, end)
    int size() const { return end - begin; }
    int middle() const { return (begin + end) / 2; }
};

// The rows of column x that carry `colour`, as runs at least `minimum` long.
std::vector<Span> rowsOf(const QImage& shot, int x, QRgb colour, int minimum)
{
    std::vector<Span> runs;
    int begin = -1;
    for (int y = 0; y <= shot.height(); ++y) {
        const bool in = y < shot.height() && near(shot.pixel(x, y), colour, 2);
        if (in && begin < 0)
            begin = y;
        if (!in && begin >= 0) {
            if (y - begin >= minimum)
                runs.push_back({begin, y});
            begin = -1;
        }
    }
    return runs;
}

// What stands on a bar of colour `background` between rows `rows`: runs of
// columns holding a pixel off the bar, joined across gaps up to `gap`.
struct Blob {
    Span columns;
    int brightest = 0; // the brightest channel of any pixel in it
    long red = 0;      // pixels of the live red
    long blue = 0;     // pixels of the accent blue
};
std::vector<Blob> blobs(const QImage& shot, Span rows, QRgb background, int threshold, int gap)
{
    std::vector<Blob> out;
    Blob current;
    int last = -1000;
    for (int x = 0; x < shot.width(); ++x) {
        Blob column;
        bool ink = false;
        for (int y = rows.begin; y < rows.end; ++y) {
            const QRgb c = shot.pixel(x, y);
            if (near(c, background, threshold))
                continue;
            ink = true;
            column.brightest = std::max({column.brightest, qRed(c), qGreen(c), qBlue(c)});
            column.red += qRed(c) > 150 && qGreen(c) < 120 && qBlue(c) < 110;
            column.blue += near(c, 0x3FA7D6, 40);
        }
        if (!ink)
            continue;
        if (x - last > gap + 1) {
            if (last >= 0)
                out.push_back(current);
            current = Blob{{x, x + 1}, 0, 0, 0};
        }
        current.columns.end = x + 1;
        current.brightest = std::max(current.brightest, column.brightest);
        current.red += column.red;
        current.blue += column.blue;
        last = x;
    }
    if (last >= 0)
        out.push_back(current);
    return out;
}

// The timeline's transport row: the bar of the timeline's colour nearest
// the window's bottom, seen at its right margin.
Span timelineRow(const QImage& shot)
{
    const auto runs = rowsOf(shot, shot.width() - 3, 0x232427, 30);
    return runs.empty() ? Span{} : runs.back();
}

// The sensor panel's tool bar: the first bar of its colour from the top.
Span toolBar(const QImage& shot)
{
    const auto runs = rowsOf(shot, shot.width() - 3, 0x1F2023, 25);
    return runs.empty() ? Span{} : runs.front();
}

// The REC button: the button after the lit LIVE one. Empty when not shown.
Blob recordButton(const QImage& shot)
{
    const Span row = timelineRow(shot);
    if (row.size() == 0)
        return {};
    const auto row_blobs = blobs(shot, row, 0x232427, 10, 2);
    for (std::size_t i = 0; i + 1 < row_blobs.size(); ++i)
        if (row_blobs[i].red > 20 && row_blobs[i].columns.size() > 30)
            return row_blobs[i + 1].columns.size() > 30 ? row_blobs[i + 1] : Blob{};
    return {};
}

// The tool bar's buttons as their labels stand: a disabled label is drawn
// dim. Labels are words a few pixels apart; buttons stand further apart.
std::vector<Blob> toolButtons(const QImage& shot)
{
    const Span bar = toolBar(shot);
    if (bar.size() == 0)
        return {};
    return blobs(shot, {bar.begin + 4, bar.end - 4}, 0x1F2023, 24, 5);
}
std::string describe(const std::vector<Blob>& found)
{
    std::string out;
    for (const Blob& b : found)
        out += "[" + std::to_string(b.columns.begin) + "," + std::to_string(b.columns.end) + ") bright " +
               std::to_string(b.brightest) + " red " + std::to_string(b.red) + " blue " + std::to_string(b.blue) + "\n";
    return out;
}
bool dim(const Blob& label)
{
    return label.brightest < 0x80;
}

// The bytes waiting in the receive queue of the UDP socket bound to `port`
// on loopback; -1 when none is bound.
long receiveQueue(std::uint16_t port)
{
    QFile table("/proc/net/udp");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == local.toLatin1())
            return fields[4].mid(fields[4].indexOf(':') + 1).toLong(nullptr, 16);
    }
    return -1;
}

// Seconds since the program began, of the first line of its log that
// matches `what`; negative when none does.
double loggedAt(const QString& log, const QString& what)
{
    const QRegularExpression re(QStringLiteral("^\\s*(\\d+\\.\\d+) [^\\n]*") + what,
                                QRegularExpression::MultilineOption);
    const auto m = re.match(log);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
        for (const char* tool : {"xdotool", "xwininfo"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool;
        // The shots are taken through the test's own connection to X.
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run with QT_QPA_PLATFORM=xcb, as the test command does";
        ASSERT_TRUE(QFileInfo::exists(nimbulo::test::buildDir() + "/bin/Nimbulo"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The program's own log, stamped with its own clock.
        env.insert("QT_MESSAGE_PATTERN", "%{time process} %{message}");
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS",
                       env.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
        viewer_.setProcessEnvironment(env);
        viewer_.setWorkingDirectory(dir_.path());
        viewer_.setProcessChannelMode(QProcess::MergedChannels);
        startViewer();
    }
    // Starts the program and waits for its window, drawn.
    void startViewer()
    {
        const QString program = nimbulo::test::buildDir() + "/bin/Nimbulo";
        log_.clear();
        viewer_.start(program, QStringList());
        ASSERT_TRUE(viewer_.waitForStarted(5000));
        ASSERT_TRUE(until([&] { return !(window_ = findWindow("Nimbulo 2")).isEmpty(); }, 60000)) << log().toStdString();
        // The window is up and drawn before the user reaches for it.
        if (!until([&] { return timelineRow(shot()).size() > 0; }, 30000)) {
            const QImage image = shot();
            image.save(nimbulo::test::buildDir() + "/tests/e2e_start.png");
            FAIL() << "no timeline drawn in a shot of " << image.width() << "x" << image.height();
        }
    }
    void TearDown() override { stopViewer(); }
    void stopViewer()
    {
        if (viewer_.state() == QProcess::NotRunning)
            return;
        viewer_.terminate();
        if (!viewer_.waitForFinished(10000)) {
            viewer_.kill();
            viewer_.waitForFinished(5000);
        }
    }
    // The program again, reading `key` = `value` from its settings file.
    void restartWithSetting(const QString& key, const QVariant& value)
    {
        stopViewer();
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/NimbuloDataFiles";
        QDir().mkpath(folder);
        QSettings(folder + "/Settings.ini", QSettings::IniFormat).setValue(key, value);
        startViewer();
    }

    // Pixels of the view (between the sensor panel's tool bar and the
    // timeline) that carry a point's colour; the grid is grey. 0 while no
    // sensor panel shows.
    long viewPoints(const QImage& image) const
    {
        const Span bar = toolBar(image), row = timelineRow(image);
        if (bar.size() == 0 || row.size() == 0 || row.begin - bar.end < 200)
            return 0;
        long n = 0;
        for (int y = bar.end; y < row.begin - 2; y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QRgb c = image.pixel(x, y);
                n += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 90;
            }
        return n;
    }
    // The timeline's lanes, where the tracks and their clips stand.
    static QImage lanes(const QImage& image)
    {
        return image.copy(0, image.height() - 200, image.width(), 200);
    }
    // How often the lanes changed from shot to shot (up to 3) while the
    // sender still sends.
    int laneChanges(const conformance::UdpSender& sender)
    {
        int changes = 0;
        QImage previous = lanes(shot());
        until([&] {
            const QImage next = lanes(shot());
            changes += next != previous;
            previous = next;
            return changes >= 3 || sender.done();
        }, 30000);
        return changes;
    }
    // Closes the message box the program shows; false when none came.
    bool acknowledgeMessage(QString* text = nullptr)
    {
        QString box;
        if (!until([&] { return !(box = messageBox()).isEmpty(); }, 30000))
            return false;
        if (text)
            *text = log();
        return xdo({"windowfocus", "--sync", box}) && xdo({"key", "Return"}) &&
               until([&] { return messageBox().isEmpty(); }, 30000);
    }
    // A window of the program titled with its name alone, as a message box
    // is (Qt's own 1x1 helper window of that name has no class).
    QString messageBox() const
    {
        const QString tree = run("xwininfo", {"-root", "-children"});
        const QRegularExpression re(QStringLiteral("(0x[0-9a-f]+) \"Nimbulo\": \\(\"Nimbulo\""));
        const auto m = re.match(tree);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    // CPU seconds the program's main (window) thread has run.
    double guiSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(viewer_.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime
        // are the 14th and 15th of the line.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const double tick = double(::sysconf(_SC_CLK_TCK));
        return f.size() > 12 ? (f[11].toDouble() + f[12].toDouble()) / tick : 0;
    }

    QImage shot() const
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(WId(window_.toULongLong(nullptr, 16)))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    QString log()
    {
        log_ += QString::fromLocal8Bit(viewer_.readAll());
        return log_;
    }
    bool click(int x, int y)
    {
        return xdo({"mousemove", "--window", window_, QString::number(x), QString::number(y), "click", "1"}) &&
               // Away from every control, so no hover colours what is read next.
               xdo({"mousemove", "--window", window_, QString::number(shot().width() - 4), "40"});
    }
    bool key(const QString& keys)
    {
        return xdo({"windowfocus", "--sync", window_}) && xdo({"key", "--clearmodifiers", keys});
    }

    // Listen for Data typed into the dialog: the loopback host, `port` for
    // data and fault messages, `dorvo` for the Dorvo exchange.
    void listen(std::uint16_t port, std::uint16_t dorvo)
    {
        ASSERT_TRUE(key("ctrl+r"));
        QString dialog;
        ASSERT_TRUE(until([&] { return !(dialog = findWindow("Nimbulo", "240x415")).isEmpty(); }, 30000))
            << "the Listen for Data dialog";
        ASSERT_TRUE(xdo({"windowfocus", "--sync", dialog}));
        // Product model, host, UDP port, Dorvo port, fault-message port.
        const auto field = [&](const QString& text) {
            return xdo({"key", "Tab", "ctrl+a"}) && xdo({"type", "--delay", "8", text});
        };
        ASSERT_TRUE(field("127.0.0.1"));
        ASSERT_TRUE(field(QString::number(port)));
        ASSERT_TRUE(field(QString::number(dorvo)));
        ASSERT_TRUE(field(QString::number(port)));
        ASSERT_TRUE(xdo({"key", "Return"}));
    }

    // Open File with the path typed into the dialog.
    void openFile(const QString& path)
    {
        ASSERT_TRUE(key("ctrl+o"));
        QString dialog;
        ASSERT_TRUE(until([&] { return !(dialog = findWindow("Open")).isEmpty(); }, 30000)) << "the Open File dialog";
        ASSERT_TRUE(xdo({"windowfocus", "--sync", dialog}));
        ASSERT_TRUE(xdo({"key", "ctrl+a"}));
        ASSERT_TRUE(xdo({"type", "--delay", "5", path}));
        // A slow program may show the name's completions just as Return
        // comes, which then only closes them: Return again while the
        // dialog stays. A starved X client can also lose the focus or a key
        // of the typed name, so the name is typed afresh now and then.
        QElapsedTimer sinceReturn;
        int returns = 0;
        const bool closed = until([&] {
            if (findWindow("Open").isEmpty())
                return true;
            if (!sinceReturn.isValid() || sinceReturn.elapsed() > 3000) {
                xdo({"windowfocus", "--sync", dialog});
                if (++returns % 4 == 0) {
                    xdo({"key", "ctrl+a"});
                    xdo({"type", "--delay", "20", path});
                }
                xdo({"key", "Return"});
                sinceReturn.start();
            }
            return false;
        }, 120000);
        if (!closed)
            QGuiApplication::primaryScreen()->grabWindow(0).save(nimbulo::test::buildDir() + "/tests/e2e_open_dialog_stays.png");
        ASSERT_TRUE(closed) << "the dialog stays open; log:\n" << log().toStdString();
    }

    // Made once and shared with the other cases' processes.
    static QString capture(int rotations)
    {
        const QString path =
            apptest::generatedCapture({"--model", "LirvanEvro", "--rotations", QString::number(rotations)});
        EXPECT_FALSE(path.isEmpty());
        return path;
    }

    void followsAStreamWhoseTimeGoesBack(const std::vector<conformance::Datagram>& datagrams, std::size_t reset);

    QTemporaryDir dir_;
    QProcess viewer_;
    QString window_;
    QString log_;
};

} // namespace

TEST_F(EndToEnd, ListenForDataWithNobodyOnTheDorvoPortShowsTheLiveTrackAndKeepsRepainting)
{
    const auto datagrams = conformance::readDatagrams(capture(20));
    ASSERT_GT(datagrams.size(), 100u);
    const std::uint16_t port = conformance::freeUdpPort();
    const std::uint16_t dorvo = closedTcpPort();
    conformance::UdpSender sender(port, datagrams, 1000);

    listen(port, dorvo);
    QElapsedTimer sinceOk;
    sinceOk.start();
    const double guiAtOk = guiSeconds();
    if (HasFatalFailure())
        return;

    // By the program's own clock: the dialog's choice is logged as it
    // closes, the first datagram as the probe takes it, and the stack that
    // took the stream hands the retrieval to the retriever's thread just
    // before it gives the track its clip.
    ASSERT_TRUE(until([&] { return loggedAt(log(), "setAsynchronous true") >= 0; }, 30000))
        << "no stack took the stream; log:\n" << log().toStdString();
    const double accepted = loggedAt(log(), "dorvo port is"), received = loggedAt(log(), "udp remote ip:"),
                 taken = loggedAt(log(), "setAsynchronous true");
    ASSERT_GE(accepted, 0) << log().toStdString();
    ASSERT_GE(received, accepted) << log().toStdString();
    std::printf("reception %.0f ms and live track in the model %.0f ms after OK\n", (received - accepted) * 1000,
                (taken - accepted) * 1000);
    // Reception starts at once, and the Dorvo exchange runs on a thread of
    // its own (the threads below): the window does not wait for the port.
    // The times are reported; the bound only guards against a stall.
    EXPECT_LT(received - accepted, 10.0) << log().toStdString();
    ASSERT_TRUE(until([&] { return log().contains("getCorrections from remote ip"); }, 30000)) << log().toStdString();
    const QRegularExpression thread(QStringLiteral("(QThread\\(0x[0-9a-f]+\\)) (setAsynchronous true|getCorrections)"));
    QStringList threads;
    for (auto it = thread.globalMatch(log()); it.hasNext();)
        threads << it.next().captured(1);
    ASSERT_EQ(threads.size(), 2) << log().toStdString();
    EXPECT_NE(threads[0], threads[1]) << "the retrieval runs on the thread that took the stream";
    // The track is the model's and drawn soon after; how soon is the
    // scheduler's on a loaded machine, so it is reported, and the bounds
    // only guard against a stall.
    EXPECT_LT(taken - accepted, 10.0) << log().toStdString();

    QImage first;
    ASSERT_TRUE(until([&] { first = shot(); return clipPixels(first, kLiveClip) > 200; }, 30000))
        << "no live track drawn; log:\n" << log().toStdString();
    const qint64 drawnMs = sinceOk.elapsed();
    std::printf("live track drawn %lld ms after OK (the window's thread busy %.2f s of it)\n",
                static_cast<long long>(drawnMs), guiSeconds() - guiAtOk);
    EXPECT_TRUE(findWindow("Nimbulo", "240x415").isEmpty()) << "the dialog has closed";
    first.save(nimbulo::test::buildDir() + "/tests/e2e_listen_live.png");

    // The window goes on repainting: the timeline's band changes from shot
    // to shot while the stream plays.
    const auto band = [](const QImage& image) { return image.copy(0, image.height() - 120, image.width(), 120); };
    // (A software-rendered X server on a loaded machine may manage well
    // under a frame a second: the wait is generous, the demand one change.)
    int changes = 0;
    QImage previous = band(first);
    QElapsedTimer watching;
    watching.start();
    while (changes < 2 && watching.elapsed() < 30000) {
        QTest::qWait(100);
        const QImage next = band(shot());
        changes += next != previous;
        previous = next;
    }
    EXPECT_GE(changes, 1) << "the window froze";
    std::printf("%d repaints seen in %lld ms\n", changes, static_cast<long long>(watching.elapsed()));
    EXPECT_EQ(viewer_.state(), QProcess::Running);
}

TEST_F(EndToEnd, TheRecordControlRecordsExactlyTheDatagramsSentWhileOnAndTheRecordingOpensAgain)
{
    const auto datagrams = conformance::readDatagrams(capture(6));
    // Before, while and after recording: the first stream starts the live
    // track, the second (two rotations) is recorded, the third is not.
    const std::size_t before = 300, during = 450, after = 60;
    ASSERT_GE(datagrams.size(), before + during + after);
    const std::uint16_t port = conformance::freeUdpPort();
    conformance::UdpSender::Offsets offsets;
    for (std::size_t i = 0; i < before; ++i)
        offsets.push_back(std::chrono::milliseconds(i));
    conformance::UdpSender sender(port, {datagrams.begin(), datagrams.begin() + before}, offsets);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const auto recordings = [&] { return QDir(documents).entryList({"*.pcap"}, QDir::Files); };

    listen(port, closedTcpPort());
    if (HasFatalFailure())
        return;
    Blob rec;
    ASSERT_TRUE(until([&] { return (rec = recordButton(shot())).columns.size() > 0; }, 30000))
        << "no REC button beside LIVE; log:\n" << log().toStdString();
    ASSERT_TRUE(until([&] { return sender.done(); }, 30000));
    EXPECT_EQ(rec.red, 0) << "REC is off at first";

    // REC on, then the stream goes on: every datagram from now on is kept.
    const Span row = timelineRow(shot());
    ASSERT_TRUE(click(rec.columns.middle(), row.middle()));
    ASSERT_TRUE(until([&] { return recordButton(shot()).red > 20; }, 30000)) << "REC stays off";
    EXPECT_TRUE(recordings().isEmpty()) << "a recording opens with its first datagram";
    const auto send = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            sender.send(datagrams[i]);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    send(before, during);
    ASSERT_TRUE(until([&] { return recordings().size() == 1; }, 30000)) << recordings().join(' ').toStdString();
    const QString recording = QDir(documents).filePath(recordings().front());

    // REC off: the recording is finished at once, though the stream is quiet.
    ASSERT_TRUE(click(recordButton(shot()).columns.middle(), row.middle()));
    ASSERT_TRUE(until([&] { return recordButton(shot()).red == 0; }, 30000)) << "REC stays on";
    ASSERT_TRUE(until([&] { return conformance::countDatagrams(recording) >= long(during); }, 30000))
        << conformance::countDatagrams(recording) << " datagrams recorded";
    send(before + during, after);
    ASSERT_TRUE(until([&] { return receiveQueue(port) == 0; }, 30000)) << "the program takes no datagram";

    // Opened again as a file it is a file track, in place of the stream
    // (one source at a time); the datagrams sent after REC went off were
    // all taken before.
    openFile(recording);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return clipPixels(shot(), kFileClip) > 200; }, 30000))
        << "no file track; log:\n" << log().toStdString();
    EXPECT_LT(clipPixels(shot(), kLiveClip), 100) << "one source at a time: the file replaces the stream";
    shot().save(nimbulo::test::buildDir() + "/tests/e2e_recording_reopened.png");

    // Exactly the datagrams sent while REC was on, whole and in order: the
    // file track's frames are those of the stream.
    EXPECT_EQ(recordings(), QStringList{QFileInfo(recording).fileName()}) << "nothing recorded after REC went off";
    const auto recorded = conformance::readDatagrams(recording);
    ASSERT_EQ(recorded.size(), during);
    for (std::size_t i = 0; i < during; ++i)
        ASSERT_EQ(recorded[i], datagrams[before + i]) << "datagram " << i;
    if (!QStandardPaths::findExecutable("tshark").isEmpty()) {
        const QStringList ports = conformance::tsharkUdpPorts(recording);
        EXPECT_EQ(ports.size(), int(during)) << "tshark's count";
        EXPECT_EQ(ports.count(QString::number(port)), int(during)) << "each to the stream's port";
    }
    EXPECT_EQ(viewer_.state(), QProcess::Running);
}

TEST_F(EndToEnd, ACameraPathOfThreeCamerasReplaysThroughTheViews)
{
    openFile(capture(2));
    if (HasFatalFailure())
        return;
    // The scene is built anew for the file's stack: its tool bar shows.
    QImage opened;
    ASSERT_TRUE(until([&] {
        opened = shot();
        const Span bar = toolBar(opened), row = timelineRow(opened);
        return bar.size() > 0 && bar.begin < 120 && row.begin - bar.end > 200;
    }, 30000)) << "no sensor panel";
    // The view: between the tool bar and the timeline.
    const int top = toolBar(opened).end, bottom = timelineRow(opened).begin - 2;
    const auto view = [&](const QImage& image) { return image.copy(0, top, image.width(), bottom - top); };
    // The frame's points are drawn in colour; the grid is grey.
    const auto points = [&](const QImage& image) {
        long n = 0;
        for (int y = top; y < bottom; y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QRgb c = image.pixel(x, y);
                n += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 90;
            }
        return n;
    };
    ASSERT_TRUE(until([&] { return points(shot()) > 500; }, 30000)) << "no points drawn";
    // A view at rest: alike for most of a second (a drawing under the
    // sanitizers may take half of one).
    const auto settled = [&] {
        QImage last = view(shot());
        QElapsedTimer alike;
        alike.start();
        until([&] {
            const QImage next = view(shot());
            if (next != last)
                alike.restart();
            last = next;
            return alike.elapsed() > 800;
        }, 30000);
        return last;
    };
    const auto drag = [&](int dx, int dy) {
        const int x = opened.width() / 2, y = top + (bottom - top) / 2;
        QStringList args{"mousemove", "--window", window_, QString::number(x), QString::number(y), "mousedown", "1"};
        for (int k = 1; k <= 4; ++k)
            args << "mousemove" << "--window" << window_ << QString::number(x + dx * k / 4)
                 << QString::number(y + dy * k / 4);
        args << "mouseup" << "1";
        return xdo(args) && xdo({"mousemove", "--window", window_, QString::number(opened.width() - 4), "40"});
    };

    // The tool bar: Add camera stands before the two path buttons, dim
    // while the path is empty.
    const auto buttons = toolButtons(shot());
    const auto wide = [](const Blob& b) { return b.columns.size() > 20; };
    std::size_t play = 1;
    while (play + 1 < buttons.size() &&
           !(dim(buttons[play]) && dim(buttons[play + 1]) && wide(buttons[play]) && wide(buttons[play + 1])))
        ++play;
    ASSERT_TRUE(play + 1 < buttons.size() && !dim(buttons[play - 1]))
        << "no Add camera, Play path, Clear path in the tool bar:\n" << describe(buttons);
    const Span bar = toolBar(opened);
    // Its label grows with the count: clicked near its start.
    const int addX = buttons[play - 1].columns.begin + 8;
    const auto label = [&](const QImage& image) {
        return image.copy(buttons[play - 1].columns.begin, bar.begin, 160, bar.size());
    };

    // Three cameras, each from a view of its own.
    const int moves[3][2] = {{160, 0}, {0, 90}, {-120, -40}};
    std::vector<QImage> cameras;
    for (const auto& move : moves) {
        const QImage was = view(shot());
        ASSERT_TRUE(drag(move[0], move[1]));
        ASSERT_TRUE(until([&] { return view(shot()) != was; }, 30000)) << "the drag moved nothing";
        cameras.push_back(settled());
        const QImage before = label(shot());
        ASSERT_TRUE(click(addX, bar.middle()));
        ASSERT_TRUE(until([&] { return label(shot()) != before; }, 30000)) << "Add camera " << cameras.size();
    }
    for (std::size_t i = 0; i + 1 < cameras.size(); ++i)
        ASSERT_NE(cameras[i], cameras[i + 1]) << "each camera a view of its own";
    // Away from the last camera, so the replay has somewhere to go.
    ASSERT_TRUE(drag(0, -150));
    ASSERT_TRUE(until([&] { return view(shot()) != cameras.back(); }, 30000)) << "the drag moved nothing";
    const QImage start = settled();
    ASSERT_NE(start, cameras.back());

    // Play path: lit while it plays, the view moving from shot to shot,
    // and at rest on the last camera when it ends.
    const auto playButton = [&] {
        const auto now = toolButtons(shot());
        return play < now.size() ? now[play] : Blob{};
    };
    ASSERT_FALSE(dim(playButton())) << "Play path is enabled with cameras on the path";
    ASSERT_TRUE(click(playButton().columns.middle(), bar.middle()));
    int changes = 0;
    bool lit = false;
    QImage previous = start;
    const bool ended = until([&] {
        const QImage image = shot();
        const QImage next = view(image);
        changes += next != previous;
        previous = next;
        const auto now = toolButtons(image);
        const bool playing = play < now.size() && now[play].blue > 20;
        lit = lit || playing;
        return lit && !playing;
    }, 60000);
    ASSERT_TRUE(ended) << (lit ? "the replay never ended" : "Play path never lit");
    EXPECT_GE(changes, 2) << "the view did not move along the path";
    const QImage rest = settled();
    long differ = 0;
    for (int y = 0; y < rest.height(); ++y)
        for (int x = 0; x < rest.width(); ++x)
            differ += !near(rest.pixel(x, y), cameras.back().pixel(x, y), 24);
    EXPECT_LT(differ, rest.width() * rest.height() / 100) << "the replay ends on the last camera";
    rest.save(nimbulo::test::buildDir() + "/tests/e2e_camera_path_end.png");
    std::printf("%d views seen on the path\n", changes);
}

// Opening a capture whose span holds the cursor draws its frame there at
// once, with no Play or seek; so does a capture of one frame.
TEST_F(EndToEnd, AnOpenedCaptureIsDrawnUnderTheCursorAtOnceAlsoWhenItIsOneFrame)
{
    const QStringList evro{"--model", "LirvanEvro"};
    const QString first = apptest::generatedCapture(evro + QStringList{"--rotations", "3"});
    openFile(first);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return viewPoints(shot()) > 500; }, 30000)) << "the first capture is drawn";

    // The same span on other ports: each replaces the one before and
    // leaves the cursor where it is.
    struct Case {
        const char* what;
        QStringList args;
    };
    const Case cases[] = {
        {"a capture under the cursor", {"--rotations", "3", "--port", "2369"}},
        {"a capture of one frame", {"--rotations", "1", "--port", "2370"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage before = lanes(shot());
        openFile(apptest::generatedCapture(evro + c.args));
        if (HasFatalFailure())
            return;
        // The new track's lane shows once its stack is in the scene.
        ASSERT_TRUE(until([&] { return lanes(shot()) != before; }, 30000)) << "the new track never showed";
        QTest::qWait(1500);
        QImage image;
        const bool drawn = until([&] { return viewPoints(image = shot()) > 500; }, 15000);
        image.save(nimbulo::test::buildDir() + "/tests/e2e_opened_" + c.args.last() + ".png");
        EXPECT_TRUE(drawn) << "the view stays empty until Play; log:\n" << log().toStdString();
    }
}

// A file the program refuses leaves what was loaded as it was.
TEST_F(EndToEnd, ARefusedFileKeepsTheLoadedTrackAndItsView)
{
    openFile(capture(3));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return viewPoints(shot()) > 500; }, 30000)) << "the capture is drawn";
    const long clipBefore = clipPixels(shot(), kFileClip);
    ASSERT_GT(clipBefore, 200);

    QFile text(dir_.filePath("notes.pcap"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is no capture\n");
    text.close();
    QFile empty(dir_.filePath("empty.pcap"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    for (const char* name : {"notes.pcap", "empty.pcap"}) {
        SCOPED_TRACE(name);
        openFile(dir_.filePath(name));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(acknowledgeMessage()) << "no message box for the refused file";
        QTest::qWait(1000);
        const QImage after = shot();
        EXPECT_GT(viewPoints(after), 500) << "the view was emptied";
        EXPECT_GT(clipPixels(after, kFileClip), clipBefore / 2) << "the track was removed";
        after.save(nimbulo::test::buildDir() + QStringLiteral("/tests/e2e_refused_%1.png").arg(name));
    }
}

// A live stream beside a file track: the timeline follows the stream's
// newest time, so its clip stays on the ruler as it grows.
TEST_F(EndToEnd, ALiveStreamBesideAFileTrackIsFollowed)
{
    restartWithSetting("SingleSourceMode", false);
    if (HasFatalFailure())
        return;
    // The file lies a quarter of an hour before the stream.
    openFile(apptest::generatedCapture({"--model", "LirvanEvro", "--rotations", "3", "--port", "2369", "--start",
                                        "1614833467"}));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return viewPoints(shot()) > 500; }, 30000)) << "the capture is drawn";

    const auto datagrams = conformance::readDatagrams(capture(60));
    const std::uint16_t port = conformance::freeUdpPort();
    conformance::UdpSender sender(port, datagrams, 1000);
    listen(port, closedTcpPort());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return loggedAt(log(), "setAsynchronous true") >= 0; }, 30000))
        << "no stack took the stream; log:\n" << log().toStdString();
    QImage image;
    const bool followed = until([&] { return clipPixels(image = shot(), kLiveClip) > 200; }, 20000);
    image.save(nimbulo::test::buildDir() + "/tests/e2e_live_beside_file.png");
    ASSERT_TRUE(followed) << "the ruler stays at the file's end; log:\n" << log().toStdString();
    // And keeps following: the lanes change while the stream plays.
    EXPECT_GE(laneChanges(sender), 2) << "the live view froze";
    EXPECT_GT(clipPixels(shot(), kLiveClip), 200);
}

// A sensor whose time goes back: the view follows the stream to its new
// time, the lanes keep moving and frames are drawn.
void EndToEnd::followsAStreamWhoseTimeGoesBack(const std::vector<conformance::Datagram>& datagrams,
                                               std::size_t reset)
{
    const std::uint16_t port = conformance::freeUdpPort();
    conformance::UdpSender sender(port, datagrams, 1000);
    listen(port, closedTcpPort());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return clipPixels(shot(), kLiveClip) > 200; }, 30000))
        << "no live track drawn; log:\n" << log().toStdString();
    ASSERT_TRUE(until([&] { return std::size_t(sender.sent()) > reset + 2000; }, 60000)) << "the sender stalled";
    QImage image;
    const bool followed = until([&] { return clipPixels(image = shot(), kLiveClip) > 200; }, 20000);
    image.save(nimbulo::test::buildDir() + "/tests/e2e_live_time_back.png");
    ASSERT_TRUE(followed) << "the view froze at the old time; log:\n" << log().toStdString();
    EXPECT_GE(laneChanges(sender), 2) << "the live view froze";
    EXPECT_TRUE(until([&] { return viewPoints(image = shot()) > 500; }, 15000))
        << "no frame drawn after the time went back";
    image.save(nimbulo::test::buildDir() + "/tests/e2e_live_time_back_view.png");
}

// A sensor whose clock was set back a quarter of an hour (a sensor
// rebooted): the stream's clip starts afresh at the new time.
TEST_F(EndToEnd, ALiveStreamWhoseTimeGoesBackIsFollowed)
{
    auto datagrams = conformance::readDatagrams(capture(20));
    const auto earlier = conformance::readDatagrams(apptest::generatedCapture(
        {"--model", "LirvanEvro", "--rotations", "200", "--start", "1614833467"}));
    ASSERT_GT(datagrams.size(), 100u);
    const std::size_t reset = datagrams.size();
    datagrams.insert(datagrams.end(), earlier.begin(), earlier.end());
    followsAStreamWhoseTimeGoesBack(datagrams, reset);
}

// A replay of a short capture in a loop: each round starts a few seconds
// before the newest time the stream had.
TEST_F(EndToEnd, ALiveReplayInALoopIsFollowed)
{
    const auto round = conformance::readDatagrams(capture(20));
    ASSERT_GT(round.size(), 100u);
    std::vector<conformance::Datagram> datagrams;
    for (int k = 0; k < 12; ++k)
        datagrams.insert(datagrams.end(), round.begin(), round.end());
    followsAStreamWhoseTimeGoesBack(datagrams, round.size());
}

// A stream that joins the stack of a file of its model and port (sources
// side by side): the file's clip leaves the track and the stream's live
// clip is drawn and followed in its place.
TEST_F(EndToEnd, AStreamJoiningTheStackOfAFileOfItsModelReplacesTheFileClip)
{
    restartWithSetting("SingleSourceMode", false);
    if (HasFatalFailure())
        return;
    // The Listen dialog takes any port: the file is made for the one the
    // stream comes on.
    const std::uint16_t port = conformance::freeUdpPort(2371);
    openFile(apptest::generatedCapture({"--model", "LirvanEvro", "--rotations", "3", "--port",
                                        QString::number(port), "--start", "1614833467"}));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(until([&] { return viewPoints(shot()) > 500 && clipPixels(shot(), kFileClip) > 200; }, 30000))
        << "the capture is drawn";

    conformance::UdpSender sender(port, conformance::readDatagrams(capture(60)), 1000);
    listen(port, closedTcpPort());
    if (HasFatalFailure())
        return;
    QImage image;
    const bool joined = until([&] {
        image = shot();
        // A few pixels of the edges' blend may come near the file colour.
        return clipPixels(image, kLiveClip) > 200 && clipPixels(image, kFileClip) < 50;
    }, 30000);
    image.save(nimbulo::test::buildDir() + "/tests/e2e_stream_joins_file_stack.png");
    ASSERT_TRUE(joined) << "live clip " << clipPixels(image, kLiveClip) << " px, file clip "
                        << clipPixels(image, kFileClip) << " px; log:\n" << log().toStdString();
    EXPECT_NE(log().indexOf("the same category (type and port)"), -1) << "the stream took another stack";
    EXPECT_GE(laneChanges(sender), 2) << "the live view froze";
    EXPECT_TRUE(until([&] { return viewPoints(shot()) > 500; }, 15000)) << "no frame of the stream drawn";
}
