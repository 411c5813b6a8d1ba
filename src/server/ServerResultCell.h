#pragma once

#include <memory>

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "ResultRecord.h"

class QLabel;
class QTableView;
namespace Ui {
class ServerResultCell;
}
class ServerResultCell;

/// The inner table of a result row: one line per interval record of the row's group.
/// It holds no data of its own and asks the cell for every value.
class IntervalResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns { Interval, Transfer, Bandwidth, Jitter, LostTotalDataGram, NUM_COLUMNS };
    /// The identifier of each column, as the cell looks its text up.
    static QString columnIdentifier(int column);

    explicit IntervalResultsModel(const ServerResultCell& cell, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void reloadData();

private:
    const ServerResultCell& cell;
};

/// One row of the server tab's results table: a summary of one client test received by
/// the local server (sender, the server's role, time, totals) above its interval records.
class ServerResultCell : public QWidget {
    Q_OBJECT
public:
    explicit ServerResultCell(QWidget* parent = nullptr);
    ~ServerResultCell() override;

    void setTestResult(const ServerTestRecordsPtr& group) { result = group; }
    const ServerTestRecordsPtr& testResult() const { return result; }

    /// Refreshes every field from testResult; nothing of a group shown earlier stays.
    void updateUI();

    /// The row in words, as its fields show it: sender, role, time and totals.
    QString accessibleSummary() const;
    /// The interval records in words, one after the other.
    QString accessibleIntervals() const;

    /// The final record whose totals the row shows: the last one whose interval holds
    /// "0.00", leaving out those with 0 bytes and a "0.00" jitter. Null when none.
    static ResultRecordPtr summaryRecord(const ServerTestRecords& group);

    // Inner table data source.
    int numberOfRowsInTableView() const;
    double heightOfRow(int row) const;
    QString objectValueForTableColumn(const QString& columnIdentifier, int row) const;

    // Outlets.
    QLabel* textField() const;
    QLabel* typeName() const;
    QLabel* createdDateTextField() const;
    QLabel* intervalTextField() const;
    QLabel* transferTextField() const;
    QLabel* bandwidthTextField() const;
    QLabel* jitterTextField() const;
    QLabel* lostTotalDatagramTextField() const;
    QTableView* intervalResultsTable() const;
    IntervalResultsModel* intervalResultsModel() const { return model; }

private:
    std::unique_ptr<Ui::ServerResultCell> ui;
    IntervalResultsModel* model;
    ServerTestRecordsPtr result;
};
