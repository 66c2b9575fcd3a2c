/*
 * Runs the capture generator both as a separate process and through the in-process API, and checks
 * what comes out. The first suite decodes the generated packets and tests the resulting points
 * against the known geometry of the scene. The second demands byte-identical files from the tool
 * and the API for the same options. Two plain tests then cover refused input and the built-in
 * samples of every registered model. Option maps pass through toArgs so that one table row can
 * drive both routes, and each test writes into its own temporary directory.
 */
#include "common/test_env.h"

#include <capture/capture.h>
#include <zelto/lirvan_evro.h>
#include <zelto/pcap_loader.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace zelto;

namespace {

// One generator setup with what its capture must hold: the bytes in every datagram and the packets
// in the whole file. The count scales with the rotations, at 225 packets each: two rotations give
// 450, one gives 225.
struct Layout {
    const char* name;
    QStringList args;
    unsigned lasers;
    std::size_t datagram;
    long packets;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure output instead
// of the struct's raw bytes.
void PrintTo(const Layout& l, std::ostream* os)
{
    *os << l.name;
}

class CaptureGen : public ::testing::TestWithParam<Layout> {};

} // namespace

TEST_P(CaptureGen, DecodedPointsLieInTheScene)
{
    const Layout& layout = GetParam();
    QTemporaryDir dir;
    const QString out = dir.filePath("scene.pcap");
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen",
              QStringList{"--model", "LirvanEvro", "--out", out} + layout.args);
    // False on a timeout and also when the executable could not be started, so the exit code below
    // is read only after a real run.
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();

    PcapLoader reader;
    ASSERT_EQ(reader.load(out.toStdString()), 0);
    const LirvanEvroCorrections corr;
    const LirvanEvroFiretimes fire;
    LirvanEvroDistanceCorrection dist;
    LirvanEvroStatus status;
    long packets = 0, points = 0, floor = 0;
    float maxAbsX = 0, maxAbsY = 0;
    // The lambda captures locals by reference and runs from inside reader.next(), so the counters
    // and decoder state must outlive the loop below.
    reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        EXPECT_EQ(n, layout.datagram);
        EXPECT_EQ(LirvanEvro::check(d, n), 0);
        ++packets;
        parseStatusEvro(status, d, n);
        // The status is refreshed from each packet before its points are decoded, because
        // parsePointsEvro takes it as input. It persists between packets, so after the loop it
        // describes the last one.
        parsePointsEvro(corr, fire, dist, status, d, n, 0, [&](int, int, LirvanEvroPointInfo p) {
            if (p.channel == 0 || p.distance == 0)
                return;
            ++points;
            // Adds one when the point lies within 1 cm of z = -1.6, the floor's height relative to
            // the sensor.
            floor += std::abs(p.z + 1.6f) < 0.01f;
            maxAbsX = std::max(maxAbsX, std::abs(p.x));
            maxAbsY = std::max(maxAbsY, std::abs(p.y));
        });
        return 0;
    });
    while (reader.next() >= 0) {
    }
    EXPECT_EQ(packets, layout.packets);
    EXPECT_EQ(status.motorSpeed, 600);
    // For the 32-laser layout this asks for more than 450 * 32 = 14400 points, an average above 32
    // a packet.
    EXPECT_GT(points, packets * layout.lasers);      // most rays hit something
    EXPECT_GT(floor, points / 10);                    // the floor is there
    EXPECT_LE(maxAbsX, 12.01f);                       // nothing beyond the walls
    EXPECT_LE(maxAbsY, 20.01f);
    EXPECT_GT(maxAbsY, 19.9f);                        // and the far walls are seen
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CaptureGen,
    ::testing::Values(Layout{"Evro32x8", {"--rotations", "2"}, 32, 1080, 450},
                      Layout{"Evro16x8NoSeq", {"--lasers", "16", "--no-seq", "--rotations", "1"}, 16, 564, 225}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

namespace capture = ::nimbulo::capture;
using capture::CaptureOptions;

// The exit code stays -1 unless the tool ended normally, which matches neither the 0 nor the 2
// that callers expect. The error text is empty when the run never finished.
struct ToolRun {
    int exitCode = -1;
    QString err;
};

ToolRun runTool(const QStringList& args)
{
    QProcess gen;
    gen.start(::nimbulo::test::buildDir() + "/bin/nimbulo-capture-gen", args);
    ToolRun r;
    if (!gen.waitForFinished(60000))
        return r;
    r.exitCode = gen.exitStatus() == QProcess::NormalExit ? gen.exitCode() : -1;
    r.err = QString::fromLocal8Bit(gen.readAllStandardError());
    return r;
}

// Turns an option map into command-line words. A flag, stored with an empty value, yields its key
// alone: {"no-seq", ""} and {"rpm", "1200"} become --no-seq --rpm 1200.
QStringList toArgs(const CaptureOptions& options)
{
    QStringList args;
    for (const auto& [key, value] : options) {
        args << QString::fromStdString("--" + key);
        if (!value.empty())
            args << QString::fromStdString(value);
    }
    return args;
}

// A file that cannot be opened reads as empty, so callers comparing two files must also check the
// size, or two failures would look equal.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ApiCase {
    const char* name;
    const char* model;
    CaptureOptions options;
};

void PrintTo(const ApiCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureApi : public ::testing::TestWithParam<ApiCase> {};

} // namespace

