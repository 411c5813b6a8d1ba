#include "ResultsModel.h"

#include <QFont>

namespace {
// Which side's figures the interval rows are: a client's own, so the sender's in a test
// from the client to the server and the receiver's in the other direction.
QString intervalSide(const TestControllerPtr& test)
{
    if (test && test->parameters.bothWays)
        return QStringLiteral("Each interval has two rows, one per direction: this computer's figures as the sender "
                              "(Client To Server) and as the receiver (Server To Client).");
    if (test && test->parameters.reverse == 1)
        return QStringLiteral("The interval rows are this computer's figures as the receiver (Server To Client).");
    return QStringLiteral("The interval rows are this computer's figures as the sender (Client To Server).");
}

QString summaryToolTip(const ResultRecord& result)
{
    if (result.typeName == QLatin1String("receiver"))
        return QStringLiteral("Summary of the whole test as the receiver measured it: what arrived.");
    if (result.typeName == QLatin1String("sender"))
        return QStringLiteral("Summary of the whole test as the sender measured it: what was sent.");
    return QStringLiteral("Summary of the whole test.");
}

QString headerToolTip(int column, const TestControllerPtr& test)
{
    const bool bothWays = test && test->parameters.bothWays;
    const QString rows = intervalSide(test)
        + (bothWays ? QStringLiteral(" The rows marked \"(Receiver)\" are the summaries of the whole test, one per "
                                     "direction, in the receiver's figures.")
                    : QStringLiteral(
                        " The row marked \"(Receiver)\" is the summary of the whole test, in the receiver's figures."));
    switch (column) {
    case ResultsModel::timeInterval:
        return rows;
    case ResultsModel::dataTransfer:
        return QStringLiteral("Amount moved in the interval. MB = 1,048,576 bytes, KB = 1,024 bytes, as iperf3. ")
            + rows;
    case ResultsModel::srBandwidth:
        return QStringLiteral("Rate of the interval. Mbps = 1,000,000 bit/s, Kbps = 1,000 bit/s, as iperf3. ") + rows;
    case ResultsModel::retransmits:
        return QStringLiteral("TCP retransmissions counted by the sender (iperf3's Retr) in the interval; on the "
                              "summary row, in the whole test. On Wi-Fi they are the first sign of a bad link. A "
                              "Server To Client test has them on its summary only.");
    case ResultsModel::jitter:
        return QStringLiteral("UDP jitter measured by the receiver.");
    case ResultsModel::dataloss:
        return QStringLiteral("UDP datagrams lost of those sent, as the receiver counted them.");
    case ResultsModel::direction:
        return QStringLiteral("The way the row's data went in a test both ways: Client To Server is what this "
                              "computer sent, Server To Client what it received, at the same time.");
    default:
        return {};
    }
}
}

ResultsModel::ResultsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

bool ResultsModel::roamedAt(int row) const
{
    // Rows are newest on top: the interval before a row's is the row below it.
    const ResultRecordPtr later = resultAt(row);
    const ResultRecordPtr earlier = resultAt(row + 1);
    return later && earlier && roamedBetween(*earlier, *later);
}

void ResultsModel::setTest(const TestControllerPtr& test)
{
    if (test == shownTest)
        return;
    beginResetModel();
    shownTest = test;
    shownCount = shownTest ? static_cast<int>(shownTest->results().size()) : 0;
    endResetModel();
}

void ResultsModel::sync()
{
    if (!shownTest)
        return;
    const int available = static_cast<int>(shownTest->results().size());
    if (available < shownCount) {
        // Results were taken away: not something the client tab does, but stay consistent.
        beginResetModel();
        shownCount = available;
        endResetModel();
        return;
    }
    if (available > shownCount) {
        // New rows push every row down: the view draws them all again anyway, the row
        // that was the newest too. A change of data would make the header measure its
        // sections once more at each interval.
        beginInsertRows({}, 0, available - shownCount - 1);
        shownCount = available;
        endInsertRows();
        return;
    }
    // The finish stamps its Wi-Fi sample on the newest record, which is already a row.
    if (shownCount > 0)
        emit dataChanged(index(0, 0), index(0, NUM_COLUMNS - 1), { Qt::DisplayRole });
}

ResultRecordPtr ResultsModel::resultAt(int row) const
{
    if (!shownTest || row < 0 || row >= shownCount)
        return nullptr;
    const auto offset = shownTest->results().size() - static_cast<std::size_t>(shownCount);
    return shownTest->results()[offset + static_cast<std::size_t>(row)];
}

int ResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownCount; }

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant ResultsModel::data(const QModelIndex& index, int role) const
{
    // A view asks for many roles per cell as it paints; only these three have answers.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::FontRole)
        || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // The first interval after a roam stands out in bold and tells where it went.
    if (roamedAt(index.row())) {
        if (role == Qt::ToolTipRole)
            return roamText(*resultAt(index.row()));
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
    }
    if (role == Qt::FontRole)
        return {};
    const ResultRecordPtr result = resultAt(index.row());
    if (!result)
        return {};
    if (role == Qt::ToolTipRole)
        return result->summary ? QVariant(summaryToolTip(*result)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    return displayText(*result, index.column());
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= NUM_COLUMNS)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return title(section);
    if (role == ColumnIdentifierRole)
        return columnIdentifier(section);
    if (role == Qt::ToolTipRole) {
        const QString tip = headerToolTip(section, shownTest);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    return {};
}
