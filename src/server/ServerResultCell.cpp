/*
 * Shows one received test as a row, with labels for its totals and a small table of its interval
 * records. updateUI() reloads the table and then fills the labels in one of three ways: for a test
 * in both directions, from a usable final record, or from the newest interval while there are no
 * totals. The table's model keeps no records and asks the cell for its row count, texts and
 * heights, so updateUI() has to run after the result changes. The accessible texts are built from
 * the same labels and cell texts.
 */
#include "ServerResultCell.h"

#include <array>
#include <functional>
#include <utility>

#include <QHeaderView>
#include <QLabel>
#include <QTableView>

#include "AppSupport.h"
#include "ServerRun.h"
#include "ValueFormat.h"
#include "ui_ServerResultCell.h"

namespace {
// Listed in the order of the model's columns, as are the titles below. objectValueForTableColumn()
// compares against these exact words, so a name changed here must change there too. A missing
// entry would not fail to compile but leave a null pointer.
constexpr std::array<const char*, IntervalResultsModel::NUM_COLUMNS> columnIdentifiers
    = { "interval", "transfer", "bandwidth", "jitter", "lost/totalDataGram" };
constexpr std::array<const char*, IntervalResultsModel::NUM_COLUMNS> columnTitles
    = { "Interval", "Transfer", "Bandwidth", "Jitter", "Lost/Total Datagrams" };
constexpr int innerRowHeight = 10;
constexpr int innerHeaderHeight = 14;

// The direction the data flowed: a server that is the sender (the client ran "-R")
// sent to the client.
QString senderLine(const ResultRecord& record)
{
    // Every type name other than "sender" falls through to the incoming direction, an empty one
    // included.
    if (record.typeName == QLatin1String("sender"))
        return QStringLiteral("From This Computer To %1").arg(record.ip);
    return QStringLiteral("From %1 To This Computer").arg(record.ip);
}

QString roleLine(const QString& typeName) { return QStringLiteral("Server is %1").arg(typeName); }

// A test both ways is one row: each figure of the row is given for the data that came in
// (from the client) and for the data that went out (to it), and each interval line says
// which of the two it is.
QString wayWord(const ResultRecord& record)
{
    // A record without a direction would also read "in", so objectValueForTableColumn() asks for
    // the word only when the record has one.
    return record.direction == RecordDirection::serverToClient ? QStringLiteral("out") : QStringLiteral("in");
}

// The final records of each direction of a test both ways: received (in), then sent (out).
std::pair<ResultRecordPtr, ResultRecordPtr> bothWaysSummaries(const ServerTestRecords& group)
{
    std::pair<ResultRecordPtr, ResultRecordPtr> found;
    // A later record replaces an earlier one of the same direction, so the last one stands. A
    // direction without a final record stays null, and the caller must check for that.
    for (const ResultRecordPtr& record : group.finalResults) {
        if (record && record->direction == RecordDirection::clientToServer)
            found.first = record;
        else if (record && record->direction == RecordDirection::serverToClient)
            found.second = record;
    }
    return found;
}

QString inAndOut(const QString& in, const QString& out) { return QStringLiteral("%1 in / %2 out").arg(in, out); }

// A record's time as every date of the window reads, in the user's locale; a text that is
// not a time the server run wrote is shown as it is.
QString shownDate(const QString& currentDate)
{
    const QDateTime moment = AppSupport::dateOfCurrentDate(currentDate);
    return moment.isValid() ? ValueFormat::dateTime(moment) : currentDate;
}
}

QString IntervalResultsModel::columnIdentifier(int column)
{
    // The array's [] does no bounds check. The empty name returned for an unknown column matches
    // no column in objectValueForTableColumn(), so the cell stays empty.
    if (column < 0 || column >= NUM_COLUMNS)
        return {};
    return QLatin1String(columnIdentifiers[column]);
}

IntervalResultsModel::IntervalResultsModel(const ServerResultCell& cell, QObject* parent)
    : QAbstractTableModel(parent)
    , cell(cell)
{
}

int IntervalResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : cell.numberOfRowsInTableView();
}

int IntervalResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant IntervalResultsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::DisplayRole)
        return cell.objectValueForTableColumn(columnIdentifier(index.column()), index.row());
    // The width of -1 is left open, as the header decides it; only the height is meant.
    if (role == Qt::SizeHintRole)
        return QSize(-1, int(cell.heightOfRow(index.row())));
    return {};
}

QVariant IntervalResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= NUM_COLUMNS)
        return {};
    return QLatin1String(columnTitles[section]);
}

void IntervalResultsModel::reloadData()
{
    // A full reset suits any change of the result, whether records were added, removed or
    // replaced, without working out which rows differ. The price is that the view drops its
    // selection.
    beginResetModel();
    endResetModel();
}

