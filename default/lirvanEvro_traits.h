#pragma once

// What the sensor-stack family needs to know of the LirvanEvro model.

#include "family/frame_render_buffer.h"

#include <zelto/lirvan_evro.h>

#include <QString>

namespace zelto::nimbulo {

struct LirvanEvroTraits {
    using Packet = LirvanEvroPacketUnion;
    static constexpr const char* kLidarName = "LirvanEvro";
    static constexpr std::size_t kPacketBatch = 4096;

    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanEvro::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return LirvanEvro::packetTime(data); }
    // Packets reaching the producer passed the check: the header is there.
    static unsigned laserCount(const Packet& p) { return p.length > 7 ? p.data[6] : 0; }
    static unsigned blockCount(const Packet& p) { return p.length > 7 ? p.data[7] : 0; }
    static QString lidarName(unsigned lasers, unsigned blocks)
    {
        if (lasers == 16)
            return QStringLiteral("LirvanEvro-A");
        if (lasers == 32)
            return blocks == 6 ? QStringLiteral("EvroBK9") : QStringLiteral("LirvanEvro-B");
        return QString();
    }

    struct Detector {
        LirvanEvro::Detector<std::uint64_t> state;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase* frb)
        {
            const int direction = state.feed(LirvanEvro::Detector<std::uint64_t>::firstAzimuth(data));
            if (direction >= 0 && frb)
                frb->setDirection(direction == 1);
        }
        std::uint64_t frame() const { return state.frame; }
    };
};

} // namespace zelto::nimbulo
