// Corrections and firing-time files: what an import accepts, that a failed
// import leaves the calibration as it was, the default files, the commit of
// fetched corrections on the buffer's thread, and the two switches.
#include "evro_fixture.h"
#include "../dorvo/dorvo_test_support.h"

#include <default/corrections_retriever.h>
#include <default/family/channel_calibration.h>

#include <Core/source.h>

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

using namespace evrotest;

namespace {

// An existing file of that name is replaced, so table-driven tests can reuse one name. The QFile
// closes when the function returns, which flushes the bytes before an import reads them.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// Channel c gets elevation 0.5 * c and azimuth -0.25 * c, so channel 2 becomes "2,1,-0.5". These
// values are exact in binary and short in decimal, which lets the tests compare them without a
// tolerance.
QByteArray lines(int first, int last, const char* extra = "")
{
    QByteArray out = "Channel,Elevation,Azimuth\n";
    for (int c = first; c <= last; ++c)
        out += QByteArray::number(c) + "," + QByteArray::number(0.5 * c) + "," + QByteArray::number(-0.25 * c) + extra +
               "\n";
    return out;
}

// Captures what an operation writes to the error stream.
struct CerrCapture {
    std::stringstream text;
    // The initialiser uses text, so text must stay declared above it. The redirection is
    // process-wide: output from other threads is captured as well until the destructor puts the
    // old buffer back.
    std::streambuf* old = std::cerr.rdbuf(text.rdbuf());
    ~CerrCapture() { std::cerr.rdbuf(old); }
};

class EvroCalibration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The folder is emptied before the frame is made, because a new frame buffer reads the
        // default corrections file if there is one. A file left by another test would otherwise
        // change the starting calibration.
        clearDataFolder();
        frame = std::make_unique<EvroFrame>();
        frb = frame->frb;
    }
    void TearDown() override { clearDataFolder(); }

    QTemporaryDir dir;
    std::unique_ptr<EvroFrame> frame;
    DefaultLirvanEvroPcapFrameRenderBuffer* frb = nullptr;
};

struct ImportCase {
    const char* name;
    QByteArray text; // empty name below: no file at all
    // When set, the import gets a path at which nothing was written, and text is not used.
    bool missing;
    bool ok;
    const char* message; // on the error stream
};

} // namespace

