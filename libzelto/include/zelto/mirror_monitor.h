#pragma once
// The board monitor of the mirror heads (LirvanFenn and the models of its
// line): the up-board, down-board and error tables that name each status
// index of the two monitor values a packet's tail carries, and the walk
// that turns the stored values into rows. Plain C++; the views turn the
// rows into their own text types.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::MirrorField {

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

// Walks one monitor array with its table: take(id, row, text, value) per
// shown row, `text` null for a number. Only updated entries the table names
// count. A text takes two characters an entry, the high byte first, and
// runs from its 's' entry to its '|' entry; nothing clears it in between, so
// a group whose 's' was never updated goes on from the text before it.
template <class Values, class Emit>
void walkMonitor(const Values& values, const std::vector<MonitorRow>& rows, Emit&& take)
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

} // namespace zelto::MirrorField
