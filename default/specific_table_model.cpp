/*
 * Answers Qt views cell by cell through getter functions, while the models themselves keep row
 * counts, column order, sort choice and selection flags. Owners set the row count and then call
 * refresh, since the setters store values without telling views. The spreadsheet keeps its full
 * column list in display order, shows the leading part of it and saves that order by title; its
 * CSV export reads cells through the same data call as the views.
 */
#include "specific_table_model.h"

#include "data_paths.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <exception>
#include <iostream>

namespace zelto::nimbulo {

namespace {
// The key and the settings file are the same for each SpreadSheetModel, so a stored list may hold
// titles this table lacks.
const QString kColumnNamesKey = QStringLiteral("SpreadSheetColumnNames");

// Roles whose values views read as a fixed type (icon, font, alignment,
// colour, check state, size). A cell's text there would be misread, so these
// roles carry nothing; every other role gives the cell.
bool isTypedItemRole(int role)
{
    switch (role) {
    case Qt::DecorationRole:
    case Qt::FontRole:
    case Qt::TextAlignmentRole:
    case Qt::ForegroundRole:
    case Qt::CheckStateRole:
    case Qt::SizeHintRole:
    case Qt::InitialSortOrderRole:
        return true;
    default:
        return false;
    }
}
} // namespace

// ---------------------------------------------------------------------------
// SpreadSheetModel

SpreadSheetModel::SpreadSheetModel(QObject* parent, int columnCount,
                                   const QVector<ColumnAttribute>& columns)
    : QAbstractTableModel(parent),
      columnCount_(std::clamp(columnCount, 0, columns.size())),
      columns_(columns)
{
    // Runs once columns_ is filled. Because the first columnCount_ positions are the ones shown,
    // the saved order also decides which columns are visible.
    restoreColumnOrder();
}

QString SpreadSheetModel::settingsFilePath()
{
    // The qualified name reaches the namespace function; unqualified, it would find this member
    // and recurse without end.
    return zelto::nimbulo::settingsFilePath();
}

// Positions before p are settled; each saved title is searched from p on and swapped into place.
// With columns A, B, C and saved C, A the list becomes C, B, A and then C, A, B. Titles not found
// leave p alone, and unsaved columns end up last, not necessarily in their earlier order.
void SpreadSheetModel::restoreColumnOrder()
{
    const QStringList saved =
        QSettings(settingsFilePath(), QSettings::IniFormat).value(kColumnNamesKey).toStringList();
    int p = 0;
    for (const QString& title : saved) {
        for (int k = p; k < columns_.size(); ++k) {
            if (columns_[k].title == title) {
                if (k != p)
                    std::swap(columns_[p], columns_[k]);
                ++p;
                break;
            }
        }
    }
}

int SpreadSheetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rowCount_;
}

int SpreadSheetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant SpreadSheetModel::data(const QModelIndex& index, int role) const
{
    if (isTypedItemRole(role) || !index.isValid() || index.row() < 0 || index.row() >= rowCount_ ||
        index.column() < 0 || index.column() >= columnCount_)
        return QVariant();
    const ColumnAttribute& column = columns_[index.column()];
    return column.value ? column.value(index.row()) : QVariant();
}

QHash<int, QByteArray> SpreadSheetModel::roleNames() const
{
    return {{Qt::DisplayRole, QByteArrayLiteral("display")}};
}

void SpreadSheetModel::setRowCount(int rows)
{
    rowCount_ = std::max(rows, 0);
}

void SpreadSheetModel::refresh()
{
    beginResetModel();
    endResetModel();
}

// sortColumn_ starts at 0, so the first column's comparator is returned even before setSort is
// called. The stored order is not consulted here; the caller has to read it through getSortOrder.
std::function<bool(int, int)> SpreadSheetModel::compareAscending() const
{
    return validColumn(sortColumn_) ? columns_[sortColumn_].ascending : std::function<bool(int, int)>();
}

