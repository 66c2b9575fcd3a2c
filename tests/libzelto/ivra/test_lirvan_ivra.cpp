// LirvanIvra datagrams of every minor built byte by byte from the layouts,
// checked, timed and decoded; expected points computed here from the
// angles with the library's trigonometry, not through the decoders' grids.
#include "common/shared_captures.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/lirvan_belk.h>
#include <zelto/lirvan_ivra.h>
#include <zelto/pcap_loader.h>
#include <zelto/recognisers.h>

#include "libzelto/zelto_test_util.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace zelto;
namespace capture = nimbulo::capture;

namespace {

// Multiplying by it turns degrees into radians; the block test divides by it to turn an atan2
// result back into degrees.
constexpr double kRad = M_PI / 180.0;

// A default pixel is all zeroes, and a raw distance of 0 means no return.
struct Pixel {
    std::uint16_t raw = 0;
    std::uint8_t intensity = 0;
    std::uint16_t background = 0;
    std::uint8_t confidence = 0;
};

// One datagram of any minor, laid out here from the layout tables.
struct IvraPacket {
    // Selects the record size, the tail length and which of the position fields below reach the
    // bytes.
    std::uint8_t minor = 1;
    // Sets the number of pixels for minors 1 and 2 only; minors 3 and 4 have a fixed block and
    // just carry the value in the header.
    std::uint16_t channels = 3;     // header bytes 15-16
    std::uint16_t columns = 512;    // header bytes 6-7
    // A raw distance counts these units: raw 500 at 4 mm is 500 * 4 / 1000 = 2 m.
    std::uint8_t echo = 1, unitMm = 4;
    std::uint16_t columnIndex = 0;  // 7.1, 7.2
    std::uint8_t columnBlock = 0, rowBlock = 0, columnHalf = 0, frameId = 0;
    std::uint8_t returnMode = 0x37;
    std::uint16_t frameDuration = 100;
    // Year since 1900, month from 1, day, hour, minute and second; the default comes to 1614834367
    // seconds after the epoch.
    std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
    std::uint32_t micros = 250;
    std::uint32_t sequence = 0;
    std::vector<Pixel> pixels;

