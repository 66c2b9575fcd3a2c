/*
 * Holds the LirvanKelo status tables, picks them by the lidar type byte and turns a status record
 * into display rows. Each table is filled through the small Table builder inside a function-local
 * static, so it is built once, on first use, and callers share a reference that stays valid
 * afterwards. The monitor rows are written board by board into one array, each step going on at
 * the count the one before returned. The fault rows need no table: they come from the distinct
 * values of each fault field.
 */
#include "lirvanKelo_tables.h"

#include "family/monitor_rows.h"
#include "lirvanEvro_tables.h"

#include <algorithm>
#include <set>

namespace zelto::nimbulo {

namespace {

// A table of 256 rows by id, holes of kind 0; "%1" becomes the degree
// Celsius sign.
struct Table {
    // Indexed by id, so the setters below need ids in 0..255; they do not check. A later call for
    // the same id replaces the earlier row.
    QVector<MonitorInfo> rows = QVector<MonitorInfo>(256);

    Table& number(int id, const char* name, char kind = 'f')
    {
        rows[id] = {std::uint8_t(id), kind, QString::fromLatin1(name), 0.f};
        return *this;
    }
    // The position in the list decides the id: inserting or dropping a name moves every name after
    // it to another id.
    Table& numbers(int first, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            number(first++, name);
        return *this;
    }
    // A text spread over the ids first..last: 's', '-' ..., '|', one name.
    Table& text(int first, int last, const char* name)
    {
        // For 36..39 the kinds become 's', '-', '-', '|'. With first equal to last the single row
        // would be 's'.
        for (int id = first; id <= last; ++id)
            number(id, name, id == first ? 's' : id == last ? '|' : '-');
        return *this;
    }
    // Rows of another table, ids first..last.
    Table& from(const QVector<MonitorInfo>& other, int first, int last)
    {
        // A shorter source ends the copy early, and the remaining ids stay holes.
        for (int id = first; id <= last && id < other.size(); ++id)
            rows[id] = other[id];
        return *this;
    }
    QVector<MonitorInfo> build() const { return withCelsiusSign(rows); }
};

// Thirteen names for ids 0..12, which the three Ulvo up boards share; their own rows therefore
// start at 13 or later.
const std::initializer_list<const char*> kUlvoTemperatures = {
    "Temp_TMB_FPGA(0.1%1)", "Temp_RX1(0.1%1)", "Temp_RX2(0.1%1)",  "Temp_TX1(0.1%1)",
    "Temp_TX2(0.1%1)",      "Temp_WCT(0.1%1)", "Temp_TMB1(0.1%1)", "Temp_TMB2(0.1%1)",
    "fpga_vccint(0.1V)",    "fpga_vccaux(0.1V)", "laser_v_h(0.1V)", "laser_v_l(0.1V)", "sipm_v(0.1V)"};

const QVector<MonitorInfo>& upBoardInfoListForUlvoA1()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.numbers(0, kUlvoTemperatures);
        // Eleven names, ids 13..23; ids 24..27 stay holes.
        t.numbers(13, {"ref_1v25(0.1V)", "ref_12v(0.1V)", "tx_safe_v(0.1V)", "ref_1v(0.1V)", "ref_1v2(0.1V)",
                       "ref_1v8(0.1V)", "ref_3v3(0.1V)", "ref_5v(0.1V)", "ref_2v5(0.1V)", "ref_3v(0.1V)",
                       "rx_12v(0.1V)"});
        for (int id = 28; id <= 35; ++id)
            t.number(id, "Unkown", 'n');
        t.text(36, 39, "Top_code_sha").text(40, 43, "Parasha");
        return t.build();
    }();
    return list;
}