std::function<bool(int, int)> SpreadSheetModel::compareDescending() const
{
    return validColumn(sortColumn_) ? columns_[sortColumn_].descending : std::function<bool(int, int)>();
}

QStringList SpreadSheetModel::columnNames() const
{
    QStringList names;
    names.reserve(columns_.size());
    for (const ColumnAttribute& c : columns_)
        names << c.title;
    return names;
}

bool SpreadSheetModel::saveCurrentColumnNames()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(kColumnNamesKey, columnNames());
    // sync writes the file now, so that status can report a failed write here instead of it
    // passing unnoticed later.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool SpreadSheetModel::exportPointsInformation(QUrl fileUrl)
{
    return exportPointsInformation(fileUrl.isLocalFile() ? fileUrl.toLocalFile() : QString());
}

bool SpreadSheetModel::exportPointsInformation(QString filePath)
{
    QFile file(filePath);
    if (filePath.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::cerr << "open file error!" << std::endl;
        return false;
    }
    try {
        QTextStream out(&file);
        // Each line is flushed as it ends, so a full disk shows at once and
        // the lines written so far stay in the file.
        const auto endLine = [&] {
            out << '\n';
            out.flush();
            return out.status() == QTextStream::Ok;
        };
        for (const ColumnAttribute& c : columns_)
            out << c.title << ',';
        bool written = endLine();
        for (int r = 0; written && r < rowCount(); ++r) {
            for (int c = 0; c < columnCount_; ++c)
                out << data(index(r, c), Qt::DisplayRole).toString() << ',';
            written = endLine();
        }
        if (!written) {
            std::cerr << file.errorString().toStdString() << std::endl;
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return false;
    }
    return true;
}

QByteArray SpreadSheetModel::pointsInformationText() const
{
    QByteArray text;
    try {
        // The stream is local to the try block, so its destructor has moved buffered text, such as
        // the header of a table without rows, into text before the return.
        QTextStream out(&text, QIODevice::WriteOnly);
        for (const ColumnAttribute& c : columns_)
            out << c.title << ',';
        out << '\n';
        for (int r = 0; r < rowCount(); ++r) {
            for (int c = 0; c < columnCount_; ++c)
                out << data(index(r, c), Qt::DisplayRole).toString() << ',';
            out << '\n';
            out.flush();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    return text;
}

bool SpreadSheetModel::writePointsInformation(const QString& filePath, const QByteArray& text)
{
    QFile file(filePath);
    if (filePath.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::cerr << "open file error!" << std::endl;
        return false;
    }
    // A short write counts as failure, and flush pushes out QFile's own buffer so that a full disk
    // is noticed before the file closes.
    if (file.write(text) != text.size() || !file.flush()) {
        std::cerr << file.errorString().toStdString() << std::endl;
        return false;
    }
    return true;
}

int SpreadSheetModel::getSort(int column) const
{
    return column == sortColumn_ ? sortOrder_ : 0;
}

void SpreadSheetModel::setSort(int column, int order)
{
    if (!validColumn(column))
        return;
    sortColumn_ = column;
    sortOrder_ = order;
}

void SpreadSheetModel::swap(int a, int b)
{
    if (!validColumn(a) || !validColumn(b) || a == b)
        return;
    std::swap(columns_[a], columns_[b]);
}

// ---------------------------------------------------------------------------
// MonitorModel

MonitorModel::MonitorModel(QObject* parent, int columnCount, const QStringList& columnNames,
                           CellFunction cell)
    : QAbstractTableModel(parent),
      columnCount_(std::max(columnCount, 0)),
      columnNames_(columnNames),
      cell_(std::move(cell))
{
}

int MonitorModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rowCount_;
}

int MonitorModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant MonitorModel::data(const QModelIndex& index, int role) const
{
    // cell_ may be empty, and calling an empty std::function throws, so the table then shows blank
    // cells.
    if (isTypedItemRole(role) || !index.isValid() || index.row() < 0 || index.row() >= rowCount_ ||
        index.column() < 0 || index.column() >= columnCount_ || !cell_)
        return QVariant();
    return cell_(index.row(), index.column());
}

QHash<int, QByteArray> MonitorModel::roleNames() const
{
    return {{Qt::DisplayRole, QByteArrayLiteral("display")}};
}

void MonitorModel::setRowCount(int rows)
{
    rowCount_ = std::max(rows, 0);
}

void MonitorModel::refresh()
{
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------------------
// Channel and column selection

SelectionTableModel::SelectionTableModel(QObject* parent, int rowCount, CellFunction cell,
                                         int flagCount)
    : QAbstractTableModel(parent),
      rowCount_(std::max(rowCount, 0)),
      cell_(std::move(cell)),
      flags_(std::size_t(flagCount), 0)
{
}

int SelectionTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rowCount_;
}

int SelectionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

// Unlike in the other two models, just two roles get an answer: the cell itself, and a plain bool
// under the background role that tells whether the row is selected.
QVariant SelectionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount_ || index.column() < 0 ||
        index.column() >= kColumns)
        return QVariant();
    if (role == Qt::DisplayRole)
        return cell_ ? cell_(index.row(), index.column()) : QVariant();
    if (role == Qt::BackgroundRole)
        return isSelected(index.row());
    return QVariant();
}