    // Blocks are 16 columns wide: 6 rows make 96 pixels in 7.3, 12 rows make 192 in 7.4.
    std::size_t pixelCount() const { return minor <= 2 ? channels : minor == 3 ? 96 : 192; }
    // Lays out a 25-byte header, the pixel records and the tail, so 100 channels of 7.1 take 25 +
    // 600 + 29 = 654 bytes. Whatever is not written below stays zero.
    std::vector<std::uint8_t> bytes() const
    {
        const std::size_t record = minor == 1 ? 6 : 5;
        const std::size_t tailLength = minor == 1 ? 29 : minor == 4 ? 50 : 49;
        const std::size_t n = pixelCount();
        std::vector<std::uint8_t> b(25 + record * n + tailLength, 0);
        b[0] = 0xEE, b[1] = 0xFF, b[2] = 7, b[3] = minor;
        storeLE16(&b[6], columns);
        b[12] = echo, b[13] = unitMm;
        storeLE16(&b[15], channels);
        // Stops at the shorter of the two: slots without a given pixel stay zero and read as no
        // return, and surplus pixels are dropped.
        for (std::size_t i = 0; i < n && i < pixels.size(); ++i) {
            std::uint8_t* p = &b[25 + record * i];
            storeLE16(p, pixels[i].raw);
            p[2] = pixels[i].intensity;
            if (minor == 1) {
                storeLE16(p + 3, pixels[i].background);
                p[5] = pixels[i].confidence;
            } else {
                // Only 7.1 has two bytes for the background. The others keep the low byte, so 1024
                // is stored as 0 and 128 as 128.
                p[3] = std::uint8_t(pixels[i].background);
                p[4] = pixels[i].confidence;
            }
        }
        std::uint8_t* t = &b[25 + record * n];
        // The column half is an extra byte at tail offset 9 of 7.4, which pushes each later field
        // back by one.
        const std::size_t s = minor == 4 ? 1 : 0;
        // The same two bytes hold one 16-bit column index in column datagrams and two separate
        // block numbers in block datagrams.
        if (minor <= 2)
            storeLE16(t + 7, columnIndex);
        else
            t[7] = columnBlock, t[8] = rowBlock;
        if (minor == 4)
            t[9] = columnHalf;
        if (minor >= 3)
            t[9 + s] = frameId;
        t[11 + s] = returnMode;
        storeLE16(t + 12 + s, frameDuration);
        std::copy(calendar, calendar + 6, t + 14 + s);
        storeLE32(t + 20 + s, micros);
        // Ends at tail byte 29, which is the whole tail of 7.1; the longer tails have 20 more
        // bytes, left zero.
        storeLE32(t + 25 + s, sequence);
        return b;
    }
};

// Decodes one datagram and returns its points in slot order. The const_cast is there because
// decode takes a mutable calibration while the tests pass theirs as const. The default row is not
// 0, so a row index that was never passed on would show.
std::vector<LirvanIvraPointInfo> decodeAll(const LirvanIvraCalibration& c, LirvanIvraStatus status,
                                           const std::vector<std::uint8_t>& d, std::uint32_t row = 7)
{
    std::vector<LirvanIvraPointInfo> out;
    EXPECT_EQ(LirvanIvraModel::check(d.data(), std::uint32_t(d.size())), 0);
    LirvanIvraModel::decode(const_cast<LirvanIvraCalibration&>(c), status, d.data(), std::uint32_t(d.size()), row,
                            [&](int r, int i, LirvanIvraPointInfo p) {
                                EXPECT_EQ(r, int(row));
                                // The slot index must equal the number of points already received,
                                // so a skipped, repeated or reordered slot fails here.
                                EXPECT_EQ(i, int(out.size()));
                                out.push_back(p);
                            });
    return out;
}

// The calibration record is large; one per test, on the heap.
std::unique_ptr<LirvanIvraCalibration> calibration() { return std::make_unique<LirvanIvraCalibration>(); }

// Writes the angle tables only. Positions come from values derived from them, so the caller must
// run onLoadAngles or onLoadCorrections before decoding.
void setAngles(LirvanIvraCorrections& c, unsigned r, unsigned col, float azimuth, float elevation)
{
    c.azimuth[r][col] = azimuth;
    c.elevation[r][col] = elevation;
}

// Azimuth is measured from the y axis towards x: 90 degrees at elevation 0 puts the whole distance
// on x. With distance 0 the position must be the origin, yet the angles are still compared.
void expectOnAngles(const LirvanIvraPointInfo& p, double distance, double azimuth, double elevation)
{
    const double a = azimuth * kRad, b = elevation * kRad;
    EXPECT_NEAR(p.distance, distance, 1e-6);
    EXPECT_NEAR(p.x, distance * std::cos(b) * std::sin(a), 1e-5);
    EXPECT_NEAR(p.y, distance * std::cos(b) * std::cos(a), 1e-5);
    EXPECT_NEAR(p.z, distance * std::sin(b), 1e-5);
    EXPECT_FLOAT_EQ(p.azimuth, float(azimuth));
    EXPECT_FLOAT_EQ(p.elevation, float(elevation));
    EXPECT_FLOAT_EQ(p.tableElevation, float(elevation));
}

// ---------------------------------------------------------------------------
// Layouts and the check

TEST(LirvanIvraCheck, ExactLengthsOfEveryMinor)
{
    // An expected 0 means accepted, 2 means refused for its version or length.
    struct Case {
        std::uint8_t minor;
        std::uint16_t channels;
        int delta;  // bytes added to the layout's length
        int expected;
    };
    // The last two are the longest columns that pass: 241 channels of 7.1 make 1500 bytes and 286
    // of 7.2 make 1504. Zero channels is a valid empty column, and block minors pass with any
    // count here as long as the length is exact.
    const Case cases[] = {
        {1, 100, 0, 0}, {1, 100, -1, 2}, {1, 100, 1, 2}, {2, 100, 0, 0}, {2, 100, 1, 2}, {2, 100, -1, 2},
        {1, 0, 0, 0},   {3, 7, 0, 0},    {3, 65535, 0, 0}, {3, 0, 1, 2}, {4, 65535, 0, 0}, {4, 1, -1, 2},
        {1, 241, 0, 0}, {2, 286, 0, 0},
    };
    for (const Case& c : cases) {
        IvraPacket p;
        p.minor = c.minor;
        p.channels = c.channels;
        std::vector<std::uint8_t> d = c.minor <= 2 || c.channels < 400 ? p.bytes() : std::vector<std::uint8_t>{};
        if (c.minor >= 3) {
            IvraPacket q = p;
            q.channels = 0;
            d = q.bytes();
            // The count goes into the finished bytes, as a block's length does not depend on it:
            // 65535 channels in 7.3 still make 554 bytes.
            storeLE16(&d[15], c.channels);
        }
        // The sum is done in int so that a delta of -1 drops the last byte; a positive delta
        // appends zeroes.
        d.resize(std::size_t(int(d.size()) + c.delta));
        EXPECT_EQ(LirvanIvra::check(d.data(), std::uint32_t(d.size())), c.expected)
            << "7." << int(c.minor) << " channels " << c.channels << " delta " << c.delta;
    }
    // The cases above take their lengths from the builder, so the builder itself is held to fixed
    // totals here, such as 25 + 5 * 192 + 50 = 1035 for 7.4.
    IvraPacket p;
    p.channels = 100;
    EXPECT_EQ(p.bytes().size(), 654u);
    p.minor = 2;
    EXPECT_EQ(p.bytes().size(), 574u);
    p.minor = 3;
    EXPECT_EQ(p.bytes().size(), 554u);
    p.minor = 4;
    EXPECT_EQ(p.bytes().size(), 1035u);
}

// Each case starts from an accepted datagram or an exact length, so only the value under test can
// cause the refusal. A wrong start marker gives 1, a wrong version or size gives 2.
TEST(LirvanIvraCheck, HostileHeadersAreRefused)
{
    IvraPacket p;
    p.channels = 10;
    const std::vector<std::uint8_t> good = p.bytes();
    const auto checked = [](std::vector<std::uint8_t> d) { return LirvanIvra::check(d.data(), std::uint32_t(d.size())); };
    auto d = good;
    d[1] = 0xFE;
    EXPECT_EQ(checked(d), 1);
    // Copying the good bytes back first undoes the previous change, so the marker is valid again
    // when the version is tested.
    d = good, d[2] = 6;
    EXPECT_EQ(checked(d), 2);
    for (std::uint8_t minor : {0, 5, 255}) {
        d = good, d[3] = minor;
        EXPECT_EQ(checked(d), 2) << int(minor);
    }
    // Columns of more rows than the array, or longer than the record the
    // stack carries a datagram in, at their formula's exact length.
    for (const auto& [minor, channels] : std::vector<std::pair<std::uint8_t, std::uint16_t>>{
             {1, 242}, {2, 287}, {1, 385}, {2, 385}, {1, 65535}}) {
        // 54 is 25 + 29 and 74 is 25 + 49, the header plus the tail. For 242 channels of 7.1 this
        // gives 1506 bytes, which agrees with the header, so the length formula alone would accept
        // it.
        std::vector<std::uint8_t> h(minor == 1 ? 6u * channels + 54 : 5u * channels + 74, 0);
        h[0] = 0xEE, h[1] = 0xFF, h[2] = 7, h[3] = minor;
        storeLE16(&h[15], channels);
        EXPECT_EQ(checked(h), 2) << int(minor) << " " << channels;
    }
    // Every truncation of a good datagram, each in a block of its own size.
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n + 1]);
        std::copy(good.begin(), good.begin() + std::ptrdiff_t(n), exact.get());
        // Either refusal code will do, since a very short prefix does not even hold the whole
        // marker.
        EXPECT_NE(LirvanIvra::check(exact.get(), std::uint32_t(n)), 0) << n;
    }
}