// The files can match only if a writer's output depends on its options alone, so a writer that
// used the current time or unseeded random values would fail here.
TEST_P(CaptureApi, WritesTheToolsBytes)
{
    const ApiCase& c = GetParam();
    QTemporaryDir dir;
    const QString viaTool = dir.filePath("tool.pcap"), viaApi = dir.filePath("api.pcap");
    const ToolRun run = runTool(QStringList{"--model", c.model, "--out", viaTool} + toArgs(c.options));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::string message;
    ASSERT_TRUE(capture::writeCapture(c.model, viaApi.toStdString(), c.options, &message)) << message;
    const QByteArray a = readAll(viaTool), b = readAll(viaApi);
    // A pcap file header takes 24 bytes, so a larger file holds something beyond it. This also
    // rules out two unreadable files passing as equal.
    EXPECT_GT(a.size(), 24);
    EXPECT_TRUE(a == b) << a.size() << " bytes from the tool, " << b.size() << " from the API";
}

INSTANTIATE_TEST_SUITE_P(
    Options, CaptureApi,
    ::testing::Values(ApiCase{"EvroDefaults", "LirvanEvro", {}},
                      ApiCase{"Evro16NoSeq", "LirvanEvro",
                              {{"lasers", "16"}, {"no-seq", ""}, {"rotations", "1"}, {"rpm", "1200"},
                               {"port", "2370"}, {"start", "1700000000.25"}}},
                      ApiCase{"Evro32x11", "LirvanEvro", {{"blocks", "11"}, {"rotations", "2"}, {"rpm", "300"}}},
                      ApiCase{"Belk1392", "LirvanBelk", {{"layout", "1392"}, {"rotations", "1"}, {"rpm", "900"}}},
                      ApiCase{"Arno1256", "LirvanArno", {{"layout", "1256"}, {"rotations", "1"}, {"port", "2369"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureApi, RefusesUnknownModelsAndBadOptions)
{
    // Each row is tried through both routes. The tool's error text must contain both strings; the
    // second defaults to the start of the usage line, which suits rows that only need to show that
    // usage was printed.
    struct Refused {
        const char* model;
        CaptureOptions options;
        const char* toolSays;
        const char* toolAlsoSays = "usage: nimbulo-capture-gen --model ";
    };
    // The known-models string relies on the table being sorted by name. A new model whose name
    // sorts before LirvanEvro has to be added to it.
    const Refused cases[] = {
        {"NoSuchModel", {}, "known models: FMCW LirvanArno LirvanBelk LirvanDask LirvanEvro", "unknown model NoSuchModel"},
        {"LirvanEvro", {{"lasers", "8"}}, "usage: nimbulo-capture-gen --model LirvanEvro --out FILE"},
        {"LirvanEvro", {{"blocks", "0"}}, "usage:"},
        {"LirvanEvro", {{"rpm", "59"}}, "usage:"},
        // The model's usage follows, as for every other refusal.
        {"LirvanEvro", {{"bogus", "1"}}, "unknown option --bogus",
         "usage: nimbulo-capture-gen --model LirvanEvro --out FILE [--lasers"},
        {"LirvanArno", {{"layout", "1194"}}, "usage: nimbulo-capture-gen --model LirvanArno --out FILE"},
        {"LirvanBelk", {{"layout", "1200"}}, "usage:"},
    };
    QTemporaryDir dir;
    for (const Refused& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + toArgs(c.options).join(' ').toStdString());
        const QString out = dir.filePath("refused.pcap");
        const ToolRun run = runTool(QStringList{"--model", c.model, "--out", out} + toArgs(c.options));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.toolSays)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.toolAlsoSays)) << run.err.toStdString();
        std::string message;
        EXPECT_FALSE(capture::writeCapture(c.model, out.toStdString(), c.options, &message));
        EXPECT_FALSE(message.empty());
        // The path is shared by all rows, so this holds only while neither the tool nor the API
        // has created a file for any row so far. Options must therefore be checked before the
        // output is opened.
        EXPECT_FALSE(QFile::exists(out));
    }
    // A flag given a value through the API is refused, not ignored.
    EXPECT_FALSE(capture::writeCapture("LirvanEvro", dir.filePath("flag.pcap").toStdString(),
                                                {{"no-seq", "yes"}}));
}

TEST(CaptureApi, EverySampleOfEveryModelWritesDatagrams)
{
    QTemporaryDir dir;
    // Without this an empty table would skip the loops and the test would pass having checked
    // nothing.
    ASSERT_FALSE(capture::models().empty());
    for (const capture::CaptureModel* model : capture::models()) {
        EXPECT_FALSE(model->samples.empty()) << model->name;
        for (const CaptureOptions& options : model->samples) {
            SCOPED_TRACE(model->name + " " + toArgs(options).join(' ').toStdString());
            // Every sample overwrites the same file, and a fresh reader loads it each time.
            const std::string out = dir.filePath("sample.pcap").toStdString();
            std::string message;
            ASSERT_TRUE(capture::writeCapture(model->name, out, options, &message)) << message;
            PcapLoader reader;
            ASSERT_EQ(reader.load(out), 0);
            long datagrams = 0;
            // The comma expression counts the datagram and then returns 0, as the callback in the
            // decoding test does.
            reader.callback([&](const std::uint8_t*, std::uint32_t) { return ++datagrams, 0; });
            while (reader.next() >= 0) {
            }
            EXPECT_GT(datagrams, 0);
        }
    }
}
