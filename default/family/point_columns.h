#pragma once

// Point-table columns over a model's point records: a table row r shows the
// record at flat slot rows[r]; sorting compares two flat slots by a field.

#include "../specific_table_model.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace zelto::nimbulo {

inline QVariant fixedText(float v, int decimals)
{
    return QStringLiteral("%1").arg(double(v), 0, 'f', decimals);
}

// `field` orders the rows; `show` gives the cell. `points` gives the record
// of a flat slot: the records themselves, or a store's reader of them
// (StoredPoints). What it reads and the rows must outlive the column (the
// render buffer owns them and the table).
template <class Points, class Field, class Show>
ColumnAttribute pointColumn(const QString& title, Points points, const int* rows, Field field, Show show)
{
    return ColumnAttribute{title, [points, rows, show](int r) { return QVariant(show(points[rows[r]])); },
                           [points, field](int a, int b) { return field(points[a]) < field(points[b]); },
                           [points, field](int a, int b) { return field(points[a]) > field(points[b]); }};
}

// A float field shown with a fixed number of decimals (the field may be
// one of a base record's).
template <class Points, class Owner>
ColumnAttribute pointColumn(const QString& title, Points points, const int* rows, float Owner::*member,
                            int decimals)
{
    return pointColumn(
        title, points, rows, [member](const auto& p) { return p.*member; },
        [member, decimals](const auto& p) { return fixedText(p.*member, decimals); });
}

// An integer field, ordered by its own value and shown as an int.
template <class Points, class Field>
ColumnAttribute integerColumn(const char* title, Points points, const int* rows, Field field)
{
    return pointColumn(QString::fromLatin1(title), points, rows, field,
                       [field](const auto& p) { return int(field(p)); });
}

} // namespace zelto::nimbulo
