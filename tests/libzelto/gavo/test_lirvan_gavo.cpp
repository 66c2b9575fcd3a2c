// The LirvanGavo layouts, checks, decoders, corrections, channel
// configuration and frame detection, against packets and files laid out
// from the layout tables and points computed here from the geometry.
#include "gavo_packets.h"
#include "../hulo/hulo_packets.h"

#include <zelto/lirvan_gavo.h>
#include <zelto/recognisers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace zelto;
using gavo_test::GavoCorrectionsFile;
using gavo_test::GavoPacket;
using gavo_test::Unit;

namespace {

// A full turn in the unit of the wide azimuths: 360 degrees times 25,600 parts gives 9,216,000. An
// angle of exactly this value is already out of range for a packet, as the refusal test shows with
// 36000 * 256.
constexpr double kTurn = 9216000.0;

// One decoder callback kept for later: the row and slot it was given, with the point copied so
// that it outlives the call.
struct Slot {
    int row, slot;
    LirvanGavoPointInfo p;
};

// Runs the decoder over a whole packet and keeps its callbacks in the order they arrive, so tests
// can index the result by slot across blocks. Slots the decoder drops still turn up here with
// channel 0.
std::vector<Slot> decodeAll(LirvanGavoCalibration& c, const LirvanGavoStatus& s, const std::vector<std::uint8_t>& d)
{
    std::vector<Slot> out;
    // The 7 is the row the caller asks for. It is nonzero so that the raw-formula test can see it
    // come back in each callback.
    LirvanGavoModel::decode(c, s, d.data(), std::uint32_t(d.size()), 7,
                            [&](int row, int slot, const LirvanGavoPointInfo& p) { out.push_back({row, slot, p}); });
    return out;
}

// Gives a test its own calibration with nothing imported. Several tests depend on that starting
// state: the raw formula applies to wide packets until corrections are loaded, and 4.1 packets
// give points only before an import.
std::unique_ptr<LirvanGavoCalibration> calibration()
{
    return std::make_unique<LirvanGavoCalibration>();
}

// Imports a correction file as a transaction: the bytes are parsed into a scratch record with the
// present one as context, and the result replaces corr only on success. On failure corr keeps its
// old content and why, if given, receives the reason.
bool import(LirvanGavoCorrections& corr, const std::vector<std::uint8_t>& bytes, std::string* why = nullptr)
{
    // The parser takes the current record and the output as two separate arguments, so a
    // half-parsed file never reaches corr.
    auto scratch = std::make_unique<LirvanGavoCorrections>();
    if (!LirvanGavo::parseCorrections(bytes.data(), bytes.size(), corr, *scratch, why))
        return false;
    corr = *scratch;
    return true;
}

// Where a return lands for angles in 1/25,600 degree.
void expectPlaced(const LirvanGavoPointInfo& p, double azUnits, double elUnits, double metres)
{
    // Azimuth is measured from the y axis towards x, hence sine for x and cosine for y. For
    // example 2,304,000 units are 90 degrees, which at elevation 0 puts the point on the positive
    // x axis.
    const double az = azUnits / 25600.0 * M_PI / 180.0, el = elUnits / 25600.0 * M_PI / 180.0;
    // The distance is compared more tightly than the coordinates because no trigonometry goes into
    // it.
    EXPECT_NEAR(p.distance, metres, 1e-5);
    EXPECT_NEAR(p.x, metres * std::cos(el) * std::sin(az), 1e-3);
    EXPECT_NEAR(p.y, metres * std::cos(el) * std::cos(az), 1e-3);
    EXPECT_NEAR(p.z, metres * std::sin(el), 1e-3);
}

// Brings an angle into 0 up to, but not including, one turn.
double wrapTurn(double a)
{
    // fmod keeps the sign of its first argument, so a negative remainder needs one turn added:
    // -768,000 becomes 8,448,000, which is 330 degrees.
    a = std::fmod(a, kTurn);
    return a < 0 ? a + kTurn : a;
}

// Builds a packet description that a test can still alter before calling bytes(). The number of
// azimuths has to match the number of blocks, which is why both are set here from the same
// argument.
GavoPacket packet(std::uint8_t major, std::uint8_t minor, std::uint16_t lasers, std::uint8_t blocks = 1,
                  std::uint8_t flags = 0)
{
    GavoPacket p;
    p.major = major, p.minor = minor, p.lasers = lasers, p.blocks = blocks, p.flags = flags;
    // 1,000,000 units are 39.0625 degrees, an angle that lies in field 0 of the initial windows.
    // Tests that need another field, or no field, replace it.
    p.azimuths.assign(blocks, 1000000);
    return p;
}

} // namespace

// ---------------------------------------------------------------------------
// Layouts and the check