// The header may claim more than the array has. The reported size stops at 384 by 512, and the
// point count comes from the block, not from the header.
TEST(LirvanIvraCheck, BlockHeadersReportClampedCounts)
{
    IvraPacket p;
    p.minor = 3;
    auto d = p.bytes();
    storeLE16(&d[6], 60000);
    storeLE16(&d[15], 60000);
    ASSERT_EQ(LirvanIvra::check(d.data(), std::uint32_t(d.size())), 0);
    EXPECT_EQ(LirvanIvra::rowsOf(d.data()), 384u);
    EXPECT_EQ(LirvanIvra::columnsOf(d.data()), 512u);
    EXPECT_EQ(LirvanIvraModel::pointsIn(d.data(), std::uint32_t(d.size())), 96u);
}

TEST(LirvanIvraRecognition, A1194ByteColumnIsIvraNotLirvanBelk)
{
    IvraPacket p;
    // 190 channels give 25 + 6 * 190 + 29 = 1194 bytes, the length at which the two rules overlap.
    p.channels = 190;
    const auto d = p.bytes();
    ASSERT_EQ(d.size(), 1194u);
    // Both rules take these bytes; the versioned one must decide.
    ASSERT_EQ(LirvanBelk::check(d.data(), std::uint32_t(d.size())), 0);
    LirvanModel model{};
    ASSERT_TRUE(recognisePacket(d.data(), std::uint32_t(d.size()), 2368, model));
    EXPECT_EQ(model, LirvanModel::LirvanIvra);
    for (std::uint8_t minor : {2, 3, 4}) {
        IvraPacket q;
        q.minor = minor;
        const auto e = q.bytes();
        ASSERT_TRUE(recognisePacket(e.data(), std::uint32_t(e.size()), 2368, model));
        EXPECT_EQ(model, LirvanModel::LirvanIvra) << int(minor);
    }
}

