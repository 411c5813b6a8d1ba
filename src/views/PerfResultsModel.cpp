#include "PerfResultsModel.h"

#include <array>

#include <QFont>

#include "TestInformationView.h"
#include "Utilites.h"

namespace {
// identifier is the fixed name columnForIdentifier() searches for; title is what the header shows.
struct ColumnInfo {
    const char* identifier;
    const char* title;
};

// Indexed by the Columns enum, so the entries must stand in the enum's order. The array takes its
// size from NUM_COLUMNS: a column added to the enum without an entry here still compiles, and
// leaves null pointers in the last entry.
constexpr std::array<ColumnInfo, PerfResultsModel::NUM_COLUMNS> columns = { {
    { "timeInterval", "Interval" },
    { "dataTransfer", "Transfer" },
    { "srBandwidth", "Bandwidth" },
    { "retransmits", "Retr" },
    { "ssid", "SSID" },
    { "bssid", "BSSID" },
    { "interface", "Interface" },
    { "rssi", "RSSI" },
    { "noise", "Noise" },
    { "txRate", "Tx Rate" },
    { "signalToNoise", "SNR" },
    { "security", "Security" },
    { "phyMode", "PHY Mode" },
    { "jitter", "Jitter" },
    { "dataloss", "Lost/Total Datagrams" },
    { "efficiency", "Efficiency" },
} };

const QString nullText = QStringLiteral("(null)");

// Only a missing value becomes "(null)"; a text that is present but empty stays empty.
QString orNull(const std::optional<QString>& text) { return text ? *text : nullText; }

QString orNull(const std::optional<qint32>& number) { return number ? QString::number(*number) : nullText; }

// Which side's figures the interval rows are: a client's own, so the sender's in a test
// from the client to the server and the receiver's in the other direction.
QString intervalSide(const PerfHelperPtr& test)
{
    // Without a test the text is the sender's, as for a test that is not reversed.
    if (test && test->reverse == 1)
        return QStringLiteral("The interval rows are this computer's figures as the receiver (Server To Client).");
    return QStringLiteral("The interval rows are this computer's figures as the sender (Client To Server).");
}

QString summaryToolTip(const PerfResult& result)
{
    if (result.typeName == QLatin1String("receiver"))
        return QStringLiteral("Summary of the whole test as the receiver measured it: what arrived.");
    if (result.typeName == QLatin1String("sender"))
        return QStringLiteral("Summary of the whole test as the sender measured it: what was sent.");
    return QStringLiteral("Summary of the whole test.");
}

// An empty result means that the column has no tip; headerData() turns it into an invalid
// QVariant.
QString headerToolTip(int column, const PerfHelperPtr& test)
{
    const QString rows = intervalSide(test)
        + QStringLiteral(" The row marked \"(Receiver)\" is the summary of the whole test, in the receiver's figures.");
    switch (column) {
    case PerfResultsModel::timeInterval:
        return rows;
    case PerfResultsModel::dataTransfer:
        return QStringLiteral("Amount moved in the interval. MB = 1,048,576 bytes, KB = 1,024 bytes, as iperf3. ")
            + rows;
    case PerfResultsModel::srBandwidth:
        return QStringLiteral("Rate of the interval. Mbps = 1,000,000 bit/s, Kbps = 1,000 bit/s, as iperf3. ") + rows;
    case PerfResultsModel::retransmits:
        return QStringLiteral("TCP retransmissions counted by the sender (iperf3's Retr) in the interval; on the "
                              "summary row, in the whole test. On Wi-Fi they are the first sign of a bad link. A "
                              "Server To Client test has them on its summary only.");
    case PerfResultsModel::jitter:
        return QStringLiteral("UDP jitter measured by the receiver.");
    case PerfResultsModel::dataloss:
        return QStringLiteral("UDP datagrams lost of those sent, as the receiver counted them.");
    default:
        return {};
    }
}
}

QString PerfResultsModel::summaryMarker(const PerfResult& result)
{
    if (result.typeName == QLatin1String("receiver"))
        return QStringLiteral("Receiver");
    if (result.typeName == QLatin1String("sender"))
        return QStringLiteral("Sender");
    return QStringLiteral("Summary");
}

bool PerfResultsModel::followsProtocol(int column)
{
    return column == retransmits || column == jitter || column == dataloss;
}

// Meaningful just for the columns followsProtocol() accepts. Type 0 shows Retr and hides the two
// UDP columns, and any other type does the reverse; a column such as ssid would get the UDP
// answer.
bool PerfResultsModel::shownByDefaultFor(int column, qint64 testType)
{
    if (column == retransmits)
        return testType == 0;
    return testType != 0;
}