TEST(LirvanGavoCheck, EveryVersionAtItsExactLength)
{
    struct Case {
        std::uint8_t major, minor;
        std::uint16_t lasers;
        std::uint8_t blocks, flags;
        std::size_t size; // from the version table
    };
    // Each size is bytes per laser times lasers plus the azimuth bytes, times the blocks, plus the
    // fixed and optional parts. The first row gives (600 + 2) * 2 + 36 = 1240, and flag bit 0 in
    // the second adds four bytes for 1244. The azimuth takes two bytes in 4.1 and three in the
    // other rows. Flag 0x20 widens the 24.44 units from three bytes to four.
    const Case cases[] = {
        {4, 1, 150, 2, 0, (4 * 150 + 2) * 2 + 36},
        {4, 1, 150, 2, 1, (4 * 150 + 2) * 2 + 40},
        {4, 3, 150, 2, 0x10, (4 * 150 + 3) * 2 + 52},
        {4, 4, 300, 1, 0x05, (3 * 300 + 3) + 53 + 17 + 4},
        {4, 5, 7, 1, 0, (3 * 256 + 3) + 53},      // 256 lasers whatever the header says
        {4, 6, 7, 1, 0, (3 * 318 + 3) + 53},      // 318
        {4, 8, 256, 1, 0x12, (4 * 256 + 3) + 65 + 22},
        {4, 10, 256, 1, 0x12, (4 * 256 + 3) + 65 + 22}, // the same as 4.8
        {24, 18, 240, 1, 0x08, (3 * 240 + 3) + 57 + 32},
        {24, 27, 240, 1, 0, (3 * 240 + 3) + 57},
        {24, 44, 240, 1, 0x20, (4 * 240 + 3) + 57},
        {24, 99, 100, 2, 0, (3 * 100 + 3) * 2 + 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        GavoPacket p = packet(c.major, c.minor, c.lasers, c.blocks, c.flags);
        std::vector<std::uint8_t> d = p.bytes();
        // The packet builder must agree with the hand-written size first. Otherwise the verdicts
        // below would be about a packet of some other length.
        ASSERT_EQ(d.size(), c.size);
        EXPECT_EQ(LirvanGavo::check(d.data(), std::uint32_t(d.size())), LirvanGavo::kData);
        // The length has to match exactly, so a single surplus byte is enough for a refusal.
        d.push_back(0);
        EXPECT_EQ(LirvanGavo::check(d.data(), std::uint32_t(d.size())), LirvanGavo::kRejected);
        // The vector holds one byte too many at this point, so this resize takes off two and
        // leaves the packet one byte short.
        d.resize(c.size - 1);
        EXPECT_EQ(LirvanGavo::check(d.data(), std::uint32_t(d.size())), LirvanGavo::kRejected);
    }
}

TEST(LirvanGavoCheck, RefusalsPrefixAndRouting)
{
    // Starts at a value that no assertion below expects, so that the later 0 and 21 must have been
    // written by the check.
    std::uint32_t skip = 99;
    // No delimiter: a fault-message-like datagram is no case of its own.
    std::vector<std::uint8_t> fault(99, 0);
    fault[0] = 0xCD, fault[1] = 0xDC;
    EXPECT_EQ(LirvanGavo::checkDatagram(fault.data(), 99, skip), LirvanGavo::kBadDelimiter);
    // Input too short to hold the two delimiter bytes counts as a bad delimiter and not as a
    // rejected packet. The next line shows the same for a null pointer with length 0.
    EXPECT_EQ(LirvanGavo::check(fault.data(), 1), LirvanGavo::kBadDelimiter);
    EXPECT_EQ(LirvanGavo::check(nullptr, 0), LirvanGavo::kBadDelimiter);

    // These packets have the right delimiter and fail on something behind it, so the answer
    // changes from kBadDelimiter to kRejected.
    struct Bad {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Bad> bad;
    // Overwriting byte 3 of a finished 4.4 packet changes the minor version and leaves the length
    // alone.
    for (std::uint8_t minor : {0, 2, 7, 9, 11})
        bad.push_back({"minor without a layout", packet(4, 4, 8).bytes()}), bad.back().bytes[3] = minor;
    // Byte 2 is the major version, patched in the same way.
    bad.push_back({"major 5", packet(4, 4, 8).bytes()}), bad.back().bytes[2] = 5;
    GavoPacket far = packet(4, 4, 8);
    // This is 9,216,000, exactly one turn, so the limit itself is refused.
    far.azimuths = {36000u * 256u};
    bad.push_back({"azimuth beyond a turn", far.bytes()});
    // By the table's formula this packet has 3 * 490 + 3 + 53 = 1526 bytes. Its length agrees with
    // its own header, and it is refused for its size alone.
    bad.push_back({"longer than a record", packet(4, 4, 490, 1).bytes()});
    // Seven bytes hold the delimiter and the version but end inside the header, so the layout
    // cannot be worked out.
    bad.push_back({"header cut", {0xEE, 0xFF, 4, 8, 1, 0, 0}});
    for (const Bad& b : bad)
        EXPECT_EQ(LirvanGavo::check(b.bytes.data(), std::uint32_t(b.bytes.size())), LirvanGavo::kRejected) << b.what;

    // The 0x18 family with or without the prefix; the loaders keep the bare
    // packet. Behind a prefix only a whole 0x18 packet counts.
    const std::vector<std::uint8_t> bare = packet(24, 18, 100).bytes();
    const std::vector<std::uint8_t> wrapped = gavo_test::prefixed(bare);
    EXPECT_EQ(LirvanGavo::checkDatagram(bare.data(), std::uint32_t(bare.size()), skip), LirvanGavo::kData);
    EXPECT_EQ(skip, 0u);
    LirvanGavo::Layout l;
    EXPECT_EQ(LirvanGavo::checkDatagram(wrapped.data(), std::uint32_t(wrapped.size()), skip, &l), LirvanGavo::kData);
    // skip is the offset of the packet inside the datagram. It is 0 for the bare form and 21 here,
    // the length of the prefix, and a caller has to advance by it before reading fields.
    EXPECT_EQ(skip, 21u);
    EXPECT_EQ(l.form, LirvanGavo::k18);
    const std::vector<std::uint8_t> wrapped44 = gavo_test::prefixed(packet(4, 4, 100).bytes());
    EXPECT_EQ(LirvanGavo::checkDatagram(wrapped44.data(), std::uint32_t(wrapped44.size()), skip),
              LirvanGavo::kRejected);
    // The exact-length rule holds behind the prefix as well: one missing byte refuses the
    // datagram.
    std::vector<std::uint8_t> cut = wrapped;
    cut.pop_back();
    EXPECT_EQ(LirvanGavo::checkDatagram(cut.data(), std::uint32_t(cut.size()), skip), LirvanGavo::kRejected);

    // 4.1 and 4.3 up to 128 lasers are LirvanFenn's.
    for (std::uint8_t minor : {1, 3}) {
        // The two packets differ by one laser and sit on either side of the border between the two
        // stacks.
        const std::vector<std::uint8_t> fenn = packet(4, minor, 128).bytes(), gavo = packet(4, minor, 129).bytes();
        EXPECT_FALSE(LirvanGavo::routedHere(fenn.data(), std::uint32_t(fenn.size())));
        EXPECT_TRUE(LirvanGavo::routedHere(gavo.data(), std::uint32_t(gavo.size())));
    }
    // The laser count matters for minors 1 and 3. A 4.4 packet comes here even with 16 lasers.
    const std::vector<std::uint8_t> small44 = packet(4, 4, 16).bytes();
    EXPECT_TRUE(LirvanGavo::routedHere(small44.data(), std::uint32_t(small44.size())));
    // The prefixed datagram is passed whole. The routing finds the packet behind the prefix
    // without being told the offset.
    EXPECT_TRUE(LirvanGavo::routedHere(wrapped.data(), std::uint32_t(wrapped.size())));
}

TEST(LirvanGavoCheck, TheRecogniserTableRoutesEveryLayoutToItsStack)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        LirvanModel model;
    };
    // The pairs of 128 and 129 lasers pin the border from the recogniser's side, so the table and
    // routedHere must change together. 24.30 is expected here too, in line with the check, which
    // accepts 24.99. 4.9 belongs to the other stack, and LirvanGavo's own check refuses that
    // minor.
    std::vector<Case> cases = {
        {"4.1 of 129 lasers", packet(4, 1, 129).bytes(), LirvanModel::LirvanGavo},
        {"4.1 of 128 lasers", packet(4, 1, 128).bytes(), LirvanModel::LirvanFenn},
        {"4.3 of 150 lasers, 2 blocks", packet(4, 3, 150, 2, 0x11).bytes(), LirvanModel::LirvanGavo},
        {"4.3 of 128 lasers", packet(4, 3, 128).bytes(), LirvanModel::LirvanFenn},
        {"4.4 of 16 lasers", packet(4, 4, 16).bytes(), LirvanModel::LirvanGavo},
        {"4.4 of 240 lasers, every flag", packet(4, 4, 240, 1, 0x3F).bytes(), LirvanModel::LirvanGavo},
        {"4.5", packet(4, 5, 0, 1, 0x01).bytes(), LirvanModel::LirvanGavo},
        {"4.6", packet(4, 6, 0).bytes(), LirvanModel::LirvanGavo},
        {"4.8", packet(4, 8, 256, 1, 0x11).bytes(), LirvanModel::LirvanGavo},
        {"4.10", packet(4, 10, 256).bytes(), LirvanModel::LirvanGavo},
        {"0x18.18", packet(24, 18, 256).bytes(), LirvanModel::LirvanGavo},
        {"0x18.27", packet(24, 27, 256, 1, 0x10).bytes(), LirvanModel::LirvanGavo},
        {"0x18.44", packet(24, 44, 200).bytes(), LirvanModel::LirvanGavo},
        {"0x18.30 (no decoder)", packet(24, 30, 64).bytes(), LirvanModel::LirvanGavo},
        {"4.9", hulo_test::HuloPacket{}.bytes(), LirvanModel::LirvanHulo},
    };
    // Behind the prefix the recogniser has to look 21 bytes further on, and each of these minors
    // must still end up at the same model.
    for (std::uint8_t minor : {18, 27, 44})
        cases.push_back({"0x18 behind the prefix", gavo_test::prefixed(packet(24, minor, 100).bytes()),
                         LirvanModel::LirvanGavo});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each packet, so that a model left over from the case before cannot pass for an
        // answer.
        LirvanModel model{};
        ASSERT_TRUE(recognisePacket(c.bytes.data(), std::uint32_t(c.bytes.size()), 2368, model));
        // Compared as integers so that a failure prints the two values.
        EXPECT_EQ(int(model), int(c.model));
    }
    // What no stack takes: a 4.4 packet behind the prefix, a cut prefixed
    // packet, a 4.7.
    std::vector<std::uint8_t> cut = gavo_test::prefixed(packet(24, 18, 100).bytes());
    cut.pop_back();
    const std::vector<std::vector<std::uint8_t>> refused = {gavo_test::prefixed(packet(4, 4, 100).bytes()), cut,
                                                            packet(4, 7, 16).bytes()};
    // The condition rules out LirvanGavo and nothing more: a datagram that another stack
    // recognises passes.
    for (const auto& bytes : refused) {
        LirvanModel model{};
        const bool recognised = recognisePacket(bytes.data(), std::uint32_t(bytes.size()), 2368, model);
        EXPECT_FALSE(recognised && model == LirvanModel::LirvanGavo);
    }
}

