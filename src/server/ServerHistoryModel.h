#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "HistoryRecords.h"

/// The server tab's History list: one page of the stored tests that the server received,
/// newest first, as the store lists them (no records).
class ServerHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns { StartTime, Peer, Role, Protocol, MeanRate, Outcome, NUM_COLUMNS };
    /// The stored test's id, on every cell of its row.
    static constexpr int TestIdRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setTests(std::vector<HistoryTest> page);
    const std::vector<HistoryTest>& tests() const { return rows; }

    /// The cell's text for a stored test.
    static QString cellText(const HistoryTest& test, int column);

private:
    std::vector<HistoryTest> rows;
};
