// The packet walks against their form before they fetched table entries
// ahead (mavo_before.h): every byte of every record, in place (with the
// stored records beside, each its record's pack) and through the sink, for generated captures of every minor and random datagrams
// (second echoes, disabled channels, more points than a row holds), under
// the built-in corrections and grids of versions 3.2 and 3.4, for each echo
// choice and lane width.
#include "mavo_before.h"
#include "mavo_packets.h"

#include <capture/capture.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;

namespace {

// Gathers the input of the identity test: packets of generated captures, one capture for each
// minor from 3 to 7, then random datagrams in shapes that the captures do not cover.
std::vector<std::vector<std::uint8_t>> identityDatagrams()
{
    std::vector<std::vector<std::uint8_t>> datagrams;
    QTemporaryDir dir;
    const std::vector<nimbulo::capture::CaptureOptions> shapes = {
        {{"minor", "3"}}, {{"minor", "4"}}, {{"minor", "5"}}, {{"minor", "6"}}, {{"minor", "7"}},
    };
    // The options are taken by copy because the loop adds to them. Every shape reuses the same
    // file name, so each capture is read to its end before the next one replaces it.
    for (auto options : shapes) {
        options["frames"] = "2", options["packets"] = "6";
        const std::string path = dir.filePath("m.pcap").toStdString();
        std::string message;
        EXPECT_TRUE(nimbulo::capture::writeCapture("Mavo", path, options, &message)) << message;
        PcapLoader reader;
        EXPECT_EQ(reader.load(path), 0);
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            if (Mavo::check(data, n) == 0)
                datagrams.emplace_back(data, data + n);
            return 0;
        });
        while (reader.next() >= 0) {
        }
    }
    // Random units, second echoes of their own and other groups' channels,
    // and datagrams of more points than one batch.
    const mavo_test::Shape random[] = {{3, 16, 15, 4, 0},  {4, 32, 8, 8, 0},  {5, 48, 4, 4, 0},
                                       {6, 32, 4, 8, 4},   {6, 8, 6, 1, 40},  {7, 32, 1, 8, 0},
                                       {4, 100, 5, 4, 0},  {6, 100, 2, 4, 60}, {7, 300, 2, 1, 0}};
    // Nine shapes under four seeds add 36 datagrams. They do not pass through the check, since
    // those with more points than a row holds must reach the walks too.
    for (const auto& shape : random)
        for (std::uint32_t seed = 1; seed <= 4; ++seed)
            datagrams.push_back(mavo_test::make(shape, seed));
    return datagrams;
}

// Three sets of corrections: the built-in ones, version 3.2 with one pair of grids, and version
// 3.4 with values for each mirror. In the last two, every field is set before onLoadCorrections is
// called.
std::vector<std::unique_ptr<MavoCorrections>> identityCorrections()
{
    std::vector<std::unique_ptr<MavoCorrections>> list;
    list.push_back(std::make_unique<MavoCorrections>());
    auto v2 = std::make_unique<MavoCorrections>();
    v2->elevation[0] = 1.5f, v2->elevation[1] = -2.25f, v2->elevation[2] = 0.75f;
    v2->minorVersion = 2, v2->azimuthStep = 4, v2->elevationStep = 2, v2->adjustCount = 1586;
    // The divisor of the 3.2 grid values, 16 bits little-endian at byte 8 of the header; version
    // 3.4 keeps its own at byte 10 of another header.
    storeLE16(v2->header.bytes.data() + 8, 100);
    for (int i = 0; i < MavoCorrections::kAdjust; ++i) {
        // Neighbouring entries differ widely, so a fetch from the wrong index shows: entries 0, 1
        // and 2 are -200, -163 and -126, and entry 11 wraps to -194. The elevation grid runs the
        // same way between -150 and 150.
        v2->azimuthAdjust[std::size_t(i)] = std::int16_t((i * 37) % 401 - 200);
        v2->elevationAdjust[std::size_t(i)] = std::int16_t((i * 53) % 301 - 150);
    }
    for (int c = 0; c < 300; ++c) {
        // Channel numbers start at 1, hence the offset. With c at 4, 13 and 22, channels 5, 14 and
        // 23 are disabled, which spreads the gaps over different lanes.
        v2->enabled[std::size_t(c) + 1] = c % 9 != 4;
        // Channels of their own azimuths: a lane that reads its neighbour's shows.
        v2->azimuth[std::size_t(c) + 3] = 0.05f * float(c % 7) - 0.15f;
    }
    v2->onLoadCorrections();
    // The copy keeps the tilts, grids, channel azimuths and disabled channels of 3.2. It has to be
    // made before v2 is moved into the list.
    auto v4 = std::make_unique<MavoCorrections>(*v2);
    v4->minorVersion = 4, v4->azimuthStep = 10, v4->elevationStep = 8, v4->adjustCount = 2420;
    storeLE16(v4->headerV4.bytes.data() + 10, 256);
    for (int m = 0; m < MavoCorrections::kPacketMirrors; ++m) {
        // Gamma repeats every four mirrors as -0.3, -0.1, 0.1 and 0.3, while the offset grows with
        // each mirror, so two mirrors that share a gamma still differ.
        v4->gamma[std::size_t(m)] = 0.2f * float(m % 4) - 0.3f;
        v4->mirrorAzimuthOffset[std::size_t(m)] = 0.01f * float(m);
    }
    // Called again because the version, steps and mirror values changed after the copy.
    v4->onLoadCorrections();
    list.push_back(std::move(v2));
    list.push_back(std::move(v4));
    return list;
}

