/*
 * Turns one Obel packet into points: values shared by the whole packet are read once, then each
 * laser's returns are walked and handed to the sink. A return that is filtered out, or whose
 * channel is not displayed, still reaches the sink as a default point, so a slot's index does not
 * depend on the settings.
 */
#pragma once
// The Obel decoder as it was when every return read its laser's table entry
// itself: the identity test compares every point of the current decoder
// with it bit for bit.
#include <zelto/obel.h>

namespace zelto_before {

using namespace zelto;

template <class Sink>
void decodeObel(const ObelCorrections& k, const ObelStatus& s, const std::uint8_t* data, std::uint32_t,
                std::uint32_t row, Sink&& sink)
{
    const Obel::Header h(data);
    const unsigned g = Obel::group(data);
    unsigned lasers = h.LaserNum();
    // The last table index is (g + 1) * lasers - 1, so the laser count is cut to keep it below
    // kChannels. With 512 channels, group 200 and 200 lasers, 512 / 201 leaves 2 lasers and a top
    // index of 401.
    if ((g + 1) * lasers > Obel::kChannels)
        lasers = g < Obel::kChannels ? (Obel::kChannels) / (g + 1) : 0;
    const float unit = float(data[9]);
    const float azimuth = float(loadLE16s(data + 13)) / 512.0f;
    const std::uint32_t micros = Obel::tailOf(data).microseconds();
    const unsigned filter = s.echoFilter;
    for (unsigned i = 0; i < lasers; ++i) {
        const unsigned c = g * lasers + i;
        const std::uint8_t* record = data + Obel::kRecordsOffset + Obel::kRecordSize * i;
        for (unsigned j = 0; j < Obel::kReturns; ++j) {
            ObelPointInfo pt;
            if ((filter == 0 || filter == j + 1) && k.displayed[c]) {
                pt.channel = std::uint16_t(i + 1);
                pt.azimuth = azimuth;
                pt.azimuthCalib = k.azimuthOffset[c] + azimuth;
                pt.intensity = record[3 * j + 2];
                pt.timestamp = micros;
                pt.group = std::uint16_t(g);
                const std::uint16_t raw = loadLE16(record + 3 * j);
                // A zero raw distance keeps channel, azimuth and intensity but leaves distance,
                // elevation and coordinates at their defaults.
                if (raw != 0) {
                    pt.distance = unit * float(raw) / 1000.0f;
                    pt.elevation = pt.elevationCalib = k.elevation[c];
                    const SinCos t = k.angles->at(Obel::tableIndex(pt.azimuthCalib));
                    pt.z = pt.distance * k.zFactor[c];
                    const float r = pt.distance * k.xyFactor[c];
                    pt.x = t.sin * r;
                    pt.y = t.cos * r;
                }
            }
            sink(int(row), int(Obel::kReturns * i + j), pt);
        }
    }
}

} // namespace zelto_before
