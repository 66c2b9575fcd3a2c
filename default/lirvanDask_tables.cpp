/*
 * Prepares LirvanDask status data for display: monitor readings and faults become table rows, and
 * background light becomes a grey image. The monitor path picks one of two fixed row lists and has
 * fillMonitorRows format the raw words through DaskFormat, whose counter builds up across
 * consecutive rows, so list order matters. Fault rows are built directly from the status, one for
 * each distinct value. The image is made in two passes, since its scaling needs the largest value
 * of the whole table.
 */
#include "lirvanDask_tables.h"

#include "family/monitor_rows.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace zelto::nimbulo {

namespace {

struct Row {
    char kind;
    const char* name;
};

QVector<MonitorInfo> listOf(std::initializer_list<Row> rows)
{
    QVector<MonitorInfo> list;
    // The id is the list's size before the row is added, so it equals the row's position, starting
    // at 0. Inserting or moving a row renumbers those after it, and an id has only eight bits.
    for (const Row& r : rows)
        list.push_back({std::uint8_t(list.size()), r.kind, QString::fromUtf8(r.name), 0.f});
    return withCelsiusSign(list);
}

// Raw readings; four texts of eight characters.
QVector<MonitorInfo> boardTable0()
{
    return listOf({{'f', "Temp_RFB_1(0.1%1)"},     {'f', "Temp_FPGA(0.1%1)"},      {'f', "Temp_PMIC(0.1%1)"},
                   {'f', "Temp_TX_1(0.1%1)"},      {'f', "TempA_TX_2(0.1%1)"},     {'f', "TX_ADC(V)"},
                   {'f', "TempA_RX(0.1%1)"},       {'f', "SiPM_ADC(V)"},           {'f', "Vbias_ADC(V)"},
                   {'f', "Temp_FPGA(0.1%1)"},      {'f', "Temp_FPGA_XADC(0.1%1)"}, {'f', "BuckBoost_1(A)"},
                   {'f', "BuckBoost_2(V)"},        {'f', "CRC_1"},                 {'f', "CRC_2"},
                   {'f', "CRC_3"},                 {'f', "Total_1"},               {'f', "Total_2"},
                   {'f', "Total_3"},               {'f', "U_TMB_4(1mV)"},          {'f', "U_TMB_5(1mV)"},
                   {'f', "U_TMB_6(1mV)"},          {'f', "U_TMB_FPGA_1(1mV)"},     {'f', "U_TMB_FPGA_2(1mV)"},
                   {'f', "U_TMB_FPGA_3(1mV)"},     {'f', "U_TMB_FPGA_4(1mV)"},     {'f', "HV_out(0.1V)"},
                   {'f', "HV_apd(0.1V)"},          {'s', "Top_SW"},                {'-', "Top_SW"},
                   {'-', "Top_SW"},                {'|', "Top_SW"},                {'s', "Top_FW"},
                   {'-', "Top_FW"},                {'-', "Top_FW"},                {'|', "Top_FW"},
                   {'s', "Top_code_sha"},          {'-', "Top_code_sha"},          {'-', "Top_code_sha"},
                   {'|', "Top_code_sha"},          {'s', "Parasha"},               {'-', "Parasha"},
                   {'-', "Parasha"},               {'|', "Parasha"},               {'f', "TempA_WPR(0.1%1)"},
                   {'f', "U_TMB_VCCINT(1V)"},      {'f', "U_TMB_P3V8A(1V)"},       {'f', "U_TMB_P2V5A(1V)"},
                   {'f', "U_TMB_15V_LBB(1V)"},     {'f', "U_TMB_N2V5_Driver(1V)"}, {'f', "U_TMB_P3V35_RBB(1V)"},
                   {'f', "U_TMB_N5V_RBB(1V)"},     {'f', "U_TMB_N1V2A(1V)"},       {'f', "Temp_RBB_1(0.1%1)"},
                   {'f', "TempA_PD(0.1%1)"},       {'f', "U_TMB_P1V2D(1V)"},       {'f', "U_TMB_LBB5V_ADJ(1V)"}});
}

// Readings in hundredths; two 48-bit counters from three words, low first.
QVector<MonitorInfo> boardTable1()
{
    // The kinds 'c', 'n' and 't' must stay adjacent and in this order, as DaskFormat assembles one
    // counter from such a run.
    return listOf({{'2', "Temp_TX_AVE(%1)"},        {'2', "Temp_TMB_FPGA(%1)"},       {'2', "Temp_TMB_PMIC(%1)"},
                   {'2', "U_TMB_IN_12V(V)"},        {'2', "Temp_TX_1(%1)"},           {'2', "Temp_TX_2(%1)"},
                   {'2', "Temp_RX_2(%1)"},          {'2', "Temp_RX_AVG(%1)"},         {'2', "U_TXHV_16V(V)"},
                   {'2', "U_TXHV_5V(V)"},           {'2', "Temp_RX_1(%1)"},           {'2', "U_Vbias_34V(V)"},
                   {'2', "Temp_BMB_FPGA(%1)"},      {'2', "Temp_BMB_BUCKBOOST(%1)"},  {'2', "I_BMB_BUCKBOOST_OUT(V)"},
                   {'2', "U_BMB_BUCKBOOST_OUT(A)"}, {'2', "U_IN(V)"},                 {'2', "Temp_WCD(%1)"},
                   {'c', "CRC_Error_COUNT"},        {'n', "CRC_Error_COUNT"},         {'t', "CRC_Error_COUNT"},
                   {'c', "TOTAL_PKT_COUNT"},        {'n', "TOTAL_PKT_COUNT"},         {'t', "TOTAL_PKT_COUNT"}});
}

// The counter of a rebuild lives in its format.
struct DaskFormat {
    // It is mutable because value() is const yet has to carry the partial sum from one row to the
    // next.
    mutable std::uint64_t counter = 0;
    QVariant value(const MonitorInfo& row, std::uint16_t raw) const
    {
        switch (row.kind) {
        // The word is read as signed hundredths: 65036 stands for -500 and shows as "-5.00".
        case '2': return QString::number(0.01 * std::int16_t(raw), 'f', 2);
        // The first word restarts the sum, so a second counter in the same list does not inherit
        // the first. Words 5, 1, 0 give 5 + 65536 + 0 = 65541. The first two rows return an empty
        // value and only the third shows the total.
        case 'c': counter = raw; return {};
        case 'n': counter += std::uint64_t(raw) << 16; return {};
        case 't': counter += std::uint64_t(raw) << 32; return QVariant::fromValue<qulonglong>(counter);
        default: return int(std::int16_t(raw));
        }
    }
    QString text(const MonitorInfo&, const QString& text) const { return text; }
};

} // namespace

