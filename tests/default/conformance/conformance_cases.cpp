// The family conformance suite's cases, compiled once for every model's
// program: each reaches its model through the StackAdapter it is given.
#include "conformance.h"

#include "conformance_live.h"

#include <zelto/capture_writer.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QtTest/QSignalSpy>

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace conformance {

using namespace zelto::nimbulo;

namespace {

// The adapter type's name as C++ spells it.
std::string conformanceTypeName(const StackAdapter& adapter)
{
    int status = 0;
    char* name = abi::__cxa_demangle(adapter.type().name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : adapter.type().name();
    std::free(name);
    return out;
}

} // namespace

void PrintTo(const StackAdapter* adapter, std::ostream* out)
{
    *out << (adapter ? conformanceTypeName(*adapter) : std::string("none"));
}

std::string adapterName(const ::testing::TestParamInfo<const StackAdapter*>& info)
{
    std::string name;
    for (const char c : conformanceTypeName(*info.param))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

void Conformance::SetUp()
{
    // The case's own name, without its parameter's.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (const char* why = model().optOut(name.substr(0, name.find('/'))))
        GTEST_SKIP() << why;
    ASSERT_TRUE(dir_.isValid());
    clearDataFolder();
    registerDefaultPlugin();
    model().registerModel();
}

void Conformance::TearDown() { clearDataFolder(); }

QString Conformance::capture(std::uint16_t port)
{
    QString& known = captures_[port];
    if (!known.isEmpty())
        return known;
    if (model().folder()) {
        // A few small files: written for the case, one folder a port.
        known = path(QStringLiteral("frames%1").arg(port));
        EXPECT_TRUE(QDir().mkpath(known));
        CaptureOptions options;
        options.port = port;
        model().writeCapture(known, options);
        return known;
    }
    const auto write = [this, port](const QString& out) {
        if (port == kPort) {
            CaptureOptions options;
            options.port = port;
            model().writeCapture(out, options);
            return true;
        }
        const QString original = capture(kPort);
        const std::vector<Datagram> all = readDatagrams(original);
        const std::vector<std::int64_t> times = recordTimesNs(original);
        EXPECT_EQ(all.size(), times.size());
        zelto::CaptureWriter w;
        EXPECT_GE(w.open(out.toStdString()), 0);
        for (std::size_t k = 0; k < all.size() && k < times.size(); ++k)
            w.udp(times[k], port, all[k]);
        w.close();
        return true;
    };
    known = shared(QStringLiteral("capture%1.pcap").arg(port), write);
    EXPECT_TRUE(QFile::exists(known)) << "the writer wrote no capture";
    return known;
}

const std::vector<IndependentFrame>& Conformance::frames()
{
    // Decoded once a process: every case plays the build's same capture.
    static std::map<const StackAdapter*, std::vector<IndependentFrame>> decoded;
    std::vector<IndependentFrame>& f = decoded[&model()];
    if (f.empty())
        f = model().sourceFrames(capture());
    return f;
}

QString Conformance::light(std::uint16_t port)
{
    if (model().folder() || model().wholeLight())
        return capture(port); // a folder is as light as it is
    const auto write = [this, port](const QString& out) {
        const std::vector<Datagram> all = readDatagrams(capture(port));
        const std::vector<std::int64_t> times = recordTimesNs(capture(port));
        EXPECT_EQ(all.size(), times.size());
        std::vector<bool> keep(all.size(), true); // datagrams of no frame stay
        // Frames and times only: the points are not needed to choose.
        const std::vector<IndependentFrame> f = model().frames(all, false);
        for (std::size_t k = 0; k < f.size(); ++k) {
            const std::vector<IndependentPacket>& ps = f[k].packets;
            const std::size_t stride = std::max<std::size_t>(1, ps.size() / kLightPackets);
            const std::int64_t next = k + 1 < f.size() ? wholeMs(f[k + 1].begin()) : -1;
            for (std::size_t j = 0; j < ps.size(); ++j)
                if (ps[j].datagram < keep.size())
                    keep[ps[j].datagram] =
                        j % stride == 0 || j + 1 == ps.size() || wholeMs(ps[j].time) == next;
        }
        zelto::CaptureWriter w;
        EXPECT_GE(w.open(out.toStdString()), 0);
        for (std::size_t k = 0; k < all.size() && k < times.size(); ++k)
            if (keep[k])
                w.udp(times[k], port, all[k]);
        w.close();
        return true;
    };
    return shared(QStringLiteral("light%1.pcap").arg(port), write);
}

const std::vector<IndependentFrame>& Conformance::lightFrames()
{
    if (model().folder() || model().wholeLight())
        return frames();
    static std::map<const StackAdapter*, std::vector<IndependentFrame>> decoded;
    std::vector<IndependentFrame>& f = decoded[&model()];
    if (f.empty())
        f = model().frames(readDatagrams(light()));
    if (!lightChecked_) {
        EXPECT_EQ(f.size(), model().frames(readDatagrams(capture()), false).size())
            << "the light capture holds the writer's frames";
        lightChecked_ = true;
    }
    return f;
}

QString Conformance::shared(const QString& name, const std::function<bool(const QString&)>& make) const
{
    return ::nimbulo::test::sharedFile(QString::fromLatin1(model().type().name()) + QLatin1Char('_') + name, make);
}

std::vector<Datagram> Conformance::withADatagramOf2100(std::size_t& at)
{
    std::vector<Datagram> mixed = readDatagrams(capture());
    // Two rotations reach that packet.
    CaptureOptions later;
    later.rotations = 2;
    later.startSeconds = 4102444800.0;
    const QString laterPath = shared(QStringLiteral("2100.pcap"), [this, &later](const QString& out) {
        model().writeCapture(out, later);
        return true;
    });
    const std::vector<Datagram> far = readDatagrams(laterPath);
    at = frames().at(1).packets.at(1).datagram;
    EXPECT_TRUE(at < far.size() && far[at] != mixed[at]);
    if (at < far.size())
        mixed.insert(mixed.begin() + long(at) + 1, far[at]);
    return mixed;
}

Time Conformance::inside(const std::vector<IndependentFrame>& frames, std::size_t k)
{
    const Time a = frames[k].begin();
    const Time b = k + 1 < frames.size() ? frames[k + 1].begin() : frames[k].end();
    return a + (b - a) / 2;
}

std::int64_t Conformance::wholeMs(Time t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

QString Conformance::msText(Time t)
{
    return QDateTime::fromMSecsSinceEpoch(wholeMs(t), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}


TEST_P(Conformance, ACaptureReachesTheModelsStackOfItsPortAndTwoPortsGiveTwoStacks)
{
    ModelStacks s(this->model());
    ASSERT_TRUE(s.probe) << "DefaultPcapCategory holds the auto-detecting capture loader";
    const auto& frames = this->frames();
    ASSERT_GE(frames.size(), 2u);
    auto* first = s.open(this->capture(2368));
    auto* second = s.open(this->capture(2369));
    ASSERT_TRUE(first && second) << "a file loader of the model took each capture";
    EXPECT_EQ(s.top->subCategories.size(), 2);

    for (const auto& [port, loader] : {std::pair{2368, first}, std::pair{2369, second}}) {
        SCOPED_TRACE(port);
        zelto::nimbulo::Category::Instance* stack = s.stack(port);
        ASSERT_TRUE(stack) << qPrintable(categoryKeyOf(this->model(), port));
        EXPECT_TRUE(stack->sharedFunctor(loader)) << "the file loader belongs to the port's stack";
        PcapProducerBase* producer = s.producer(port);
        PcapParserBase* parser = s.parser(port);
        ASSERT_TRUE(producer && parser) << "producer and parser are filed by class name and port";
        EXPECT_EQ(loader->frameRenderBuffer(), parser->frameRenderBufferBase());
        QObject* packets = this->model().packetBuffer(producer);
        const char* ring = this->model().ringName();
        EXPECT_EQ(packets->qt_metacast(ring), this->model().ring(producer)) << ring;
        EXPECT_EQ(packets->qt_metacast("Ring<NoSuchPacketUnion,1>"), nullptr);
        PcapTrackBufferBase* track = this->model().track(producer);
        EXPECT_EQ(track->clips(), QList<zelto::nimbulo::ClipBuffer*>{loader->fileClip()});
        EXPECT_EQ(track->port(), port);
        EXPECT_EQ(track->trackBody(), "DefaultFileByFrameTrackBody.qml");
        EXPECT_FALSE(loader->fileClip()->loading()) << "the scan has ended";
        EXPECT_EQ(loader->fileClip()->property("scanProgress").toDouble(), 1.0);
        s.step(port, this->inside(frames, 1));
        EXPECT_EQ(track->lidarName(), this->model().trackName());
    }
    EXPECT_NE(s.parser(2368), s.parser(2369));
    EXPECT_NE(this->model().track(s.producer(2368)), this->model().track(s.producer(2369)));
}

TEST_P(Conformance, PlayingByFrameDrawsExactlyThePointsOfTheFrameUnderTheCursor)
{
    ModelCapture c(this->model(), this->capture());
    ASSERT_TRUE(c.played);
    const auto& frames = this->frames();
    ASSERT_EQ(int(frames.size()), CaptureOptions().rotations) << "one frame per rotation";
    ASSERT_EQ(c.frameCount(), int(frames.size()));
    ASSERT_TRUE(c.renderBuffer()->playByFrame()) << "captures play by frame at first";

    // Forwards, then back to the first: no frame shows what an earlier step left.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < frames.size(); ++k)
        order.push_back(k);
    order.push_back(0);
    for (const std::size_t k : order) {
        SCOPED_TRACE(k);
        ASSERT_GT(frames[k].points(), 0);
        if (c.clip) {
            EXPECT_NEAR(c.clip->getFrameStartSeconds(int(k)), zelto::toSeconds(frames[k].begin()), 1e-6);
        }
        c.stepAt(this->inside(frames, k));
        EXPECT_EQ(drawnCount(c.renderBuffer()->vertex()), frames[k].points());
        EXPECT_EQ(c.frameID(), int(k));
    }
}

TEST_P(Conformance, ADatagramOf2100AmongTheCapturesLeavesEveryFrameInPlace)
{
    const auto& frames = this->frames();
    ASSERT_GE(frames.size(), 3u);
    std::size_t at = 0;
    const std::vector<Datagram> mixed = this->withADatagramOf2100(at);
    const QString path = this->path("stray.pcap");
    {
        zelto::CaptureWriter w;
        ASSERT_GE(w.open(path.toStdString()), 0);
        std::int64_t ns = std::int64_t(kStartSeconds * 1e9);
        for (const Datagram& d : mixed)
            w.udp(ns += 1000, this->kPort, d.data(), std::uint32_t(d.size()));
        w.close();
    }
    ModelCapture c(this->model(), path);
    ASSERT_TRUE(c.clip);
    EXPECT_EQ(c.clip->frameCount(), int(frames.size()));
    EXPECT_EQ(c.clip->strayPackets(), 1u);
    EXPECT_EQ(c.clip->begin(), frames.front().begin());
    EXPECT_EQ(c.clip->end(), frames.back().end()) << "the stray time does not stretch the clip";
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        c.stepAt(this->inside(frames, k));
        EXPECT_EQ(drawnCount(c.renderBuffer()->vertex()), frames[k].points());
    }
}

TEST_P(Conformance, PlayingByTimeDrawsTheFramePeriodBeforeTheCursor)
{
    ModelCapture c(this->model(), this->capture());
    ASSERT_TRUE(c.clip);
    const auto& frames = this->frames();
    ASSERT_GE(frames.size(), 3u);
    auto* frb = c.renderBuffer();
    frb->setplayByFrame(false);

    // The cursor on a packet in the middle of the third frame, stepped
    // twice: the first step learns the frame period from the packets.
    const Time cursor = frames[2].packets[frames[2].packets.size() / 2].time;
    c.stepAt(cursor);
    c.stepAt(cursor);
    const Duration period = frb->framePeriod();
    const Duration rotation = frames[2].begin() - frames[1].begin();
    EXPECT_NEAR(zelto::toSeconds(period), zelto::toSeconds(rotation), 0.02 * zelto::toSeconds(rotation))
        << "the window is one rotation";

    // Rows are kept by whole microseconds, as the packet times are, over
    // the model's window of that period.
    const Duration kept = this->model().keptWindow(period);
    const std::int64_t from = zelto::toUs(cursor.time_since_epoch()) -
                              std::chrono::duration_cast<std::chrono::microseconds>(kept).count();
    long expected = 0;
    for (const IndependentFrame& f : frames)
        for (const IndependentPacket& p : f.packets)
            if (zelto::toUs(p.time.time_since_epoch()) >= from && p.time <= cursor)
                expected += p.points;
    ASSERT_GT(expected, 0);
    EXPECT_EQ(drawnCount(c.renderBuffer()->vertex()), expected);
}

TEST_P(Conformance, CutsByFramesAndByTimeAreReadByTsharkAndReopenWithTheSameFrames)
{
    // The light capture: cuts and reopening read every record.
    const QString capture = this->light();
    ModelCapture c(this->model(), capture);
    ASSERT_TRUE(c.clip);
    const auto& frames = this->lightFrames();
    const int n = int(frames.size());
    ASSERT_GE(n, 4);
    ASSERT_EQ(c.clip->frameCount(), n);
    const std::vector<std::int64_t> originalTimes = recordTimesNs(capture);
    // The drawn sets of the frames a cut starts in, and of frame 0, whose
    // tail a time cut may take.
    std::vector<QByteArray> drawn(static_cast<std::size_t>(n));
    for (const std::size_t k : {std::size_t(0), std::size_t(1)}) {
        c.stepAt(this->inside(frames, k));
        drawn[k] = drawnSet(c.renderBuffer()->vertex());
        ASSERT_EQ(drawn[k].size(), frames[k].points() * long(sizeof(zelto::nimbulo::PointXYZIJ)));
    }

    struct Cut {
        const char* name;
        bool byFrames;
        int first, last; // the frames it holds
    };
    const Cut cuts[] = {
        {"frames", true, 1, 2},
        // From the millisecond frame 1 starts in past the last packet.
        {"time", false, 1, n - 1},
    };
    QStringList written;                  // the cuts, read by tshark at the end
    std::vector<std::size_t> heldPackets; // and the packets each holds
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const QString out = this->path(QString::fromLatin1(cut.name) + ".pcap");
        const QUrl url = QUrl::fromLocalFile(out);
        const Time from = frames[std::size_t(cut.first)].begin();
        if (cut.byFrames) {
            ASSERT_TRUE(c.clip->cutPcap(url, cut.first, cut.last));
        } else {
            ASSERT_TRUE(c.clip->cutPcap(url, this->msText(from),
                                        this->msText(c.clip->end() + std::chrono::milliseconds(1))));
        }
        // Where a model's frames start inside a millisecond, the time cut
        // also takes the earlier frame's packets of that millisecond.
        std::vector<IndependentPacket> leading;
        if (!cut.byFrames)
            for (int k = 0; k < cut.first; ++k)
                for (const IndependentPacket& p : frames[std::size_t(k)].packets)
                    if (this->wholeMs(p.time) >= this->wholeMs(from))
                        leading.push_back(p);
        ASSERT_TRUE(leading.empty() || cut.first == 1) << "the tail of one frame only";
        if (!cut.byFrames)
            ::testing::Test::RecordProperty("leadingPackets", int(leading.size()));
        std::vector<IndependentPacket> held = leading;
        for (int k = cut.first; k <= cut.last; ++k)
            held.insert(held.end(), frames[std::size_t(k)].packets.begin(), frames[std::size_t(k)].packets.end());
        std::vector<std::int64_t> times; // the original records' capture times
        for (const IndependentPacket& p : held)
            times.push_back(originalTimes.at(p.datagram));
        EXPECT_TRUE(recordTimesNs(out) == times) << "every record keeps its capture time";
        written.append(out);
        heldPackets.push_back(held.size());

        // The leading packets join the first frame: a frame begins where the
        // detector, past the packets that set its direction, sees one begin.
        // The frames after it are the original ones.
        std::vector<std::size_t> sizes;
        for (int k = cut.first; k <= cut.last; ++k)
            sizes.push_back(frames[std::size_t(k)].packets.size());
        sizes.front() += leading.size();
        const std::vector<IndependentFrame> cutFrames = this->model().frames(readDatagrams(out));
        std::vector<std::size_t> cutSizes;
        for (const IndependentFrame& f : cutFrames)
            cutSizes.push_back(f.packets.size());
        EXPECT_EQ(cutSizes, sizes) << leading.size() << " packets before frame " << cut.first;
        ASSERT_FALSE(cutFrames.empty());

        ModelCapture reopened(this->model(), out);
        ASSERT_TRUE(reopened.clip);
        EXPECT_EQ(reopened.clip->frameCount(), cut.last - cut.first + 1);
        reopened.stepAt(this->inside(cutFrames, 0));
        const QByteArray again = drawnSet(reopened.renderBuffer()->vertex());
        const QByteArray& original = drawn[std::size_t(cut.first)];
        long leadingPoints = 0;
        for (const IndependentPacket& p : leading)
            leadingPoints += p.points;
        EXPECT_EQ(again.size(), original.size() + leadingPoints * long(sizeof(zelto::nimbulo::PointXYZIJ)));
        if (leading.empty()) {
            EXPECT_TRUE(again == original) << "frame 0 draws the points of frame " << cut.first;
        } else {
            // Frame 1's points and, besides them, only points of frame 0.
            const auto [inFirst, rest] = splitDrawnSet(again, original);
            EXPECT_TRUE(inFirst) << "frame 0 draws every point of frame " << cut.first;
            EXPECT_EQ(rest.size(), leadingPoints * long(sizeof(zelto::nimbulo::PointXYZIJ)));
            EXPECT_TRUE(splitDrawnSet(drawn[0], rest).first) << "the other points are frame 0's";
        }
    }

    // One tshark run reads both cuts where it can.
    const std::vector<QStringList> ports = tsharkUdpPortsOfEach(written);
    ASSERT_EQ(ports.size(), heldPackets.size());
    for (std::size_t k = 0; k < ports.size(); ++k) {
        SCOPED_TRACE(written[int(k)].toStdString());
        EXPECT_EQ(std::size_t(ports[k].size()), heldPackets[k]);
        EXPECT_EQ(ports[k].count("2368"), ports[k].size()) << "cuts go to the sensor's usual port";
    }

    // Ranges that hold no packet write nothing.
    const QString none = this->path("none.pcap");
    const QUrl noneUrl = QUrl::fromLocalFile(none);
    EXPECT_FALSE(c.clip->cutPcap(noneUrl, 2, 1));
    EXPECT_FALSE(c.clip->cutPcap(noneUrl, n, n));
    EXPECT_FALSE(c.clip->cutPcap(noneUrl, this->msText(c.clip->begin() - std::chrono::seconds(10)),
                                 this->msText(c.clip->begin() - std::chrono::seconds(5))));
    EXPECT_FALSE(QFile::exists(none));
}

TEST_P(Conformance, ThePointsExportRestoresEachBuffersTableAndPlayByFrameFlags)
{
    if (this->model().furtherLayout())
        GTEST_SKIP() << "the same for every packet layout: checked with the stack's first";
    ModelStacks s(this->model());
    // The flags are the buffers' own, whatever they draw: the light captures.
    ASSERT_TRUE(s.open(this->light(2368), 2368) && s.open(this->light(2369), 2369));
    auto* a = s.renderBuffer(2368);
    auto* b = s.renderBuffer(2369);
    const QUrl folder = QUrl::fromLocalFile(this->dir_.path());
    const auto flags = [](auto* frb) { return std::pair{frb->spreadSheetEnabled(), frb->playByFrame()}; };

    // Each buffer keeps its own flags: b starts from the opposite of a's.
    for (const bool table : {false, true})
        for (const bool byFrame : {false, true}) {
            SCOPED_TRACE(testing::Message() << "table " << table << ", by frame " << byFrame);
            a->setSpreadSheetEnabled(table);
            a->setplayByFrame(byFrame);
            b->setSpreadSheetEnabled(!table);
            b->setplayByFrame(!byFrame);
            // As the track body switches it: through the clip.
            setDetailExport(s.playedClip(2368), true, folder);
            setDetailExport(s.playedClip(2369), true, folder);
            EXPECT_EQ(flags(a), std::pair(true, true));
            EXPECT_EQ(flags(b), std::pair(true, true));
            EXPECT_TRUE(a->pointsInfoExport() && b->pointsInfoExport());

            setDetailExport(s.playedClip(2368), false);
            EXPECT_EQ(flags(a), std::pair(table, byFrame));
            EXPECT_FALSE(a->pointsInfoExport());
            EXPECT_EQ(flags(b), std::pair(true, true)) << "untouched by the other buffer's switch";
            setDetailExport(s.playedClip(2369), false);
            EXPECT_EQ(flags(b), std::pair(!table, !byFrame));
        }
}

TEST_P(Conformance, ARefusedCalibrationFileChangesNothingAndAGoodOneIsTaken)
{
    const std::vector<CalibrationImport> imports = this->model().calibrationImports();
    if (imports.empty())
        GTEST_SKIP() << "the model imports no calibration files";
    // Every file is tried on the stack's whole path (a step of frame 1 after
    // each), on the light capture: a frame of the writer's capture holds up
    // to 10^5 points and the table some 30 files.
    ModelCapture c(this->model(), this->light());
    ASSERT_TRUE(c.played);
    auto* frb = c.renderBuffer();
    const auto& frames = this->lightFrames();
    ASSERT_GE(frames.size(), 2u);
    const Time cursor = this->inside(frames, 1);
    c.stepAt(cursor);
    ASSERT_EQ(drawnCount(c.renderBuffer()->vertex()), frames[1].points()) << "the light capture plays its frame 1";
    const auto rerun = [&] {
        c.stepAt(cursor);
        return drawnSet(frb->vertex());
    };
    const auto import = [&](const char* invokable, const QString& file) {
        bool taken = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(frb, invokable, Qt::DirectConnection, Q_RETURN_ARG(bool, taken),
                                              Q_ARG(QString, file)))
            << "the render buffer has " << invokable << "(QString)";
        return taken;
    };

    for (const CalibrationImport& imp : imports) {
        SCOPED_TRACE(imp.invokable);
        if (imp.prepare)
            imp.prepare(frb);
        const QByteArray before = rerun();
        const QString good = this->path("good.calibration");
        ASSERT_TRUE(writeFile(good, imp.good));
        ASSERT_TRUE(import(imp.invokable, good));
        const QByteArray taken = rerun();
        EXPECT_FALSE(taken == before) << "the good file moved the drawn points";
        QByteArray defaults;
        if (!imp.defaultFile.isEmpty()) {
            EXPECT_TRUE(QFile::exists(imp.defaultFile)) << "a taken import becomes the default";
            defaults = readFile(imp.defaultFile);
        }

        auto bad = imp.bad;
        bad.emplace_back("no such file", QByteArray());
        for (const auto& [what, text] : bad) {
            SCOPED_TRACE(what);
            QString file = this->path("missing.calibration");
            if (!text.isNull()) {
                file = this->path("bad.calibration");
                ASSERT_TRUE(writeFile(file, text));
            }
            EXPECT_FALSE(import(imp.invokable, file));
            EXPECT_TRUE(rerun() == taken) << "the drawn points changed";
            if (!imp.defaultFile.isEmpty()) {
                EXPECT_TRUE(readFile(imp.defaultFile) == defaults) << "the default file changed";
            }
        }
    }
}

TEST_P(Conformance, ThePcdExportHoldsTheDrawnPointsAndPclReadsIt)
{
    if (this->model().furtherLayout())
        GTEST_SKIP() << "the same for every packet layout: checked with the stack's first";
    ModelCapture c(this->model(), this->capture());
    ASSERT_TRUE(c.played);
    const auto& frames = this->frames();
    c.stepAt(this->inside(frames, 1));
    const long drawn = drawnCount(c.renderBuffer()->vertex());
    EXPECT_EQ(drawn, frames[1].points());
    const QString pcd = this->path("frame.pcd");
    ASSERT_TRUE(c.renderBuffer()->capture2PCD(QUrl::fromLocalFile(pcd)));
    EXPECT_EQ(pclVertexCount(pcd, this->path("frame.ply")), drawn);
}

TEST_P(Conformance, WhilePlayingEachBuffersPointTableRefreshesAtMostOnceASecond)
{
    if (this->model().furtherLayout())
        GTEST_SKIP() << "the same for every packet layout: checked with the stack's first";
    ModelStacks s(this->model());
    // The light captures: the rule is about the clock, and every step of
    // the writer's capture lists and sorts up to 10^5 points a buffer.
    ASSERT_TRUE(s.open(this->light(2368), 2368) && s.open(this->light(2369), 2369));
    const auto& frames = this->lightFrames();
    const int ports[2] = {2368, 2369};
    std::unique_ptr<QSignalSpy> spies[2];
    for (int b = 0; b < 2; ++b) {
        auto* frb = s.renderBuffer(ports[b]);
        frb->setplayByFrame(false);
        frb->setSpreadSheetEnabled(true);
        spies[b] = std::make_unique<QSignalSpy>(frb,
                                                &zelto::nimbulo::PcapFrameRenderBufferBase::spreadSheetModelChanged);
    }

    // Played by time, both stacks at every step, the cursor moving an
    // eighth of a rotation each time, round and round the capture. Every
    // cursor keeps a whole window (a frame period and 1 ms) on the track:
    // a window that starts before the capture draws nothing.
    const Time from = frames[1].end();
    const Time to = frames.back().end();
    const Duration stride = (frames[1].begin() - frames[0].begin()) / 8;
    Time cursor = from;
    struct Step {
        qint64 before, after; // wall-clock seconds around the step
    };
    std::vector<Step> steps;
    std::vector<std::size_t> refreshed[2]; // the steps at which each buffer refreshed
    const auto step = [&] {
        int counts[2] = {spies[0]->count(), spies[1]->count()};
        Step st{QDateTime::currentSecsSinceEpoch(), 0};
        for (const int port : ports)
            s.step(port, cursor);
        st.after = QDateTime::currentSecsSinceEpoch();
        steps.push_back(st);
        cursor = cursor + stride > to ? from : cursor + stride;
        for (int b = 0; b < 2; ++b) {
            EXPECT_LE(spies[b]->count() - counts[b], 1);
            if (spies[b]->count() > counts[b])
                refreshed[b].push_back(steps.size() - 1);
        }
    };

    s.playing->store(true);
    QElapsedTimer bound;
    bound.start();
    while ((refreshed[0].size() < 3 || refreshed[1].size() < 3) && bound.elapsed() < 20000) {
        step();
        // Ten or more steps a second: a buffer that refreshed more often
        // than the rule lets it would refresh twice inside one.
        QThread::msleep(50);
    }
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(ports[b]);
        EXPECT_GE(refreshed[b].size(), 3u) << "starved over " << steps.size() << " steps";
        // A refresh takes the current second and needs a later one: between
        // two refreshes the clock has moved on.
        for (std::size_t r = 1; r < refreshed[b].size(); ++r)
            EXPECT_GT(steps[refreshed[b][r]].after, steps[refreshed[b][r - 1]].before)
                << "steps " << refreshed[b][r - 1] << " and " << refreshed[b][r];
    }

    // Paused, every step refreshes. Each goes to another frame: a stack that
    // reads one file per frame has nothing new to show for the same one.
    s.playing->store(false);
    const Duration period = frames[1].begin() - frames[0].begin();
    for (int k = 0; k < 3; ++k) {
        const int counts[2] = {spies[0]->count(), spies[1]->count()};
        cursor = cursor + period > to ? from : cursor + period;
        for (const int port : ports)
            s.step(port, cursor);
        EXPECT_EQ(spies[0]->count(), counts[0] + 1);
        EXPECT_EQ(spies[1]->count(), counts[1] + 1);
    }
}

TEST_P(Conformance, AStreamReplayedOnLoopbackPlaysAndItsRecordingHoldsTheAcceptedDatagrams)
{
    const std::vector<Datagram> sent = readDatagrams(this->capture());
    const auto& frames = this->frames();
    ASSERT_GE(frames.size(), 3u);
    ASSERT_EQ(frames[0].packets[0].datagram, 0u) << "the capture starts with a packet of the model";
    // The sensor's own rate: each datagram at its packet time.
    UdpSender::Offsets offsets(sent.size());
    for (const IndependentFrame& f : frames)
        for (const IndependentPacket& p : f.packets)
            offsets[p.datagram] =
                std::chrono::duration_cast<std::chrono::microseconds>(p.time - frames[0].begin());
    // The datagram the probe recognised the stream by is its first: the
    // stack gets every datagram.
    const std::vector<Datagram>& accepted = sent;
    const std::vector<IndependentFrame>& acceptedFrames = frames;

    const QString records = this->path("records");
    ASSERT_TRUE(QDir().mkpath(records));
    // A port of the kernel's choosing: the stack's usual port is wanted by
    // every other test process, and a second listener there takes datagrams.
    const std::uint16_t port = freeUdpPort();
    // The recording keeps when each datagram arrived, not its packet time
    // and not when the file was closed: every record lies inside the replay.
    const std::int64_t replayBegan = QDateTime::currentMSecsSinceEpoch() * 1000000;
    std::int64_t replayEnded = 0;
    {
        LiveProgram live;
        ASSERT_TRUE(live.started());
        this->model().registerModel();
        live.setRecording(true);
        UdpSender replay(port, sent, offsets, true);
        live.listenUdp(port, records, this->model().route());
        ASSERT_TRUE(replay.listenerSeen());
        EXPECT_TRUE(live.messages.isEmpty()) << qPrintable(live.messages.join('\n'));

        zelto::nimbulo::Category::Instance* stack = live.stack(categoryKeyOf(this->model(), port));
        ASSERT_TRUE(stack) << qPrintable(categoryKeyOf(this->model(), port));
        auto* loader = nodeOfClass<PcapNetLoaderBase>(stack, port, this->model().netLoaderClass());
        auto* producer = nodeOfClass<PcapProducerBase>(stack, port, this->model().producerClass());
        auto* parser = nodeOfClass<PcapParserBase>(stack, port, this->model().parserClass());
        ASSERT_TRUE(loader && producer && parser) << "net loader, producer and parser filed by class name and port";
        this->model().prepareStack(parser->frameRenderBufferBase());
        ASSERT_TRUE(loader->netSource());
        const StackAdapter& model = this->model();
        replay.paceBy([&model, loader] { return std::size_t(model.packetCount(loader)); });
        EXPECT_EQ(loader->netSource()->parent(), loader) << "the stack's net loader took the stream";
        PcapTrackBufferBase* track = this->model().track(producer);
        EXPECT_EQ(track->clips(), QList<zelto::nimbulo::ClipBuffer*>{loader->netClip()});
        EXPECT_EQ(track->trackBody(), "DefaultNetTrackBody.qml");
        EXPECT_EQ(track->port(), port);

        // What the family counts, for a loss or a stall: sent, dropped as
        // stray, recorded.
        const auto counts = [&] {
            return testing::Message() << model.packetCount(loader) << " of " << accepted.size() << " (sent "
                                      << replay.sent() << "; " << loader->streamCounts().text() << ")";
        };
        ASSERT_TRUE(spinUntil([&] { return replay.done(); }, 120000)) << counts();
        ASSERT_TRUE(spinUntil([&] { return model.packetCount(loader) >= accepted.size(); })) << counts();
        EXPECT_EQ(model.packetCount(loader), accepted.size()) << counts();
        replayEnded = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000000;

        // Paused, a cursor in the stream's second frame draws that frame.
        live.setPlaying(false);
        track->updateTimeInterval();
        ModelStacks::stepNodes(producer, parser, this->inside(acceptedFrames, 1));
        EXPECT_EQ(drawnCount(parser->frameRenderBufferBase()->vertex()), acceptedFrames[1].points());
        live.setRecording(false);
    } // the stream ends, its stack goes and the recording closes

    const QStringList recordings = QDir(records).entryList({"*.pcap"}, QDir::Files);
    ASSERT_EQ(recordings.size(), 1);
    const QString recording = QDir(records).filePath(recordings.first());
    const std::vector<Datagram> recorded = readDatagrams(recording);
    EXPECT_EQ(recorded.size(), accepted.size());
    std::vector<Datagram> packets;
    for (const Datagram& d : accepted)
        packets.push_back(this->model().recordedOf(d));
    EXPECT_TRUE(recorded == packets) << "the recording holds the accepted datagrams' packets whole and in order";
    const std::vector<std::int64_t> arrivals = recordTimesNs(recording);
    ASSERT_EQ(arrivals.size(), recorded.size());
    EXPECT_TRUE(std::is_sorted(arrivals.begin(), arrivals.end())) << "arrival times never step back";
    EXPECT_GE(arrivals.front(), replayBegan) << "the first record is stamped when it arrived";
    EXPECT_LE(arrivals.back(), replayEnded) << "the last record is stamped when it arrived";

    ModelCapture reopened(this->model(), recording, port);
    ASSERT_TRUE(reopened.clip) << "the recording reopens on the stream's port";
    ASSERT_EQ(reopened.clip->frameCount(), int(frames.size()));
    for (std::size_t k = 0; k < acceptedFrames.size(); ++k) {
        SCOPED_TRACE(k);
        reopened.stepAt(this->inside(acceptedFrames, k));
        EXPECT_EQ(drawnCount(reopened.renderBuffer()->vertex()), acceptedFrames[k].points());
    }
}

TEST_P(Conformance, ADatagramOf2100AmongAReplayedStreamLeavesEveryOtherFrameInPlace)
{
    const auto& frames = this->frames();
    ASSERT_GE(frames.size(), 3u);
    std::size_t at = 0;
    const std::vector<Datagram> mixed = this->withADatagramOf2100(at);
    // The sensor's own rate; the stray datagram comes with its neighbour.
    UdpSender::Offsets offsets(mixed.size());
    for (const IndependentFrame& f : frames)
        for (const IndependentPacket& p : f.packets)
            offsets[p.datagram > at ? p.datagram + 1 : p.datagram] =
                std::chrono::duration_cast<std::chrono::microseconds>(p.time - frames[0].begin());
    offsets[at + 1] = offsets[at];
    // The stack takes every datagram (the probe's first) but the stray one.
    std::vector<Datagram> accepted = mixed;
    accepted.erase(accepted.begin() + long(at) + 1);
    const std::vector<IndependentFrame> acceptedFrames = this->model().frames(accepted);
    ASSERT_EQ(acceptedFrames.size(), frames.size());

    // A port of the kernel's choosing: the other replay may hold the preferred one.
    const std::uint16_t port = freeUdpPort(0);
    LiveProgram live;
    ASSERT_TRUE(live.started());
    this->model().registerModel();
    UdpSender replay(port, mixed, offsets, true);
    live.listenUdp(port, this->path("records"), this->model().route());
    ASSERT_TRUE(replay.listenerSeen());
    zelto::nimbulo::Category::Instance* stack = live.stack(categoryKeyOf(this->model(), port));
    ASSERT_TRUE(stack);
    auto* loader = nodeOfClass<PcapNetLoaderBase>(stack, port, this->model().netLoaderClass());
    auto* producer = nodeOfClass<PcapProducerBase>(stack, port, this->model().producerClass());
    auto* parser = nodeOfClass<PcapParserBase>(stack, port, this->model().parserClass());
    ASSERT_TRUE(loader && producer && parser);
    this->model().prepareStack(parser->frameRenderBufferBase());
    const StackAdapter& model = this->model();
    replay.paceBy([&model, loader] { return std::size_t(model.packetCount(loader)); });
    const auto counts = [&] {
        return testing::Message() << model.packetCount(loader) << " of " << accepted.size() << " (sent " << replay.sent()
                                  << "; " << loader->streamCounts().text() << ")";
    };
    ASSERT_TRUE(spinUntil([&] { return replay.done(); }, 120000)) << counts();
    ASSERT_TRUE(spinUntil([&] { return model.packetCount(loader) >= accepted.size(); })) << counts();
    EXPECT_EQ(model.packetCount(loader), accepted.size()) << counts();
    EXPECT_EQ(loader->strayPackets(), 1u);
    EXPECT_EQ(model.window(loader).begin(), acceptedFrames.front().begin());
    EXPECT_EQ(model.window(loader).end(), acceptedFrames.back().end());

    // Paused, a cursor in each frame but the one still being received draws it.
    live.setPlaying(false);
    this->model().track(producer)->updateTimeInterval();
    for (std::size_t k = 1; k + 1 < acceptedFrames.size(); ++k) {
        SCOPED_TRACE(k);
        ModelStacks::stepNodes(producer, parser, this->inside(acceptedFrames, k));
        EXPECT_EQ(drawnCount(parser->frameRenderBufferBase()->vertex()), acceptedFrames[k].points());
    }
}

} // namespace conformance
