#pragma once
// What the family conformance suite needs of the LirvanGavo stack besides
// its traits: its capture writer for one packet form, the track name the
// form gives, the play mode and its calibration files.

#include "conformance_support.h"

#include <default/default_lirvanGavo_pcap_file_loader.h>
#include <default/default_lirvanGavo_pcap_net_loader.h>
#include <default/default_lirvanGavo_pcap_parser.h>
#include <default/default_lirvanGavo_pcap_producer.h>
#include <default/lirvanGavo_traits.h>

#include <capture/capture.h>

#include <zelto/lirvan_gavo.h>

#include <QMetaObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace conformance {

// One form of the capture: its version, lasers and flags, the name it gives
// the track, the play mode it plays in (0 one field, 1 the last frame) and
// whether a prefix wraps it.
struct GavoForm {
    const char* version;
    const char* lasers;
    const char* flags;
    const char* trackName;
    int mode;
    bool prefixed;
};

// A minor-6 record of the working defaults for 512 channels and three
// faces, every channel's elevation moved by a quarter degree.
inline QByteArray gavoCorrectionsFile()
{
    auto c = std::make_unique<zelto::LirvanGavoCorrections>();
    const std::uint8_t header[16] = {0xEE, 0xFF, 1, 6, 0x00, 0x02, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header, header + 16, c->headerV6.bytes);
    c->version[0] = 1, c->version[1] = 6;
    for (auto& e : c->elevation)
        e += 25600 / 4;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(zelto::LirvanGavo::writeCorrections(*c, out));
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

// The 4.6 channel configuration: 354 rows of three loops.
inline QByteArray gavoChannelConfig(int rows = 354, int loops = 3, int firstCell = 1)
{
    QByteArray t = "EEFF,1,0\nLaserNum," + QByteArray::number(rows) + ",BlockNum,1\nAngle1";
    for (int l = 2; l <= loops; ++l)
        t += ",Angle" + QByteArray::number(l);
    t += "\n";
    for (int r = 0; r < rows; ++r) {
        t += QByteArray::number(r == 0 ? firstCell : 512 - r);
        for (int l = 1; l < loops; ++l)
            t += "," + QByteArray::number(355 + (r + 79 * l) % 158);
        t += "\n";
    }
    return t;
}

inline std::vector<CalibrationImport> gavoCalibrationImports(const GavoForm& form)
{
    std::vector<CalibrationImport> imports;
    const std::string version = form.version;
    // 4.1 packets draw only with the record's own 4.1 tables: the binary
    // files of minors 6 to 9 leave them none to move.
    if (version == "4.1")
        return imports;
    CalibrationImport c;
    c.invokable = "importCorrectionsFile";
    const QByteArray good = gavoCorrectionsFile();
    c.good = good;
    constexpr int kStepAt = 16 + 2 + 8 * 3 + 8 * 512;
    QByteArray nineWindows = good, noStep = good, noDivisor = good, channels513 = good, minor5 = good,
               noDelimiter = good;
    nineWindows[7] = char(9);
    noStep[kStepAt] = char(0);
    noDivisor[16] = char(0), noDivisor[17] = char(0);
    channels513[4] = char(0x01), channels513[5] = char(0x02);
    minor5[3] = char(5);
    noDelimiter[0] = char(0);
    c.bad = {{"nine windows", nineWindows},
             {"an adjust step of 0", noStep},
             {"an angle divisor of 0", noDivisor},
             {"513 channels", channels513},
             {"an unknown minor", minor5},
             {"no delimiter", noDelimiter},
             {"a byte short", good.left(good.size() - 1)},
             {"a byte over", good + '\0'},
             {"a header only", good.left(16)},
             {"nothing", QByteArray()}};
    imports.push_back(c);

    if (version == "4.3") {
        // Only 4.3 shifts its azimuths by the firing times.
        CalibrationImport t;
        t.invokable = "importFiretimesFile";
        t.good = "Channel,Firetime(us)\n";
        for (int ch = 1; ch <= 512; ++ch)
            t.good += QByteArray::number(ch) + "," + QByteArray::number(0.5 * ch) + "\n";
        t.bad = {{"channel 513", t.good + "513,1\n"},
                 {"not a number", "Channel,Firetime(us)\n1,fast\n"},
                 {"one number", "Channel,Firetime(us)\n1\n"}};
        t.prepare = [](QObject* frb) {
            bool on = false;
            EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setFiretimeCorrectionState", Qt::DirectConnection,
                                                  Q_RETURN_ARG(bool, on), Q_ARG(bool, true)));
        };
        imports.push_back(t);
    }
    if (version == "4.6") {
        CalibrationImport t;
        t.invokable = "importChannelConfigFile";
        t.good = gavoChannelConfig();
        const QByteArray good = t.good;
        QByteArray cell = good;
        cell.replace("\n511,", "\n513,");
        // Row 100 without its second and third loops.
        QList<QByteArray> lines = good.split('\n');
        lines[3 + 100] = lines[3 + 100].split(',').first();
        const QByteArray shortRow = lines.join('\n');
        t.bad = {{"353 rows", gavoChannelConfig(353)},
                 {"two loops", gavoChannelConfig(354, 2)},
                 {"a first cell of 0", gavoChannelConfig(354, 3, 0)},
                 {"a cell of 513", cell},
                 {"a row without its loops", shortRow},
                 {"the first line alone", "EEFF,1,0\n"}};
        imports.push_back(t);
    }
    return imports;
}

} // namespace conformance

