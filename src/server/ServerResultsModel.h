#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "ResultRecord.h"

/// Rows of one of the server tab's tables. The results table has one row per group of
/// the tab's list; any other table (the logs list) has none.
class ServerResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns { ResultCell, NUM_COLUMNS };
    /// The height of a group's row: room for its summary and for each of its intervals.
    static constexpr int baseRowHeight = 95;
    static constexpr int heightPerRecord = 10;
    static int rowHeight(const ServerTestRecordsPtr& group);

    /// groups: the tab's list, or null for a table that stays empty.
    explicit ServerResultsModel(const std::vector<ServerTestRecordsPtr>* groups, QObject* parent = nullptr);

    /// What a row's cell says to a screen reader (its accessible text and description);
    /// the cell widget that draws the row knows it.
    using RowTexts = std::function<std::pair<QString, QString>(int row)>;
    void setRowTexts(RowTexts texts) { rowTexts = std::move(texts); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The tab changes its list and then tells the model what changed.
    void beginInsertGroup(int row);
    void endInsertGroup();
    void groupChanged(int row);
    void beginClear();
    void endClear();

private:
    const std::vector<ServerTestRecordsPtr>* groups;
    RowTexts rowTexts;
};