// The records of one form over a row of garbage, as bytes.
template <class Decode>
std::vector<unsigned char> inPlaceBytes(std::size_t rowSize, Decode&& decode)
{
    std::vector<MavoPointInfo> row(rowSize);
    // Both walks start from the same fill, so bytes that neither writes, padding included, compare
    // equal, while a field that only one of them writes shows up as a difference.
    std::memset(static_cast<void*>(row.data()), 0xA5, rowSize * sizeof(MavoPointInfo));
    const unsigned n = decode(row.data());
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.data());
    // The count is cut to the row, so a walk that reports more records than fit cannot make this
    // read past the vector.
    return std::vector<unsigned char>(bytes, bytes + std::min<std::size_t>(n, rowSize) * sizeof(MavoPointInfo));
}

}  // namespace

// Every datagram is decoded by the present and the earlier walk in three forms: in place, in place
// with stored records, and through a sink. The earlier walk's bytes are the expected result each
// time.
TEST(MavoIdentity, TheWalksGiveTheBytesOfTheirFormBeforeEveryMinorCalibrationEchoAndWidth)
{
    const auto datagrams = identityDatagrams();
    const auto corrections = identityCorrections();
    // The random datagrams make up 36 of these, so at least 55 must have come from the captures; a
    // capture that yields few packets fails here.
    ASSERT_GT(datagrams.size(), 90u);
    std::vector<bool> widths = {false};
    if (simd::processorHasAvx2())
        widths.push_back(true);
    long records = 0, measured = 0;
    for (const bool avx2 : widths) {
        // Holds for the rest of this pass of the loop, so every walk below runs at the chosen
        // width.
        const simd::NarrowOnly form(!avx2);
        for (const auto& k : corrections)
            for (const std::uint8_t echo : {0, 1, 2})
                for (const auto& d : datagrams) {
                    SCOPED_TRACE(std::string(avx2 ? "AVX2" : "SSE2") + ", minor " + std::to_string(d[3]) + ", echo " +
                                 std::to_string(echo) + ", version " + std::to_string(k->minorVersion));
                    // A datagram with more points than the limit gets a row of exactly the limit,
                    // so the in-place forms cover its first points and the sink form covers the
                    // rest.
                    const std::size_t rowSize = std::min<std::size_t>(Mavo::pointsIn(d.data()), Mavo::kMaxPointsPerPacket);
                    // One status for each walk, so that nothing one of them writes there can reach
                    // the other.
                    MavoStatus s1, s2;
                    s1.displayedEcho = s2.displayedEcho = echo;
                    const auto now = inPlaceBytes(rowSize, [&](MavoPointInfo* row) {
                        return Mavo::pointsInPlace(*k, s1, d.data(), row, [](unsigned, unsigned) {});
                    });
                    const auto before = inPlaceBytes(rowSize, [&](MavoPointInfo* row) {
                        return zelto_mavo_before::pointsInPlace(*k, s2, d.data(), row, [](unsigned, unsigned) {});
                    });
                    // The sizes must agree first, because the byte comparison reads the same
                    // length from both.
                    ASSERT_EQ(now.size(), before.size());
                    ASSERT_EQ(std::memcmp(now.data(), before.data(), now.size()), 0) << "in place";
                    // The stored form: the same records, and beside them, over
                    // a row of garbage, each one's pack as the rings keep it.
                    std::vector<MavoStoredPoint> stored(rowSize);
                    std::memset(static_cast<void*>(stored.data()), 0x5A, rowSize * sizeof(MavoStoredPoint));
                    MavoStatus s3;
                    s3.displayedEcho = echo;
                    const auto storedNow = inPlaceBytes(rowSize, [&](MavoPointInfo* row) {
                        return Mavo::pointsStoredInPlace(*k, s3, d.data(), row, stored.data(), [](unsigned, unsigned) {});
                    });
                    ASSERT_EQ(storedNow.size(), before.size());
                    ASSERT_EQ(std::memcmp(storedNow.data(), before.data(), before.size()), 0) << "in place, stored form";
                    for (std::size_t i = 0; i < before.size() / sizeof(MavoPointInfo); ++i) {
                        MavoPointInfo p;
                        // The bytes are copied into a real record before packing. The expected
                        // pack thus comes from the earlier walk and does not depend on what the
                        // present one wrote.
                        std::memcpy(static_cast<void*>(&p), before.data() + i * sizeof p, sizeof p);
                        const MavoStoredPoint packed = MavoStoredPoint::of(p);
                        ASSERT_EQ(std::memcmp(&packed, &stored[i], sizeof packed), 0) << "stored record " << i;
                    }
                    // The sink form, every point of datagrams beyond a row too.
                    std::vector<MavoPointInfo> sunk, sunkBefore;
                    // The returned sink keeps a reference to the vector and appends each batch as
                    // it arrives, so a batch delivered out of order changes the result.
                    const auto collect = [](std::vector<MavoPointInfo>& to) {
                        return [&to](unsigned, unsigned count, const MavoPointInfo* r) { to.insert(to.end(), r, r + count); };
                    };
                    auto intoNow = collect(sunk), intoBefore = collect(sunkBefore);
                    // Minors up to 4 take the two-mirror walk and later ones the closed form. Here
                    // the test picks the walk itself, where the in-place call above is the same
                    // for every minor.
                    if (d[3] <= Mavo::kMinor4) {
                        Mavo::pointsTwoMirror(*k, s1, d.data(), nullptr, intoNow);
                        zelto_mavo_before::pointsTwoMirror(*k, s2, d.data(), nullptr, intoBefore);
                    } else {
                        Mavo::pointsClosedForm(*k, s1, d.data(), nullptr, intoNow);
                        zelto_mavo_before::pointsClosedForm(*k, s2, d.data(), nullptr, intoBefore);
                    }
                    // Compared with the full point count, not with the clamped row, so points
                    // dropped after the first batch are noticed.
                    ASSERT_EQ(sunk.size(), Mavo::pointsIn(d.data()));
                    ASSERT_EQ(sunk.size(), sunkBefore.size());
                    ASSERT_EQ(std::memcmp(static_cast<const void*>(sunk.data()), static_cast<const void*>(sunkBefore.data()),
                                          sunk.size() * sizeof(MavoPointInfo)), 0) << "through the sink";
                    records += long(sunk.size());
                    for (const auto& p : sunk)
                        measured += p.distance != 0;
                }
    }
    // Empty slots could agree without any angle or coordinate being worked out, so more than a
    // quarter of all records must carry a distance.
    EXPECT_GT(measured, records / 4) << "most slots carry a return";
}
