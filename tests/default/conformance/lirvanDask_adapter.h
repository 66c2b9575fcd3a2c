/*
 * Builds calibration files in memory, good ones and variants an import must refuse, and writes the
 * packet capture they are tried against. Small lambdas write a whole file from a few counts, and
 * the refused variants come from cutting, replacing or appending text in that output, so rewording
 * a builder can leave a replace() with nothing to match. The list starts from
 * headCalibrationImports(), whose first entry lends its default file to the versioned corrections.
 * Minor picks both the capture's options and whether the channel configuration joins the list,
 * which keeps the two matched.
 */
#pragma once
// What the family conformance suite needs of the LirvanDask stack besides
// its traits: its capture writer for one generation, the track name and its
// calibration files.

#include "conformance_support.h"
#include "lirvanHead_imports.h"

#include <default/default_lirvanDask_pcap_file_loader.h>
#include <default/default_lirvanDask_pcap_net_loader.h>
#include <default/default_lirvanDask_pcap_parser.h>
#include <default/default_lirvanDask_pcap_producer.h>
#include <default/lirvanDask_traits.h>

#include <capture/capture.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conformance {

// A channel-configuration file of `lasers` rows and `loops` loops; laser j
// serves channel(j, k) in loop k.
template <class Channel>
QByteArray daskChannelConfig(int lasers, int loops, Channel channel, const char* hash)
{
    QByteArray out = "EEFF,1,0\nLaserNum," + QByteArray::number(lasers) + ",BlockNum,2\n";
    // Titles count from 1 while channel() gets k from 0: two loops give "Loop1,Loop2" above cells
    // channel(j, 0) and channel(j, 1).
    for (int k = 1; k <= loops; ++k)
        out += (k > 1 ? "," : "") + QByteArray("Loop") + QByteArray::number(k);
    out += "\n";
    for (int j = 0; j < lasers; ++j) {
        for (int k = 0; k < loops; ++k)
            out += (k ? "," : "") + QByteArray::number(channel(j, k));
        out += "\n";
    }
    // The hash gets no line break of its own. An empty one leaves the file ending right after its
    // last row, so more rows can still be appended.
    return out + hash;
}