const QVector<MonitorInfo>& upBoardInfoListForUlvoA2()
{
    // The names this board has in common with A1 keep the same ids; 13, 18, 19, 21 and 22 are left
    // as holes.
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.numbers(0, kUlvoTemperatures);
        t.numbers(14, {"ref_12v(0.1V)", "tx_safe_v(0.1V)", "ref_1v(0.1V)", "ref_1v2(0.1V)"});
        t.number(20, "ref_5v(0.1V)").number(23, "rx_12v(0.1V)");
        t.text(36, 39, "Top_code_sha").text(40, 43, "Parasha");
        return t.build();
    }();
    return list;
}

const QVector<MonitorInfo>& upBoardInfoListForUlvoB1()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.numbers(0, kUlvoTemperatures);
        // Seven names, ids 14..20, so 13, 21 and 22 are holes here.
        t.numbers(14, {"ref_12v(0.1V)", "tx_safe_v(0.1V)", "ref_1v(0.1V)", "ref_1v2(0.1V)", "ref_1v8(0.1V)",
                       "ref_3v3(0.1V)", "ref_5v(0.1V)"});
        t.number(23, "rx_12v(0.1V)");
        t.text(36, 39, "Top_code_sha").text(40, 43, "Parasha");
        return t.build();
    }();
    return list;
}

const std::initializer_list<const char*> kUlvoDown = {"fpga_temp(0.1%1)", "motor_temp(0.1%1)", "bmb_temp(0.1%1)",
                                                      "vcc_in(0.1V)",     "wcr_temp(0.1%1)",   "VCC_MOTOR_BUS(0.1V)",
                                                      "input_current(1mA)"};

// Changes the caller's table and returns that same table, so that build() can follow in one
// expression.
Table& lidarTexts(Table& t)
{
    return t.text(224, 239, "Lidar_SN").text(240, 255, "Lidar_PN");
}

const QVector<MonitorInfo>& downBoardInfoListForUlvoA1()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.numbers(0, kUlvoDown);
        return lidarTexts(t).build();
    }();
    return list;
}

const QVector<MonitorInfo>& downBoardInfoListForUlvoA2()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.numbers(0, kUlvoDown).number(7, "humidity(0.1%RH)");
        return lidarTexts(t).build();
    }();
    return list;
}

const QVector<MonitorInfo>& downBoardInfoListForUlvoB1()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        // This board has its own names for ids 0..9 instead of the shared list; 10..13 stay holes
        // before id 14.
        t.numbers(0, {"fpga_temp(0.1%1)", "ANALOG_BMB_NTC1(0.1%1)", "ANALOG_BMB_NTC2(0.1%1)", "POWER_IN_MON(0.1V)",
                      "MOTOR_CURENT(1mA)", "MOTOR_BUS_MON(0.1V)", "PWRIN_CUR(1mA)", "humidity(0.1%RH)",
                      "MCU_TEMP(0.1%1)", "PHY_TEMP(0.1%1)"});
        t.number(14, "PID_RESULT");
        return lidarTexts(t).build();
    }();
    return list;
}

// The heads without bit 7 in their type share the LirvanEvro boards' first
// rows (ids 0..68 up, 0..35 down), and name the lidar in 224..255.
const QVector<MonitorInfo>& upBoardInfoList()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.from(evroUpBoardInfoList(), 0, 68);
        // Returns the rows as copied, without the Celsius step of build(), so the names are
        // exactly those of the source list.
        return t.rows;
    }();
    return list;
}

const QVector<MonitorInfo>& downBoardInfoList()
{
    static const QVector<MonitorInfo> list = [] {
        Table t;
        t.from(evroDownBoardInfoList(), 0, 35);
        return lidarTexts(t).build();
    }();
    return list;
}

// Numbers are signed 16-bit values; texts show as they came.
struct Format {
    // The cast through 16 bits keeps the sign: raw 0xFFF6 gives -10, not 65526, which under a name
    // in 0.1 degree steps means -1.0.
    QVariant value(const MonitorInfo&, std::uint16_t raw) const { return int(std::int16_t(raw)); }
    QString text(const MonitorInfo&, const QString& text) const { return text; }
};

} // namespace

