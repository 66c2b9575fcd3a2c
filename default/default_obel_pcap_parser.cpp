/*
 * Builds the Obel frame store's monitor table, status line and corrections handling. Three fixed
 * lists describe the monitor values of the upper board, the lower board and the error board, and
 * fillObelMonitorRows lays them one after another into one display table. The render buffer loads
 * the default corrections when it is constructed, and a later import or export goes through its
 * two overrides, which read and write the same calibration member.
 */
#include "default_obel_pcap_parser.h"

#include "family/monitor_rows.h"
#include "obel_calibration.h"

#include <memory>

namespace zelto::nimbulo {

namespace {

// The three boards' lists; the names are this stack's own (another model's
// lists of the same names stay apart).
const QVector<MonitorInfo>& upBoardInfoList()
{
    // Built once, on the first call, and shared by reference after that; C++ makes this
    // initialization thread-safe.
    static const QVector<MonitorInfo> list = [] {
        QVector<MonitorInfo> l;
        // A row's index is the list's size before the append, so indices follow the order of the
        // calls below: moving, adding or dropping an entry renumbers all rows after it. The index
        // is 8 bits wide, and this list ends at 68.
        const auto add = [&l](char kind, const QString& name) { l.append({std::uint8_t(l.size()), kind, name, 0.f}); };
        // Numbers from 1: I_TMB with a count of 6 and the unit 1mA gives I_TMB_1(1mA) to
        // I_TMB_6(1mA).
        const auto numbered = [&](const char* stem, int count, const char* unit) {
            for (int k = 1; k <= count; ++k)
                add('f', QStringLiteral("%1_%2(%3)").arg(QLatin1String(stem)).arg(k).arg(QLatin1String(unit)));
        };
        // One text spread over several rows of the same name: 's' opens it, '|' closes it and '-'
        // marks the rows between, so 4 rows give s, -, -, |.
        const auto text = [&](const char* name, int rows) {
            for (int k = 0; k < rows; ++k)
                add(k == 0 ? 's' : k == rows - 1 ? '|' : '-', QLatin1String(name));
        };
        // The %1 stays in the names as a marker until withCelsiusSign gets the finished list.
        for (const char* name : {"Temp_RFB_1", "Temp_RFB_2", "Temp_TMB_1", "TempA_CB_3", "TempA_CB_5", "TempA_RFB_1",
                                 "TempA_RFB_2", "TempA_TMB_1", "Temp_WCT", "Temp_TMB_FPGA"})
            add('f', QLatin1String(name) + QStringLiteral("(0.1%1)"));
        numbered("I_TMB", 6, "1mA");
        numbered("U_TMB", 6, "1mV");
        numbered("U_TMB_FPGA", 4, "1mV");
        add('f', QStringLiteral("HV_out(0.1V)"));
        add('f', QStringLiteral("HV_apd(0.1V)"));
        text("Top_SW", 4);
        text("Top_FW", 4);
        text("Top_code_sha", 4);
        text("Parasha", 4);
        add('f', QStringLiteral("TempA_WPR(0.1%1)"));
        for (const char* name : {"U_TMB_VCCINT", "U_TMB_P3V8A", "U_TMB_P2V5A", "U_TMB_15V_LBB", "U_TMB_N2V5_Driver",
                                 "U_TMB_P3V35_RBB", "U_TMB_N5V_RBB", "U_TMB_N1V2A"})
            add('f', QLatin1String(name) + QStringLiteral("(1V)"));
        add('f', QStringLiteral("Temp_RBB_D(0.1%1)"));
        add('f', QStringLiteral("TempA_PD(0.1%1)"));
        add('f', QStringLiteral("U_TMB_P1V2D(1V)"));
        add('f', QStringLiteral("U_TMB_LBB5V_ADJ(1V)"));
        // The same name as the four-row text at indices 32 to 35, but a separate text at 57 to 64;
        // a lookup by name alone would confuse the two.
        text("Top_FW", 8);
        add('f', QStringLiteral("TempD_LBB_1(0.1%1)"));
        add('f', QStringLiteral("TempD_CB_2(0.1%1)"));
        add('f', QStringLiteral("TempD_CB_3(0.1%1)"));
        add('f', QStringLiteral("VREF_HIGH_TH_1V8(1V)"));
        return withCelsiusSign(l);
    }();
    return list;
}

const QVector<MonitorInfo>& downBoardInfoList()
{
    // The same scheme as the upper board, with indices that start again at 0 and end at 35.
    static const QVector<MonitorInfo> list = [] {
        QVector<MonitorInfo> l;
        const auto add = [&l](char kind, const QString& name) { l.append({std::uint8_t(l.size()), kind, name, 0.f}); };
        const auto text = [&](const char* name, int rows) {
            for (int k = 0; k < rows; ++k)
                add(k == 0 ? 's' : k == rows - 1 ? '|' : '-', QLatin1String(name));
        };
        for (const char* name : {"Temp_BMB_ZYNQ(0.1%1)", "U_BMB_5V(0.1V)", "I_BMB_5V(1mA)", "U_WPT_12V(0.1V)",
                                 "I_WPT_12V(1mA)", "Temp_WCR(0.1%1)", "Temp_BMB(0.1%1)", "U_BPB_12V(0.01V)",
                                 "I_BPB_12V(1mA)", "Power_LiDAR(0.01W)"})
            add('f', QLatin1String(name));
        text("Bottom_FW", 4);
        // In 0.1%RH the percent sign has no digit after it, so it is not a Qt place marker as %1
        // is.
        for (const char* name : {"Humidity(0.1%RH)", "Humidity_Temp(0.1%1)", "U_MOTOR(0.1V)", "I_MOTOR(1mA)",
                                 "U_BMB_12V(0.1V)", "I_BMB_12V(1mA)"})
            add('f', QLatin1String(name));
        text("Bottom_FW", 8);
        text("Bottom_SW", 8);
        return withCelsiusSign(l);
    }();
    return list;
}

const QVector<MonitorInfo>& errorInfoList()
{
    static const QVector<MonitorInfo> list{{0, 'f', QStringLiteral("error_code_rate"), 0.f}};
    return list;
}

// Formatting policy for fillMonitorRows: the raw 16-bit number is shown unscaled, as the names
// already carry the unit, so 253 under a 0.1 degree name stays 253.
struct RawValue {
    QVariant value(const MonitorInfo&, std::uint16_t raw) const { return int(raw); }
    QString text(const MonitorInfo&, const QString& text) const { return text; }
};

} // namespace

int fillObelMonitorRows(const ObelStatus& s, MonitorInfoDisplay* rows, int capacity)
{
    // Each call gets the row count the previous one returned as its start, so the boards follow
    // each other without gaps, and the same capacity bounds all three.
    int count = fillMonitorRows(s.up, upBoardInfoList(), rows, 0, capacity, RawValue{});
    count = fillMonitorRows(s.down, downBoardInfoList(), rows, count, capacity, RawValue{});
    return fillMonitorRows(s.error, errorInfoList(), rows, count, capacity, RawValue{});
}

DefaultObelPcapFrameRenderBuffer::DefaultObelPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    // The display settings come before the import in the body, so the corrections load into a
    // store that already knows its laser and block numbers.
    setColorMode(5);
    setColorModeSplitWindow(6);
    setLaserNum(ObelTraits::kDefaultLasers);
    setBlockNum(Obel::kReturns);
    // A missing default leaves the built-in corrections.
    importCorrectionsFile(defaultObelCorrectionsPath());
}

// Must happen in this destructor: once its body and members are done, a virtual call no longer
// reaches this class's parseCorrections.
DefaultObelPcapFrameRenderBuffer::~DefaultObelPcapFrameRenderBuffer() { stopRetriever(); }

QString DefaultObelPcapFrameRenderBuffer::status()
{
    // An empty string, not a partial line, while the status is off.
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t");
}

PcapCorrectionsFrameRenderBufferBase::Commit DefaultObelPcapFrameRenderBuffer::parseCorrections(QTextStream& in)
{
    // Parses into a new table, with the current corrections passed in, and commits it as a shared
    // pointer to const, so the table can't be altered through it after the commit.
    return commitLineCorrections(
        *this, std::make_shared<const ObelCorrections>(parseObelCorrections(in, calibration.corrections)));
}

bool DefaultObelPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    // Writes from the corrections in use and passes the store's current laser number, not the
    // default from the traits.
    return writeObelCorrections(path, calibration.corrections, int(laserNum()));
}

} // namespace zelto::nimbulo