// ---------------------------------------------------------------------------
// Packet times

TEST(LirvanIvraTime, CalendarAndSecondsForms)
{
    // Goes through checkedTime, so each datagram must pass the check before its time is compared.
    const auto timeOf = [](IvraPacket p) {
        const auto d = p.bytes();
        Time t{};
        EXPECT_EQ(LirvanIvraModel::checkedTime(d.data(), std::uint32_t(d.size()), t), 0);
        return t;
    };
    for (std::uint8_t minor : {1, 2, 3, 4}) {
        SCOPED_TRACE(int(minor));
        IvraPacket p;
        p.minor = minor;
        // The calendar form of the epoch itself, which leaves just the microseconds in the result.
        const std::uint8_t epoch[6] = {70, 1, 1, 0, 0, 0};
        std::copy(epoch, epoch + 6, p.calendar);
        p.micros = 250;
        EXPECT_EQ(timeOf(p), Time{} + std::chrono::microseconds(250));
        // A year before 70 gives a fixed time one millisecond before the epoch; the 777
        // microseconds must not be added to it.
        p.calendar[0] = 69;
        p.micros = 777;
        EXPECT_EQ(timeOf(p), Time{} - std::chrono::milliseconds(1));
        // A first byte of 0 selects the seconds form. The last byte is the lowest, so 0x10 is 16
        // s, and the half second of microseconds makes 16500 ms. The 9 in the second byte must not
        // count.
        const std::uint8_t seconds[6] = {0, 9, 0, 0, 0, 0x10};
        std::copy(seconds, seconds + 6, p.calendar);
        p.micros = 500000;
        EXPECT_EQ(timeOf(p), Time{} + std::chrono::milliseconds(16500));
        const std::uint8_t date[6] = {121, 3, 4, 5, 6, 7};
        std::copy(date, date + 6, p.calendar);
        p.micros = 12;
        EXPECT_EQ(timeOf(p), Time{} + std::chrono::seconds(1614834367) + std::chrono::microseconds(12));
    }
    // In 7.4, tail byte 14 is the high byte of the frame duration: a
    // duration of 256 ms leaves the calendar form in place.
    IvraPacket p;
    p.minor = 4;
    p.frameDuration = 0x0100;
    p.micros = 0;
    const auto d = p.bytes();
    // The tail starts at 25 + 5 * 192 = 985. The duration fills tail bytes 13 and 14, low byte
    // first, so 0x0100 puts the 1 at byte 14 and the calendar starts at 15.
    EXPECT_EQ(d[985 + 14], 1);
    EXPECT_EQ(LirvanIvra::packetTime(d.data()), Time{} + std::chrono::seconds(1614834367));
}