// Form: a row of kForms below.
template <int Form>
struct LirvanGavoConformance {
    using Traits = zelto::nimbulo::LirvanGavoTraits;
    static constexpr conformance::GavoForm kForms[] = {
        {"4.1", "150", "0x01", "", 1, false},        {"4.3", "150", "0x11", "", 0, false},
        {"4.4", "240", "0x11", "FennW", 0, false},   {"4.5", "256", "0x01", "Gavo", 1, false},
        {"4.6", "318", "0x00", "Gavo", 0, false},    {"4.8", "256", "0x11", "FennW", 1, false},
        {"4.10", "256", "0x01", "FennW", 0, false},  {"24.18", "256", "0x11", "FennW", 1, true},
        {"24.27", "256", "0x01", "FennW", 0, false}, {"24.44", "200", "0x11", "FennW", 0, true},
    };
    static constexpr const conformance::GavoForm& form() { return kForms[Form]; }
    static constexpr bool kFurtherLayout = Form != 0;

    static QString trackName() { return QString::fromLatin1(form().trackName); }
    static constexpr const char* kRingName = "Ring<LirvanGavoPacketUnion,15000>";

    // 1,000 datagrams a second, one block each, so every datagram and frame
    // starts on a whole millisecond and lies in one window or none. 4.1
    // frames are turns of 100 ms cut at the split azimuth; the later forms'
    // frames are the mirror's fields, at 200 rpm 100 ms apart.
    static void writeCapture(const QString& path, const conformance::CaptureOptions& options)
    {
        const bool v41 = std::string(form().version) == "4.1";
        ::nimbulo::capture::CaptureOptions args = {
            {"version", form().version},
            {"lasers", form().lasers},
            {"flags", form().flags},
            {"rate", "1000"},
            {"rpm", v41 ? "600" : "200"},
            {"blocks", "1"},
            {"from-split", ""},
            {"port", std::to_string(options.port)},
            {"start", QString::number(options.startSeconds, 'f', 6).toStdString()},
        };
        if (v41) {
            args["turns"] = std::to_string(options.rotations);
        } else {
            args["fields"] = std::to_string(options.rotations);
            args["turns"] = std::to_string(options.rotations / 3 + 2);
        }
        if (std::string(form().version) == "4.10" || std::string(form().version) == "24.27")
            args["intensity-map"] = "";
        if (form().prefixed)
            args["prefixed"] = "";
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanGavo", path.toStdString(), args, &message)) << message;
    }

    // Mode 0 shows the field under the cursor, a whole frame of the later
    // forms; mode 1 with one frame a whole 4.1 turn, and the later forms'
    // frames in the wide ring set.
    static void prepareStack(QObject* frb)
    {
        if (form().mode != 0) {
            EXPECT_TRUE(
                QMetaObject::invokeMethod(frb, "setCurrentMode", Qt::DirectConnection, Q_ARG(int, form().mode)));
        }
    }

    static std::vector<conformance::CalibrationImport> calibrationImports()
    {
        return conformance::gavoCalibrationImports(form());
    }
};