TEST(LirvanGavoTime, TailsOfEveryForm)
{
    // Flag bit 0 makes room for the sequence number. Without it sequenceNumber would have nothing
    // to read.
    GavoPacket v8 = packet(4, 8, 16, 1, 0x01);
    // The sub-second field counts nanoseconds in this form despite its name here: 500,000,000 is
    // half a second, giving 1.5 in total.
    v8.seconds = 1, v8.micros = 500000000, v8.sequence = 77;
    std::vector<std::uint8_t> d = v8.bytes();
    // packetTime and sequenceNumber read at offsets taken from the layout, so layoutOf has to run
    // first, and again for each new packet.
    LirvanGavo::Layout l = LirvanGavo::layoutOf(d.data(), std::uint32_t(d.size()));
    EXPECT_DOUBLE_EQ(toSeconds(LirvanGavo::packetTime(d.data(), l)), 1.5);
    std::uint32_t seq = 0;
    ASSERT_TRUE(LirvanGavo::sequenceNumber(d.data(), l, seq));
    EXPECT_EQ(seq, 77u);

    // 0x18.18 reads its tail four bytes earlier than 0x18.27.
    for (std::uint8_t minor : {18, 27, 44}) {
        GavoPacket p = packet(24, minor, 16);
        // Nanoseconds again for the 0x18 forms: 250,000,000 is the .25 of 100.25.
        p.seconds = 100, p.micros = 250000000;
        d = p.bytes();
        l = LirvanGavo::layoutOf(d.data(), std::uint32_t(d.size()));
        // 17 bytes come before the first block, then 3 of azimuth and 16 units of 3 bytes: 68 for
        // minor 18 and 72 for 27 and 44. Minor 44 has three-byte units here because the packet
        // sets no flags.
        EXPECT_EQ(l.tailAt, 17u + 16u * 3u + 3u + (minor == 18 ? 0u : 4u));
        EXPECT_DOUBLE_EQ(toSeconds(LirvanGavo::packetTime(d.data(), l)), 100.25) << int(minor);
    }
    // 4.3 to 4.6 carry the calendar tail: 2021-03-04 05:06:07 UTC.
    for (std::uint8_t minor : {3, 4, 5, 6}) {
        GavoPacket p = packet(4, minor, 16);
        // In the calendar forms the same member counts microseconds, so a quarter of a second is
        // 250,000. The date itself comes from the packet's defaults: midnight is 1,614,816,000 and
        // 05:06:07 adds 18,367 seconds, giving 1,614,834,367.
        p.micros = 250000;
        d = p.bytes();
        l = LirvanGavo::layoutOf(d.data(), std::uint32_t(d.size()));
        EXPECT_NEAR(toSeconds(LirvanGavo::packetTime(d.data(), l)), 1614834367.25, 1e-5) << int(minor);
    }
}

// ---------------------------------------------------------------------------
// Decoders

TEST(LirvanGavoDecode, RawAndMirrorFormulasOfTheWideForms)
{
    auto c = calibration();
    LirvanGavoStatus status;
    GavoPacket p = packet(4, 4, 4);
    p.azimuths = {1000000};
    // Each unit is a distance and an intensity. A raw distance counts 4 mm, so 1000 is 4 m. The
    // third unit has distance 0, which stands for no return.
    p.units = {{1000, 10}, {2000, 20}, {0, 30}, {4000, 40}};
    const double A = 1000000.0;

    // Nothing loaded yet: the raw formula, the channel's offset halved.
    std::vector<Slot> pts = decodeAll(*c, status, p.bytes());
    ASSERT_EQ(pts.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const LirvanGavoPointInfo& q = pts[std::size_t(k)].p;
        EXPECT_EQ(pts[std::size_t(k)].row, 7);
        EXPECT_EQ(q.channel, k + 1);
        EXPECT_EQ(q.intensity, 10 * (k + 1));
        EXPECT_EQ(q.field, 0);
        const double az = wrapTurn(A - 1536000.0 / 2);
        const double el = (1280 - 5 * k) * 256.0;
        EXPECT_NEAR(q.azimuthCalib, az / 25600.0, 1e-4);
        EXPECT_NEAR(q.elevation, el / 25600.0, 1e-4);
        // A slot without a return is still delivered with its channel and angles, and its distance
        // stays exactly 0.
        if (k != 2)
            expectPlaced(q, az, el, 4.0 * p.units[std::size_t(k)].distance / 1000.0);
        else
            EXPECT_EQ(q.distance, 0.0f);
    }

    // Loaded minor-6 corrections with constant adjust samples of 10 (0.1
    // degree): twice the travel from the field's start less the offset, plus
    // the adjust values.
    GavoCorrectionsFile file;
    // The fill must be set before bytes() is called. With a divisor of 100, ten is 0.1 degree, or
    // 2560 units, in both the azimuth and the elevation tables.
    file.fill = 10;
    ASSERT_TRUE(import(c->corrections, file.bytes()));
    pts = decodeAll(*c, status, p.bytes());
    for (int k = 0; k < 4; ++k) {
        const LirvanGavoPointInfo& q = pts[std::size_t(k)].p;
        // With the numbers put in: 2 * 9,448,000 - 1,536,000 + 2560 = 17,362,560. One turn less is
        // 8,146,560, or 318.225 degrees. The turn added inside the bracket keeps the travel
        // positive for azimuths before the field's start, and doubled it disappears in the wrap.
        const double az = wrapTurn(2 * (A - 768000.0 + kTurn) - 1536000.0 + 2560.0);
        // The elevation is not doubled: channel 1 moves from 12.80 to 12.90 degrees.
        const double el = (1280 - 5 * k) * 256.0 + 2560.0;
        EXPECT_NEAR(q.azimuthCalib, az / 25600.0, 1e-4);
        EXPECT_NEAR(q.elevation, el / 25600.0, 1e-4);
        if (k != 2)
            expectPlaced(q, az, el, 4.0 * p.units[std::size_t(k)].distance / 1000.0);
    }
    // Play mode 2 goes back to the raw formula.
    status.currentMode = 2;
    pts = decodeAll(*c, status, p.bytes());
    EXPECT_NEAR(pts[0].p.azimuthCalib, wrapTurn(A - 768000.0) / 25600.0, 1e-4);
    EXPECT_NEAR(pts[0].p.elevation, 1280 * 256.0 / 25600.0, 1e-4);
}