PerfResultsModel::PerfResultsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

QString PerfResultsModel::columnIdentifier(int column)
{
    if (column < 0 || column >= NUM_COLUMNS)
        return {};
    return QString::fromLatin1(columns[column].identifier);
}

// Identifiers must be unique, as the first match wins. The comparison is case-sensitive.
int PerfResultsModel::columnForIdentifier(const QString& identifier)
{
    for (int column = 0; column < NUM_COLUMNS; ++column) {
        if (identifier == QLatin1String(columns[column].identifier))
            return column;
    }
    return -1;
}

std::optional<QString> PerfResultsModel::cellText(const PerfResult& result, int column)
{
    // One flag of the result picks the unit for both the amount and the rate, so the two columns
    // of a row change together.
    const bool kbps = result.bandwidthformat == 1;
    // Wired intervals carry "" as network name: their link columns stay blank. A
    // network name that was never sampled is not empty, and the values show.
    const bool wired = result.ssidField && result.ssidField->isEmpty();
    // A test over another interface (loopback, Ethernet, a tunnel) has no Wi-Fi link:
    // its link columns say so with "-", unlike a Wi-Fi value that is missing.
    const bool notWireless = !result.interfaceName.isEmpty() && result.interfaceName != QLatin1String("WiFi");
    // Checked ahead of the wired rule, so a result from "Ethernet" shows "-" in its link columns
    // even when its network name is empty. A result with an empty interface name skips this and is
    // judged by its network name alone.
    if (notWireless) {
        switch (column) {
        case ssid:
        case bssid:
        case rssi:
        case noise:
        case txRate:
        case signalToNoise:
        case security:
        case phyMode:
        case efficiency:
            return QStringLiteral("-");
        default:
            break;
        }
    }

    switch (column) {
    case timeInterval:
        return QStringLiteral("%1-%2 sec").arg(result.startTime, result.endTime);
    case dataTransfer:
        return kbps ? Utilites::KBFormat(result.sentBytes) : Utilites::byteFormat(result.sentBytes);
    // The two trailing spaces are part of the text, so whoever compares or exports it gets them as
    // well.
    case srBandwidth:
        return (kbps ? Utilites::kbpsFormat(result.sentBandwidth) : Utilites::bitFormat(result.sentBandwidth))
            + QLatin1String("  ");
    // A missing count leaves the cell blank, unlike the link columns, which say "(null)".
    case retransmits:
        return result.retransmits ? QString::number(*result.retransmits) : QString();
    case ssid:
        return orNull(result.ssidField);
    case bssid:
        return orNull(result.bssidField);
    // A null name reads "(null)", while one that is empty but not null stays blank.
    case interface:
        return result.interfaceName.isNull() ? nullText : result.interfaceName;
    case rssi:
        return wired ? QString() : orNull(result.rssiField);
    case noise:
        return wired ? QString() : orNull(result.noiseField);
    case txRate:
        return wired ? QString() : orNull(result.txRateField);
    case signalToNoise:
        if (wired)
            return QString();
        if (!result.rssiField || !result.noiseField)
            return nullText;
        // The difference of two negative levels: an RSSI of -55 and a noise of -95 give 40.
        return QString::number(*result.rssiField - *result.noiseField);
    case security:
        if (wired)
            return QString();
        if (!result.securityModeField)
            return nullText;
        return orNull(TestInformationView::stringForSecurityMode(*result.securityModeField, 0));
    case phyMode:
        if (wired)
            return QString();
        if (!result.phyModeField)
            return nullText;
        return orNull(TestInformationView::stringForPHYMode(*result.phyModeField, 0));
    case jitter:
        return result.jitter.isEmpty() ? QString() : result.jitter;
    case dataloss:
        return result.lostTotalDataGrams.isEmpty() ? QString() : result.lostTotalDataGrams;
    case efficiency:
        // The interval's rate as a share of the link's sampled transmit rate.
        if (wired)
            return QString();
        // A rate of zero or less would make the division below meaningless, so it is shown like a
        // missing one.
        if (!result.txRateField || *result.txRateField <= 0)
            return nullText;
        // The bandwidth is brought to millions of bits per second first: 433,000,000 against a
        // transmit rate of 866 gives 433 / 866 * 100, shown as "50.0%". The share is not capped at
        // 100.
        return QString::number(double(result.sentBandwidth) / 1e6 / *result.txRateField * 100, 'f', 1)
            + QLatin1Char('%');
    // Lets a caller tell a column that does not exist from a cell that is merely blank.
    default:
        return std::nullopt;
    }
}

