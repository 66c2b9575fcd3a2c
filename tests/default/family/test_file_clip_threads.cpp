// The file clip between its scan thread and its readers: a walk re-reads the
// capture and hands packets to the caller with the index free, and what the
// scan appends meanwhile (moving the profile's storage) never reaches a walk
// half made or from freed memory.

#include <default/family/file_clip.h>

#include <zelto/capture_writer.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

constexpr std::uint64_t kClipT0 = 1614834367000000ull;
constexpr int kPerFrame = 100;
// Only guards against a hang: nothing waits this long when the clip is sound.
constexpr auto kDeadline = std::chrono::seconds(30);

Time timeOf(std::uint32_t index) { return toTime(kClipT0 + std::uint64_t(index) * 1000); }

// Packet i carries i in its first four bytes. The first two are long and the
// rest short, so the room the clip reserves from the first record's size is
// too small and the profile moves while the scan appends.
std::vector<std::uint8_t> clipPacket(std::uint32_t index)
{
    std::vector<std::uint8_t> p(index < 2 ? 1200 : 48, std::uint8_t(index));
    std::memcpy(p.data(), &index, sizeof index);
    return p;
}

std::uint32_t indexIn(const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t i = UINT32_MAX;
    if (length >= sizeof i)
        std::memcpy(&i, data, sizeof i);
    return i;
}

// A capture of `count` packets and the profile a scan makes of it.
struct Capture {
    QString path;
    std::vector<PcapFileBufferBase::Profile> profiles;
};

Capture writeClipCapture(const QTemporaryDir& dir, std::uint32_t count)
{
    Capture c{dir.filePath("clip.pcap"), {}};
    CaptureWriter w;
    EXPECT_GE(w.open(c.path.toStdString()), 0);
    for (std::uint32_t i = 0; i < count; ++i)
        w.udp(std::int64_t(i + 1), 2368, clipPacket(i));
    w.close();

    PcapLoader scan;
    EXPECT_EQ(scan.load(c.path.toStdString()), 0);
    std::uint64_t at = 0;
    scan.callback([&](const std::uint8_t* data, std::uint32_t length) {
        const std::uint32_t i = indexIn(data, length);
        c.profiles.emplace_back(timeOf(i), std::uint64_t(i / kPerFrame), at);
        return 0;
    });
    for (at = scan.fpos(); scan.next() >= 0; at = scan.fpos()) {
    }
    EXPECT_EQ(c.profiles.size(), count);
    return c;
}

// What a walk delivered, checked against the packet bytes and times.
struct Delivered {
    std::vector<std::uint32_t> indexes;
    bool timesMatch = true;
    void add(Time t, const std::uint8_t* data, std::uint32_t length)
    {
        const std::uint32_t i = indexIn(data, length);
        timesMatch = timesMatch && t == timeOf(i) && clipPacket(i) == std::vector<std::uint8_t>(data, data + length);
        indexes.push_back(i);
    }
};

std::vector<std::uint32_t> indexRun(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = first; i < last; ++i)
        v.push_back(i);
    return v;
}