TEST(LirvanIvraTime, StatusSequenceAndFrameMarkers)
{
    IvraPacket p;
    p.minor = 4;
    // These values differ from the builder's defaults, and 7.4 is the minor with the shifted tail,
    // so reading at the other minors' offsets would give wrong numbers.
    p.returnMode = 0x39;
    p.frameDuration = 50;
    p.sequence = 123456;
    auto d = p.bytes();
    LirvanIvraStatus s;
    LirvanIvraModel::readStatus(s, d.data(), std::uint32_t(d.size()));
    EXPECT_EQ(s.returnMode, 0x39);
    EXPECT_EQ(s.frameDuration, 50);
    EXPECT_EQ(LirvanIvra::udpSequence(d.data()), 123456u);

    // Columns: a new frame when the column falls; blocks: when the id changes.
    LirvanIvra::Detector columns;
    std::vector<bool> starts;
    // The first datagram starts no frame, as there is nothing to compare it with. 511 to 0 and 1
    // to 0 are falls; the repeated 1 is not.
    for (std::uint16_t c : {5, 6, 511, 0, 1, 1, 0}) {
        IvraPacket q;
        q.columnIndex = c;
        starts.push_back(columns.feed(q.bytes().data()));
    }
    EXPECT_EQ(starts, (std::vector<bool>{false, false, false, true, false, false, true}));
    LirvanIvra::Detector blocks;
    starts.clear();
    // A change in either direction counts: 3 to 4 starts a frame, and so does 4 to 2.
    for (std::uint8_t id : {3, 3, 4, 4, 2}) {
        IvraPacket q;
        q.minor = 3;
        q.frameId = id;
        starts.push_back(blocks.feed(q.bytes().data()));
    }
    EXPECT_EQ(starts, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(blocks.frame, 2u);
}

// ---------------------------------------------------------------------------
// Decoding

TEST(LirvanIvraDecode, ColumnDatagramsOnTheAngleGrid)
{
    auto cal = calibration();
    LirvanIvraCorrections& c = cal->corrections;
    // The angles cover a point on the x axis, a negative azimuth and one above 180 degrees, which
    // must be reported as given and not wrapped.
    setAngles(c, 0, 10, 90.0f, 0.0f);
    setAngles(c, 1, 10, -30.5f, 12.25f);
    setAngles(c, 2, 10, 200.0f, -7.0f);
    // Without this call the new angles would be reported but the positions would still follow the
    // old ones.
    c.onLoadAngles();
    for (std::uint8_t minor : {1, 2}) {
        SCOPED_TRACE(int(minor));
        IvraPacket p;
        p.minor = minor;
        p.columnIndex = 10;
        p.micros = 4321;
        // At 4 mm these are 2 m, 4.936 m and no return. The background 1024 has a low byte of 0
        // and 128 fits in one byte, so the two widths can be told apart.
        p.pixels = {{500, 9, 1024, 3}, {1234, 200, 128, 250}, {0, 77, 5, 6}};
        const auto points = decodeAll(*cal, {}, p.bytes());
        ASSERT_EQ(points.size(), 3u);
        for (unsigned i = 0; i < 3; ++i) {
            // Channel and column are reported from 1, so index 10 reads as 11 and 0 is left to
            // mark a zeroed point.
            EXPECT_EQ(points[i].channel, i + 1);
            EXPECT_EQ(points[i].column, 11);
            EXPECT_EQ(points[i].intensity, p.pixels[i].intensity);
            EXPECT_EQ(points[i].confidence, p.pixels[i].confidence);
            EXPECT_EQ(points[i].background, minor == 1 ? p.pixels[i].background : p.pixels[i].background & 0xFF);
            EXPECT_EQ(points[i].byteBackground, minor == 1 ? 0 : 1);
            EXPECT_EQ(points[i].timestamp, 4321u);
            EXPECT_EQ(points[i].selected, 0);
        }
        expectOnAngles(points[0], 2.0, 90.0, 0.0);
        expectOnAngles(points[1], 1234 * 4 / 1000.0, -30.5, 12.25);
        // No return: no distance, but the pixel's angles and values.
        expectOnAngles(points[2], 0.0, 200.0, -7.0);
        EXPECT_EQ(points[2].x, 0.0f);
        EXPECT_EQ(points[2].intensity, 77);
        // The colour of the background by its width.
        EXPECT_FLOAT_EQ(points[0].GetColor(6), minor == 1 ? 0.5f : 0.0f);
        // The same 128 is 0.0625 as a 16-bit background and 0.125 as a byte, so the colour depends
        // on byteBackground.
        EXPECT_FLOAT_EQ(points[1].GetColor(6), minor == 1 ? 128.0f / 2048 : 0.125f);
    }
}

TEST(LirvanIvraDecode, BlockGeometryInBothModes)
{
    auto cal = calibration();
    LirvanIvraCorrections& c = cal->corrections;
    // Row 13, column 49 is pixel 7 of the 7.3 block below; row 13, column 81 is pixel 13 of the
    // 7.4 block.
    setAngles(c, 13, 49, 10.0f, 5.0f);
    setAngles(c, 13, 81, -20.0f, -3.0f);
    // The 7.3 pixel at (13, 49) takes its vector from (2 * 13 + 1, 2 * 49 + 1) = (27, 99), while
    // 7.4 uses its own cell, (13, 81).
    c.directionX[27][99] = 0.6f, c.directionY[27][99] = 0.0f, c.directionZ[27][99] = 0.8f;
    c.directionX[13][81] = -0.5f, c.directionY[13][81] = 0.5f, c.directionZ[13][81] = 0.0f;
    // Angles and direction vectors were both changed, so both sets of derived values have to be
    // rebuilt.
    c.onLoadCorrections();

    IvraPacket p3;
    p3.minor = 3;
    // The block starts at row 2 * 6 = 12 and column 3 * 16 = 48. Pixels run down the rows first,
    // so pixel 7 is one row and one column further on.
    p3.rowBlock = 2, p3.columnBlock = 3;
    p3.pixels.resize(96);
    p3.pixels[7] = {1000, 50, 60, 70};
    IvraPacket p4;
    p4.minor = 4;
    // The block starts at row 1 * 12 = 12 and column 2 * 32 + 16 = 80; the half adds 16 columns.
    // Pixel 13 is then at row 13, column 81.
    p4.rowBlock = 1, p4.columnBlock = 2, p4.columnHalf = 1;
    p4.pixels.resize(192);
    p4.pixels[13] = {250, 50, 60, 70};

    for (const bool vectors : {false, true}) {
        SCOPED_TRACE(vectors);
        // The mode is read when decoding, so it can be switched without loading the corrections
        // again.
        c.versionMajor = vectors ? 255 : 2;
        const auto b3 = decodeAll(*cal, {}, p3.bytes());
        ASSERT_EQ(b3.size(), 96u);
        EXPECT_EQ(b3[7].channel, 14);
        EXPECT_EQ(b3[7].column, 50);
        EXPECT_EQ(b3[0].channel, 13);
        EXPECT_EQ(b3[0].column, 49);
        // The last pixel is the block's far corner: 12 + 95 % 6 = 17 and 48 + 95 / 6 = 63, each
        // reported one higher.
        EXPECT_EQ(b3[95].channel, 18);
        EXPECT_EQ(b3[95].column, 64);
        const auto b4 = decodeAll(*cal, {}, p4.bytes());
        ASSERT_EQ(b4.size(), 192u);
        EXPECT_EQ(b4[13].channel, 14);
        EXPECT_EQ(b4[13].column, 82);
        if (!vectors) {
            expectOnAngles(b4[13], 1.0, -20.0, -3.0);
            continue;
        }
        // The 7.3 vector sits at (2r + 1, 2c + 1) of the full array.
        EXPECT_NEAR(b3[7].x, 0.6 * 4.0, 1e-5);
        EXPECT_NEAR(b3[7].y, 0.0, 1e-5);
        EXPECT_NEAR(b3[7].z, 0.8 * 4.0, 1e-5);
        // In vector mode the angles come from the vector: x = 0.6 and y = 0 give 90 degrees, and z
        // = 0.8 over 0.6 gives about 53.13.
        EXPECT_NEAR(b3[7].azimuth, std::atan2(0.6, 0.0) / kRad, 1e-4);
        EXPECT_NEAR(b3[7].elevation, std::atan2(0.8, 0.6) / kRad, 1e-4);
        // The table elevation still comes from the angle table at (13, 49), even though the
        // elevation itself now follows the vector.
        EXPECT_FLOAT_EQ(b3[7].tableElevation, 5.0f);
        EXPECT_NEAR(b4[13].x, -0.5, 1e-6);
        EXPECT_NEAR(b4[13].y, 0.5, 1e-6);
        EXPECT_NEAR(b4[13].azimuth, -45.0, 1e-4);
        EXPECT_NEAR(b4[13].elevation, 0.0, 1e-4);
        // A pixel without a return has no direction.
        EXPECT_EQ(b4[0].distance, 0.0f);
        EXPECT_EQ(b4[0].azimuth, 0.0f);
        EXPECT_EQ(b4[0].elevation, 0.0f);
        // A pixel without a return keeps its channel, unlike a filtered or hidden one, whose
        // channel is 0.
        EXPECT_EQ(b4[0].channel, 13);
    }
    // Column datagrams keep the angle grid in vector mode.
    IvraPacket p1;
    p1.columnIndex = 81;
    // Fourteen channels are needed for row 13 to exist. The mode is still 255 from the last pass
    // of the loop.
    p1.channels = 14;
    p1.pixels.resize(14);
    p1.pixels[13] = {250, 1, 2, 3};
    expectOnAngles(decodeAll(*cal, {}, p1.bytes())[13], 1.0, -20.0, -3.0);
}

TEST(LirvanIvraDecode, FiltersAndPositionsOutsideTheArrayGiveZeroedPoints)
{
    auto cal = calibration();
    LirvanIvraCorrections& c = cal->corrections;
    IvraPacket p;
    p.channels = 4;
    p.columnIndex = 20;
    p.echo = 1;
    p.pixels = {{100, 1}, {100, 1}, {100, 1}, {100, 1}};
    // Lists the channel of each slot. A dropped pixel shows as 0 and does not shorten the list, so
    // the slots keep their places.
    const auto kept = [&](LirvanIvraStatus s, const IvraPacket& q) {
        std::vector<int> channels;
        for (const auto& pt : decodeAll(*cal, s, q.bytes()))
            channels.push_back(pt.channel);
        return channels;
    };
    LirvanIvraStatus s;
    // The datagram carries echo 1, so a filter of 2 drops all of it; a filter of 0 lets any echo
    // through.
    s.echoFilter = 2;
    EXPECT_EQ(kept(s, p), (std::vector<int>{0, 0, 0, 0}));
    s.echoFilter = 1;
    EXPECT_EQ(kept(s, p), (std::vector<int>{1, 2, 3, 4}));
    s.echoFilter = 0;
    c.channelDisplayed[1] = false;
    EXPECT_EQ(kept(s, p), (std::vector<int>{1, 0, 3, 4}));
    c.columnDisplayed[20] = false;
    EXPECT_EQ(kept(s, p), (std::vector<int>{0, 0, 0, 0}));
    // Shown again, so that the zeroes below can only come from the position.
    c.channelDisplayed[1] = c.columnDisplayed[20] = true;

    // Columns and blocks beyond the array; 7.3 vectors beyond it.
    p.columnIndex = 600;
    EXPECT_EQ(kept(s, p), (std::vector<int>{0, 0, 0, 0}));
    IvraPacket b;
    b.minor = 4;
    // The last block of the array: row 31 * 12 + 11 = 383 and column 15 * 32 + 16 + 15 = 511.
    b.rowBlock = 31, b.columnBlock = 15, b.columnHalf = 1;
    auto points = decodeAll(*cal, s, b.bytes());
    EXPECT_EQ(points[191].channel, 384);
    EXPECT_EQ(points[191].column, 512);
    // 32 * 12 = 384 is one row past the end, so the whole block falls outside but still delivers
    // its 192 slots.
    b.rowBlock = 32;
    points = decodeAll(*cal, s, b.bytes());
    EXPECT_EQ(points.size(), 192u);
    EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](const auto& q) { return q.channel == 0; }));
    b.minor = 3;
    // 7.3 blocks have 6 rows, so block 32 starts at row 192, which is still inside the array in
    // angle mode.
    b.rowBlock = 32, b.columnBlock = 0;
    EXPECT_EQ(decodeAll(*cal, s, b.bytes())[0].channel, 193);
    // In vector mode the same pixel needs the vector at row 2 * 192 + 1 = 385, outside the array,
    // so the point is zeroed.
    c.versionMajor = 255;
    EXPECT_EQ(decodeAll(*cal, s, b.bytes())[0].channel, 0);
    // The last 7.3 block whose vectors fit: pixel 95 is at (191, 255) and its vector at (383,
    // 511), the array's last cell.
    b.rowBlock = 31, b.columnBlock = 15;
    points = decodeAll(*cal, s, b.bytes());
    EXPECT_EQ(points[95].channel, 192);
    EXPECT_EQ(points[95].column, 256);
}

