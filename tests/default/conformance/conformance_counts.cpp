// The counts a stack's render buffer reports beside what it hands over:
// the scene draws `primitiveCount` vertices of `vertex` and `laserCount`
// points of `laserPoints`, so each count must be its array's length.
#include "conformance.h"

#include <default/family/frame_render_buffer.h>

namespace conformance {

using namespace zelto::nimbulo;

namespace {

void expectCountsMatchArrays(PcapFrameRenderBufferBase* frb)
{
    const QByteArray vertex = frb->vertex();
    EXPECT_EQ(vertex.size() % int(sizeof(PointXYZIJ)), 0);
    EXPECT_EQ(frb->primitiveCount(), vertex.size() / int(sizeof(PointXYZIJ)));
    const int perPacket = frb->pointsPerPacket();
    if (perPacket > 0) {
        EXPECT_EQ(frb->primitiveCount() % perPacket, 0) << "whole rows of " << perPacket;
    }
    EXPECT_LE(drawnCount(vertex), long(frb->primitiveCount()));

    const QByteArray laser = frb->laserPoints();
    EXPECT_EQ(laser.size(), frb->laserCount() * int(sizeof(PointXYZI)));
}

} // namespace

TEST_P(Conformance, PrimitiveAndLaserCountsAreTheLengthsOfWhatTheBufferHandsOver)
{
    ModelCapture c(this->model(), this->capture());
    ASSERT_TRUE(c.clip);
    const auto& frames = this->frames();
    ASSERT_GE(frames.size(), 3u);
    auto* frb = c.renderBuffer();
    {
        SCOPED_TRACE("fresh");
        expectCountsMatchArrays(frb);
    }
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        c.stepAt(this->inside(frames, k));
        expectCountsMatchArrays(frb);
        EXPECT_GE(long(frb->primitiveCount()), frames[k].points());
    }
    frb->setplayByFrame(false);
    for (const std::size_t k : {std::size_t(2), std::size_t(1)}) {
        SCOPED_TRACE(k);
        c.stepAt(frames[k].packets[frames[k].packets.size() / 2].time);
        expectCountsMatchArrays(frb);
    }
}

} // namespace conformance
