// Mutated LirvanGavo datagrams of every form through the check, the status
// reader, the detection and the decoders, for a bounded time, with
// calibrations that push every index to its edge.
#include "gavo_packets.h"
#include "fuzz/stack_fuzz_gtest.h"

#include <zelto/lirvan_gavo.h>

#include <limits>

namespace {

struct GavoFuzzModel : zelto::LirvanGavoModel {
    struct Calibration : zelto::LirvanGavoCalibration {
        Calibration()
        {
            firetimes.enabled = true;
            // A configuration of the least shape the 4.6 remap reads.
            corrections.channelConfig.laserCount = 354;
            corrections.channelConfig.loops.assign(3, std::vector<int>(354, 0));
            for (std::size_t r = 0; r < 354; ++r)
                for (std::size_t j = 0; j < 3; ++j)
                    corrections.channelConfig.loops[j][r] = int((r * 3 + j) % 513);
        }
    };
};

struct GavoFuzzHooks : nimbulo::fuzz::DefaultHooks<GavoFuzzModel> {
    static void vary(GavoFuzzModel::Calibration& c, GavoFuzzModel::Status& status, std::uint32_t choice)
    {
        static const std::int32_t kWindows[] = {0, 1, 35999, 9215999, -1, 2147483647, -2147483647 - 1};
        static const std::int32_t kOffsets[] = {0, -1, 32767, -32768, 2147483647, -2147483647 - 1, 4608000};
        static const float kFiretimes[] = {0.0f, 2.5f, -1e38f, 1e38f, std::numeric_limits<float>::quiet_NaN()};
        auto& corr = c.corrections;
        status.currentMode = std::uint8_t(choice % 4);
        status.displayedEcho = std::uint8_t(choice >> 2 & 3);
        c.firetimes.enabled = (choice >> 4 & 1) != 0;
        corr.version[1] = std::uint8_t(3 + (choice >> 5) % 7); // minors 3 to 9
        corr.loaded = (choice >> 8 & 1) != 0;
        corr.header.bytes[6] = std::uint8_t(choice >> 9 & 15);   // up to 15 windows
        corr.header.bytes[15] = std::uint8_t(choice >> 13 & 1 ? choice >> 14 : 1);
        corr.headerV6.bytes[7] = std::uint8_t(choice >> 22 & 15);
        corr.adjust_step = std::uint8_t(choice >> 26 & 3);     // 0 too
        corr.adjust_divisor = std::uint16_t(choice >> 28 & 1 ? 0 : 100);
        corr.intensityMapping = (choice >> 29 & 1) != 0;
        corr.channelConfigLoaded = (choice >> 30 & 1) != 0;
        const std::size_t w = (choice >> 16) % 8, k = (choice >> 19) % 512;
        corr.start_frame[w] = kWindows[(choice >> 23) % 7];
        corr.end_frame[w] = kWindows[(choice >> 25) % 7];
        corr.start16[w] = std::uint16_t(kWindows[(choice >> 23) % 7]);
        corr.azimuth[k] = kOffsets[(choice >> 27) % 7];
        corr.elevation[(k + 1) % 512] = kOffsets[(choice >> 24) % 7];
        corr.azimuth16[k % 360] = std::int16_t(kOffsets[(choice >> 27) % 7]);
        corr.sensor_index[k] = std::uint8_t(choice >> 11);
        corr.azimuth_adjust[(choice >> 3) % 120000] = std::int8_t(choice >> 11);
        c.firetimes.firetime[k] = kFiretimes[(choice >> 27) % 5];
    }
    static void alsoRead(const std::uint8_t* data, std::uint32_t length)
    {
        nimbulo::fuzz::feedBothCallers<zelto::LirvanGavo::Detection, zelto::LirvanGavoCorrections>(
            data, length, zelto::MirrorField::Caller::FileScan, zelto::MirrorField::Caller::LiveStream);
        zelto::LirvanGavoStatus status;
        zelto::LirvanGavoBatchInfo info;
        zelto::parseStatusLirvanGavo(status, data, length, info);
    }
    static bool pointOk(const zelto::LirvanGavoPointInfo& p)
    {
        return nimbulo::fuzz::finiteCoordinates(p) && p.channel <= zelto::LirvanGavo::kChannels &&
               (p.channel == 0 || (p.azimuthCalib >= 0.0f && p.azimuthCalib < 360.0f));
    }
};

std::vector<nimbulo::fuzz::Datagram> seeds()
{
    std::vector<nimbulo::fuzz::Datagram> out;
    const std::pair<int, int> versions[] = {{4, 1}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 8}, {4, 10},
                                            {24, 18}, {24, 27}, {24, 44}, {24, 3}};
    for (auto [major, minor] : versions)
        for (std::uint8_t flags : {0x00, 0x11, 0x3F}) {
            gavo_test::GavoPacket p;
            p.major = std::uint8_t(major), p.minor = std::uint8_t(minor), p.flags = flags;
            p.lasers = major == 4 && minor == 1 ? 150 : 200;
            p.blocks = major == 4 && (minor == 5 || minor == 6) ? 1 : 2;
            if (p.size() > 1500)
                p.blocks = 1;
            p.azimuths = {1000000, 4000000};
            if (p.v41())
                p.azimuths = {4000, 16000};
            p.units.assign(600, gavo_test::Unit{1234, 200, 3});
            p.region = 16, p.blockIndex = 1;
            if (p.size() <= 1500) // 318 five-byte units do not fit a record
                out.push_back(p.bytes());
        }
    return out;
}

} // namespace

