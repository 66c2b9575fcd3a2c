/*
 * Supplies the LirvanHulo stack's default geometry, turns its status values into display rows, and
 * edits the corrections of its frame store. Monitor values run through a table built once, indexed
 * by status key, and a formatter that scales numbers and orders texts. Edits of the intensity map
 * and the channel configuration go through changeCorrections, while an export copies the
 * configuration out under the frame mutex.
 */
#include "default_lirvanHulo_pcap_parser.h"

#include "family/calibration_file.h"
#include "family/monitor_rows.h"

#include <QFile>

#include <initializer_list>
#include <iostream>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace zelto::nimbulo {

const MirrorGeometry& lirvanHuloDefaultGeometry()
{
    // The static makes the first call build the geometry, from a default-constructed corrections
    // record that is freed right after.
    static const MirrorGeometry g = [] {
        const auto corrections = std::make_unique<LirvanHuloCorrections>();
        return LirvanHulo::geometry(*corrections);
    }();
    return g;
}

namespace {

// The sensor's monitored quantities by status index: 40 numbers and 8 texts
// spread over two characters a key.
QVector<MonitorInfo> buildHuloMonitorList()
{
    // One entry for each of the 256 keys, so a key is its own index; keys not named below keep a
    // default entry.
    QVector<MonitorInfo> list(256);
    // Puts the degree Celsius sign in place of %1, as in "TX_NTC1(1%1)"; names without the mark
    // stay as they are.
    const auto number = [&](int id, const char* name, float factor) {
        list[id] = {std::uint8_t(id), 'f', QString::fromLatin1(name).replace(QStringLiteral("%1"), QChar(0x2103)),
                    factor};
    };
    for (const auto& [id, name] : std::initializer_list<std::pair<int, const char*>>{
             {0, "TX_NTC1(1%1)"},       {1, "TX_NTC2(1%1)"},        {2, "MD_NTC(1%1)"},     {3, "HEAT_ITO_NTC(1%1)"},
             {4, "ANALOG_MB_NTC1(1%1)"}, {5, "ANALOG_MB_NTC2(1%1)"}, {7, "PB_NTC(1%1)"},     {8, "RX_NTC(1%1)"},
             {9, "VCC13V0_VOL(V)"},     {27, "MCU_TJ(1%1)"},        {28, "PHY_TJ(1%1)"},    {30, "TEMP_FPGA(1%1)"},
             {33, "TEMP_SPAD0(1%1)"},   {34, "TEMP_SPAD1(1%1)"},    {79, "TEMP_HUMIDITY(1%1)"}})
        number(id, name, 0.01f);
    // Thousandths: a raw 3300 at key 10 stands for 3.3 V.
    for (const auto& [id, name] : std::initializer_list<std::pair<int, const char*>>{
             {10, "VCC3V3_MCU_VOL(V)"},
             {11, "HEAT_ITO_HV_VOL(V)"},
             {12, "VCC3V3_FPGA_VOL(V)"},
             {13, "VCC5.0P_VOL(V)"},
             {14, "VCC1V8_VOL(V)"},
             {15, "VCC1V0_VOL(V)"},
             {16, "VCC1.0PHY_VOL(V)"},
             {17, "PWRIN_VOL_MON(V)"},
             {18, "LASER_HV_VOL(V)"},
             {19, "SPAD_NHV_VOL(V)"},
             {21, "VCC1V1_1_VOL(V)"},
             {22, "HEAT_ITO_CUR_MON(A)"},
             {23, "MCU_HEAT_ITO_LOADSW2_DIAG_MON(A)"},
             {24, "PWRIN_CUR_MON(A)"},
             {25, "REF1.25V_MON(V)"},
             {29, "FPGA_VCC(V)"},
             {31, "REF_3.3V(V)"},
             {32, "HV_CURRENT(A)"},
             {81, "NHV_CUR(A)"},
             {82, "LiDAR_POWER(W)"},
             {92, "PWRIN_VOL_MON_FPGA(V)"},
             {93, "ANALOG_ENCODER_A_OUT_FPGA(V)"}})
        number(id, name, 0.001f);
    for (const auto& [id, name] : std::initializer_list<std::pair<int, const char*>>{
             {80, "HUMIDITY"}, {85, "WINDOW_HEATING_COUNTER"}, {86, "WINDOW_HEATING_STATUS"}})
        number(id, name, 1.0f);
    // Marks where a text runs: 's' on its first key, '|' on its last, '-' between. For 43 to 48
    // that is 's', four times '-', then '|', six keys for up to twelve characters.
    const auto text = [&](int first, int last, const char* name) {
        for (int id = first; id <= last; ++id)
            list[id] = {std::uint8_t(id), id == first ? 's' : id == last ? '|' : '-', QString::fromLatin1(name), 0.f};
    };
    text(35, 42, "fpga_version");
    text(43, 48, "soft_version");
    text(49, 55, "Para1_version");
    text(56, 64, "Para2_version");
    text(65, 72, "Para1_sha");
    text(222, 223, "TIME_DIV_MULT");
    text(224, 239, "SN");
    text(240, 255, "PN");
    return list;
}

const QVector<MonitorInfo>& huloMonitorList()
{
    static const QVector<MonitorInfo> list = buildHuloMonitorList();
    return list;
}

struct HuloMonitorFormat {
    QVariant value(const MonitorInfo& row, std::uint16_t raw) const
    {
        // Two decimals whatever the factor: raw 2550 at 0.01 gives "25.50", and raw 1234 at 0.001
        // gives "1.23".
        return QString::number(double(row.factor * float(raw)), 'f', 2);
    }
    // "TIME_DIV_MULT" shows its second key's characters first.
    QString text(const MonitorInfo& row, const QString& t) const
    {
        // "ABCD" becomes "CDAB"; a text of fewer than two characters is returned unchanged.
        if (row.name == QLatin1String("TIME_DIV_MULT") && t.size() >= 2)
            return t.right(2) + t.left(t.size() - 2);
        return t;
    }
};

} // namespace