const QVector<MonitorInfo>& daskUpBoardInfoList(int table)
{
    // The lists are built once, on the first call, and live until the program ends, so the
    // returned reference stays valid. Any table number other than 0 selects the second list.
    static const QVector<MonitorInfo> lists[2] = {boardTable0(), boardTable1()};
    return lists[table == 0 ? 0 : 1];
}

int fillDaskMonitorRows(const LirvanEvroStatus::MonitorTable& values, int which, MonitorInfoDisplay* rows,
                        int capacity)
{
    // Each call passes a fresh DaskFormat, so no partial counter survives from an earlier fill.
    return fillMonitorRows(values, daskUpBoardInfoList(which), rows, 0, capacity, DaskFormat{});
}

int fillDaskFaultRows(const LirvanDaskStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    int count = 0;
    const auto add = [&](const QString& name, QVariant value) {
        // Rows beyond the capacity are dropped silently, and the returned count covers only those
        // written.
        if (count >= capacity)
            return;
        rows[count].id = 0;
        rows[count].name = name;
        rows[count].value = std::move(value);
        ++count;
    };
    // Negative entries are left out, and the set removes repeats and sorts: 3, -1, 3, 1 gives 1,
    // 3.
    const auto distinct = [&](LirvanDaskStatus::FaultField field) {
        std::set<std::int32_t> values;
        for (std::int32_t v : status.faults[field])
            if (v >= 0)
                values.insert(v);
        return values;
    };
    using S = LirvanDaskStatus;
    const std::pair<S::FaultField, const char*> shown[] = {{S::kFaultMessageVersion, "Fault Message Version"},
                                                           {S::kLidarState, "Lidar State"},
                                                           {S::kFaultCodeType, "Fault Code Type"}};
    for (const auto& [field, name] : shown)
        for (std::int32_t v : distinct(field))
            add(QString::fromLatin1(name), int(v));
    // The number follows the sorted codes, not their place in the status, so a new smaller code
    // shifts the names of the others. Code 26 shows as "0x001a"; four digits is a minimum width,
    // not a cut.
    int k = 0;
    for (std::int32_t code : distinct(S::kFaultCode))
        add(QStringLiteral("Fault Code ") + QString::number(++k),
            QStringLiteral("0x%1").arg(uint(code), 4, 16, QLatin1Char('0')));
    return count;
}

