#pragma once
// What a LirvanFenn head reports of its health, as rows for its views: the
// board monitor values of the 4.3 tails named by three static tables, and
// the fault messages of a batch. Plain C++; the views turn the rows into
// their own text types.
#include <zelto/lirvan_fenn.h>
#include <zelto/mirror_monitor.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zelto::LirvanFenn {

// The board tables and their walk are the mirror line's
// (zelto/mirror_monitor.h).
using MirrorField::MonitorRow;
using MirrorField::upBoardRows;
using MirrorField::downBoardRows;
using MirrorField::errorRows;
using MirrorField::walkMonitor;

// The sensor variant a monitor text names, or null.
inline const char* lidarNameIn(const std::string& text)
{
    return text.find("FennCyroQ7") != std::string::npos ? "FennCyroP" : nullptr;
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