TEST(LirvanGavoDecode, ChannelsOfEachForm)
{
    auto c = calibration();
    LirvanGavoStatus status;
    // Returns the channel of each callback in order. The length counts the slots delivered, and a
    // 0 marks one that was delivered but dropped.
    auto channels = [&](const GavoPacket& p) {
        std::vector<int> out;
        const std::vector<std::uint8_t> d = p.bytes();
        LirvanGavoModel::decode(*c, status, d.data(), std::uint32_t(d.size()), 0,
                                [&](int, int, const LirvanGavoPointInfo& q) { out.push_back(q.channel); });
        return out;
    };

    // 4.5: 256 channels a block, the tail's block index choosing which.
    GavoPacket v5 = packet(4, 5, 0);
    // Block index 1 moves the run by 256, so the channels are 257 to 512. The packet is built with
    // 0 lasers because this form has a fixed number of slots.
    v5.blockIndex = 1;
    std::vector<int> ch = channels(v5);
    ASSERT_EQ(ch.size(), 256u);
    EXPECT_EQ(ch.front(), 257);
    EXPECT_EQ(ch.back(), 512);
    v5.blockIndex = 2; // past the 512 channels: every slot dropped
    ch = channels(v5);
    // The dropped slots keep their places: all 256 callbacks still happen, with channel 0.
    EXPECT_EQ(std::count(ch.begin(), ch.end(), 0), 256);

    // 4.8 to 0x18: a dense run of 240 from the tail's region start.
    for (auto [major, minor] : {std::pair<int, int>{4, 8}, {4, 10}, {24, 18}, {24, 27}}) {
        GavoPacket v8 = packet(std::uint8_t(major), std::uint8_t(minor), 256);
        // Below the region every other channel is used, so 8 slots cover 1 to 15. The next 240
        // slots run densely from 17 to 256, and the last 8 go on in steps of two from 258 to 272.
        // Together that is 256 slots.
        v8.region = 16;
        ch = channels(v8);
        ASSERT_EQ(ch.size(), 256u);
        const std::map<int, int> expected = {{0, 1}, {7, 15}, {8, 17}, {247, 256}, {248, 258}, {255, 272}};
        for (auto [slot, channel] : expected)
            EXPECT_EQ(ch[std::size_t(slot)], channel) << major << "." << minor << " slot " << slot;
    }
    GavoPacket high = packet(24, 18, 300);
    high.region = 600; // every other channel from 1: slot 256 on lies past 512
    ch = channels(high);
    // With no dense run reached, slot s gives channel 2s + 1: slot 255 is 511, and slot 256 would
    // be 513.
    EXPECT_EQ(ch[0], 1);
    EXPECT_EQ(ch[255], 511);
    EXPECT_EQ(ch[256], 0);
    EXPECT_EQ(ch[299], 0);

    // 4.6 without a configuration: the slot's place, whatever the block.
    GavoPacket v6 = packet(4, 6, 0);
    // The block index is set to show that it has no effect here, unlike in 4.5.
    v6.blockIndex = 2;
    ch = channels(v6);
    ASSERT_EQ(ch.size(), 318u);
    EXPECT_EQ(ch[0], 1);
    EXPECT_EQ(ch[317], 318);

    // 4.1 keeps its lasers' order; a 4.3 packet of 400 slots fills one row.
    GavoPacket v3 = packet(4, 3, 200, 2);
    ch = channels(v3);
    // Two blocks of 200 make 400 slots, of which 360 are delivered. The other 40 get no callback
    // at all, which differs from a dropped slot that arrives with channel 0.
    EXPECT_EQ(ch.size(), 360u);
}

TEST(LirvanGavoDecode, ChannelConfigurationRemapOf46)
{
    auto c = calibration();
    GavoCorrectionsFile file;
    // The remap reaches channels above 354, so the corrections need elevations for the full 512.
    file.c = 512;
    file.fill = 0; // no adjustment
    ASSERT_TRUE(import(c->corrections, file.bytes()));
    std::string text = "EEFF,1,0\nLaserNum,354,BlockNum,1\nAngle1,Angle2,Angle3\n";
    // The columns are told apart by their values: row r holds r + 1 in the first and at least 355
    // in the second, so a channel shows which loop and row it came from.
    for (int r = 0; r < 354; ++r)
        text += std::to_string(r + 1) + "," + std::to_string(355 + r % 150) + "," + std::to_string(r % 512 + 1) + "\n";
    ASSERT_TRUE(LirvanGavo::parseChannelConfig(text, c->corrections.channelConfig, c->corrections.channelList));
    // The parser fills the configuration and the list. The flag that puts the remap to use is set
    // separately, after the parse has succeeded.
    c->corrections.channelConfigLoaded = true;

    LirvanGavoStatus status;
    GavoPacket p = packet(4, 6, 0);
    // Two blocks of 318 slots come before this one, so its first slot has the running number 636.
    p.blockIndex = 2;
    p.units.assign(318, Unit{1000, 5});
    const std::vector<Slot> pts = decodeAll(*c, status, p.bytes());
    ASSERT_EQ(pts.size(), 318u);
    // n = 636..707: loop 0, rows 282..353; then loop 1 from row 0.
    EXPECT_EQ(pts[0].p.channel, 283);
    EXPECT_EQ(pts[71].p.channel, 354);
    EXPECT_EQ(pts[72].p.channel, 355);
    // Slot 317 is 245 rows into the second loop, and 245 % 150 is 95, so the channel is 450.
    EXPECT_EQ(pts[317].p.channel, 355 + 245 % 150);
    // Loop 1 lies 0.05 degree further in the mirror formula.
    auto mirror = [&](double loopOffset) {
        const double A = 1000000.0;
        return wrapTurn(2 * (A - 768000.0 + kTurn) - 1536000.0 + loopOffset) / 25600.0;
    };
    EXPECT_NEAR(pts[0].p.azimuthCalib, mirror(0), 1e-4);
    EXPECT_NEAR(pts[72].p.azimuthCalib, mirror(1280), 1e-4);
    // The elevation follows the remapped channel and not the slot: channel 355 gives (1280 - 1770)
    // / 100 = -4.90 degrees, while place 72 would give 9.20.
    EXPECT_NEAR(pts[72].p.elevation, (1280 - 5 * 354) * 256.0 / 25600.0, 1e-4);
}