QHash<int, QByteArray> SelectionTableModel::roleNames() const
{
    return {{Qt::DisplayRole, QByteArrayLiteral("display")},
            {Qt::BackgroundRole, QByteArrayLiteral("background")}};
}

// The flags stay as they are, so a selection on rows that vanish is back when the count grows
// again.
void SelectionTableModel::setRowCount(int rows)
{
    rowCount_ = std::max(rows, 0);
}

void SelectionTableModel::refresh()
{
    beginResetModel();
    endResetModel();
}

// The signs of the arguments choose the action. A negative x selects row y alone, or nothing when
// y is negative too; a negative y toggles row x and keeps the rest. Two non-negative values
// replace the selection with the inclusive range in either direction, so 5 and 2 select rows 2 to
// 5.
void SelectionTableModel::setSelectRange(int x, int y)
{
    const int count = flagCount();
    auto clearAll = [this] { std::fill(flags_.begin(), flags_.end(), 0); };
    if (x < 0) {
        clearAll();
        if (y >= 0 && y < count)
            flags_[std::size_t(y)] = 1;
        return;
    }
    if (y < 0) {
        if (x < count)
            flags_[std::size_t(x)] ^= 1;
        return;
    }
    clearAll();
    const int lo = std::min(x, y);
    // The range is cut at the last flag: with 720 flags, 700 and 900 select 700 to 719, and a
    // range that starts past the end leaves nothing selected.
    const int hi = std::min(std::max(x, y), count - 1);
    for (int r = lo; r <= hi; ++r)
        flags_[std::size_t(r)] = 1;
}

// Returns one bool per flag, in row order, rather than a list of selected row numbers; its length
// is flagCount even when fewer rows are shown.
QVariantList SelectionTableModel::selectRows() const
{
    QVariantList rows;
    rows.reserve(int(flags_.size()));
    for (char f : flags_)
        rows << bool(f);
    return rows;
}

// The number of flags is fixed by kFlags whatever rowCount is; rows past it are still displayed,
// but setSelectRange cannot select them.
ChannelModel::ChannelModel(QObject* parent, int rowCount, CellFunction cell)
    : SelectionTableModel(parent, rowCount, std::move(cell), kFlags)
{
}

ColumnModel::ColumnModel(QObject* parent, int rowCount, CellFunction cell)
    : SelectionTableModel(parent, rowCount, std::move(cell), kFlags)
{
}

} // namespace zelto::nimbulo