std::vector<std::uint32_t> packetsIn(const QString& path)
{
    std::vector<std::uint32_t> v;
    PcapLoader reader;
    if (reader.load(path.toStdString()) != 0)
        return v;
    reader.callback([&](const std::uint8_t* data, std::uint32_t length) {
        v.push_back(clipPacket(indexIn(data, length)) == std::vector<std::uint8_t>(data, data + length)
                        ? indexIn(data, length)
                        : UINT32_MAX);
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return v;
}

} // namespace

// While a walk's sink holds a packet, the scan thread appends the rest of
// the capture and looks frames up; the walk still delivers exactly what it
// was asked for, and the sink may look the clip up itself.
TEST(FileClipThreads, TheScanAppendsAndLooksUpWhileAWalkHandsOutPackets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Capture capture = writeClipCapture(dir, 6 * kPerFrame);
    const std::size_t half = 3 * kPerFrame;

    struct Case {
        const char* walk;
        std::vector<std::uint32_t> expected;
        void (*iterate)(PcapFileBufferBase&, PacketSink);
    };
    const Case cases[] = {
        {"frame 1", indexRun(kPerFrame, 2 * kPerFrame),
         [](PcapFileBufferBase& clip, PacketSink sink) { clip.iterate(std::size_t(1), sink); }},
        {"time 10..59 ms", indexRun(10, 60),
         [](PcapFileBufferBase& clip, PacketSink sink) {
             clip.iterate(TimeInterval(timeOf(10), timeOf(59)), sink);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.walk);
        PcapFileBufferBase clip;
        clip.setPcapPath(capture.path.toStdString());
        clip.addPacketProfiles(capture.profiles.data(), half);

        std::mutex m;
        std::condition_variable cv;
        bool walking = false, scanned = false;
        int framesSeen = 0;
        std::thread scan([&] {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait_for(lock, kDeadline, [&] { return walking; });
            }
            for (std::size_t k = half; k < capture.profiles.size(); k += 7)
                clip.addPacketProfiles(capture.profiles.data() + k, std::min<std::size_t>(7, capture.profiles.size() - k));
            const int frames = clip.frameCount();
            const int found = clip.findFrameID(timeOf(5 * kPerFrame + 1));
            std::lock_guard<std::mutex> lock(m);
            scanned = true;
            framesSeen = frames * 10 + found;
            cv.notify_all();
        });

        Delivered got;
        bool scanWaited = false, sinkLookedUp = false;
        auto sink = [&](Time t, const std::uint8_t* data, std::uint32_t length) {
            got.add(t, data, length);
            if (got.indexes.size() != 1)
                return;
            std::unique_lock<std::mutex> lock(m);
            walking = true;
            cv.notify_all();
            scanWaited = !cv.wait_for(lock, kDeadline, [&] { return scanned; });
            lock.unlock();
            // Only once the scan got through: a clip that holds its index
            // across the sink would deadlock here.
            if (!scanWaited)
                sinkLookedUp = clip.frameCount() == 6;
        };
        c.iterate(clip, sink);
        {
            std::lock_guard<std::mutex> lock(m);
            walking = true; // a walk that delivered nothing still lets the scan go
            cv.notify_all();
        }
        scan.join();

        EXPECT_FALSE(scanWaited) << "the scan waited for the walk's sink";
        EXPECT_TRUE(sinkLookedUp);
        // Six frames; no loader runs the clip, so its last frame is whole.
        EXPECT_EQ(framesSeen, 6 * 10 + 5);
        EXPECT_EQ(got.indexes, c.expected);
        EXPECT_TRUE(got.timesMatch);
    }
}

// A scan appending in small batches moves the profile again and again while
// walks by frame and cuts run on another thread: each walk and cut gets whole
// frames of intact packets, and at the end the clip holds all of them.
TEST(FileClipThreads, WalksAndCutsStayWholeWhileTheProfileMoves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::uint32_t count = 40 * kPerFrame;
    const Capture capture = writeClipCapture(dir, count);
    PcapFileBufferBase clip;
    clip.setPcapPath(capture.path.toStdString());
    clip.addPacketProfiles(capture.profiles.data(), 2);

    // The scan appends a frame's profiles while the reader does a round of
    // walks and a cut, then waits for the round to end.
    std::mutex m;
    std::condition_variable cv;
    int rounds = 0;
    std::atomic<bool> done{false};
    std::thread scan([&] {
        for (std::size_t k = 2; k < capture.profiles.size(); k += 3) {
            clip.addPacketProfiles(capture.profiles.data() + k, std::min<std::size_t>(3, capture.profiles.size() - k));
            if ((k + 3) / kPerFrame != k / kPerFrame) {
                std::unique_lock<std::mutex> lock(m);
                const int block = int(k / kPerFrame);
                cv.wait_for(lock, kDeadline, [&] { return rounds > block; });
            }
        }
        done.store(true);
    });

    const QString cut = dir.filePath("cut.pcap");
    int walks = 0;
    bool whole = true;
    for (bool last = false; !last;) {
        last = done.load();
        const int frames = clip.frameCount();
        for (int f = 0; f + 1 < frames; f += 3) {
            Delivered got;
            clip.iterate(std::size_t(f), [&](Time t, const std::uint8_t* d, std::uint32_t n) { got.add(t, d, n); });
            whole = whole && got.timesMatch &&
                    got.indexes == indexRun(std::uint32_t(f * kPerFrame), std::uint32_t((f + 1) * kPerFrame));
            ++walks;
        }
        if (frames > 2) {
            // From frame 1 to the end, however far the scan has got.
            const bool written = clip.cutPcap(QUrl::fromLocalFile(cut), 1, INT_MAX);
            const std::vector<std::uint32_t> cutPackets = packetsIn(cut);
            whole = whole && written && cutPackets.size() >= std::size_t(kPerFrame) &&
                    cutPackets == indexRun(kPerFrame, kPerFrame + std::uint32_t(cutPackets.size()));
        }
        EXPECT_TRUE(whole) << "after " << walks << " walks";
        {
            std::lock_guard<std::mutex> lock(m);
            ++rounds;
            cv.notify_all();
        }
        if (!whole)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        rounds = INT_MAX; // a failed round lets the scan finish at once
        cv.notify_all();
    }
    scan.join();

    EXPECT_EQ(clip.frameCount(), 40);
    ASSERT_TRUE(clip.cutPcap(QUrl::fromLocalFile(cut), 0, INT_MAX));
    EXPECT_EQ(packetsIn(cut), indexRun(0, count));
    Delivered all;
    clip.iterate(TimeInterval(timeOf(0), timeOf(count - 1)),
                 [&](Time t, const std::uint8_t* d, std::uint32_t n) { all.add(t, d, n); });
    EXPECT_EQ(all.indexes, indexRun(0, count));
    EXPECT_TRUE(all.timesMatch);
}
