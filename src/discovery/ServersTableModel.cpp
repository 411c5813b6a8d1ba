/*
 * Shows a list of comma-separated service names as a flat, read-only table, one name per row.
 * Cells are not stored: data() turns the column number into an identifier, looks up the row's name
 * and cuts the wanted part out of it. New content arrives only as a whole list through
 * reloadData().
 */
#include "ServersTableModel.h"

ServersTableModel::ServersTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void ServersTableModel::reloadData(const QStringList& names)
{
    // The list must change between these two calls, as attached views discard their indexes and
    // selection on a reset.
    beginResetModel();
    rowNames = names;
    endResetModel();
}

QString ServersTableModel::cellText(const QString& name, const QString& columnIdentifier)
{
    // Machine name, measurement port, address with "_" for ".", interface.
    if (!name.contains(QLatin1Char(',')))
        return QString();
    // value() gives an empty string for a part that is missing, so a short name yields blank
    // cells.
    const QStringList parts = name.split(QLatin1Char(','));
    if (columnIdentifier == ServiceColumn)
        return parts.value(0);
    if (columnIdentifier == ServicePortColumn)
        return parts.value(1);
    if (columnIdentifier == ServiceIPColumn) {
        QString text = parts.size() >= 4 ? QStringLiteral("%1: %2").arg(parts.at(3), parts.at(2)) : parts.value(2);
        return text.replace(QLatin1Char('_'), QLatin1Char('.'));
    }
    return QString();
}

QString ServersTableModel::columnIdentifier(int column)
{
    switch (column) {
    case Service:
        return ServiceColumn;
    case ServiceIP:
        return ServiceIPColumn;
    case ServicePort:
        return ServicePortColumn;
    default:
        return QString();
    }
}

QString ServersTableModel::tableViewObjectValue(const QString& columnIdentifier, int row) const
{
    if (row < 0 || row >= rowNames.size())
        return QString();
    return cellText(rowNames.at(row), columnIdentifier);
}

int ServersTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : numberOfRowsInTableView();
}

int ServersTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant ServersTableModel::data(const QModelIndex& index, int role) const
{
    // The tooltip repeats the cell's text, which helps when a narrow column cuts it off.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    return tableViewObjectValue(columnIdentifier(index.column()), index.row());
}

QVariant ServersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    // The identifiers name the columns in code; people read the titles.
    if (role == Qt::UserRole)
        return columnIdentifier(section);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Service:
        return QStringLiteral("Server");
    case ServiceIP:
        return QStringLiteral("Interface: Address");
    case ServicePort:
        return QStringLiteral("Port");
    default:
        return QVariant();
    }
}