TEST(LirvanGavoFuzz, CheckAndDecodersSurviveMutatedDatagrams)
{
    const auto s = seeds();
    for (const auto& d : s)
        ASSERT_EQ(GavoFuzzModel::check(d.data(), std::uint32_t(d.size())), 0) << nimbulo::fuzz::hexDump(d);
    const nimbulo::fuzz::FuzzReport r =
        nimbulo::fuzz::fuzzWithMutations<GavoFuzzModel, GavoFuzzHooks>(s, nimbulo::fuzz::mutationBudget());
    EXPECT_TRUE(r.broken.empty()) << r.broken << ", " << nimbulo::fuzz::hexDump(r.input);
    EXPECT_GT(r.accepted, long(s.size()));
}

// Corrections and channel configurations of any bytes never read past them
// nor commit a half-read file.
TEST(LirvanGavoFuzz, CorrectionsAndChannelConfigReadersSurviveMutations)
{
    std::mt19937 rng(20261216);
    auto current = std::make_unique<zelto::LirvanGavoCorrections>();
    auto out = std::make_unique<zelto::LirvanGavoCorrections>();
    long accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        gavo_test::GavoCorrectionsFile f;
        f.minor = std::uint8_t(6 + round % 4);
        f.c = 1 + rng() % 40;
        std::vector<std::uint8_t> b = f.bytes();
        const int flips = int(rng() % 4);
        for (int i = 0; i < flips && !b.empty(); ++i)
            b[rng() % b.size()] = std::uint8_t(rng());
        if (rng() % 4 == 0)
            b.resize(rng() % (b.size() + 8));
        // Exactly sized heap blocks let the sanitizers see any overread.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size() + 1]);
        std::copy(b.begin(), b.end(), exact.get());
        if (zelto::LirvanGavo::parseCorrections(exact.get(), b.size(), *current, *out)) {
            ++accepted;
            std::vector<std::uint8_t> back;
            ASSERT_TRUE(zelto::LirvanGavo::writeCorrections(*out, back));
            ASSERT_EQ(back, b);
        }
    }
    EXPECT_GT(accepted, 0);

    std::string text = "EEFF,1,0\nLaserNum,354,BlockNum,1\nAngle1,Angle2,Angle3\n";
    for (int r = 0; r < 354; ++r)
        text += std::to_string(r + 1) + ",2,3\n";
    for (int round = 0; round < 300; ++round) {
        std::string t = text;
        const int flips = 1 + int(rng() % 3);
        for (int i = 0; i < flips; ++i)
            t[rng() % t.size()] = "0123456789,\n-x "[rng() % 15];
        zelto::LirvanGavoChannelConfig cfg;
        std::vector<int> list;
        if (zelto::LirvanGavo::parseChannelConfig(t, cfg, list)) {
            ASSERT_GE(cfg.loops.size(), 3u);
            for (const auto& loop : cfg.loops) {
                ASSERT_GE(loop.size(), 354u);
                for (int v : loop)
                    ASSERT_TRUE(v >= 0 && v <= 512);
            }
        }
    }
}