TEST(LirvanIvraDecode, ColourModes)
{
    LirvanIvraPointInfo p;
    p.channel = 128, p.column = 256, p.timestamp = 500000, p.azimuth = 90, p.elevation = 0;
    p.intensity = 64, p.background = 1024, p.confidence = 128, p.distance = 60, p.x = 0, p.y = 60, p.z = -60;
    // Indexed by mode. Entry 6 is the background, 1024 / 2048, because byteBackground is left at 0
    // here.
    const float expected[] = {0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f};
    for (int mode = 0; mode < 12; ++mode)
        EXPECT_FLOAT_EQ(p.GetColor(mode), expected[mode]) << mode;
    // A mode outside the table, on either side, falls back to mode 5.
    EXPECT_FLOAT_EQ(p.GetColor(12), p.GetColor(5));
    EXPECT_FLOAT_EQ(p.GetColor(-1), p.GetColor(5));
}

TEST(LirvanIvraCorrections, DefaultsDrawTheArrayInBothModes)
{
    // No load call is made, so a newly built record must already have its derived values filled
    // in.
    auto cal = calibration();
    const LirvanIvraCorrections& c = cal->corrections;
    EXPECT_TRUE(std::all_of(c.channelDisplayed.begin(), c.channelDisplayed.end(), [](bool b) { return b; }));
    EXPECT_TRUE(std::all_of(c.columnDisplayed.begin(), c.columnDisplayed.end(), [](bool b) { return b; }));
    EXPECT_FALSE(c.vectorMode());
    // Angles fall across the columns and down the rows, and the direction
    // vectors point the same way.
    EXPECT_LT(c.azimuth[0][0], -50.0f);
    EXPECT_GT(c.azimuth[0][511], 50.0f);
    EXPECT_GT(c.elevation[0][0], 10.0f);
    EXPECT_LT(c.elevation[383][0], -10.0f);
    for (unsigned r : {0u, 100u, 383u})
        for (unsigned col : {0u, 300u, 511u}) {
            // The vector's angles are computed from its components, so they match the table only
            // to within rounding.
            EXPECT_NEAR(c.vectorPixels(r, col).azimuth, c.azimuth[r][col], 1e-3);
            EXPECT_NEAR(c.vectorPixels(r, col).elevation, c.elevation[r][col], 1e-3);
        }
    // A column datagram of every row lands on distinct points spread over
    // the rows, not on one axis.
    IvraPacket p;
    // The longest 7.1 column that passes the check; it covers 241 of the 384 rows, with each pixel
    // at 1000 * 4 mm = 4 m.
    p.channels = 241;
    p.columnIndex = 100;
    p.pixels.assign(241, {1000, 1});
    const auto points = decodeAll(*cal, {}, p.bytes());
    float zMin = 1e9f, zMax = -1e9f;
    for (const auto& q : points) {
        // A zeroed point has x = 0 too, so this also fails if one of the pixels is dropped.
        EXPECT_NE(q.x, 0.0f);
        zMin = std::min(zMin, q.z), zMax = std::max(zMax, q.z);
    }
    EXPECT_GT(zMax - zMin, 1.0f);
}

