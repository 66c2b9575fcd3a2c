#pragma once
// The shown rows of a monitor table: 256 status entries by id, named and
// formatted by a list of MonitorInfo rows.

#include "../specific_table_model.h"

#include <QChar>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>

namespace zelto::nimbulo {

// Appends the rows of the valid entries of `table` from rows[count] on,
// never past `capacity`, and returns the new count. An id beyond the list
// shows its raw value; an id whose row has kind 0 shows none. A text
// spreads over the rows 's' (starts it), '-' (continues it) and '|' (ends
// and shows it, through format.text(row, text)); every other kind shows
// format.value(row, raw), unless that is invalid.
template <class Table, class Format>
int fillMonitorRows(const Table& table, const QVector<MonitorInfo>& list, MonitorInfoDisplay* rows, int count,
                    int capacity, const Format& format)
{
    QString text;
    const auto append = [&](int id, const QString& name, QVariant value) {
        if (count >= capacity)
            return;
        rows[count].id = std::uint8_t(id);
        rows[count].name = name;
        rows[count].value = std::move(value);
        ++count;
    };
    for (int i = 0; i < 256; ++i) {
        const auto entry = table[std::size_t(i)];
        if (!entry.valid)
            continue;
        const std::uint16_t raw = entry.value;
        const QChar low(ushort(raw & 0xFF)), high(ushort(raw >> 8));
        if (i >= list.size()) {
            append(i, QString::number(i), QVariant(uint(raw)));
            continue;
        }
        const MonitorInfo& row = list[i];
        switch (row.kind) {
        case 0: // a hole in a list by id: this id has no row
            break;
        case 's':
            text = QString(low) + high;
            break;
        case '-':
            text += low;
            text += high;
            break;
        case '|':
            text += low;
            text += high;
            text = format.text(row, text);
            append(i, row.name, text);
            break;
        default:
            // A format may take a value into a later row and show none.
            if (QVariant value = format.value(row, raw); value.isValid())
                append(i, row.name, std::move(value));
            break;
        }
    }
    return count;
}

// The text's characters in reverse order (version texts come low byte
// first).
inline QString reverseQString(const QString& text)
{
    const QVector<uint> codes = text.toUcs4();
    QVector<uint> reversed(codes.rbegin(), codes.rend());
    return QString::fromUcs4(reversed.constData(), reversed.size());
}

// A list's names with "%1" as the degree Celsius sign.
inline QVector<MonitorInfo> withCelsiusSign(QVector<MonitorInfo> list)
{
    for (MonitorInfo& row : list)
        row.name.replace(QStringLiteral("%1"), QString(QChar(0x2103)));
    return list;
}

} // namespace zelto::nimbulo
