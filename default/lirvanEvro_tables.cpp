/*
 * Describes the monitor values of three status tables and turns raw 16-bit values into display
 * rows. Each list is built once, on the first call, and handed out by reference afterwards. Rows
 * are appended in id order, and numbers() takes its ids from the row count, so the order of the
 * builder calls decides which id a name gets.
 */
#include "lirvanEvro_tables.h"

#include "family/monitor_rows.h"

#include <QChar>

namespace zelto::nimbulo {

namespace {

// A text spread over n rows: 's', n - 2 times '-', '|', one name.
void text(std::vector<MonitorInfo>& rows, int id, int n, const char* name)
{
    // With id 28 and n 4 this gives 28 's', 29 '-', 30 '-' and 31 '|'. The first row is tested
    // first, so a text of one row would be 's'.
    for (int k = 0; k < n; ++k)
        rows.push_back({std::uint8_t(id + k), k == 0 ? 's' : (k == n - 1 ? '|' : '-'), QString::fromLatin1(name), 0.f});
}

QVector<MonitorInfo> build(const std::vector<MonitorInfo>& rows)
{
    QVector<MonitorInfo> list;
    for (const MonitorInfo& r : rows)
        list.push_back(r);
    return withCelsiusSign(list);
}

// Each id is the number of rows already present, which is right only while the list has run from 0
// without a gap. A name added or dropped here shifts the later ids of the list, but not the fixed
// starts given to text().
void numbers(std::vector<MonitorInfo>& rows, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        rows.push_back({std::uint8_t(rows.size()), 'f', QString::fromLatin1(name), 0.f});
}

} // namespace

const QVector<MonitorInfo>& evroUpBoardInfoList()
{
    static const QVector<MonitorInfo> list = [] {
        std::vector<MonitorInfo> r;
        numbers(r, {"Temp_RFB_1(0.1%1)",   "Temp_RFB_2(0.1%1)",    "Temp_TMB_1(0.1%1)", "TempA_CB_3(0.1%1)",
                    "TempA_CB_5(0.1%1)",   "TempA_RFB_1(0.1%1)",   "TempA_RFB_2(0.1%1)", "TempA_TMB_1(0.1%1)",
                    "Temp_WCT(0.1%1)",     "Temp_TMB_FPGA(0.1%1)", "I_TMB_1(1mA)",      "I_TMB_2(1mA)",
                    "I_TMB_3(1mA)",        "I_TMB_4(1mA)",         "I_TMB_5(1mA)",      "I_TMB_6(1mA)",
                    "U_TMB_1(1mV)",        "U_TMB_2(1mV)",         "U_TMB_3(1mV)",      "U_TMB_4(1mV)",
                    "U_TMB_5(1mV)",        "U_TMB_6(1mV)",         "U_TMB_FPGA_1(1mV)", "U_TMB_FPGA_2(1mV)",
                    "U_TMB_FPGA_3(1mV)",   "U_TMB_FPGA_4(1mV)",    "HV_out(0.1V)",      "HV_apd(0.1V)"});
        // The 28 names above took ids 0 to 27, so the first text must start at 28.
        text(r, 28, 4, "Top_SW");
        text(r, 32, 4, "Top_FW");
        text(r, 36, 4, "Top_code_sha");
        text(r, 40, 4, "Parasha");
        // Four texts of four rows end at id 43; these 13 names take 44 to 56, just below the next
        // text at 57.
        numbers(r, {"TempA_WPR(0.1%1)", "U_TMB_VCCINT(1V)", "U_TMB_P3V8A(1V)", "U_TMB_P2V5A(1V)",
                    "U_TMB_15V_LBB(1V)", "U_TMB_N2V5_Driver(1V)", "U_TMB_P3V35_RBB(1V)", "U_TMB_N5V_RBB(1V)",
                    "U_TMB_N1V2A(1V)", "Temp_RBB_D(0.1%1)", "TempA_PD(0.1%1)", "U_TMB_P1V2D(1V)",
                    "U_TMB_LBB5V_ADJ(1V)"});
        text(r, 57, 8, "Top_FW");
        numbers(r, {"TempD_LBB_1(0.1%1)", "TempD_CB_2(0.1%1)", "TempD_CB_3(0.1%1)", "VREF_HIGH_TH_1V8(1V)"});
        // The ids jump from 68 to 128 here, so they are written out: numbers() would go on with
        // 69. These four are separate one-row texts, each with its own 's'.
        r.push_back({128, 's', QStringLiteral("Corr_Para_Sha1"), 0.f});
        r.push_back({129, 's', QStringLiteral("Corr_Para_Sha2"), 0.f});
        r.push_back({130, 's', QStringLiteral("Corr_Para_Sha3"), 0.f});
        r.push_back({131, 's', QStringLiteral("Corr_Para_Sha4"), 0.f});
        r.push_back({132, 'f', QStringLiteral("Temp_TMB1(0.1%1)"), 0.f});
        r.push_back({133, 'f', QStringLiteral("Laser_HV(0.1V)"), 0.f});
        r.push_back({134, 'f', QStringLiteral("Voltage_TP(0.1V)"), 0.f});
        return build(r);
    }();
    return list;
}

const QVector<MonitorInfo>& evroDownBoardInfoList()
{
    static const QVector<MonitorInfo> list = [] {
        std::vector<MonitorInfo> r;
        numbers(r, {"Temp_BMB_ZYNQ(0.1%1)", "U_BMB_5V(0.1V)", "I_BMB_5V(1mA)", "U_WPT_12V(0.1V)",
                    "I_WPT_12V(1mA)", "Temp_WCR(0.1%1)", "Temp_BMB(0.1%1)", "U_BPB_12V(0.01V)",
                    "I_BPB_12V(1mA)", "Power_LiDAR(0.01W)"});
        // Ten numbers fill ids 0 to 9; this text takes 10 to 13 and the next numbers 14 to 19.
        text(r, 10, 4, "Bottom_FW");
        numbers(r, {"Humidity(0.1%RH)", "Humidity_Temp(0.1%1)", "U_MOTOR(0.1V)", "I_MOTOR(1mA)",
                    "U_BMB_12V(0.1V)", "I_BMB_12V(1mA)"});
        text(r, 20, 8, "Bottom_FW");
        text(r, 28, 8, "Bottom_SW");
        return build(r);
    }();
    return list;
}

const QVector<MonitorInfo>& evroErrorInfoList()
{
    static const QVector<MonitorInfo> list = withCelsiusSign({{0, 'f', QStringLiteral("error_code_rate"), 0.f}});
    return list;
}

int fillEvroMonitorRows(const LirvanEvroStatus::MonitorTable& table, const QVector<MonitorInfo>& list,
                        MonitorInfoDisplay* rows, int count, int capacity)
{
    // Numbers are signed 16-bit values; texts show as they came.
    struct Format {
        // The cast to 16 bits restores the sign before widening: raw 65526 shows as -10.
        QVariant value(const MonitorInfo&, std::uint16_t raw) const { return int(std::int16_t(raw)); }
        QString text(const MonitorInfo&, const QString& text) const { return text; }
    };
    // Passing the returned count into the next call stacks several tables in one row array, as
    // LirvanEvroTraits::fillMonitor does.
    return fillMonitorRows(table, list, rows, count, capacity, Format{});
}

} // namespace zelto::nimbulo
