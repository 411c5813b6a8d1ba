#include "ServerResultsModel.h"

#include <QSize>

int ServerResultsModel::rowHeight(const ServerTestRecordsPtr& group)
{
    return baseRowHeight + heightPerRecord * (group ? int(group->intervalResults.size()) : 0);
}

ServerResultsModel::ServerResultsModel(const std::vector<ServerTestRecordsPtr>* groups, QObject* parent)
    : QAbstractTableModel(parent)
    , groups(groups)
{
}

int ServerResultsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !groups)
        return 0;
    return int(groups->size());
}

int ServerResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant ServerResultsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // The row's cell widget draws the group; the model only gives the row its height
    // and, for a screen reader, the words of its cell.
    if (role == Qt::SizeHintRole)
        return QSize(-1, rowHeight((*groups)[index.row()]));
    if ((role == Qt::AccessibleTextRole || role == Qt::AccessibleDescriptionRole) && rowTexts) {
        const std::pair<QString, QString> texts = rowTexts(index.row());
        return role == Qt::AccessibleTextRole ? texts.first : texts.second;
    }
    return {};
}

QVariant ServerResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The header is hidden; a screen reader still names the column.
    if (orientation == Qt::Horizontal && section == ResultCell && role == Qt::DisplayRole)
        return QStringLiteral("Received test");
    return QAbstractTableModel::headerData(section, orientation, role);
}

void ServerResultsModel::beginInsertGroup(int row) { beginInsertRows({}, row, row); }

void ServerResultsModel::endInsertGroup() { endInsertRows(); }

void ServerResultsModel::groupChanged(int row) { emit dataChanged(index(row, 0), index(row, NUM_COLUMNS - 1)); }

void ServerResultsModel::beginClear() { beginResetModel(); }

void ServerResultsModel::endClear() { endResetModel(); }
