#include "common/test_env.h"

#include <zelto/lirvan_evro.h>
#include <zelto/pcap_loader.h>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelto;

namespace {

struct Layout {
    const char* name;
    QStringList args;
    unsigned lasers;
    std::size_t datagram;
    long packets;
};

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
    reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        EXPECT_EQ(n, layout.datagram);
        EXPECT_EQ(LirvanEvro::check(d, n), 0);
        ++packets;
        parseStatusEvro(status, d, n);
        parsePointsEvro(corr, fire, dist, status, d, n, 0, [&](int, int, LirvanEvroPointInfo p) {
            if (p.channel == 0 || p.distance == 0)
                return;
            ++points;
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
