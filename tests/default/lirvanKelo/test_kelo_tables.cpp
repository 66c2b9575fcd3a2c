// The LirvanKelo monitor rows of each lidar type and the fault-message rows
// of a decoding step.
#include <default/lirvanKelo_tables.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// Counts the slots in use. The list holds a slot for each of the 256 ids, and a kind of 0 marks
// one without a row, so size() alone would say nothing about the table.
int rowsOf(const QVector<MonitorInfo>& list)
{
    int n = 0;
    for (const MonitorInfo& r : list)
        n += r.kind != 0;
    return n;
}

struct Shown {
    std::vector<MonitorInfoDisplay> rows;
    QString serial, part;
};

Shown show(const LirvanKeloStatus& s, std::uint8_t type, int capacity = 768)
{
    Shown out;
    out.rows.resize(std::size_t(capacity));
    // The array is first grown to the capacity and then cut to the returned count, so rows.size()
    // afterwards is the number of rows the fill reported.
    out.rows.resize(std::size_t(fillKeloMonitorRows(s, type, out.rows.data(), capacity, out.serial, out.part)));
    return out;
}

// Returns the first row of that name, or null if none has it. The pointer aims into s.rows, so the
// Shown must outlive it.
const MonitorInfoDisplay* named(const Shown& s, const QString& name)
{
    for (const auto& r : s.rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

} // namespace

TEST(KeloMonitorTables, TheLidarTypeChoosesTheTables)
{
    struct Case {
        std::uint8_t type;
        int up, down;
        const char* upName1; // the name of up-board id 1
    };
    // Types 0x82 and 0xFF expect the same counts, as do 0x00 and 0x7F below 0x80, while 0x80 and
    // 0x81 each have counts of their own.
    const Case cases[] = {
        {0x80, 27, 40, "Temp_RX1(0.1\u2103)"},  {0x81, 29, 43, "Temp_RX1(0.1\u2103)"},
        {0x82, 40, 39, "Temp_RX1(0.1\u2103)"},  {0xFF, 40, 39, "Temp_RX1(0.1\u2103)"},
        {0x00, 69, 68, "Temp_RFB_2(0.1\u2103)"}, {0x7F, 69, 68, "Temp_RFB_2(0.1\u2103)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(keloUpBoardInfoList(c.type).size(), 256);
        EXPECT_EQ(rowsOf(keloUpBoardInfoList(c.type)), c.up);
        EXPECT_EQ(rowsOf(keloDownBoardInfoList(c.type)), c.down);
        EXPECT_EQ(keloUpBoardInfoList(c.type)[1].name, QString::fromUtf8(c.upName1));
        for (int id = 0; id < 256; ++id) {
            // A used slot must sit at the index equal to its own id, because the list is looked up
            // by raw id.
            if (keloUpBoardInfoList(c.type)[id].kind != 0) {
                EXPECT_EQ(keloUpBoardInfoList(c.type)[id].id, id);
            }
        }
    }
    EXPECT_EQ(keloDownBoardInfoList(0x80)[7].name, QStringLiteral("humidity(0.1%RH)")) << "only %1 is replaced";
    EXPECT_EQ(rowsOf(keloErrorInfoList()), 1);
}

TEST(KeloMonitorTables, ValuesTextsAndTheLidarNames)
{
    auto s = std::make_unique<LirvanKeloStatus>();
    s->up.set(0, 0xFFFF);
    s->up.set(1, 0x8000);
    // Two characters per value, low byte first: id 28 holds "Aa", id 29 "Bb", up to id 35 with
    // "Hh". Ids 28 to 31 thus spell one text of eight characters and 32 to 35 the next.
    for (int id = 28; id <= 35; ++id)
        s->up.set(std::size_t(id), std::uint16_t('A' + id - 28) | std::uint16_t('a' + id - 28) << 8);
    s->up.set(200, 5); // no row in any table
    const char* sn = "SN0123456789ABCDEFGHIJKLMNOPQRST";
    const char* pn = "LirvanKelo-128-XYZ0123456789abcd";
    // Both strings are 32 characters long and fill 16 values each, ids 224 to 239 and 240 to 255.
    // For k = 0 the serial gives 'S' in the low byte and 'N' in the high one.
    for (int k = 0; k < 16; ++k) {
        s->down.set(std::size_t(224 + k), std::uint16_t(std::uint8_t(sn[2 * k]) | std::uint8_t(sn[2 * k + 1]) << 8));
        s->down.set(std::size_t(240 + k), std::uint16_t(std::uint8_t(pn[2 * k]) | std::uint8_t(pn[2 * k + 1]) << 8));
    }
    s->error.set(0, 7);

    const Shown ulvoA1 = show(*s, 0x82);
    ASSERT_TRUE(named(ulvoA1, QString::fromUtf8("Temp_TMB_FPGA(0.1\u2103)")));
    // The raw 16 bits are read as signed: 0xFFFF shows as -1 and 0x8000 as -32768.
    EXPECT_EQ(named(ulvoA1, QString::fromUtf8("Temp_TMB_FPGA(0.1\u2103)"))->value.toInt(), -1);
    EXPECT_EQ(named(ulvoA1, QString::fromUtf8("Temp_RX1(0.1\u2103)"))->value.toInt(), -32768);
    int unknown = 0;
    for (const auto& r : ulvoA1.rows)
        unknown += r.name == QLatin1String("Unkown");
    // Eight is the number of values set at ids 28 to 35, which type 0x00 shows below as two texts
    // instead.
    EXPECT_EQ(unknown, 8);
    EXPECT_EQ(ulvoA1.serial, QString::fromLatin1(sn));
    EXPECT_EQ(ulvoA1.part, QString::fromLatin1(pn));
    ASSERT_TRUE(named(ulvoA1, "Lidar_PN"));
    // A text row carries the id of its last value, here 240 + 15 = 255.
    EXPECT_EQ(named(ulvoA1, "Lidar_PN")->id, 255);
    EXPECT_EQ(named(ulvoA1, "error_code_rate")->value.toInt(), 7);
    for (const auto& r : ulvoA1.rows)
        EXPECT_NE(r.id, 200);

    const Shown ulvoA2 = show(*s, 0x80);
    EXPECT_FALSE(named(ulvoA2, "Unkown"));
    EXPECT_FALSE(named(ulvoA2, "Top_SW"));
    const Shown plain = show(*s, 0x00);
    EXPECT_FALSE(named(plain, "Unkown"));
    ASSERT_TRUE(named(plain, "Top_SW"));
    EXPECT_EQ(named(plain, "Top_SW")->value.toString(), QStringLiteral("AaBbCcDd"));
    EXPECT_EQ(named(plain, "Top_FW")->value.toString(), QStringLiteral("EeFfGgHh"));
    EXPECT_EQ(plain.serial, QString::fromLatin1(sn));
    // A short array holds only what fits.
    EXPECT_EQ(show(*s, 0x00, 3).rows.size(), 3u);
}

TEST(KeloFaultRows, DistinctValuesThenNumberedCodes)
{
    auto s = std::make_unique<LirvanKeloStatus>();
    std::vector<MonitorInfoDisplay> rows(768);
    EXPECT_EQ(fillKeloFaultRows(*s, rows.data(), 768), 0) << "a step without function safety";
    const int codes[] = {0x0102, 0x0001, 0x0102};
    // Repeated values collapse within each kind: one version, two states, one code type, one total
    // and two codes make the 7 rows expected below. The codes come out in ascending order, so
    // 0x0001 is number 1 although 0x0102 was stored first.
    for (int k = 0; k < 3; ++k) {
        s->faults[LirvanKeloStatus::kVersion][std::size_t(k)] = 1;
        s->faults[LirvanKeloStatus::kLidarState][std::size_t(k)] = k == 0 ? 1 : 3;
        s->faults[LirvanKeloStatus::kFaultCodeType][std::size_t(k)] = 2;
        s->faults[LirvanKeloStatus::kTotalFaultCodeNumber][std::size_t(k)] = 2;
        s->faults[LirvanKeloStatus::kFaultCode][std::size_t(k)] = codes[k];
    }
    const int n = fillKeloFaultRows(*s, rows.data(), 768);
    ASSERT_EQ(n, 7);
    const std::pair<const char*, QVariant> expected[] = {
        {"Fault Message Version", 1}, {"Lidar State", 1}, {"Lidar State", 3}, {"Fault Code Type", 2},
        {"Total Fault Code Num", 2}, {"Fault Code 1", "0x0001"}, {"Fault Code 2", "0x0102"}};
    // Values are compared as text, so that the plain numbers and the hexadecimal codes fit one
    // table.
    for (int r = 0; r < n; ++r) {
        EXPECT_EQ(rows[std::size_t(r)].name, QLatin1String(expected[r].first)) << r;
        EXPECT_EQ(rows[std::size_t(r)].value.toString(), expected[r].second.toString()) << r;
    }
    // 4096 distinct codes in one step: the rows stop at the array's end.
    for (int k = 0; k < 4096; ++k)
        s->faults[LirvanKeloStatus::kFaultCode][std::size_t(k)] = k;
    EXPECT_EQ(fillKeloFaultRows(*s, rows.data(), 768), 768);
    // Five rows come before the codes (version, two states, code type, total), so 768 - 5 = 763
    // codes fit and the last slot holds number 763.
    EXPECT_EQ(rows[767].name, QStringLiteral("Fault Code 763"));
}
