// The real program under X: started from a foreign folder with no plug-in of
// its own choosing, it finds its data through its own folder and draws its
// dark window with the timeline panel.
#include "common/test_env.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The X window titled "Nimbulo 2", or an empty text.
QString findWindow()
{
    const QString tree = run("xwininfo", {"-root", "-tree"});
    const QRegularExpression re(QStringLiteral("(0x[0-9a-f]+) \"Nimbulo 2\""));
    const auto m = re.match(tree);
    return m.hasMatch() ? m.captured(1) : QString();
}

int luminance(QRgb c)
{
    return (qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100;
}

// Whether the timeline panel at the bottom shows its controls and text.
bool drawn(const QImage& shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    long light = 0;
    for (int y = std::max(0, image.height() - 110); y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            light += luminance(image.pixel(x, y)) > 140;
    return light > 200;
}

} // namespace

TEST(SmokeTest, ProgramStartsFromAForeignFolderAndDrawsItsWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xwininfo").isEmpty());
    ASSERT_FALSE(QStandardPaths::findExecutable("import").isEmpty());

    const QString tree = nimbulo::test::buildDir();
    const QString program = tree + "/bin/Nimbulo";
    ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    QTemporaryDir foreign;
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    // A sanitizer build of the program: its X connection trips the strict
    // string checks inside libxkbcommon (see xcb_asan.cpp); everything else
    // stays checked.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
    viewer.setProcessEnvironment(env);
    viewer.setWorkingDirectory(foreign.path());
    viewer.setProcessChannelMode(QProcess::MergedChannels);
    viewer.start(program, QStringList());
    ASSERT_TRUE(viewer.waitForStarted(5000));

    QString window;
    QElapsedTimer timer;
    timer.start();
    while (window.isEmpty() && timer.elapsed() < 30000 && viewer.state() == QProcess::Running) {
        QTest::qWait(200);
        window = findWindow();
    }
    ASSERT_FALSE(window.isEmpty()) << "no window titled \"Nimbulo 2\"; output:\n"
                                   << viewer.readAll().toStdString();
    // The first frames take a moment (longer in a sanitizer build): grab
    // until the window shows its panels or the time is up.
    const QString shot = foreign.filePath("shot.png");
    QImage image;
    std::string grabOutput;
    for (int attempt = 0; attempt < 60; ++attempt) {
        QTest::qWait(attempt == 0 ? 1500 : 1000);
        QFile::remove(shot);
        QProcess grab;
        grab.setProcessChannelMode(QProcess::MergedChannels);
        grab.start("import", {"-window", window, shot});
        if (!grab.waitForFinished(20000))
            continue;
        grabOutput = grab.readAll().toStdString();
        image = QImage(shot);
        if (!image.isNull() && drawn(image))
            break;
    }
    const bool stillRunning = viewer.state() == QProcess::Running;
    viewer.terminate();
    if (!viewer.waitForFinished(5000)) {
        viewer.kill();
        viewer.waitForFinished(5000);
    }
    const std::string output = viewer.readAll().toStdString();
    EXPECT_TRUE(stillRunning) << output;
    ASSERT_FALSE(image.isNull()) << grabOutput << "\n" << output;
    // The font and the icon are found through the program's own folder.
    EXPECT_EQ(output.find("addApplicationFont failed"), std::string::npos) << output;
    ASSERT_GE(image.width(), 800);
    ASSERT_GE(image.height(), 500);
    image = image.convertToFormat(QImage::Format_RGB32);

    // Dark: most of the window is far from white.
    long dark = 0, total = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++total)
            dark += luminance(image.pixel(x, y)) < 70;
    EXPECT_GT(dark * 100 / total, 85) << output;

    // The timeline panel at the bottom: its own panel colour, a drawn ruler,
    // and light text or controls on it; not a blank area.
    const int bandTop = image.height() - 110;
    std::set<QRgb> colours;
    long light = 0;
    for (int y = bandTop; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            colours.insert(c & 0xFFFFFF);
            light += luminance(c) > 140;
        }
    EXPECT_GT(colours.size(), 20u) << "the timeline panel is drawn";
    EXPECT_GT(light, 200) << "text and controls on the timeline panel";
    EXPECT_NE(image.pixel(image.width() / 2, image.height() / 3) & 0xFFFFFF,
              image.pixel(image.width() / 2, image.height() - 20) & 0xFFFFFF)
        << "the view and the timeline panel differ";
    image.save(tree + "/tests/app_smoke_window.png");
}