const QVector<MonitorInfo>& keloUpBoardInfoList(std::uint8_t lidarType)
{
    // A type of 0, which the run status holds until a packet of minor 4 sets it, also ends here.
    if (!(lidarType & 0x80))
        return upBoardInfoList();
    // Any other type with bit 7 set, 0x82 for example, falls back to the A1 table.
    return lidarType == 0x80 ? upBoardInfoListForUlvoA2()
           : lidarType == 0x81 ? upBoardInfoListForUlvoB1()
                               : upBoardInfoListForUlvoA1();
}

const QVector<MonitorInfo>& keloDownBoardInfoList(std::uint8_t lidarType)
{
    if (!(lidarType & 0x80))
        return downBoardInfoList();
    return lidarType == 0x80 ? downBoardInfoListForUlvoA2()
           : lidarType == 0x81 ? downBoardInfoListForUlvoB1()
                               : downBoardInfoListForUlvoA1();
}

const QVector<MonitorInfo>& keloErrorInfoList() { return evroErrorInfoList(); }

int fillKeloMonitorRows(const LirvanKeloStatus& status, std::uint8_t lidarType, MonitorInfoDisplay* rows,
                        int capacity, QString& serial, QString& part)
{
    // `capacity` stays the limit of the whole array in all three calls, while the start index
    // moves on.
    int count = fillMonitorRows(status.up, keloUpBoardInfoList(lidarType), rows, 0, capacity, Format{});
    count = fillMonitorRows(status.down, keloDownBoardInfoList(lidarType), rows, count, capacity, Format{});
    count = fillMonitorRows(status.error, keloErrorInfoList(), rows, count, capacity, Format{});
    // The texts are found by row name, so renaming these rows in the tables would break the
    // lookup. Without such a row, `serial` and `part` keep what the caller had in them.
    for (int r = 0; r < count; ++r) {
        if (rows[r].name == QLatin1String("Lidar_SN"))
            serial = rows[r].value.toString();
        else if (rows[r].name == QLatin1String("Lidar_PN"))
            part = rows[r].value.toString();
    }
    return count;
}

int fillKeloFaultRows(const LirvanKeloStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    int count = 0;
    // Rows past the capacity are dropped silently, so the returned count never exceeds it.
    const auto append = [&](const QString& name, QVariant value) {
        if (count >= capacity)
            return;
        rows[count].name = name;
        rows[count].value = std::move(value);
        ++count;
    };
    // The set drops duplicates and sorts ascending; negative entries are skipped. Values 5, -1, 2,
    // 5 give 2, 5.
    const auto distinct = [&](LirvanKeloStatus::FaultField field) {
        std::set<std::int32_t> values;
        for (const std::int32_t v : status.faults[field])
            if (v >= 0)
                values.insert(v);
        return values;
    };
    static const std::pair<LirvanKeloStatus::FaultField, const char*> kFields[] = {
        {LirvanKeloStatus::kVersion, "Fault Message Version"},
        {LirvanKeloStatus::kLidarState, "Lidar State"},
        {LirvanKeloStatus::kFaultCodeType, "Fault Code Type"},
        {LirvanKeloStatus::kTotalFaultCodeNumber, "Total Fault Code Num"},
    };
    // A field with several distinct values gives several rows of the same name, and one with none
    // gives no row.
    for (const auto& [field, name] : kFields)
        for (const std::int32_t v : distinct(field))
            append(QString::fromLatin1(name), v);
    // Numbers follow the sorted codes, not their order of arrival: the smallest is "Fault Code 1".
    // The width of 4 is a minimum, so code 26 shows as 0x001a and longer codes are not cut.
    int n = 0;
    for (const std::int32_t code : distinct(LirvanKeloStatus::kFaultCode))
        append(QStringLiteral("Fault Code ") + QString::number(++n),
               QStringLiteral("0x") + QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')));
    return count;
}

} // namespace zelto::nimbulo