// ---------------------------------------------------------------------------
// Generated captures

TEST(LirvanIvraCapture, EveryMinorDecodesOntoTheScene)
{
    const capture::CaptureModel* model = capture::findModel("LirvanIvra");
    ASSERT_TRUE(model);
    // Kept outside the loop, because the layouts expected at the end are spread over all the
    // samples.
    std::map<std::pair<int, std::size_t>, long> layouts;  // (minor, length) -> packets
    auto cal = calibration();
    for (const capture::CaptureOptions& sample : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("LirvanIvra", sample, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        int loaded = -1;
        const std::vector<zelto_test::Payload> datagrams = zelto_test::readAll(path, &loaded);
        ASSERT_EQ(loaded, 0);
        // Status, last time and sequence start afresh with each capture, since every file numbers
        // its datagrams from 0.
        LirvanIvraStatus status;
        long points = 0, onScene = 0;
        const long packets = long(datagrams.size());
        Time previous{};
        std::uint32_t sequence = 0;
        for (const zelto_test::Payload& d : datagrams) {
            const std::uint8_t* data = d.bytes.data();
            const auto n = std::uint32_t(d.bytes.size());
            Time t{};
            EXPECT_EQ(LirvanIvraModel::checkedTime(data, n, t), 0);
            // Equal times are allowed; only a step back fails.
            EXPECT_GE(t, previous);
            previous = t;
            EXPECT_EQ(LirvanIvra::udpSequence(data), sequence++);
            ++layouts[{data[3], n}];
            LirvanIvraModel::readStatus(status, data, n);
            LirvanIvraModel::decode(*cal, status, data, n, 0, [&](int, int, const LirvanIvraPointInfo& p) {
                // Besides leaving out dropped pixels and those without a return, this keeps r
                // above 0 for the divisions below.
                if (p.channel == 0 || p.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                const double r = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
                // The point's own direction is cast into the scene, and the surface must lie
                // within 1 cm of its distance. The cast also fills in reflectivity, so it has to
                // come first in the condition; the result adds 0 or 1.
                onScene += std::abs(capture::scene::cast(p.x / r, p.y / r, p.z / r, reflectivity) - r) < 0.01 &&
                           reflectivity == p.intensity;
            });
        }
        EXPECT_EQ(status.frameDuration, 100);
        EXPECT_GT(points, packets * 50);
        // One point in a hundred may miss the surface or carry another intensity.
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
    }
    for (const auto& [minor, length] :
         std::vector<std::pair<int, std::size_t>>{{1, 1194}, {2, 1504}, {3, 554}, {4, 1035}})
        EXPECT_GT(layouts[std::make_pair(minor, length)], 0) << minor << " " << length;
    // A full array takes 32 row blocks * 16 column blocks * 2 halves = 1024 datagrams of 7.4, so
    // this is two full arrays.
    EXPECT_EQ(layouts[std::make_pair(4, std::size_t(1035))], 2048);
}

TEST(LirvanIvraCapture, RefusesImpossibleOptions)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("x.pcap").toStdString();
    // A minor past the last one, one channel more than the check accepts for 7.1 and for 7.2, and
    // a capture without frames.
    for (const capture::CaptureOptions& bad : std::vector<capture::CaptureOptions>{
             {{"minor", "5"}}, {{"minor", "1"}, {"channels", "242"}}, {{"minor", "2"}, {"channels", "287"}},
             {{"frames", "0"}}}) {
        std::string message;
        EXPECT_FALSE(capture::writeCapture("LirvanIvra", path, bad, &message)) << message;
    }
}

}  // namespace
