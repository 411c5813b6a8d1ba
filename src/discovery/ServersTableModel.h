#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

/// The servers table: one row per discovered service, its advertised name split at ","
/// into the computer name, the interface with its address, and the measurement port.
/// Passive: it shows the names handed to `reloadData` until the next reload.
class ServersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns { Service, ServiceIP, ServicePort, NUM_COLUMNS };

    static inline const QString ServiceColumn = QStringLiteral("Service");
    static inline const QString ServiceIPColumn = QStringLiteral("ServiceIP");
    static inline const QString ServicePortColumn = QStringLiteral("ServicePort");

    explicit ServersTableModel(QObject* parent = nullptr);

    /// Shows `names` (one per row, in order) from now on.
    void reloadData(const QStringList& names);
    const QStringList& names() const { return rowNames; }

    /// The text of the cell of column `columnIdentifier` for an advertised name.
    static QString cellText(const QString& name, const QString& columnIdentifier);
    /// The identifier of a column ("Service", "ServiceIP", "ServicePort").
    static QString columnIdentifier(int column);

    int numberOfRowsInTableView() const { return int(rowNames.size()); }
    /// Empty text for a row beyond the list or another column.
    QString tableViewObjectValue(const QString& columnIdentifier, int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// The column's title; its identifier under Qt::UserRole.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList rowNames;
};