TEST_F(EvroCalibration, CorrectionsImportCases)
{
    // The limit of 128 data lines counts lines, not distinct channels: the 129-line case only
    // repeats channel 5 and is still refused. Lines for channel 0 are skipped, but a file with
    // nothing else counts as having no data. A line of spaces passes while a truly empty one
    // fails, unlike in firing-time files. 1e39 is a valid number but exceeds the float range of
    // about 3.4e38. A missing file fails without a message here.
    const ImportCase cases[] = {
        {"good file", lines(1, 32), false, true, ""},
        {"CRLF", lines(1, 32).replace("\n", "\r\n"), false, true, ""},
        {"header only", "Channel,Elevation,Azimuth\n", false, false, "Invalid input file!\n"},
        {"channel 0 only", "Channel,Elevation,Azimuth\n0,9,9\n", false, false, "Invalid input file!\n"},
        {"empty file", "", false, false, "Invalid input file!\n"},
        {"blank line of spaces", lines(1, 2) + "   \n" + "3,1.5,-0.75\n", false, true, ""},
        {"channel 0 ignored", lines(1, 2) + "0,9,9\n", false, true, ""},
        {"129 lines of valid channels", lines(1, 128) + "5,1,1\n", false, false, "Invalid input file!\n"},
        {"channel 129", lines(1, 2) + "129,1,1\n", false, false, "Invalid input file! -- idx error\n"},
        {"channel not a number", lines(1, 2) + "x,1,1\n", false, false, "Invalid input file!\n"},
        {"two fields", lines(1, 2) + "3,1\n", false, false, "Invalid input file!\n"},
        {"empty line", lines(1, 2) + "\n3,1,1\n", false, false, "Invalid input file!\n"},
        {"nan", lines(1, 2) + "3,nan,1\n", false, false, "Invalid input file!\n"},
        {"inf", lines(1, 2) + "3,1,inf\n", false, false, "Invalid input file!\n"},
        {"overflowing float", lines(1, 2) + "3,1e39,1\n", false, false, "Invalid input file!\n"},
        {"angle beyond a turn", lines(1, 2) + "3,1,-360.5\n", false, false, "Invalid input file!\n"},
        {"missing file", "", true, false, ""},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A calibration to recognise: channel 100 at 7 degrees.
        clearDataFolder();
        // Recognisable values that no case's file contains for channel 100, so an untouched
        // calibration can be told from one that was replaced. Clearing the folder above also
        // removes the default file an earlier good case wrote, which the file checks below depend
        // on.
        frb->calibration.corrections.elevation.fill(3.0f);
        frb->calibration.corrections.azimuth.fill(-2.0f);
        frb->calibration.corrections.elevation[99] = 7.0f;
        const LirvanEvroCorrections before = frb->calibration.corrections;
        QSignalSpy render(frb, &PcapFrameRenderBufferBase::renderStateChanged);
        QSignalSpy channels(frb, &PcapFrameRenderBufferBase::channelModelChanged);
        const QString path = c.missing ? dir.filePath("nothing.csv") : write(dir, "c.csv", c.text);
        bool ok = false;
        std::string err;
        {
            // The capture ends with this block, so the error stream is restored before any check
            // runs. Its text has to be copied out while it still exists.
            CerrCapture cap;
            ok = frb->importCorrectionsFile(QUrl::fromLocalFile(path));
            err = cap.text.str();
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(err, c.message);
        if (!c.ok) {
            // Several refused files begin with two good lines, so this also shows that lines read
            // before the error are not applied.
            EXPECT_EQ(frb->calibration.corrections.elevation, before.elevation);
            EXPECT_EQ(frb->calibration.corrections.azimuth, before.azimuth);
            EXPECT_EQ(render.count(), 0);
            EXPECT_FALSE(QFile::exists(defaultCorrectionsPath("LirvanEvro")));
            continue;
        }
        EXPECT_EQ(render.count(), 1);
        EXPECT_EQ(channels.count(), 1);
        EXPECT_EQ(frb->calibration.corrections.elevation[99], 0.0f) << "channels the file does not name become 0";
        EXPECT_TRUE(QFile::exists(defaultCorrectionsPath("LirvanEvro")));
    }
}

TEST_F(EvroCalibration, AGoodCorrectionsFileSetsItsChannelsZeroesTheRestAndBecomesTheDefault)
{
    // A plain path is passed here and a file URL in the cases above; the import takes both.
    ASSERT_TRUE(frb->importCorrectionsFile(write(dir, "c.csv", lines(1, 32))));
    for (int c = 0; c < 128; ++c) {
        // Index c holds channel c + 1: index 0 expects 0.5 and -0.25, index 31 expects 16 and -8,
        // and everything from index 32 on expects 0.
        EXPECT_FLOAT_EQ(frb->calibration.corrections.elevation[std::size_t(c)], c < 32 ? 0.5f * float(c + 1) : 0.0f);
        EXPECT_FLOAT_EQ(frb->calibration.corrections.azimuth[std::size_t(c)], c < 32 ? -0.25f * float(c + 1) : 0.0f);
    }
    // The default file has laser-count lines and is read by the next buffer.
    frb->setLaserNum(32);
    ASSERT_TRUE(frb->importCorrectionsFile(write(dir, "c.csv", lines(1, 32))));
    QFile def(defaultCorrectionsPath("LirvanEvro"));
    ASSERT_TRUE(def.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = def.readAll().split('\n');
    ASSERT_EQ(written.size(), 34); // header, 32 lines, the empty rest after the last line feed
    EXPECT_EQ(written[0], "Channel,Elevation,Azimuth");
    EXPECT_EQ(written[1], "1,0.5,-0.25");
    EXPECT_EQ(written[32], "32,16,-8");
    // The new buffer picks up the default file while it is constructed, without an import call.
    // The file lists only 32 channels, so equality over all 128 also requires the rest to be 0.
    EvroFrame next;
    EXPECT_EQ(next.frb->calibration.corrections.elevation, frb->calibration.corrections.elevation);
    EXPECT_EQ(next.frb->calibration.corrections.azimuth, frb->calibration.corrections.azimuth);
}

TEST_F(EvroCalibration, FiretimesImportCases)
{
    const QByteArray head = "Channel,Firetime(us)\n1,0.5\n2,1.25\n";
    // An empty line is accepted here, and a missing file does give a message, both unlike the
    // corrections import. The bound applies to the magnitude: one turn at 100 rpm takes 60 / 100 =
    // 0.6 s, or 600000 us, and -600000 is still allowed. 6e35 fits in a float, so it is the bound
    // that refuses it and not the conversion.
    const ImportCase cases[] = {
        {"good file", head + "3,2\n", false, true, ""},
        {"CRLF", QByteArray(head + "3,2\n").replace("\n", "\r\n"), false, true, ""},
        {"empty line between data lines", head + "\n3,2\n", false, true, ""},
        {"header only", "Channel,Firetime(us)\n", false, false, "Invalid input file!\n"},
        {"one field", head + "3\n", false, false, "Invalid input file!\n"},
        {"channel 129", head + "129,1\n", false, false, "Invalid input file! -- idx error\n"},
        {"nan", head + "3,nan\n", false, false, "Invalid input file!\n"},
        {"a frame period at 100 rpm", head + "3,-600000\n", false, true, ""},
        {"beyond a frame period", head + "3,6e35\n", false, false, "Invalid input file!\n"},
        {"missing file", "", true, false, "open file error!\n"},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 9 appears in none of the files. After a refused file index 5 must still hold it, and
        // after a good one it must be 0, because no good file names channel 6.
        frb->calibration.firetimes.firetime.fill(9.0f);
        const QString path = c.missing ? dir.filePath("nothing.csv") : write(dir, "f.csv", c.text);
        QSignalSpy render(frb, &PcapFrameRenderBufferBase::renderStateChanged);
        bool ok = false;
        std::string err;
        {
            CerrCapture cap;
            ok = frb->importFiretimesFile(path);
            err = cap.text.str();
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(render.count(), c.ok ? 1 : 0);
        if (!c.ok) {
            EXPECT_EQ(frb->calibration.firetimes.firetime[5], 9.0f) << "unchanged";
        } else if (c.text.count('\n') > 1) {
            EXPECT_EQ(frb->calibration.firetimes.firetime[0], 0.5f);
            EXPECT_EQ(frb->calibration.firetimes.firetime[1], 1.25f);
            EXPECT_EQ(frb->calibration.firetimes.firetime[5], 0.0f);
        }
    }
    EXPECT_FALSE(QFile::exists(defaultFiretimesPath("LirvanEvro"))) << "no default file is written";
}

TEST_F(EvroCalibration, ExportThenImportGivesTheSameCalibrationAndTheSamePoints)
{
    for (int c = 0; c < 128; ++c) {
        // The first elevation has more digits than the file keeps: -16.123456 is written as
        // -16.1235, about 4.5e-5 off and just inside the tolerance used below. The azimuths and
        // firing times need at most five digits, so they survive the round trip, and the firing
        // times are compared exactly.
        frb->calibration.corrections.elevation[std::size_t(c)] = -16.123456f + 0.25f * float(c);
        frb->calibration.corrections.azimuth[std::size_t(c)] = 3.5f - 0.0625f * float(c);
        frb->calibration.firetimes.firetime[std::size_t(c)] = 1.5f * float(c % 32);
    }
    const QString corr = dir.filePath("corr.csv"), fire = dir.filePath("fire.csv");
    ASSERT_TRUE(frb->exportCorrectionsFile(QUrl::fromLocalFile(corr)));
    ASSERT_TRUE(frb->exportFiretimesFile(QUrl::fromLocalFile(fire)));

    EvroDatagram d;
    d.lasers = 32;
    d.blocks = 2;
    // Fills all 32 x 2 slots with non-zero distances, from 400 units (1.6 m) to 1219 units (4.876
    // m), so each slot has a point to compare.
    for (int k = 0; k < 64; ++k)
        d.returns.push_back({std::uint16_t(400 + 13 * k), std::uint8_t(k)});
    d.azimuths = {12345, 12365};
    // Without this switch the firing times would not affect the points, and the comparison would
    // say nothing about their round trip. The second buffer needs it as well before its run.
    frame->frb->setFiretimeCorrectionState(true);
    frame->run({d});
    const QByteArray pointsBefore = frb->vertex();

    EvroFrame other;
    ASSERT_TRUE(other.frb->importCorrectionsFile(QUrl::fromLocalFile(corr)));
    ASSERT_TRUE(other.frb->importFiretimesFile(QUrl::fromLocalFile(fire)));
    for (int c = 0; c < 128; ++c) {
        // Six significant digits in the file.
        EXPECT_NEAR(other.frb->calibration.corrections.elevation[std::size_t(c)], frb->calibration.corrections.elevation[std::size_t(c)], 5e-5);
        EXPECT_NEAR(other.frb->calibration.corrections.azimuth[std::size_t(c)], frb->calibration.corrections.azimuth[std::size_t(c)], 5e-6);
        EXPECT_EQ(other.frb->calibration.firetimes.firetime[std::size_t(c)], frb->calibration.firetimes.firetime[std::size_t(c)]);
    }
    other.frb->setFiretimeCorrectionState(true);
    other.run({d});
    const QByteArray pointsAfter = other.frb->vertex();
    ASSERT_EQ(pointsBefore.size(), pointsAfter.size());
    const auto* a = reinterpret_cast<const PointXYZIJ*>(pointsBefore.constData());
    const auto* b = reinterpret_cast<const PointXYZIJ*>(pointsAfter.constData());
    int drawn = 0;
    for (int i = 0; i < pointsBefore.size() / int(sizeof(PointXYZIJ)); ++i) {
        // This comes first and stops the test on a difference, so that the skip below leaves out
        // the same slots on both sides.
        ASSERT_EQ(a[i].i, b[i].i) << i;
        if (a[i].i < 0)
            continue;
        ++drawn;
        // An elevation error of 5e-5 degrees moves a point at 4.9 m by only about 4 micrometres,
        // so a millimetre leaves ample room for rounding.
        EXPECT_NEAR(a[i].x, b[i].x, 1e-3) << i;
        EXPECT_NEAR(a[i].y, b[i].y, 1e-3) << i;
        EXPECT_NEAR(a[i].z, b[i].z, 1e-3) << i;
    }
    // Guards against a comparison that passes because every slot was skipped.
    EXPECT_EQ(drawn, 64);
}

TEST_F(EvroCalibration, ExportToAnUnwritablePlaceFailsWithAMessage)
{
    // One capture spans both exports, so the expected text is the same message twice. The missing
    // parent folders are not created by either export.
    CerrCapture cap;
    EXPECT_FALSE(frb->exportCorrectionsFile(dir.filePath("no/such/folder/c.csv")));
    EXPECT_FALSE(frb->exportFiretimesFile(QUrl::fromLocalFile(dir.filePath("no/such/folder/f.csv"))));
    EXPECT_EQ(cap.text.str(), "open file error!\nopen file error!\n");
}

TEST_F(EvroCalibration, FetchedCorrectionsAreCheckedOnTheirThreadAndCommittedOnTheBuffersThread)
{
    frb->calibration.corrections.elevation.fill(3.0f);
    QSignalSpy render(frb, &PcapFrameRenderBufferBase::renderStateChanged);
    QByteArray good = lines(1, 4).replace("\n", "\r\n");
    QByteArray bad = lines(1, 4) + "200,1,1\n";
    good.append('\0');
    good.append("5,9,9\n"); // after the zero byte: not part of the payload
    bool goodResult = false, badResult = false;
    // Stands in for a retriever working off the buffer's thread. Each call parses and returns its
    // verdict at once, while the change to the calibration waits for the buffer's own thread. The
    // join makes the two results readable without further locking.
    std::thread retriever([&] {
        goodResult = frb->importCorrectionsData(good.data(), std::size_t(good.size()));
        CerrCapture cap;
        badResult = frb->importCorrectionsData(bad.data(), std::size_t(bad.size()));
    });
    retriever.join();
    EXPECT_TRUE(goodResult);
    EXPECT_FALSE(badResult);
    // Nothing changed until the buffer's thread runs its events.
    EXPECT_EQ(frb->calibration.corrections.elevation[0], 3.0f);
    EXPECT_EQ(render.count(), 0);
    // Delivers the queued commit. A single signal follows although two payloads were submitted, so
    // the refused one queued nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(render.count(), 1);
    EXPECT_EQ(frb->calibration.corrections.elevation[0], 0.5f);
    EXPECT_EQ(frb->calibration.corrections.elevation[3], 2.0f);
    // Channel 5 was listed only after the zero byte. A value of 9 here would mean that reading
    // went on past the end of the payload.
    EXPECT_EQ(frb->calibration.corrections.elevation[4], 0.0f);

    // On the buffer's own thread the commit is immediate.
    EXPECT_TRUE(frb->importCorrectionsData(QString::fromLatin1(lines(1, 1))));
    EXPECT_EQ(render.count(), 2);
}

TEST_F(EvroCalibration, ARetrievedReplyWithoutDataLinesChangesNothingAndTheRetrieverFails)
{
    using namespace dorvotest;
    const dorvotest::ScopedWaits waits{testWaits()};
    // The default file of an earlier import, and the calibration it made.
    ASSERT_TRUE(frb->importCorrectionsFile(write(dir, "c.csv", lines(1, 32))));
    const QByteArray defaults = conformance::readFile(defaultCorrectionsPath("LirvanEvro"));
    ASSERT_FALSE(defaults.isEmpty());

    struct Case {
        const char* name;
        QByteArray reply;
        bool taken;
    };
    // The good reply has to stay last: it rewrites the default file, and each case expects its new
    // buffer to start from the file imported above. The binary reply is given an explicit length
    // because it contains zero bytes, at which a plain string conversion would stop. In the second
    // case the payload ends before its first line, so the valid lines behind the zero byte must
    // not count.
    const Case cases[] = {
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20), false},
        {"a zero byte before the lines", QByteArray(1, '\0') + lines(1, 4), false},
        {"header only", "Channel,Elevation,Azimuth\n", false},
        {"good", lines(1, 4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EvroFrame local; // its own retriever: no throttle from the case before
        const LirvanEvroCorrections before = local.frb->calibration.corrections;
        // Index 20 is channel 21, and 0.5 * 21 = 10.5.
        ASSERT_EQ(before.elevation[20], 10.5f) << "read from the default file";
        FakeSensor sensor({{Step::send(dorvotest::frame(0x05, c.reply))}});
        NetSource source;
        source.sensorAddress = QStringLiteral("127.0.0.1");
        source.dorvoPort = sensor.port();
        CorrectionsRetriever* retriever = local.frb->correctionsRetriever();
        retriever->setNetSource(&source);
        // Makes the call below finish the retrieval before it returns, so the outcome can be
        // checked straight away. The source lives on this stack frame and has to outlast the call.
        retriever->setAsynchronous(false);
        retriever->setGetCorrectionsTimeout(std::chrono::milliseconds(300));
        {
            CerrCapture quiet;
            (*retriever)();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(retriever->hasSucceeded(), c.taken);
        if (c.taken) {
            EXPECT_EQ(retriever->dorvoConnectionError(), -1);
            // The good reply names channels 1 to 4 only, so channel 21 falls from 10.5 to 0 and
            // the default file is rewritten to match.
            EXPECT_EQ(local.frb->calibration.corrections.elevation[20], 0.0f);
            EXPECT_NE(conformance::readFile(defaultCorrectionsPath("LirvanEvro")), defaults);
            continue;
        }
        EXPECT_EQ(retriever->dorvoConnectionError(), 100);
        EXPECT_EQ(local.frb->calibration.corrections.elevation, before.elevation);
        EXPECT_EQ(local.frb->calibration.corrections.azimuth, before.azimuth);
        EXPECT_EQ(conformance::readFile(defaultCorrectionsPath("LirvanEvro")), defaults) << "the default file is byte-identical";
    }
}

namespace {

// A device that never ends: its header, then `pattern` over and over.
class EndlessDevice : public QIODevice {
public:
    // The device opens itself, so a text stream can read from it at once. The pattern must not be
    // empty, since its size is used as a divisor.
    EndlessDevice(QByteArray header, QByteArray pattern) : header_(std::move(header)), pattern_(std::move(pattern))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    // Always announces at least 1 MiB more, so a reader that relies on this value does not see an
    // end either.
    qint64 bytesAvailable() const override { return (1 << 20) + QIODevice::bytesAvailable(); }
    qint64 served() const { return served_; }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // Each request is filled completely, and served_ counts the bytes handed out, which is how
        // the test measures how far a reader went. With a 26-byte header and the 6-byte pattern
        // "0,1,1\n", bytes 26 and 32 are both the pattern's first character.
        for (qint64 i = 0; i < max; ++i, ++served_) {
            const qint64 h = header_.size();
            data[i] = served_ < h ? header_[int(served_)] : pattern_[int((served_ - h) % pattern_.size())];
        }
        return max;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray header_, pattern_;
    qint64 served_ = 0;
};

} // namespace

TEST(ChannelCsvBounds, EndlessInputIsRefusedAfterBoundedReading)
{
    struct Case {
        const char* name;
        bool firetimes;
        QByteArray pattern;
    };
    // Two limits are exercised. The endless single lines need a bound on line length. The lines of
    // blanks or channel 0 are each acceptable and add no data, so they must count towards the
    // number of lines read or the loop would not end.
    const Case cases[] = {
        {"one endless line of commas", false, ","},
        {"endless channel-0 lines", false, "0,1,1\n"},
        {"endless lines of blanks", false, "   \n"},
        {"one endless firing-time line", true, "1"},
        {"endless channel-0 firing times", true, "0,2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessDevice device(c.firetimes ? "Channel,Firetime(us)\n" : "Channel,Elevation,Azimuth\n", c.pattern);
        QTextStream in(&device);
        if (c.firetimes)
            EXPECT_THROW(parseChannelFiretimes(in), std::invalid_argument);
        else
            EXPECT_THROW(parseChannelCorrections(in), std::invalid_argument);
        // The text stream reads ahead in blocks, so the device serves more than the parser
        // consumes. That is why the ceiling is a generous 1 MiB and not an exact figure.
        EXPECT_LT(device.served(), 1 << 20) << "read no further than the bounds";
    }
}

TEST_F(EvroCalibration, FiretimeAndDistanceCorrectionSwitches)
{
    QSignalSpy render(frb, &PcapFrameRenderBufferBase::renderStateChanged);
    // The setter returns the state it has just set, hence true here and false when it is switched
    // off.
    EXPECT_TRUE(frb->setFiretimeCorrectionState(true));
    EXPECT_TRUE(frb->calibration.firetimes.enabled);
    EXPECT_FALSE(frb->setFiretimeCorrectionState(false));
    frb->setBlockNum(6);
    // Set by property name, the way the interface reaches it. The calibration itself has to be
    // inspected for the result, because the property does not report the enabled state.
    frb->setProperty("distanceCorrectionState", true);
    EXPECT_TRUE(frb->calibration.distanceCorrection.enabled);
    EXPECT_FALSE(frb->property("distanceCorrectionState").toBool()) << "reads back false";
    frb->setBlockNum(2);
    frb->setDistanceCorrectionState(false);
    EXPECT_FALSE(frb->calibration.distanceCorrection.enabled);
    // One signal for each of the four switch calls; the setBlockNum calls in between add none.
    EXPECT_EQ(render.count(), 4);
}
