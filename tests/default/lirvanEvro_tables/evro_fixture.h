/*
 * Encodes datagrams byte by byte and passes them straight to a parser, with no capture file,
 * producer or routing in between. A test describes its datagrams, EvroFrame::run() encodes them,
 * stamps them with chosen times, queues them and runs the parser before returning. The results are
 * then read through frb, which belongs to the parser. run() does not empty the packet buffer
 * itself before it adds a batch.
 */
#pragma once
// A LirvanEvro parser driven directly with hand-made datagrams, so a test
// knows every point of the frame it looks at.

#include "conformance_support.h"

#include <default/data_paths.h>
#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>

#include <zelto/endian.h>

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace evrotest {

using namespace zelto;
using namespace zelto::nimbulo;

// Occupies four bytes in the datagram, the last of which stays zero. A distance of 250 is 1 m.
struct Slot {
    std::uint16_t distance = 0; // 4 mm units
    std::uint8_t reflectivity = 0;
};

struct Monitor {
    std::uint16_t value = 0;
    std::uint8_t id = 0;
};

// One datagram of `lasers` x `blocks` slots (block-major).
struct EvroDatagram {
    unsigned lasers = 2, blocks = 1;
    std::uint16_t rpm = 600;
    std::uint8_t returnMode = 0x37;
    // Blocks without an entry get 0.2 degrees times their number; slots without an entry in
    // returns are written as zeros.
    std::vector<std::uint16_t> azimuths; // per block, 0.01 deg
    std::vector<Slot> returns;
    Monitor monitor[3] = {{0, 0}, {0, 0}, {0, 0}};
    bool monitorValid[3] = {false, false, false};
    std::uint32_t micros = 0;

    std::vector<std::uint8_t> bytes() const
    {
        // The fixed 36 bytes are the 12 before the first block and a 24-byte tail. The default 2
        // lasers and 1 block give 8 + 2 + 36 = 46 bytes.
        std::vector<std::uint8_t> p(4 * lasers * blocks + 2 * blocks + 36, 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
        p[6] = std::uint8_t(lasers), p[7] = std::uint8_t(blocks), p[8] = 1, p[9] = 4, p[10] = 1;
        for (unsigned b = 0; b < blocks; ++b) {
            std::uint8_t* block = p.data() + 12 + b * (2 + 4 * lasers);
            storeLE16(block, b < azimuths.size() ? azimuths[b] : std::uint16_t(b * 20));
            for (unsigned c = 0; c < lasers; ++c) {
                const std::size_t k = b * lasers + c;
                const Slot s = k < returns.size() ? returns[k] : Slot{};
                storeLE16(block + 2 + 4 * c, s.distance);
                // The offset is 2 for the azimuth, 4 * c for the earlier slots and 2 for this
                // slot's distance.
                block[4 + 4 * c] = s.reflectivity;
            }
        }
        std::uint8_t* t = p.data() + 12 + blocks * (2 + 4 * lasers);
        for (int k = 0; k < 3; ++k) {
            storeLE16(t + 3 * k, monitor[k].value);
            t[3 * k + 2] = monitor[k].id;
        }
        t[10] = returnMode;
        storeLE16(t + 11, rpm);
        t[13] = 121, t[14] = 3, t[15] = 4, t[16] = 5, t[17] = 6, t[18] = 7;
        storeLE32(t + 19, micros);
        return p;
    }
};

// The data folder is per test: imports write the default calibration there.
using conformance::clearDataFolder;

class EvroFrame {
public:
    EvroFrame() : parser(new DefaultLirvanEvroPcapParser()), packets(new DefaultLirvanEvroPcapPacketBuffer())
    {
        parser->setPacketBuffer(packets.get());
        frb = parser->frameRenderBuffer();
    }

    // Runs the parser over one batch; packet k gets time base + k ms.
    void run(const std::vector<EvroDatagram>& batch, std::int64_t baseUs = 1614834367000000)
    {
        // The first datagram sets the dimensions for the whole batch, so in a mixed batch the
        // largest belongs in front. An empty batch keeps the earlier dimensions and still runs the
        // parser.
        if (!batch.empty()) {
            frb->setLaserNum(std::uint8_t(batch.front().lasers));
            frb->setBlockNum(std::uint8_t(batch.front().blocks));
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const std::vector<std::uint8_t> b = batch[k].bytes();
            LirvanEvroPacketUnion u(b.data(), std::uint32_t(b.size()));
            u.time = Time(std::chrono::microseconds(baseUs + std::int64_t(k) * 1000));
            u.index = std::int32_t(k);
            packets->push_back(u);
        }
        parser->run();
    }

    std::unique_ptr<DefaultLirvanEvroPcapParser> parser;
    std::unique_ptr<DefaultLirvanEvroPcapPacketBuffer> packets;
    DefaultLirvanEvroPcapFrameRenderBuffer* frb = nullptr;
};

inline QString cell(QAbstractItemModel* m, int row, int column)
{
    return m->data(m->index(row, column), Qt::DisplayRole).toString();
}

} // namespace evrotest