ServerResultCell::ServerResultCell(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ServerResultCell>())
{
    ui->setupUi(this);
    // The cell is both the model's source and its QObject parent, so the model is deleted along
    // with the cell it reads from.
    model = new IntervalResultsModel(*this, this);
    QTableView* table = ui->intervalResultsTable;
    table->setModel(model);

    // Every inner line is 10 pixels high; the row of the outer table grows by exactly
    // that much per record, so the inner table never needs to scroll.
    QFont small = table->font();
    small.setPixelSize(9);
    table->setFont(small);
    table->horizontalHeader()->setFont(small);
    table->horizontalHeader()->setFixedHeight(innerHeaderHeight);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A style's own minimum for a section can be above 10 pixels, so the minimum is set along with
    // the default height.
    table->verticalHeader()->setMinimumSectionSize(innerRowHeight);
    table->verticalHeader()->setDefaultSectionSize(innerRowHeight);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Let the row's background (alternating in the server tab) show through.
    table->viewport()->setAutoFillBackground(false);
    updateUI();
}

// Defaulted here rather than in the class because deleting the form through its unique_ptr needs
// the complete type, which the generated ui header provides.
ServerResultCell::~ServerResultCell() = default;

ResultRecordPtr ServerResultCell::summaryRecord(const ServerTestRecords& group)
{
    ResultRecordPtr summary;
    // The last record that passes both tests wins. If a final record with data is followed by one
    // of 0 bytes with jitter "0.00 ms", the first stays the summary; a record of 0 bytes with
    // jitter "-" is still accepted.
    for (const ResultRecordPtr& record : group.finalResults) {
        if (!record || !record->intervals.contains(QLatin1String("0.00")))
            continue;
        // A zero-byte line with a "0.00" jitter is an empty summary, not the totals.
        if (record->receivedBytes == 0 && record->jitter.contains(QLatin1String("0.00")))
            continue;
        summary = record;
    }
    return summary;
}

void ServerResultCell::updateUI()
{
    model->reloadData();

    const QString dash = QStringLiteral("-");
    if (result && result->bothWays()) {
        const std::pair<ResultRecordPtr, ResultRecordPtr> finals = bothWaysSummaries(*result);
        const ResultRecordPtr& in = finals.first;
        const ResultRecordPtr& out = finals.second;
        // One direction's final record is enough to show figures, and the incoming one is
        // preferred for the interval. Before either has come, the newest interval record supplies
        // the address and date; with no record at all the date is a dash.
        const ResultRecordPtr any = in ? in : out;
        const ResultRecordPtr latest = any    ? any
            : result->intervalResults.empty() ? nullptr
                                              : result->intervalResults.back();
        const QString ip = latest ? latest->ip : QString();
        ui->textField->setText(QStringLiteral("Both Ways Between %1 And This Computer").arg(ip));
        ui->typeName->setText(roleLine(QStringLiteral("receiver and sender")));
        ui->createdDateTextField->setText(latest ? latest->currentDate : dash);
        // With neither final record the field is a single dash. With the incoming one alone, only
        // the other half is a dash, as in "X in / - out".
        const auto figure = [&](const std::function<QString(const ResultRecord&)>& text) {
            if (!any)
                return dash;
            return inAndOut(in ? text(*in) : dash, out ? text(*out) : dash);
        };
        ui->intervalTextField->setText(any ? any->intervals : dash);
        ui->transferTextField->setText(
            figure([](const ResultRecord& r) { return ValueFormat::byteFormat(double(r.receivedBytes)); }));
        ui->bandwidthTextField->setText(
            figure([](const ResultRecord& r) { return ValueFormat::bitFormat(double(r.receivedBandwidth)); }));
        const bool udp = any && any->jitter != dash;
        ui->jitterTextField->setText(udp ? figure([](const ResultRecord& r) { return r.jitter; }) : dash);
        ui->lostTotalDatagramTextField->setText(
            udp ? figure([](const ResultRecord& r) { return r.lostTotalDataGrams; }) : dash);
        return;
    }
    // Without a result, both this record and the latest interval below are null, and the row ends
    // as "From -" with a dash in each other label.
    const ResultRecordPtr summary = result ? summaryRecord(*result) : nullptr;
    if (summary) {
        ui->textField->setText(senderLine(*summary));
        ui->intervalTextField->setText(summary->intervals);
        ui->transferTextField->setText(ValueFormat::byteFormat(double(summary->receivedBytes)));
        ui->bandwidthTextField->setText(ValueFormat::bitFormat(double(summary->receivedBandwidth)));
        ui->createdDateTextField->setText(shownDate(summary->currentDate));
        ui->jitterTextField->setText(summary->jitter);
        ui->lostTotalDatagramTextField->setText(summary->lostTotalDataGrams);
        ui->typeName->setText(roleLine(summary->typeName));
        return;
    }

    // The newest interval tells the peer, the role and the date, but its amounts are not shown in
    // the labels, where they would pass for totals.
    const ResultRecordPtr latest
        = result && !result->intervalResults.empty() ? result->intervalResults.back() : nullptr;
    if (latest) {
        ui->textField->setText(senderLine(*latest));
        ui->typeName->setText(roleLine(latest->typeName));
        ui->createdDateTextField->setText(shownDate(latest->currentDate));
    } else {
        ui->textField->setText(QStringLiteral("From -"));
        ui->createdDateTextField->setText(dash);
        ui->typeName->setText(dash);
    }
    // Where the totals would be, the row tells a test that ended without them.
    ui->intervalTextField->setText(result && result->endedWithoutSummary ? ServerRun::endedWithoutSummaryText() : dash);
    ui->transferTextField->setText(dash);
    ui->bandwidthTextField->setText(dash);
    ui->jitterTextField->setText(dash);
    ui->lostTotalDatagramTextField->setText(dash);
}

