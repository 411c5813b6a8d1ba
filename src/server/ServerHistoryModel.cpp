/*
 * Presents one page of stored tests as a table with a row for each test, making the cell text on
 * demand from the test itself. setTests() replaces the whole page inside a model reset, so a
 * view's selection and persistent indexes do not survive it.
 */
#include "ServerHistoryModel.h"

#include "ValueFormat.h"

// A table's cells have no children, so a valid parent must give 0; otherwise a view that walks the
// model as a tree would find the rows again under each cell.
int ServerHistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows.size()); }

int ServerHistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant ServerHistoryModel::data(const QModelIndex& index, int role) const
{
    // Turns away an index that is invalid or out of range before its row is used on the vector,
    // whose [] checks nothing.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const HistoryTest& test = rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(test, index.column());
    case Qt::ToolTipRole:
        return index.column() == Outcome && !test.failureText.isEmpty() ? QVariant(test.failureText) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == MeanRate ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case TestIdRole:
        return test.id;
    default:
        return {};
    }
}

QVariant ServerHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case StartTime:
        return QStringLiteral("Started");
    case Peer:
        return QStringLiteral("Client");
    case Role:
        return QStringLiteral("Server was");
    case Protocol:
        return QStringLiteral("Protocol");
    case MeanRate:
        return QStringLiteral("Mean rate");
    case Outcome:
        return QStringLiteral("Outcome");
    default:
        return {};
    }
}

void ServerHistoryModel::setTests(std::vector<HistoryTest> page)
{
    beginResetModel();
    rows = std::move(page);
    endResetModel();
}

QString ServerHistoryModel::cellText(const HistoryTest& test, int column)
{
    const QString none = QStringLiteral("-");
    switch (column) {
    case StartTime:
        // As the rows of this launch show their times.
        return ValueFormat::dateTime(test.startTime);
    case Peer:
        return test.peer.isEmpty() ? none : test.peer;
    case Role:
        return test.role.isEmpty() ? none : test.role;
    case Protocol:
        return test.parameters.testType == 1 ? QStringLiteral("UDP") : QStringLiteral("TCP");
    case MeanRate:
        // The test is for presence, not for a nonzero value: a stored rate of 0 is formatted, and
        // only an absent one gives the dash.
        return test.summaryBandwidth ? ValueFormat::bitFormat(*test.summaryBandwidth) : none;
    case Outcome:
        switch (test.outcome) {
        case HistoryOutcome::running:
            return QStringLiteral("Running");
        case HistoryOutcome::finished:
            return QStringLiteral("Finished");
        case HistoryOutcome::failed:
            return test.failureText.isEmpty() ? QStringLiteral("Failed")
                                              : QStringLiteral("Failed: ") + test.failureText;
        case HistoryOutcome::stopped:
            return QStringLiteral("Stopped");
        case HistoryOutcome::interrupted:
            return QStringLiteral("Interrupted");
        }
        // The inner switch has no default, so a compiler that warns about unhandled enumerators
        // can point at a newly added outcome.
        return {};
    default:
        return {};
    }
}