TEST(LirvanGavoDecode, ReturnsIntensityMappingAndSeconds)
{
    auto c = calibration();
    LirvanGavoStatus status;
    GavoPacket p = packet(4, 8, 4, 2);
    // Block 0 holds return 1, which makes block 1 return 2.
    p.firstReturn = 1, p.seconds = 12345;
    // Decodes with one echo selected and marks each slot as kept or dropped. The selection stays
    // in the shared status afterwards, so it has to be set back before the next plain decode.
    auto kept = [&](std::uint8_t selected) {
        status.displayedEcho = selected;
        std::vector<int> out;
        for (const Slot& s : decodeAll(*c, status, p.bytes()))
            out.push_back(s.p.channel != 0);
        return out;
    };
    // Selection 0 shows both returns.
    EXPECT_EQ(kept(0), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
    // Selecting return 2 drops the four slots of block 0.
    EXPECT_EQ(kept(2), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
    // Neither block holds a return 3, so all eight slots are dropped, yet each is still delivered.
    EXPECT_EQ(kept(3), (std::vector<int>(8, 0)));
    status.displayedEcho = 0;
    EXPECT_EQ(decodeAll(*c, status, p.bytes())[0].p.seconds, 12345u);

    // The six low bits through the map, the top two as the confidence; only
    // 4.10 and 0x18.27/44 map, and only while the switch is on.
    for (auto [major, minor, maps] : {std::tuple<int, int, bool>{4, 10, true}, {24, 27, true}, {24, 44, true},
                                      {4, 8, false}, {24, 18, false}}) {
        GavoPacket q = packet(std::uint8_t(major), std::uint8_t(minor), 2, 1, 0x10);
        // 0xC5 is 11 000101 in binary: the top bits give 3 and the low six give 5. 0x3F has 0 on
        // top and 63 below, the last index of the map. The 9 is the unit's own confidence byte,
        // which the mapping replaces.
        q.units = {{100, 0xC5, 9}, {100, 0x3F, 9}};
        c->corrections.intensityMapping = true;
        std::vector<Slot> pts = decodeAll(*c, status, q.bytes());
        if (maps) {
            EXPECT_EQ(pts[0].p.intensity, c->corrections.intensityMap[5]);
            EXPECT_EQ(pts[0].p.confidence, 3);
            EXPECT_EQ(pts[1].p.intensity, c->corrections.intensityMap[63]);
            EXPECT_EQ(pts[1].p.confidence, 0);
        } else {
            EXPECT_EQ(pts[0].p.intensity, 0xC5);
            EXPECT_EQ(pts[0].p.confidence, 9);
        }
        // With the switch off the mapping forms also hand both bytes through unchanged. The switch
        // belongs to the shared corrections, so each round turns it on again at its start.
        c->corrections.intensityMapping = false;
        pts = decodeAll(*c, status, q.bytes());
        EXPECT_EQ(pts[0].p.intensity, 0xC5);
        EXPECT_EQ(pts[0].p.confidence, 9);
    }
}

TEST(LirvanGavoDecode, Version41OnlyWithTheInitialCorrections)
{
    auto c = calibration();
    LirvanGavoStatus status;
    GavoPacket p = packet(4, 1, 150, 2);
    // The azimuths of 4.1 count hundredths of a degree, so 4000 is 40 degrees. The mirror formula
    // gives 2 * 37,000 - 6000 = 68,000, which wraps to 32,000, or 320 degrees.
    p.azimuths = {4000, 4010};
    p.units.assign(300, Unit{500, 7});
    std::vector<Slot> pts = decodeAll(*c, status, p.bytes());
    ASSERT_EQ(pts.size(), 300u);
    // The numbering starts again with each block, so the last of the 300 slots is channel 150 and
    // not 300.
    EXPECT_EQ(pts[299].p.channel, 150);
    // Field 0 of the 16-bit windows: twice the travel less the offset.
    EXPECT_NEAR(pts[0].p.azimuthCalib, std::fmod(2.0 * (4000 + 36000 - 3000) - 6000, 36000.0) / 100.0, 1e-3);
    EXPECT_NEAR(pts[0].p.elevation, 12.80, 1e-4);
    // Corrections of any imported version leave 4.1 packets without points.
    ASSERT_TRUE(import(c->corrections, GavoCorrectionsFile{}.bytes()));
    EXPECT_TRUE(decodeAll(*c, status, p.bytes()).empty());
    // Calls the 4.1 decoder directly, past the model's dispatch, to show that it delivers nothing
    // by itself once corrections have been imported.
    int calls = 0;
    const std::vector<std::uint8_t> d = p.bytes();
    LirvanGavoPacketUnion packetUnion(Time{}, 0, d.data(), std::uint32_t(d.size()));
    parsePointsLirvanGavo_V_1_4(c->corrections, status, packetUnion,
                                [&](int, int, const LirvanGavoPointInfo&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(LirvanGavoDecode, BatchStatusByForm)
{
    // The expected batch data for each form. A remap of -1 means the form reports no region, and a
    // null name means it reports no model name.
    struct Case {
        std::uint8_t major, minor;
        int remap;
        const char* name;
    };
    const Case cases[] = {{4, 3, -1, nullptr}, {4, 4, -1, "FennW"}, {4, 5, -1, "Gavo"}, {4, 6, -1, "Gavo"},
                          {4, 8, 16, "FennW"}, {4, 10, 16, "FennW"}, {24, 18, 300, "FennW"}, {24, 27, 300, "FennW"}};
    for (const Case& k : cases) {
        GavoPacket p = packet(k.major, k.minor, 20);
        // A region is set in all the packets, including the forms that must answer -1, so the
        // result has to depend on the version and not on the value being absent.
        p.region = k.major == 24 ? 300 : 16;
        // The speed is signed and counts tenths: -6005 is -600.5 rpm.
        p.speedTenths = -6005;
        p.returnMode = 0x39;
        p.returns = 2;
        const std::vector<std::uint8_t> d = p.bytes();
        LirvanGavoStatus status;
        LirvanGavoBatchInfo info;
        ASSERT_TRUE(parseStatusLirvanGavo(status, d.data(), std::uint32_t(d.size()), info));
        EXPECT_EQ(info.remapCount, k.remap) << int(k.minor);
        // Null becomes an empty text on both sides, so that the form without a name goes through
        // the same comparison.
        EXPECT_STREQ(info.modelName ? info.modelName : "", k.name ? k.name : "");
        EXPECT_FLOAT_EQ(status.motorSpeedRpm, -600.5f);
        EXPECT_EQ(status.returnMode, 0x39);
        EXPECT_EQ(status.returnsPerBlock, 2);
        EXPECT_EQ(info.lasers, 20u);
    }
}

// ---------------------------------------------------------------------------
// Corrections

TEST(LirvanGavoCorrectionsFile, EveryMinorRoundTripsByteForByte)
{
    // Writing an imported record must give back the file it came from, so a field the parser
    // skipped or the writer changed shows up as a difference.
    for (std::uint8_t minor : {6, 7, 8, 9}) {
        SCOPED_TRACE(int(minor));
        GavoCorrectionsFile file;
        file.minor = minor;
        const std::vector<std::uint8_t> bytes = file.bytes();
        // The size computed from the dimensions has to agree with the file that was built from
        // them.
        EXPECT_EQ(bytes.size(), LirvanGavo::correctionsSize(minor, file.m, file.c, file.s, file.step));
        auto c = calibration();
        std::string why;
        ASSERT_TRUE(import(c->corrections, bytes, &why)) << why;
        EXPECT_TRUE(c->corrections.loaded);
        EXPECT_EQ(c->corrections.minor(), minor);
        EXPECT_EQ(c->corrections.mirrorCount(), 3);
        EXPECT_EQ(c->corrections.windowCount(), 3);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(LirvanGavo::writeCorrections(c->corrections, out));
        EXPECT_EQ(out, bytes);
        // Minor 6 is the one version of the four with a split angle. The product is 76,800,000,
        // which fits an int.
        EXPECT_EQ(c->corrections.getFrameSplitAzimuth(), minor == 6 ? 768000 * 100 : 0);
        // The argument counts from 0, so 1 is the second channel: 12.75 degrees.
        EXPECT_NEAR(c->corrections.elevationDegrees(1), (1280 - 5) / 100.0, 1e-5);
    }
    // The size of a full minor-7 layout.
    GavoCorrectionsFile big;
    big.minor = 7, big.m = 3, big.c = 512, big.s = 4, big.step = 2;
    // The size is a plain number, so an error shared by the packet builder and correctionsSize
    // would still be noticed.
    EXPECT_EQ(big.bytes().size(), 6126u);
    auto c = calibration();
    ASSERT_TRUE(import(c->corrections, big.bytes()));
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(LirvanGavo::writeCorrections(c->corrections, out));
    EXPECT_EQ(out, big.bytes());
}

TEST(LirvanGavoCorrectionsFile, MalformedFilesLeaveTheRecordUntouched)
{
    struct Bad {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Builds the bytes of a default file with one change made before it is laid out, so that each
    // case breaks one rule.
    auto with = [](auto change) {
        GavoCorrectionsFile f;
        change(f);
        return f.bytes();
    };
    // The position in this list matters: the entries from "delimiter" to "header only" start out
    // valid and are damaged by index below, so new cases belong behind them. The adjust tables are
    // too large at 512 channels and step 1 because 512 * 360 = 184,320 samples pass the limit of
    // 120,000. An end of 9,216,000 is refused because it is a whole turn.
    std::vector<Bad> bad = {
        {"adjust step 0", with([](GavoCorrectionsFile& f) { f.step = 0; })},
        {"angle divisor 0", with([](GavoCorrectionsFile& f) { f.angleDivisor = 0; })},
        {"adjust divisor 0", with([](GavoCorrectionsFile& f) { f.adjustDivisor = 0; })},
        {"nine windows", with([](GavoCorrectionsFile& f) { f.m = 9, f.frames = 9; })},
        {"no windows", with([](GavoCorrectionsFile& f) { f.m = 0, f.frames = 0; })},
        {"frames past the windows", with([](GavoCorrectionsFile& f) { f.frames = 4; })},
        {"513 channels", with([](GavoCorrectionsFile& f) { f.c = 513; })},
        {"no channels", with([](GavoCorrectionsFile& f) { f.c = 0; })},
        {"adjust tables past 120,000", with([](GavoCorrectionsFile& f) { f.c = 512, f.step = 1; })},
        {"no sensors", with([](GavoCorrectionsFile& f) { f.minor = 7, f.s = 0; })},
        {"window beyond a turn", with([](GavoCorrectionsFile& f) { f.ends[1] = 9216000; })},
        {"negative window", with([](GavoCorrectionsFile& f) { f.starts[0] = -1; })},
        {"offset beyond a turn", with([](GavoCorrectionsFile& f) { f.azimuth = 9216001; })},
        {"minor 5", with([](GavoCorrectionsFile& f) { f.minor = 5; })},
        {"delimiter", with([](GavoCorrectionsFile&) {})},
        {"one byte short", with([](GavoCorrectionsFile&) {})},
        {"one byte long", with([](GavoCorrectionsFile&) {})},
        {"header only", with([](GavoCorrectionsFile&) {})},
        {"empty", {}},
    };
    // Damages entries 14 to 17 in the finished bytes, since a wrong delimiter or length cannot be
    // had by setting a member.
    bad[14].bytes[1] = 0xFE;
    bad[15].bytes.pop_back();
    bad[16].bytes.push_back(0);
    bad[17].bytes.resize(16);
    // A sensor index past the sensors (minor 8, two sensors).
    GavoCorrectionsFile sensors;
    sensors.minor = 8;
    std::vector<std::uint8_t> b = sensors.bytes();
    // The sensor indices follow 21 header bytes and three windows of 8 bytes each, so this is byte
    // 50, the index of the sixth channel. With two sensors the valid values are 0 and 1.
    b[21 + 8 * 3 + 5] = 2;
    bad.push_back({"sensor index past the sensors", b});

    auto c = calibration();
    ASSERT_TRUE(import(c->corrections, GavoCorrectionsFile{}.bytes()));
    // The loaded record is written out before and after the failures. Comparing the two texts
    // covers what the format holds without going through the members.
    std::vector<std::uint8_t> before;
    ASSERT_TRUE(LirvanGavo::writeCorrections(c->corrections, before));
    for (const Bad& x : bad) {
        auto out = std::make_unique<LirvanGavoCorrections>();
        // A mark that no file here carries. If it survives the call, the parser did not start
        // filling the output before it refused the file.
        out->angle_divisor = 4321;
        std::string why;
        EXPECT_FALSE(LirvanGavo::parseCorrections(x.bytes.data(), x.bytes.size(), c->corrections, *out, &why))
            << x.what;
        // Each refusal must come with a reason for the user.
        EXPECT_FALSE(why.empty()) << x.what;
        EXPECT_EQ(out->angle_divisor, 4321) << x.what;
    }
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(LirvanGavo::writeCorrections(c->corrections, after));
    EXPECT_EQ(after, before);
}

TEST(LirvanGavoCorrectionsFile, AdjustGettersFrameSplitAndSpan)
{
    auto c = calibration();
    LirvanGavoCorrections& corr = c->corrections;
    // Rows of 2 degrees, 1/100 degree samples: channel 1 starts at 180.
    corr.version[1] = 6;
    // A step of 2 degrees gives 180 samples per row, so a row index times 180 is where the row
    // starts.
    corr.adjust_step = 2, corr.adjust_divisor = 100;
    // 76,800 units are 3 degrees, halfway between the samples at 2 and 4 degrees. The mean of 10
    // and 20 hundredths is 0.15 degree, or 3840 units.
    corr.azimuth_adjust[181] = 10, corr.azimuth_adjust[182] = 20;
    corr.elevation_adjust[181] = -10, corr.elevation_adjust[182] = -20;
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjust(1, 76800), 3840.0f);
    EXPECT_FLOAT_EQ(corr.getElevationAdjust(1, 76800), -3840.0f);
    // Per sensor from minor 7 on.
    corr.version[1] = 7;
    // Channel 9 now reads row 1, the one filled above, through its sensor. Channel 1 still has
    // sensor 0, whose row holds zeros.
    corr.sensor_index[9] = 1;
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjust(9, 76800), 3840.0f);
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjust(1, 76800), 0.0f);
    // No rows for other versions, nor past the table.
    corr.version[1] = 5;
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjust(1, 76800), 0.0f);
    corr.version[1] = 6;
    // At step 1 a row has 360 samples, so row 511 would start at 183,960, beyond the table. The
    // getter answers 0 and reads nothing there.
    corr.adjust_step = 1;
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjust(511, 9215999), 0.0f);
    // A step of 0 gives no row length to divide by, and the answer is again 0.
    corr.adjust_step = 0;
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjust(1, 76800), 0.0f);

    // The span lists five window pairs for minors 6 to 8.
    auto d = calibration();
    GavoCorrectionsFile file;
    // The window count and the lists have to be changed together, since the default file has three
    // windows.
    file.m = 5, file.frames = 5;
    file.starts = {12800, 1000000, 2000000, 3000000, 4000000};
    file.ends = {500000, 1500000, 2500000, 3500000, 4500000};
    ASSERT_TRUE(import(d->corrections, file.bytes()));
    std::vector<long long> span = LirvanGavo::frameSpanWindows(d->corrections);
    // Start and end alternate, so five windows give ten values in hundredths of a degree: 12,800 /
    // 256 = 50 is the first start, and index 3 is the end of the second window.
    ASSERT_EQ(span.size(), 10u);
    EXPECT_EQ(span[0], 50);
    EXPECT_EQ(span[3], 5859); // 1,500,000 / 256 = 5859.375
    // The values survive the way back if they are multiples of 256, as 12,800 is. 5859 stands for
    // 1,499,904, a little under the original 1,500,000.
    ASSERT_TRUE(LirvanGavo::setFrameSpanWindows(d->corrections, span));
    EXPECT_EQ(d->corrections.start_frame[0], 12800);
    // The list must have the full number of values.
    EXPECT_FALSE(LirvanGavo::setFrameSpanWindows(d->corrections, {1, 2, 3}));
    // 36,000 hundredths are a whole turn, which is past the last valid angle.
    span[0] = 36000;
    EXPECT_FALSE(LirvanGavo::setFrameSpanWindows(d->corrections, span));
    // Minor 9 offers no windows for editing, and the answer is an empty list.
    file.minor = 9;
    ASSERT_TRUE(import(d->corrections, file.bytes()));
    EXPECT_TRUE(LirvanGavo::frameSpanWindows(d->corrections).empty());
}