QString ServerResultCell::accessibleSummary() const
{
    // Read back from the labels rather than from the records, so the text says what updateUI()
    // last showed.
    QStringList parts { ui->textField->text(), ui->typeName->text(), ui->createdDateTextField->text() };
    const std::pair<const char*, QLabel*> totals[] = {
        { "Interval", ui->intervalTextField },
        { "Transfer", ui->transferTextField },
        { "Bandwidth", ui->bandwidthTextField },
        { "Jitter", ui->jitterTextField },
        { "Lost/Total Datagrams", ui->lostTotalDatagramTextField },
    };
    for (const auto& [title, field] : totals) {
        // TCP rows leave the UDP totals empty; a row still running shows dashes.
        if (field->text().isEmpty() || field->text() == QLatin1String("-"))
            continue;
        // The end of a test without totals is said as the row shows it, not as an interval.
        if (field->text() == ServerRun::endedWithoutSummaryText())
            parts << field->text();
        else
            parts << QLatin1String(title) + QLatin1Char(' ') + field->text();
    }
    // The first three parts went in without a check, so their empty texts and dashes are removed
    // here. A cell without a result gives just "From -", since that text is not equal to "-".
    parts.removeAll(QString());
    parts.removeAll(QStringLiteral("-"));
    return parts.join(QStringLiteral(", "));
}

QString ServerResultCell::accessibleIntervals() const
{
    // Uses the same cell texts as the table, in column order, and leaves out the empty ones and
    // the dashes. A record with no text at all still adds an empty line, so the lines match the
    // rows one to one.
    QStringList lines;
    for (int row = 0; row < numberOfRowsInTableView(); ++row) {
        QStringList line;
        for (int column = 0; column < IntervalResultsModel::NUM_COLUMNS; ++column) {
            const QString text = objectValueForTableColumn(IntervalResultsModel::columnIdentifier(column), row);
            if (!text.isEmpty() && text != QLatin1String("-"))
                line << text;
        }
        lines << line.join(QStringLiteral(" "));
    }
    return lines.join(QStringLiteral("; "));
}

// Null records count too, so a row number is always an index into the interval list; such a row
// shows empty cells.
int ServerResultCell::numberOfRowsInTableView() const { return result ? int(result->intervalResults.size()) : 0; }

double ServerResultCell::heightOfRow(int row) const
{
    // The same constant fixes the table's vertical header, so a height added up from here agrees
    // with what is drawn.
    Q_UNUSED(row);
    return innerRowHeight;
}

QString ServerResultCell::objectValueForTableColumn(const QString& columnIdentifier, int row) const
{
    if (!result || row < 0 || row >= int(result->intervalResults.size()) || !result->intervalResults[row])
        return {};
    const ResultRecord& record = *result->intervalResults[row];
    // Answered before the check for a vanished client, because the interval text is the one cell
    // that such a line still shows.
    if (columnIdentifier == QLatin1String("interval")) {
        if (record.direction != RecordDirection::none)
            return record.intervals + u' ' + wayWord(record);
        return record.intervals;
    }
    // The line that ends a vanished client's test has no amounts to show.
    if (ServerRun::isClientVanishedRecord(record))
        return {};
    if (columnIdentifier == QLatin1String("bandwidth"))
        return ValueFormat::bitFormat(double(record.receivedBandwidth));
    if (columnIdentifier == QLatin1String("transfer"))
        return ValueFormat::byteFormat(double(record.receivedBytes));
    if (columnIdentifier == QLatin1String("jitter"))
        return record.jitter;
    if (columnIdentifier == QLatin1String("lost/totalDataGram"))
        return record.lostTotalDataGrams;
    return {};
}

// These accessors hand out the form's own widgets, which stay owned by this cell. A text that a
// caller sets on a label lasts only until the next updateUI().
QLabel* ServerResultCell::textField() const { return ui->textField; }
QLabel* ServerResultCell::typeName() const { return ui->typeName; }
QLabel* ServerResultCell::createdDateTextField() const { return ui->createdDateTextField; }
QLabel* ServerResultCell::intervalTextField() const { return ui->intervalTextField; }
QLabel* ServerResultCell::transferTextField() const { return ui->transferTextField; }
QLabel* ServerResultCell::bandwidthTextField() const { return ui->bandwidthTextField; }
QLabel* ServerResultCell::jitterTextField() const { return ui->jitterTextField; }
QLabel* ServerResultCell::lostTotalDatagramTextField() const { return ui->lostTotalDatagramTextField; }
QTableView* ServerResultCell::intervalResultsTable() const { return ui->intervalResultsTable; }
