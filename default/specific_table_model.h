#pragma once
// The table models that the frame render buffers hand to their scenes: the
// point spreadsheet, the monitor (sensor status) table and the channel and
// column selection tables. None stores cells: every cell comes from the
// owner's getter when a view asks for it. Indices that arrive from QML are
// range-checked here, so a scene can never make a model read or write
// outside its owner's data.

#include "default_export.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <vector>

namespace zelto::nimbulo {

// One spreadsheet column: header text (also the key of its saved place), the
// cell getter for a table row, and strict orderings over two point indices.
struct ColumnAttribute {
    QString title;
    std::function<QVariant(int)> value;
    std::function<bool(int, int)> ascending;
    std::function<bool(int, int)> descending;
};

class NIMBULO_DEFAULT_EXPORT SpreadSheetModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QStringList columnNames READ columnNames NOTIFY columnNamesChanged)
    Q_PROPERTY(bool allDisplayed READ allDisplayed WRITE setAllDisplayed NOTIFY allDisplayedChanged)

public:
    // Columns past `columnCount` are not shown but are saved, swapped and
    // named in the CSV header. The saved column order is restored here.
    SpreadSheetModel(QObject* parent, int columnCount, const QVector<ColumnAttribute>& columns);

    // The settings file that keeps the column order.
    static QString settingsFilePath();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRowCount(int rows);
    void refresh();
    int getSortOrder() const { return sortOrder_; }
    // The comparators of the sort column; empty when there is none, and the
    // owner then leaves its order as it is.
    std::function<bool(int, int)> compareAscending() const;
    std::function<bool(int, int)> compareDescending() const;
    bool allDisplayed() const { return allDisplayed_; }
    void setAllDisplayed(bool all) { allDisplayed_ = all; }
    QStringList columnNames() const;

    Q_INVOKABLE bool saveCurrentColumnNames();
    Q_INVOKABLE bool exportPointsInformation(QUrl fileUrl);
    Q_INVOKABLE bool exportPointsInformation(QString filePath);
    // The same CSV in memory, for a caller that must not write while it
    // holds a lock; a cell that throws ends it after the lines before.
    QByteArray pointsInformationText() const;
    // Writes such a text whole; false (and the reason on stderr) on failure.
    static bool writePointsInformation(const QString& filePath, const QByteArray& text);
    Q_INVOKABLE int getSort(int column) const;
    Q_INVOKABLE void setSort(int column, int order);
    Q_INVOKABLE void swap(int a, int b);

signals:
    void columnNamesChanged();
    void allDisplayedChanged();

private:
    void restoreColumnOrder();
    bool validColumn(int c) const { return c >= 0 && c < columns_.size(); }

    int columnCount_ = 0;
    int rowCount_ = 0;
    QVector<ColumnAttribute> columns_;
    int sortColumn_ = 0;
    int sortOrder_ = 0;
    bool allDisplayed_ = false;
};

// One configured row of a sensor-status table.
struct MonitorInfo {
    std::uint8_t id = 0;   // index into the sensor's 256 status values
    char kind = 0;         // how the stack formats the value
    QString name;
    float factor = 1.f;
};

// One shown row of a sensor-status table.
struct MonitorInfoDisplay {
    std::uint8_t id = 0;
    QString name;
    QVariant value;
};

using CellFunction = std::function<QVariant(int row, int column)>;

class NIMBULO_DEFAULT_EXPORT MonitorModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QStringList columnNames READ columnNames WRITE setColumnNames NOTIFY columnNamesChanged)

public:
    MonitorModel(QObject* parent, int columnCount, const QStringList& columnNames, CellFunction cell);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRowCount(int rows);
    void refresh();
    QStringList columnNames() const { return columnNames_; }
    void setColumnNames(const QStringList& names) { columnNames_ = names; }

signals:
    void columnNamesChanged();

private:
    int columnCount_ = 0;
    int rowCount_ = 0;
    QStringList columnNames_;
    CellFunction cell_;
};

// A four-column table with a selection flag per row (role 8, "background").
// Rows at or beyond the flag count are never selected.
class NIMBULO_DEFAULT_EXPORT SelectionTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 4;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRowCount(int rows);
    void refresh();
    int flagCount() const { return int(flags_.size()); }
    bool isSelected(int row) const { return row >= 0 && row < flagCount() && flags_[std::size_t(row)]; }

    Q_INVOKABLE void setSelectRange(int x, int y);
    Q_INVOKABLE void setSelectRange(int x) { setSelectRange(x, -1); }
    Q_INVOKABLE QVariantList selectRows() const;

protected:
    SelectionTableModel(QObject* parent, int rowCount, CellFunction cell, int flagCount);

private:
    int rowCount_ = 0;
    CellFunction cell_;
    std::vector<char> flags_;
};

class NIMBULO_DEFAULT_EXPORT ChannelModel : public SelectionTableModel {
    Q_OBJECT
public:
    static constexpr int kFlags = 720;
    ChannelModel(QObject* parent, int rowCount, CellFunction cell);
};

class NIMBULO_DEFAULT_EXPORT ColumnModel : public SelectionTableModel {
    Q_OBJECT
public:
    static constexpr int kFlags = 512;
    ColumnModel(QObject* parent, int rowCount, CellFunction cell);
};

} // namespace zelto::nimbulo
