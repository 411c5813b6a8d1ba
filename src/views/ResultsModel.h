#pragma once

#include <QAbstractTableModel>
#include <QString>

#include "RecordColumns.h"
#include "TestController.h"

/// The rows of the results table: one per result of the shown test, newest on top.
/// The model is passive: it shows the rows it has been told about and follows the
/// test's list only when synced. New results are always inserted at the front of the
/// list, so a sync inserts rows at the top instead of resetting.
class ResultsModel : public QAbstractTableModel, public RecordColumns {
    Q_OBJECT
public:
    /// headerData() answers the column identifier under this role.
    static constexpr int ColumnIdentifierRole = Qt::UserRole;

    explicit ResultsModel(QObject* parent = nullptr);

    /// Whether the interval in that row is the first after a roam.
    bool roamedAt(int row) const;

    /// Shows another test (or none): a reset, and only when the test changes.
    void setTest(const TestControllerPtr& test);
    const TestControllerPtr& test() const { return shownTest; }
    /// Catches up with the test's list: the new results become rows at the top.
    void sync();

    /// The result shown in that row (null outside the rows).
    ResultRecordPtr resultAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TestControllerPtr shownTest;
    // Results of the test that are rows; the rest (at the list's front) are not yet shown.
    int shownCount = 0;
};
