#pragma once

#include <optional>

#include <QAbstractTableModel>
#include <QString>

#include "PerfHelper.h"

/// The rows of the results table: one per result of the shown test, newest on top.
/// The model is passive: it shows the rows it has been told about and follows the
/// test's list only when synced. New results are always inserted at the front of the
/// list, so a sync inserts rows at the top instead of resetting.
class PerfResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns {
        timeInterval,
        dataTransfer,
        srBandwidth,
        retransmits,
        ssid,
        bssid,
        interface,
        rssi,
        noise,
        txRate,
        signalToNoise,
        security,
        phyMode,
        jitter,
        dataloss,
        efficiency,
        NUM_COLUMNS
    };
    /// headerData() answers the column identifier under this role.
    static constexpr int ColumnIdentifierRole = Qt::UserRole;

    explicit PerfResultsModel(QObject* parent = nullptr);

    static QString columnIdentifier(int column);
    /// The column with that identifier, or -1.
    static int columnForIdentifier(const QString& identifier);
    /// The text of one cell; none for a column outside the table.
    static std::optional<QString> cellText(const PerfResult& result, int column);
    /// True when later, the interval after earlier, was measured with another access
    /// point (a roam): both were sampled on a Wi-Fi link and their BSSIDs differ.
    static bool roamedBetween(const PerfResult& earlier, const PerfResult& later)
    {
        const auto known = [](const PerfResult& result) {
            return result.interfaceName == QLatin1String("WiFi") && result.bssidField && !result.bssidField->isEmpty();
        };
        return known(earlier) && known(later) && *earlier.bssidField != *later.bssidField;
    }
    /// "Roamed to <bssid> (channel N)" for the first interval after a roam; the channel
    /// is left out when it is not known.
    static QString roamText(const PerfResult& later);
    /// Whether the interval in that row is the first after a roam.
    bool roamedAt(int row) const;
    /// What the table shows in a cell: the cell's text, and on the summary row the
    /// marker after its time ("0.00-10.00 sec (Receiver)").
    static QVariant displayText(const PerfResult& result, int column);
    /// What the summary row's marker says: whose figures the summary holds.
    static QString summaryMarker(const PerfResult& result);
    /// True for the columns whose default visibility follows the protocol: Retr for TCP,
    /// Jitter and Lost/Total Datagrams for UDP.
    static bool followsProtocol(int column);
    /// Whether such a column is shown by default for a test of that type (0 TCP, 1 UDP).
    static bool shownByDefaultFor(int column, qint64 testType);

    /// Shows another test (or none): a reset, and only when the test changes.
    void setTest(const PerfHelperPtr& test);
    const PerfHelperPtr& test() const { return shownTest; }
    /// Catches up with the test's list: the new results become rows at the top.
    void sync();

    /// The result shown in that row (null outside the rows).
    PerfResultPtr resultAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    PerfHelperPtr shownTest;
    // Results of the test that are rows; the rest (at the list's front) are not yet shown.
    int shownCount = 0;
};