// The generation's files beyond the plain corrections: versioned
// corrections, firing times by loop, the coordinate transform and, for
// generation 3.2 packets that announce it, the channel configuration.
inline std::vector<CalibrationImport> daskCalibrationImports(unsigned minor)
{
    // Passing false leaves out the head's plain firing-time entry, so imports[0] is the
    // corrections import and the looped layout below is the one firing-time import listed.
    std::vector<CalibrationImport> imports = headCalibrationImports("LirvanDask", 128, false);

    const auto versioned = [](int rows, const char* trailer) {
        QByteArray out = "EEFF,1,2\nChannel,Elevation,Azimuth\n";
        // Channel 1 gets elevation -19.75 and channel 128 gets 12, with azimuth 0.5 throughout.
        for (int c = 1; c <= rows; ++c)
            out += QByteArray::number(c) + "," + QByteArray::number(-20.0 + 0.25 * c) + "," +
                   QByteArray::number(0.5) + "\n";
        return out + trailer;
    };
    CalibrationImport v;
    v.invokable = "importCorrectionsFile";
    v.good = versioned(128, "trailer");
    v.defaultFile = imports[0].defaultFile;
    // Stopping at 127 rows lets a case supply its own row 128. mid(9) drops the nine characters of
    // "EEFF,1,2\n" so that another first line can take their place.
    v.bad = {{"a row short", versioned(127, "")},
             {"version not a number", "EEFF,x,2\n" + versioned(128, "").mid(9)},
             {"an angle that sends the table index below zero", versioned(127, "") + "128,1,-400\ntrailer"},
             {"not a number", versioned(127, "") + "128,nan,1\ntrailer"},
             {"channel beyond the head", versioned(127, "") + "129,1,1\ntrailer"},
             {"first line short", "EEFF,1\n" + versioned(128, "").mid(9)}};
    imports.push_back(v);

    const auto firetimes = [](int loops, int rows, double step) {
        QByteArray out = "EEFF,1,0\nHorizontal Resolution Mode,0,LoopNum," + QByteArray::number(loops) + "\n";
        for (int k = 1; k <= loops; ++k)
            out += (k > 1 ? "," : "") + QByteArray("Loop") + QByteArray::number(k) + ",FireTime" +
                   QByteArray::number(k);
        out += "\n";
        for (int i = 1; i <= rows; ++i) {
            // Each loop adds a channel,time pair one step later than the last: with step 3 and
            // four loops, row 1 reads 1,3,1,6,1,9,1,12.
            for (int k = 0; k < loops; ++k)
                out += (k ? "," : "") + QByteArray::number(i) + "," + QByteArray::number(step * (i + k));
            out += "\n";
        }
        // Two refused cases below replace this "end" to slip in a row 128 ahead of it, so the word
        // must not occur elsewhere in the file.
        return out + "end";
    };
    CalibrationImport t;
    t.invokable = "importFiretimesFile";
    t.good = firetimes(4, 128, 3.0);
    // "a pair short" gives row 128 three fields where two loops need four.
    t.bad = {{"five loops", firetimes(5, 128, 3.0)},
             {"a row short", firetimes(2, 127, 1.0)},
             {"a pair short", firetimes(2, 127, 1.0).replace("end", "128,1,128\nend")},
             {"beyond a frame period", firetimes(1, 127, 1.0).replace("end", "128,6e35\nend")},
             {"no delimiter", firetimes(1, 128, 1.0).replace("EEFF", "EEFE")}};
    // Qt can hand back a return value only from a direct call, hence Qt::DirectConnection.
    t.prepare = [](QObject* frb) {
        bool on = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setFiretimeCorrectionState", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, on), Q_ARG(bool, true)));
    };
    imports.push_back(t);

    CalibrationImport m;
    m.invokable = "importCoordinateTransformFile";
    m.good = "1 0 0 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
    // The first case extends m.good, so that must be set before this. The flat matrix has a third
    // row of zeros, which squashes points onto a plane and has no inverse.
    m.bad = {{"a fifth line", m.good + "0 0 0 1\n"},
             {"two blanks", "1  0 0 1\n"},
             {"not finite", "1 0 0 inf\n"},
             {"flat", "1 0 0 0\n0 1 0 0\n0 0 0 0\n"}};
    imports.push_back(m);

    if (minor == zelto::LirvanDask::kMinor32) {
        const auto config = [](int lasers, int loops, const char* hash) {
            // The modulo keeps channels within 1 to 128. With 128 lasers, row 0 serves channel 128
            // in the first loop and (127 + 7) % 128 + 1 = 7 in the second, and no channel repeats
            // within a loop.
            return daskChannelConfig(lasers, loops, [lasers](int j, int k) { return ((lasers - 1 - j + 7 * k) % 128) + 1; },
                                     hash);
        };
        CalibrationImport c;
        c.invokable = "importChannelConfigFile";
        c.good = config(128, 4, "0123abcd");
        // 127 good rows of a 128-laser file, then `row`.
        const auto lastRow = [&](const char* row) {
            // config() announces 127 lasers here, so the count is patched to 128 to make `row` the
            // last one due.
            return config(127, 2, "").replace("LaserNum,127", "LaserNum,128") + row + "\n0123abcd";
        };
        // lastRow() files have two loops, so "5" alone is one cell short. The 200-laser case
        // changes just the announced count; 128 rows still follow.
        c.bad = {{"no hash", config(128, 2, "")},
                 {"five loops", config(128, 5, "0123abcd")},
                 {"a channel beyond the head", lastRow("1,129")},
                 {"a negative channel", lastRow("-3,1")},
                 {"a channel of 0", lastRow("5,0")},
                 {"a row short", lastRow("5")},
                 {"two fields after the hash", config(128, 1, "0123abcd\nx,y")},
                 {"more lasers than the head", config(128, 1, "ab").replace("LaserNum,128", "LaserNum,200")}};
        imports.push_back(c);
    }
    return imports;
}

} // namespace conformance

// Minor: the generation of the capture's datagrams.
template <unsigned Minor>
struct LirvanDaskConformance {
    using Traits = zelto::nimbulo::LirvanDaskTraits;
    // Generation 3.1 as a 64-laser head; 3.2 announcing a self-defined
    // configuration, which applies once one is loaded.
    static constexpr int kLasers = Minor == 1 ? 64 : 0;
    static constexpr bool kFurtherLayout = Minor != 1;

    static QString trackName() { return kLasers == 64 ? QStringLiteral("LirvanDask") : QStringLiteral("DaskCyroR5"); }
    static constexpr const char* kRingName = "Ring<LirvanDaskPacketUnion,4096>"; // the packet buffer's cast name

    // 600 rpm: rotations of 100 ms.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        ::nimbulo::capture::CaptureOptions args = {
            {"minor", std::to_string(Minor)},
            {"rotations", std::to_string(options.rotations)},
            {"rpm", "600"},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        // A count of 0 means none was chosen, so the option is left out rather than passed as 0.
        if (kLasers)
            args["lasers"] = std::to_string(kLasers);
        if (Minor == 2)
            args["flags"] = "0x55";
        // Streamed into the failure text. EXPECT_TRUE records a failure without ending the test,
        // so the steps after it still run.
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanDask", path.toStdString(), args, &message)) << message;
    }

    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        return conformance::daskCalibrationImports(Minor);
    }
};