TEST(LirvanGavoCorrectionsFile, FiringTimesExportEveryChannel)
{
    LirvanGavoFiretimes f;
    f.firetime[0] = 1.5f;
    f.firetime[511] = 2.25f;
    // Printed with six digits this would come out as 1.00001, a different float, and the
    // comparison at the end would fail.
    f.firetime[3] = 1.000005f; // nine digits to come back as itself
    const std::string text = LirvanGavo::writeFiretimes(f);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The header and one line for each of the 512 channels, including those whose time is 0.
    ASSERT_EQ(lines.size(), 513u);
    EXPECT_EQ(lines[0], "Channel,Firetime(us)");
    EXPECT_EQ(lines[1], "1,1.5");
    EXPECT_EQ(lines[2], "2,0");
    EXPECT_EQ(lines[512], "512,2.25");

    // Read back: every channel, and an exported file imports unchanged.
    std::array<float, 512> back{};
    ASSERT_TRUE(LirvanGavo::parseFiretimes(text, back));
    // The floats are compared for equality and not for nearness, since the text has to carry them
    // without loss.
    EXPECT_EQ(back, f.firetime);
}

TEST(LirvanGavoCorrectionsFile, FiringTimeFilesWholeOrNotAtAll)
{
    const std::string header = "Channel,Firetime(us)\n";
    // Builds a file that names each channel once. Channel 512 gets 1.5 because 512 % 7 is 1, which
    // the loop below looks for.
    std::string full = header;
    for (int c = 1; c <= 512; ++c)
        full += std::to_string(c) + "," + std::to_string(c % 7) + ".5\n";
    struct Case {
        const char* what;
        std::string text;
        const char* why; // null: accepted
    };
    // Order, gaps and blank lines are allowed, while a single bad line refuses the whole file. The
    // line count and a channel number above 512 are two separate limits with different messages.
    const Case cases[] = {
        {"header only", header, nullptr},
        {"channels in any order, blank lines, channel 0 ignored", header + "3,1.5\n  \n0,9\n1,2\n", nullptr},
        {"512 lines", full, nullptr},
        {"513 lines", full + "1,1\n", "Invalid input file!"},
        {"channel 513", header + "513,1\n", "Invalid input file! -- idx error"},
        {"channel alone", header + "5\n", "Invalid input file!"},
        {"channel not a number", header + "x,1\n", "Invalid input file!"},
        {"time not a number", header + "5,abc\n", "Invalid input file!"},
        {"time not finite", header + "5,nan\n", "Invalid input file!"},
        {"time beyond a frame period", header + "5,100001\n", "Invalid input file!"},
    };
    for (const Case& c : cases) {
        std::array<float, 512> table;
        // A value no accepted file leaves behind: it tells an untouched table from one that was
        // reset to zeros.
        table.fill(-7.0f);
        std::string why;
        const bool ok = LirvanGavo::parseFiretimes(c.text, table, &why);
        EXPECT_EQ(ok, c.why == nullptr) << c.what;
        if (c.why) {
            EXPECT_EQ(why, c.why) << c.what;
            EXPECT_EQ(table[0], -7.0f) << c.what; // untouched
        } else {
            // An accepted file replaces the whole table, so channels it does not name become 0 and
            // do not keep their former times.
            EXPECT_EQ(table[511], c.text == full ? 1.5f : 0.0f) << c.what;
        }
    }
    std::array<float, 512> table{};
    // Channel 3 lands at index 2 and channel 1 at index 0. The 9 given for channel 0 appears in
    // neither place.
    ASSERT_TRUE(LirvanGavo::parseFiretimes(cases[1].text, table));
    EXPECT_EQ(table[2], 1.5f);
    EXPECT_EQ(table[0], 2.0f);
}

