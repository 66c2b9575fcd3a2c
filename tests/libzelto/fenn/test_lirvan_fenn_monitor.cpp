// The LirvanFenn monitor tables and their walk, and the fault rows of a
// batch.
#include <zelto/lirvan_fenn_monitor.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelto;
using namespace zelto::LirvanFenn;

namespace {

// One row as the walk's callback delivered it, held as plain values so that a whole walk can be
// compared with a literal list. A null text and an empty text look the same here.
struct Shown {
    int id;
    std::string name;
    std::string text; // empty for a number
    int value;
    bool operator==(const Shown& o) const
    {
        return id == o.id && name == o.name && text == o.text && value == o.value;
    }
};

// gtest finds this operator through the argument's namespace, so a failed comparison prints the
// rows instead of their raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "{" << s.id << ", " << s.name << ", '" << s.text << "', " << s.value << "}";
}

// Collects the rows in the order of the callbacks, so the comparisons below check the order of the
// walk as well as its contents.
std::vector<Shown> walk(const LirvanFennStatus::MonitorTable& values, const std::vector<MonitorRow>& rows)
{
    std::vector<Shown> out;
    walkMonitor(values, rows, [&](int id, const MonitorRow& row, const std::string* text, int value) {
        out.push_back({id, row.name, text ? *text : std::string(), value});
    });
    return out;
}

} // namespace

TEST(LirvanFennMonitor, TablesNameEveryIndexOnce)
{
    EXPECT_EQ(upBoardRows().size(), 69u);
    EXPECT_EQ(downBoardRows().size(), 68u);
    EXPECT_EQ(errorRows().size(), 1u);
    // Strictly rising keys rule out duplicates as well as disorder. The error table has a single
    // row and so no pair to compare.
    for (const auto* table : {&upBoardRows(), &downBoardRows(), &errorRows()})
        for (std::size_t i = 1; i < table->size(); ++i)
            EXPECT_LT((*table)[i - 1].key, (*table)[i].key);
    EXPECT_STREQ(downBoardRows().back().name, "Lidar_PN");
    EXPECT_EQ(downBoardRows().back().kind, '|');
    EXPECT_EQ(downBoardRows()[36].key, 224);
    EXPECT_EQ(downBoardRows()[36].kind, 's');
}

TEST(LirvanFennMonitor, NumbersTextsAndUnnamedIndexes)
{
    LirvanFennStatus status;
    // Two characters per value, high byte first: 0x5645 is "VE", then "RS", "IO" and "N1". The
    // joined text appears once, at index 31, where its group ends.
    status.up.set(28, 0x5645);
    status.up.set(29, 0x5253);
    status.up.set(30, 0x494F);
    status.up.set(31, 0x4E31);
    // The value is read as a signed 16-bit number, so 0xFFFF shows as -1.
    status.up.set(0, 0xFFFF);
    status.up.set(1, 250);
    status.up.set(200, 7); // no row names it
    EXPECT_EQ(walk(status.up, upBoardRows()),
              (std::vector<Shown>{{0, "Temp_RFB_1(0.1%1)", "", -1}, {1, "Temp_RFB_2(0.1%1)", "", 250},
                                  {31, "Top_SW", "VERSION1", 0}}));

    // A group whose start was never updated goes on from the text before it;
    // one whose end was never updated shows nothing.
    LirvanFennStatus gaps;
    // "AB" at 28 and "CD" at 31 join to "ABCD", the unset 29 and 30 adding nothing. Index 32 is
    // not set, so "EF" and "GH" are appended to that text and row 35 shows "ABCDEFGH". The "IJ" at
    // 36 has no updated end and gives no row.
    gaps.up.set(28, 0x4142);
    gaps.up.set(31, 0x4344);
    gaps.up.set(33, 0x4546);
    gaps.up.set(35, 0x4748);
    gaps.up.set(36, 0x494A);
    EXPECT_EQ(walk(gaps.up, upBoardRows()),
              (std::vector<Shown>{{31, "Top_SW", "ABCD", 0}, {35, "Top_FW", "ABCDEFGH", 0}}));
    EXPECT_TRUE(walk(LirvanFennStatus().up, upBoardRows()).empty()) << "4.1 packets update nothing";

    // The part number names the sensor variant.
    LirvanFennStatus pn;
    // The 32 characters fill the sixteen values 240 to 255 exactly; the first, "Fe", becomes
    // 0x4665. A text of another length would need another loop bound.
    const char text[] = "FennCyroQ7-00042-A-SYNTHETIC-001";
    for (int k = 0; k < 16; ++k)
        pn.down.set(std::size_t(240 + k), std::uint16_t(std::uint8_t(text[2 * k]) << 8 | std::uint8_t(text[2 * k + 1])));
    const auto rows = walk(pn.down, downBoardRows());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, text);
    // The lookup returns null for a text it does not know, as the last line shows, so the pointer
    // is checked before it is compared as a string.
    ASSERT_TRUE(lidarNameIn(rows[0].text));
    EXPECT_STREQ(lidarNameIn(rows[0].text), "FennCyroP");
    EXPECT_EQ(lidarNameIn("FennCyroQ6"), nullptr);
}

TEST(LirvanFennMonitor, FaultRowsOfABatch)
{
    LirvanFennStatus status;
    // Fills entry k of the four parallel fault arrays. The code is stored as a signed 32-bit
    // value, which is how 0x80000000 becomes negative.
    const auto put = [&](std::size_t k, int version, int state, int type, std::uint32_t code) {
        status.faults[LirvanFennStatus::kFaultMessageVersion][k] = version;
        status.faults[LirvanFennStatus::kLidarState][k] = state;
        status.faults[LirvanFennStatus::kFaultCodeType][k] = type;
        status.faults[LirvanFennStatus::kFaultCode][k] = std::int32_t(code);
    };
    // The codes are put in as 0x1234, 0x20, 0x12345 and come out ascending, so the rows follow the
    // code and not the entry. Hex is padded to four digits, and longer codes keep all of theirs.
    put(3, 1, 3, 2, 0x1234);
    put(9, 1, 3, 2, 0x20);
    put(12, 1, 3, 2, 0x12345);
    put(4000, 1, 3, 2, 0x80000000u); // negative as a signed value: not listed
    std::vector<Shown> rows;
    const int n = faultRows(status, 768, [&](const std::string& name, const std::string* text, int value) {
        rows.push_back({0, name, text ? *text : std::string(), value});
    });
    // Three heading rows and three codes; the negative code adds none.
    EXPECT_EQ(n, 6);
    EXPECT_EQ(rows, (std::vector<Shown>{{0, "Fault Message Version", "", 1},
                                        {0, "Lidar State", "", 3},
                                        {0, "Fault Code Type", "", 2},
                                        {0, "Fault Code 1", "0x0020", 0},
                                        {0, "Fault Code 2", "0x1234", 0},
                                        {0, "Fault Code 3", "0x12345", 0}}));

    // More distinct codes than rows: the rows end at their capacity.
    for (std::size_t k = 0; k < LirvanFennStatus::kFaultEntries; ++k)
        status.faults[LirvanFennStatus::kFaultCode][k] = std::int32_t(k);
    // Counts the callbacks separately from the return value, so that the two must agree at the
    // capacity.
    int emitted = 0;
    EXPECT_EQ(faultRows(status, 768, [&](const std::string&, const std::string*, int) { ++emitted; }), 768);
    EXPECT_EQ(emitted, 768);
    status.clearFaults();
    // Cleared faults leave out the three heading rows too, not just the codes.
    EXPECT_EQ(faultRows(status, 768, [](const std::string&, const std::string*, int) {}), 0);
}
