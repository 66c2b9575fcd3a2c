#pragma once
// What a LirvanFenn head reports of its health, as rows for its views: the
// board monitor values of the 4.3 tails named by three static tables, and
// the fault messages of a batch. Plain C++; the views turn the rows into
// their own text types.
#include <zelto/lirvan_fenn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zelto::LirvanFenn {

// One named monitor index. Kinds: 'f' a number (shown as a signed 16-bit
// value; any other kind not listed is shown the same way), 's' starts a
// text, '-' continues it, '|' ends it and shows it. A name's "%1" stands for
// the degree Celsius sign.
struct MonitorRow {
    std::uint8_t key;
    char kind;
    const char* name;
};

// The tables in key order.
const std::vector<MonitorRow>& upBoardRows();
const std::vector<MonitorRow>& downBoardRows();
const std::vector<MonitorRow>& errorRows();

// The sensor variant a monitor text names, or null.
inline const char* lidarNameIn(const std::string& text)
{
    return text.find("FennCyroQ7") != std::string::npos ? "FennCyroP" : nullptr;
}

// Walks one monitor array with its table: take(id, row, text, value) per
// shown row, `text` null for a number. Only updated entries the table names
// count. A text takes two characters an entry, the high byte first, and
// runs from its 's' entry to its '|' entry; nothing clears it in between, so
// a group whose 's' was never updated goes on from the text before it.
template <class Emit>
void walkMonitor(const LirvanFennStatus::MonitorTable& values, const std::vector<MonitorRow>& rows, Emit&& take)
{
    std::string text;
    auto row = rows.begin();
    for (int i = 0; i < 256; ++i) {
        while (row != rows.end() && row->key < i)
            ++row;
        if (row == rows.end())
            break;
        const auto entry = values[std::size_t(i)];
        if (!entry.valid || row->key != i)
            continue;
        const char high = char(entry.value >> 8), low = char(entry.value & 0xFF);
        switch (row->kind) {
        case 's':
            text.assign({high, low});
            break;
        case '-':
            text += high;
            text += low;
            break;
        case '|':
            text += high;
            text += low;
            take(i, *row, &text, 0);
            break;
        default:
            take(i, *row, static_cast<const std::string*>(nullptr), int(std::int16_t(entry.value)));
            break;
        }
    }
}

// The fault rows of a batch: the distinct versions, lidar states and fault
// code types that are 0 or more, each ascending, then the distinct fault
// codes that are 0 or more as "Fault Code n" with the code in hexadecimal
// (at least four digits). At most `capacity` rows: take(name, text, value),
// `text` null for a number.
template <class Emit>
int faultRows(const LirvanFennStatus& status, int capacity, Emit&& take)
{
    int rows = 0;
    std::array<std::int32_t, LirvanFennStatus::kFaultEntries> scratch;
    const auto distinct = [&](int field) {
        const auto& t = status.faults[std::size_t(field)];
        const auto end = std::copy_if(t.begin(), t.end(), scratch.begin(), [](std::int32_t v) { return v >= 0; });
        std::sort(scratch.begin(), end);
        return std::unique(scratch.begin(), end);
    };
    const std::pair<int, const char*> plain[] = {{LirvanFennStatus::kFaultMessageVersion, "Fault Message Version"},
                                                 {LirvanFennStatus::kLidarState, "Lidar State"},
                                                 {LirvanFennStatus::kFaultCodeType, "Fault Code Type"}};
    for (const auto& [field, name] : plain) {
        const auto end = distinct(field);
        for (auto v = scratch.begin(); v != end && rows < capacity; ++v, ++rows)
            take(std::string(name), static_cast<const std::string*>(nullptr), int(std::int16_t(*v)));
    }
    const auto end = distinct(LirvanFennStatus::kFaultCode);
    int n = 1;
    for (auto v = scratch.begin(); v != end && rows < capacity; ++v, ++rows, ++n) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04x", unsigned(*v));
        const std::string text(hex);
        take("Fault Code " + std::to_string(n), &text, 0);
    }
    return rows;
}

} // namespace zelto::LirvanFenn
