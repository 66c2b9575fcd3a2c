// The real program under X, driven with xdotool as a user drives it: Listen
// for Data typed into the dialog with nobody on the Dorvo port; the live
// track shows while the stream is replayed onto loopback, and the window
// keeps repainting.
#include "common/test_env.h"
#include "conformance_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>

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

// Pixels of the live clip's colour in the timeline's lanes.
long liveClipPixels(const QImage& shot)
{
    long n = 0;
    for (int y = std::max(0, shot.height() - 120); y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            n += std::abs(qRed(c) - 0x5A) < 6 && std::abs(qGreen(c) - 0x2E) < 6 && std::abs(qBlue(c) - 0x2B) < 6;
        }
    return n;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
        for (const char* tool : {"xdotool", "xwininfo", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool;
        const QString program = nimbulo::test::buildDir() + "/bin/Nimbulo";
        ASSERT_TRUE(QFileInfo::exists(program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS",
                       env.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
        viewer_.setProcessEnvironment(env);
        viewer_.setWorkingDirectory(dir_.path());
        viewer_.setProcessChannelMode(QProcess::MergedChannels);
        viewer_.start(program, QStringList());
        ASSERT_TRUE(viewer_.waitForStarted(5000));
        ASSERT_TRUE(until([&] { return !(window_ = findWindow("Nimbulo 2")).isEmpty(); }, 60000))
            << viewer_.readAll().toStdString();
    }
    void TearDown() override
    {
        if (viewer_.state() == QProcess::NotRunning)
            return;
        viewer_.terminate();
        if (!viewer_.waitForFinished(10000)) {
            viewer_.kill();
            viewer_.waitForFinished(5000);
        }
    }

    QImage shot()
    {
        const QString path = dir_.filePath("shot.png");
        QFile::remove(path);
        run("import", {"-window", window_, path});
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir_;
    QProcess viewer_;
    QString window_;
};

} // namespace

TEST_F(EndToEnd, ListenForDataWithNobodyOnTheDorvoPortShowsTheLiveTrackAndKeepsRepainting)
{
    const QString capture = dir_.filePath("evro.pcap");
    QProcess gen;
    gen.start(nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              {"--model", "LirvanEvro", "--out", capture, "--rotations", "20"});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0);
    const auto datagrams = conformance::readDatagrams(capture);
    ASSERT_GT(datagrams.size(), 100u);
    const std::uint16_t port = conformance::freeUdpPort();
    const std::uint16_t dorvo = closedTcpPort();
    conformance::UdpSender sender(port, datagrams, 1000);

    // The window is up and drawn before the user reaches for the menu.
    ASSERT_TRUE(until([&] { return !shot().isNull(); }, 30000));
    ASSERT_TRUE(xdo({"windowfocus", "--sync", window_}));
    ASSERT_TRUE(xdo({"key", "--clearmodifiers", "ctrl+r"}));
    QString dialog;
    ASSERT_TRUE(until([&] { return !(dialog = findWindow("Nimbulo", "240x415")).isEmpty(); }, 30000))
        << "the Listen for Data dialog";
    ASSERT_TRUE(xdo({"windowfocus", "--sync", dialog}));
    // Product model, host, UDP port, Dorvo port, fault-message port.
    const auto field = [&](const QString& text) {
        return xdo({"key", "Tab", "ctrl+a"}) && xdo({"type", "--delay", "20", text});
    };
    ASSERT_TRUE(field("127.0.0.1"));
    ASSERT_TRUE(field(QString::number(port)));
    ASSERT_TRUE(field(QString::number(dorvo)));
    ASSERT_TRUE(field(QString::number(port)));
    QElapsedTimer sinceOk;
    sinceOk.start();
    ASSERT_TRUE(xdo({"key", "Return"}));

    QImage first;
    ASSERT_TRUE(until([&] { first = shot(); return liveClipPixels(first) > 200; }, 20000))
        << "no live track; output:\n" << viewer_.readAll().toStdString();
    const qint64 shownAfter = sinceOk.elapsed();
    std::printf("live track shown %lld ms after OK\n", static_cast<long long>(shownAfter));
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
        QTest::qWait(200);
        const QImage next = band(shot());
        changes += next != previous;
        previous = next;
    }
    EXPECT_GE(changes, 1) << "the window froze";
    std::printf("%d repaints seen in %lld ms\n", changes, static_cast<long long>(watching.elapsed()));
    EXPECT_EQ(viewer_.state(), QProcess::Running);
}