QString PerfResultsModel::roamText(const PerfResult& later)
{
    const QString bssid = later.bssidField.value_or(QString());
    if (!later.channelField)
        return QStringLiteral("Roamed to %1").arg(bssid);
    return QStringLiteral("Roamed to %1 (channel %2)").arg(bssid).arg(*later.channelField);
}

bool PerfResultsModel::roamedAt(int row) const
{
    // Rows are newest on top: the interval before a row's is the row below it.
    const PerfResultPtr later = resultAt(row);
    // The bottom row has none below it; resultAt() gives null there and the answer is false.
    const PerfResultPtr earlier = resultAt(row + 1);
    return later && earlier && roamedBetween(*earlier, *later);
}

void PerfResultsModel::setTest(const PerfHelperPtr& test)
{
    // The same test is left alone even if it has new results; those come in through sync(), which
    // keeps the view's selection and scroll position where a reset would lose them.
    if (test == shownTest)
        return;
    beginResetModel();
    shownTest = test;
    // Results the test already has become rows at once, within the reset, so no insertion is
    // announced for them.
    shownCount = shownTest ? static_cast<int>(shownTest->resultss.size()) : 0;
    endResetModel();
}

void PerfResultsModel::sync()
{
    if (!shownTest)
        return;
    // More, fewer or equally many results than rows each need a different notice to the views.
    // Equal counts are not a reason to leave early, as the newest record may have changed in
    // place.
    const int available = static_cast<int>(shownTest->resultss.size());
    if (available < shownCount) {
        // Results were taken away: not something the client tab does, but stay consistent.
        beginResetModel();
        shownCount = available;
        endResetModel();
        return;
    }
    // With 10 rows shown and 12 results available, the new rows are 0 to 1, which is 12 - 10 - 1
    // as the last index.
    if (available > shownCount) {
        // New rows push every row down: the view draws them all again anyway, the row
        // that was the newest too. A change of data would make the header measure its
        // sections once more at each interval.
        beginInsertRows({}, 0, available - shownCount - 1);
        // The count must change between the begin and end calls: views may still ask for the old
        // rows during the first and expect the new ones after the second.
        shownCount = available;
        endInsertRows();
        return;
    }
    // The finish stamps its Wi-Fi sample on the newest record, which is already a row.
    if (shownCount > 0)
        emit dataChanged(index(0, 0), index(0, NUM_COLUMNS - 1), { Qt::DisplayRole });
}

PerfResultPtr PerfResultsModel::resultAt(int row) const
{
    if (!shownTest || row < 0 || row >= shownCount)
        return nullptr;
    // Results not yet synced sit at the front and are skipped. With 12 in the list and 10 shown
    // the offset is 2, so row 0 is the third result, the same one as before the list grew. It
    // relies on the list holding at least shownCount results, so sync() must follow a removal
    // before rows are read.
    const auto offset = shownTest->resultss.size() - static_cast<std::size_t>(shownCount);
    return shownTest->resultss[offset + static_cast<std::size_t>(row)];
}

// A cell has no children, so a valid parent gets 0; Qt expects this of table models.
int PerfResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownCount; }

int PerfResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant PerfResultsModel::data(const QModelIndex& index, int role) const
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
    const PerfResultPtr result = resultAt(index.row());
    if (!result)
        return {};
    if (role == Qt::ToolTipRole)
        return result->summary ? QVariant(summaryToolTip(*result)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    return displayText(*result, index.column());
}

QVariant PerfResultsModel::displayText(const PerfResult& result, int column)
{
    // No text becomes an invalid QVariant, which a view treats as no data, while a blank cell
    // keeps its empty string.
    const std::optional<QString> text = cellText(result, column);
    if (!text)
        return {};
    // The summary row says whose figures it holds, in its time column.
    if (column == timeInterval && result.summary)
        return QStringLiteral("%1 (%2)").arg(*text, summaryMarker(result));
    return *text;
}

QVariant PerfResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers go to the base class, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || section < 0 || section >= NUM_COLUMNS)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(columns[section].title);
    if (role == ColumnIdentifierRole)
        return columnIdentifier(section);
    if (role == Qt::ToolTipRole) {
        // The interval tips depend on the shown test's direction, so they are built at each
        // request and not stored.
        const QString tip = headerToolTip(section, shownTest);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    return {};
}