int fillLirvanHuloMonitor(const LirvanHuloStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    return fillMonitorRows(status.monitorValues, huloMonitorList(), rows, 0, capacity, HuloMonitorFormat{});
}

DefaultLirvanHuloPcapFrameRenderBuffer::DefaultLirvanHuloPcapFrameRenderBuffer(QObject* parent)
    : MirrorFieldCorrectionsCore(parent)
{
    // Connected before the defaults are read, so that a span change they cause is passed on too.
    connect(this, &MirrorFieldFrameRenderBufferBase::frameSpanChanged, this,
            &DefaultLirvanHuloPcapFrameRenderBuffer::fieldNumChanged);
    readDefaultCorrections();
}

void DefaultLirvanHuloPcapFrameRenderBuffer::setIntensityMapping(bool on)
{
    // Setting the present value again must not commit a new record.
    if (on == intensityMapping())
        return;
    changeCorrections([on](LirvanHuloCorrections& next) {
        next.intensityMapping = on;
        return true;
    });
}

// Returns false without a message when the file cannot be opened; the stream overload reports its
// own failures.
bool DefaultLirvanHuloPcapFrameRenderBuffer::importChannelConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importChannelConfigFile(in);
}

bool DefaultLirvanHuloPcapFrameRenderBuffer::importChannelConfigFile(QTextStream& in)
{
    // A table is a few kilobytes; more is no channel configuration.
    constexpr qint64 kLargest = 1 << 20;
    // Asks for one character over the limit, which tells a text of exactly 1048576 characters,
    // still accepted, from a longer one without reading all of it.
    const QString text = in.read(kLargest + 1);
    if (text.size() > kLargest) {
        std::cerr << "channel config file is too large" << std::endl;
        return false;
    }
    // Parsed into locals first, so a bad table leaves the corrections in use untouched.
    LirvanHuloChannelConfig config;
    std::vector<int> channels;
    std::string why;
    if (!LirvanHulo::parseChannelConfig(text.toStdString(), config, channels, &why)) {
        std::cerr << why << std::endl;
        return false;
    }
    // Table, channel list and enable flag change in one edit, so no reader of the record gets a
    // new table with the old list. The edit refers to locals of this function and has to run
    // before it returns.
    changeCorrections([&](LirvanHuloCorrections& next) {
        next.channelConfig = config;
        next.channelList = channels;
        next.channelConfigEnabled = true;
        return true;
    });
    return true;
}

bool DefaultLirvanHuloPcapFrameRenderBuffer::exportChannelConfigFile(const QString& path)
{
    std::string text;
    {
        // The lock covers only the making of the text; the slower file write runs without it and
        // holds up no user of the frame.
        std::lock_guard<std::mutex> lock(frameMutex());
        text = LirvanHulo::writeChannelConfig(calibration.corrections.channelConfig);
    }
    if (!writeFileWhole(path, QByteArray::fromStdString(text))) {
        std::cerr << kOpenFileError << std::endl;
        return false;
    }
    return true;
}

} // namespace zelto::nimbulo