// ---------------------------------------------------------------------------
// Channel configuration

namespace {
// Makes a well-formed configuration of any shape, with cells from 1 to 512. Each loop is shifted
// by 7 rows against the one before, so loops cannot be mistaken for one another. A non-empty
// lastRow replaces the final row, which lets a test put one bad row behind good ones.
std::string configText(int loops, int rows, const std::string& lastRow = {})
{
    std::string t = "EEFF,1,2\nLaserNum," + std::to_string(rows) + ",BlockNum,1\n";
    for (int j = 0; j < loops; ++j)
        t += (j ? ",Angle" : "Angle") + std::to_string(j + 1);
    t += "\n";
    for (int r = 0; r < rows; ++r) {
        if (r == rows - 1 && !lastRow.empty()) {
            t += lastRow + "\n";
            break;
        }
        for (int j = 0; j < loops; ++j)
            t += (j ? "," : "") + std::to_string((r + j * 7) % 512 + 1);
        t += "\n";
    }
    return t;
}
} // namespace

TEST(LirvanGavoChannelConfig, ShapeAndEveryCellValidated)
{
    struct Case {
        const char* what;
        std::string text;
        const char* why;
    };
    const std::string good = configText(3, 354);
    // The messages show the order of the checks: delimiter, version line, second line, header,
    // loops, rows, then cells. A laser count that is no number is reported as too few rows.
    // Cutting ten characters from the good text leaves "35" of the last row "354,361,368", hence
    // the complaint about the format.
    const Case cases[] = {
        {"mixed-case delimiter", "EeFf,1,2\n" + good.substr(good.find('\n') + 1),
         "channel config file delimiter is wrong"},
        {"first line of one field", "EEFF\n" + good.substr(good.find('\n') + 1), "channel config file version is missing"},
        {"second line of five fields", "EEFF,1,2\nLaserNum,354,BlockNum,1,9\n", "channel config file is wrong1"},
        {"header not Angle1", "EEFF,1,2\nLaserNum,354,BlockNum,1\nLoop1,Angle2,Angle3\n",
         "channel config file is wrong2"},
        {"two loops", configText(2, 354), "channel config file needs 3 to 64 loops"},
        {"353 rows", configText(3, 353), "channel config file has fewer than 354 rows"},
        {"laser count not a number", "EEFF,1,2\nLaserNum,x,BlockNum,1\n", "channel config file has fewer than 354 rows"},
        {"row of two fields", configText(3, 354, "1,2"), "channel config file format is wrong3"},
        {"first value 0", configText(3, 354, "0,2,3"), "channel config file is wrong4"},
        {"first value 513", configText(3, 354, "513,2,3"), "channel config file is wrong4"},
        {"later value 513", configText(3, 354, "1,2,513"), "channel config file is wrong4"},
        {"later value negative", configText(3, 354, "1,-2,3"), "channel config file is wrong4"},
        {"later value not a number", configText(3, 354, "1,x,3"), "channel config file is wrong4"},
        {"stream ends early", good.substr(0, good.size() - 10), "channel config file format is wrong3"},
        {"empty", "", "channel config file delimiter is wrong"},
    };
    LirvanGavoChannelConfig loaded;
    // The 42 is replaced by the channels of the good file, so the list the failures are measured
    // against is a parsed one.
    std::vector<int> list = {42};
    ASSERT_TRUE(LirvanGavo::parseChannelConfig(good, loaded, list));
    const LirvanGavoChannelConfig before = loaded;
    for (const Case& c : cases) {
        std::string why;
        // Each case works on its own copy of the list, while loaded is passed itself, so damage
        // from any refused text would stay visible in the cases after it.
        std::vector<int> l = list;
        EXPECT_FALSE(LirvanGavo::parseChannelConfig(c.text, loaded, l, &why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(loaded.loops, before.loops) << c.what;
        EXPECT_EQ(loaded.laserCount, before.laserCount) << c.what;
        EXPECT_EQ(l, list) << c.what;
    }
    // Zero in a later loop is no channel.
    std::vector<int> l;
    EXPECT_TRUE(LirvanGavo::parseChannelConfig(configText(3, 354, "1,0,0"), loaded, l));
    // The first index is the loop and the second the row, both from 0. The zero is kept in the
    // table although the first loop may not contain one.
    EXPECT_EQ(loaded.loops[1][353], 0);
    // All lower case is accepted as well as all upper case, while the mixed form above is refused.
    EXPECT_TRUE(LirvanGavo::parseChannelConfig("eeff" + good.substr(4), loaded, l));
}

TEST(LirvanGavoChannelConfig, ChannelListAndRoundTrip)
{
    std::string text = "EEFF,1,2\nLaserNum,354,BlockNum,3\nAngle1,Angle2,Angle3\n";
    // The three kinds of row repeat channels within a row and across rows and hold one zero, so
    // the list must come out sorted, without repeats and without 0.
    for (int r = 0; r < 354; ++r)
        text += r == 0 ? "5,3,5\n" : r == 1 ? "3,0,5\n" : "5,5,3\n";
    LirvanGavoChannelConfig cfg;
    std::vector<int> list;
    ASSERT_TRUE(LirvanGavo::parseChannelConfig(text, cfg, list));
    EXPECT_EQ(list, (std::vector<int>{3, 5}));
    EXPECT_EQ(cfg.major, 1);
    EXPECT_EQ(cfg.minor, 2);
    EXPECT_EQ(cfg.blockCount, 3);

    const std::string good = configText(4, 360);
    ASSERT_TRUE(LirvanGavo::parseChannelConfig(good, cfg, list));
    // The trailer is text behind the last row that the writer appends as it stands.
    cfg.trailer = "end";
    std::string written;
    ASSERT_TRUE(LirvanGavo::writeChannelConfig(cfg, written));
    EXPECT_EQ(written, good + "end");
    LirvanGavoChannelConfig back;
    // The three characters of the trailer are taken off again, so the parser sees the rows alone.
    ASSERT_TRUE(LirvanGavo::parseChannelConfig(written.substr(0, written.size() - 3), back, list));
    EXPECT_EQ(back.loops, cfg.loops);
    // A configuration without loops or rows is refused by the writer, so it cannot produce a file
    // that the parser would reject.
    EXPECT_FALSE(LirvanGavo::writeChannelConfig(LirvanGavoChannelConfig{}, written));
}

// ---------------------------------------------------------------------------
// Detection

TEST(LirvanGavoDetection, FileScanAndLiveStreamTakeTheirDatagrams)
{
    auto c = calibration();
    using Det = LirvanGavo::Detection<std::uint64_t>;
    // The sequence state lives outside the detectors and is handed to each feed, so a test decides
    // which streams share a count.
    LirvanGavo::SequenceChecks seq;
    Det::Result r;
    // Feeds one datagram and leaves its outcome in the shared r, which holds the latest result
    // whichever detector was used.
    auto feed = [&](Det& det, const std::vector<std::uint8_t>& d) {
        return det.feed(d.data(), std::uint32_t(d.size()), c->corrections, seq, r);
    };
    auto at = [](std::uint8_t major, std::uint8_t minor, std::uint32_t azimuth) {
        GavoPacket p = packet(major, minor, 16);
        p.azimuths = {azimuth};
        return p.bytes();
    };
    // The file scan: a field change starts a frame; outside every window
    // is filed with field -1.
    Det file(MirrorField::Caller::FileScan);
    // The first datagram has no field before it to differ from, so it belongs to frame 0 and
    // starts no new one.
    ASSERT_EQ(feed(file, at(4, 4, 1000000)), LirvanGavo::kData);
    EXPECT_EQ(r.frame, 0u);
    EXPECT_EQ(r.field, 0);
    ASSERT_EQ(feed(file, at(4, 4, 1010000)), LirvanGavo::kData);
    EXPECT_EQ(r.frame, 0u);
    ASSERT_EQ(feed(file, at(4, 4, 4000000)), LirvanGavo::kData);
    EXPECT_EQ(r.frame, 1u);
    EXPECT_EQ(r.field, 1);
    // 3,000,000 units, about 117 degrees, lie between the windows. For the file scan the change to
    // -1 is a field change like any other, so the frame count goes up again.
    ASSERT_EQ(feed(file, at(4, 4, 3000000)), LirvanGavo::kData);
    EXPECT_EQ(r.field, -1);
    EXPECT_EQ(r.frame, 2u);
    std::vector<std::uint8_t> wrapped = gavo_test::prefixed(at(24, 18, 1000000));
    ASSERT_EQ(feed(file, wrapped), LirvanGavo::kData);
    // The offset reaches the caller through the result, so the stored datagram can be read behind
    // its prefix.
    EXPECT_EQ(r.skip, 21u);

    // Live: a 4.4 packet outside every window is not filed and changes
    // neither the frame nor the field; a 4.3 one is filed with -1.
    Det live(MirrorField::Caller::LiveStream);
    ASSERT_EQ(feed(live, at(4, 4, 1000000)), LirvanGavo::kData);
    ASSERT_EQ(feed(live, at(4, 4, 4000000)), LirvanGavo::kData);
    // Saved before the next feed so that the detector's own count can be compared with it after
    // the ignored packet.
    const std::uint64_t frame = r.frame;
    EXPECT_EQ(feed(live, at(4, 4, 3000000)), LirvanGavo::kOutsideWindows);
    EXPECT_EQ(live.detector.frame, frame);
    // The field before the ignored packet is remembered. Were it overwritten with -1, the next
    // packet of field 1 would start a frame in the middle of that field.
    EXPECT_EQ(live.detector.previousField, 1);
    ASSERT_EQ(feed(live, at(4, 3, 3000000)), LirvanGavo::kData);
    EXPECT_EQ(r.field, -1);
    EXPECT_EQ(feed(live, wrapped), LirvanGavo::kData);

    // Live, 4.8 and 4.10 share one sequence count.
    auto numbered = [](std::uint8_t minor, std::uint32_t n) {
        // Flag bit 0 adds the sequence field, and without it the numbers below would not be in the
        // packet. The azimuth is fixed so that no field change gets in the way.
        GavoPacket p = packet(4, minor, 16, 1, 0x01);
        p.azimuths = {1000000};
        p.sequence = n;
        return p.bytes();
    };
    Det live2(MirrorField::Caller::LiveStream);
    // A fresh count, because the one above has already been through the feeds of the other two
    // detectors.
    LirvanGavo::SequenceChecks liveSeq;
    auto feed2 = [&](const std::vector<std::uint8_t>& d) {
        live2.feed(d.data(), std::uint32_t(d.size()), c->corrections, liveSeq, r);
        return r.lost;
    };
    // The first number has nothing to be compared with, so nothing counts as lost.
    EXPECT_EQ(feed2(numbered(8, 10)), 0u);
    EXPECT_EQ(feed2(numbered(10, 11)), 0u);
    // The figure is the whole step from the last number, 15 - 11 = 4, where a step of one counts
    // as 0. The 11 came from a 4.10 packet and the 10 before it from a 4.8 one.
    EXPECT_EQ(feed2(numbered(10, 15)), 4u);
    EXPECT_EQ(feed2(numbered(4, 16)), 0u);
}