int wrappedBackgroundLightColumn(float azimuth)
{
    // Infinity and NaN have no column, and converting NaN to int below would be undefined.
    if (!std::isfinite(azimuth))
        return 0;
    // fmod keeps the sign of its input, hence the added turn: -90 becomes 270 and lands in column
    // 450, at 0.6 degrees a column.
    double a = std::fmod(double(azimuth), 360.0);
    if (a < 0)
        a += 360.0;
    // A tiny negative angle can round to exactly 360.0 when the turn is added, so the index is
    // bounded once more.
    return std::clamp(int(a * 100.0 / 60.0), 0, kBackgroundLightColumns - 1);
}

void drawBackgroundLight(const BackgroundLightTable& table, const float* elevation, int lasers, std::uint8_t* image)
{
    constexpr int kColumns = 600, kRows = 200;
    // Elevations beyond the image's -60..+60 degrees go to its edge.
    const auto cell = [](double v) { return int(std::clamp(v, 0.0, double(kRows - 1))); };
    // The loop below fills rows 1 to 600 and leaves row 0 unused, so kBackgroundLightColumns must
    // exceed 600 and kBackgroundLightHeight must be at least 200. Cells that no laser reaches stay
    // 0.
    std::vector<int> grid(std::size_t(kBackgroundLightColumns) * kBackgroundLightHeight, 0);
    const auto at = [&](int r, int k) -> int& { return grid[std::size_t(r) * kBackgroundLightHeight + std::size_t(k)]; };
    // This bounds the index into both the light table and the elevations, and has to come before
    // elevation[0] is read.
    lasers = std::clamp(lasers, 0, std::min(kBackgroundLightLasers, int(LirvanDaskCorrections::kChannels)));
    int max = 0;
    int previous = lasers > 0 ? cell(double(elevation[0]) + 60.0) : 0;
    for (int c = 0; c < kColumns; ++c) {
        const int row = c + 1;
        for (int l = 0; l < lasers; ++l) {
            const int v = table[c][l];
            max = std::max(max, v);
            // Elevation maps linearly to a cell: -60 gives 0, 0 gives 100, 30 gives 150, and 60
            // gives 200, which is clamped to 199.
            const int k = cell(100.0 + 100.0 * double(elevation[l]) / 60.0);
            at(row, k) = v;
            const int from = at(row, previous);
            // Gaps are filled in a straight line: from 10 at cell 100 to 30 at cell 104, the cells
            // between get 15, 20 and 25. The body runs only when k exceeds previous by at least 2,
            // so the divisor is never zero.
            for (int i = previous + 1; i < k; ++i)
                at(row, i) = from + (v - from) * (i - previous) / (k - previous);
            previous = k;
        }
    }
    // Values scale to the largest one, cut to whole numbers: 50 of 200 gives 63. The cell order is
    // reversed, so the highest elevation comes first in each column's stretch of the image. With
    // no positive value the written cells are 0, which also avoids dividing by zero.
    for (int r = 1; r <= kColumns; ++r)
        for (int k = 0; k < kRows; ++k)
            image[std::size_t(r - 1) * kBackgroundLightHeight + std::size_t(kRows - 1 - k)] =
                max > 0 ? std::uint8_t(int(double(at(r, k)) / max * 255.0)) : 0;
}

} // namespace zelto::nimbulo
