/*
 * Drives one PerfServer and shows what it reports as rows of a table. A network event or a click
 * on Run leads to runServer, which checks the stored port and starts the server; the server
 * answers through the delegate methods, which put groups into serverTestResultsArray.
 * ServerResultsModel reads that same vector by pointer, so changes to it while the table is shown
 * go between the model's begin and end calls. The rows are drawn by cell widgets, which
 * viewForTableColumn makes and refreshes. isRunning decides whether a start request or a server
 * error is acted on.
 */
#include "ServerTabVIew.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include "GetPIFInterfaceinfo.h"
#include "Log.h"
#include "LumetraUtils.h"
#include "NotificationCenter.h"
#include "PIFCInterfaceInfo.h"
#include "ProgressWindowController.h"
#include "TestFinishedResultCellView.h"
#include "ToolProcesses.h"
#include "UserDefaults.h"
#include "ui_ServerTabVIew.h"

namespace {
constexpr int baseRowHeight = 95;
constexpr int heightPerRecord = 10;
constexpr qint64 defaultServerPort = 5201;
// Seconds after a handled network event in which further ones are dropped.
constexpr double networkEventHoldOff = 5.0;
// Wait between replacing the server and running the new one.
constexpr int runDelayMs = 500;

const QString serverPortKey = QStringLiteral("serverPort");

// Row height grows with the group's interval records: 3 records give 95 + 10 * 3 = 125. A null
// group gets the base height of 95.
int groupRowHeight(const iPerfServerResultsPtr& group)
{
    return baseRowHeight + heightPerRecord * (group ? int(group->intervalResults.size()) : 0);
}

// Posts the text under the "message" key; whoever observes "showInfoMessage" decides how it
// appears.
void showInfoMessage(const QString& text)
{
    NotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("showInfoMessage"), { { QStringLiteral("message"), text } });
}
}

// Keeps the pointer, not a copy: the vector must outlive the model. Null makes a model that stays
// empty.
ServerResultsModel::ServerResultsModel(const std::vector<iPerfServerResultsPtr>* groups, QObject* parent)
    : QAbstractTableModel(parent)
    , groups(groups)
{
}

// A valid parent means a row's children are asked for, and a flat table has none.
int ServerResultsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !groups)
        return 0;
    return int(groups->size());
}

int ServerResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant ServerResultsModel::data(const QModelIndex& index, int role) const
{
    // With a null vector there are no rows, so no index passes this check and the dereference
    // below is never reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // The row's cell widget draws the group; the model only gives the row its height.
    if (role == Qt::SizeHintRole)
        return QSize(-1, groupRowHeight((*groups)[index.row()]));
    return {};
}

// Call before the vector changes, and endInsertGroup after: Qt requires views to hear of new rows
// while the old row count still holds.
void ServerResultsModel::beginInsertGroup(int row) { beginInsertRows({}, row, row); }

void ServerResultsModel::endInsertGroup() { endInsertRows(); }

void ServerResultsModel::groupChanged(int row) { emit dataChanged(index(row, 0), index(row, NUM_COLUMNS - 1)); }

// Pairs with endClear around emptying the vector. The reset also makes the view discard the cell
// widgets it holds for the rows.
void ServerResultsModel::beginClear() { beginResetModel(); }

void ServerResultsModel::endClear() { endResetModel(); }

QString ServerTabVIew::resultColumnIdentifier() { return QStringLiteral("TestFinishedResultCellView"); }

ServerTabVIew::ServerTabVIew(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ServerTabVIew>())
    , currentTime([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; })
{
    ui->setupUi(this);

    // The model looks straight into the member vector, so a group added there without the model's
    // calls would leave the table out of step.
    resultsModel = new ServerResultsModel(&serverTestResultsArray, this);
    ui->serverResultsTableView->setModel(resultsModel);
    // Fixed keeps the user and the view from resizing rows; viewForTableColumn still sets each
    // height in code.
    ui->serverResultsTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->serverResultsTableView->verticalHeader()->setMinimumSectionSize(1);
    ui->serverResultsTableView->verticalHeader()->setDefaultSectionSize(baseRowHeight);
    ui->serverResultsTableView->horizontalHeader()->setStretchLastSection(true);
    logsModel = new ServerResultsModel(nullptr, this);
    ui->logsView->setModel(logsModel);
    // The logs list never has rows: it starts folded away below the results.
    ui->tablesSplitter->setSizes({ 1, 0 });

    // The button is passed as sender so that runServer first saves the port typed in the field.
    connect(ui->runServer, &QPushButton::clicked, this, [this] { runServer(ui->runServer); });
    connect(ui->stopServer, &QPushButton::clicked, this, [this] { stopServer(ui->stopServer); });
    connect(ui->serverPort, &QLineEdit::returnPressed, this, [this] { updateServerPort(); });
    connect(ui->clearServerLogsButton, &QPushButton::clicked, this, [this] { clearServerLogs(); });

    awakeFromNib();
}

ServerTabVIew::~ServerTabVIew()
{
    // The delegate is cleared before stop(), so that nothing the server reports while stopping
    // reaches a tab that is being destroyed.
    if (perfServer) {
        perfServer->delegate = nullptr;
        perfServer->stop();
    }
}

// One-time set-up, called at the end of the constructor because it needs the widgets. The flag
// makes a repeated call harmless: without it the quit handler and the network observer would be
// registered twice.
void ServerTabVIew::awakeFromNib()
{
    if (hasDoneLoading)
        return;
    hasDoneLoading = true;

    // A tool left running by this instance or by one that crashed would hold the port.
    // Tools of another instance that still runs are left alone.
    ToolProcesses::endOwnAndOrphanedTools();

    defaults = UserDefaults::standardUserDefaults();
    serverTestResultsArray.clear();
    serverLogsArray.clear();
    ui->stopServer->setEnabled(false);
    defaults->synchronize();
    // With no stored port the field keeps its text from the form until runServer fills in the
    // default.
    if (const std::optional<QString> port = defaults->stringForKey(serverPortKey))
        ui->serverPort->setText(*port);

    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { terminate(); });
    NotificationCenter::defaultCenter()->addObserver(this,
        QStringLiteral("InternetDidBecomeAvailableOnSystemNotification"),
        [this](const QVariantMap&) { internetDidBecomeAvailableOnSystemNotification(); });
}

// Queued, so the restart runs from this object's event loop after the notification has been
// delivered, not inside the poster's call. Qt drops the call if the tab is gone by then.
void ServerTabVIew::internetDidBecomeAvailableOnSystemNotification()
{
    QMetaObject::invokeMethod(
        this, [this] { processInternetRechabilityEvent(); }, Qt::QueuedConnection);
}

// Restarts the server, but at most once per hold-off. The time is counted from the last handled
// event: after one at 100 s, events at 103 s and 105 s are dropped, and one at 105.5 s is handled
// and becomes the new start of the count. Dropped events do not extend the wait.
void ServerTabVIew::processInternetRechabilityEvent()
{
    // -1 stands for no event handled yet and lets the first one through whatever the clock says.
    if (lastTimeInterval == 0)
        lastTimeInterval = -1;
    const double now = currentTime();
    if (lastTimeInterval != -1 && now - lastTimeInterval <= networkEventHoldOff)
        return;

    Log::error(QStringLiteral("processInternetRechabilityEvent"));
    terminate();
    startServer();
    UpdateUI();
    lastTimeInterval = now;
}

// Stops the server without touching isRunning or the labels. That suits quitting; on a network
// event startServer follows and resets them.
void ServerTabVIew::terminate()
{
    if (!perfServer)
        return;
    perfServer->stop();
    Log::error(QStringLiteral("terminate at server Tab"));
}

// Replaces the server object with a new one and schedules its run. The old one loses its delegate
// first, so its last reports cannot be taken for the new server's, and deleteLater leaves it alive
// until control is back in the event loop.
void ServerTabVIew::startServer()
{
    if (perfServer) {
        perfServer->delegate = nullptr;
        perfServer->stop();
        perfServer->deleteLater();
    }
    perfServer = new PerfServer(this);
    perfServer->delegate = this;
    // Must be cleared here, or the delayed runServer would return early and the new server would
    // never start.
    isRunning = false;
    // The old server has stopped: show that until the new one runs, so that a refused
    // port does not leave the running state on screen.
    showStoppedState();
    // A null sender makes the delayed start use the stored port, not text still being typed. If
    // the user clicks Run during the wait, isRunning is already set and this call does nothing.
    // The timer dies with the tab.
    QTimer::singleShot(runDelayMs, this, [this] { runServer(nullptr); });
}

// Starts the server on the stored port. A non-null sender means a user action, which saves the
// field's text first; this happens even when the server already runs, so the new port then counts
// from the next start.
void ServerTabVIew::runServer(QObject* sender)
{
    Log::error(QStringLiteral("runServer"));
    if (sender)
        updateServerPort();
    showInfoMessage(QString());
    if (isRunning)
        return;

    qint64 port = defaults->integerForKey(serverPortKey);
    Log::error(QStringLiteral("server port is %1").arg(port));
    // 0 is taken as no port chosen: the default 5201 is stored and shown. Other values up to 999,
    // negative ones included, are refused with a caution and leave the server as it was; 1000 is
    // the lowest accepted.
    if (port <= 999) {
        if (port != 0) {
            ProgressWindowController::sharedPrgoressWindowController()->showWindowWithImage(
                ProgressWindowController::cautionImage(), QStringLiteral("4 digit port is required to run the server"),
                5.0);
            return;
        }
        port = defaultServerPort;
        LumetraUtils::setUserSetting(QVariant(port), serverPortKey);
        ui->serverPort->setText(QString::number(port));
    }

    // A click before the first network event: there is no server yet, so make it now.
    if (!perfServer) {
        perfServer = new PerfServer(this);
        perfServer->delegate = this;
    }
    // The port has to be set before run().
    perfServer->port = port;
    perfServer->run();

    isRunning = true;
    ui->runServer->setText(QStringLiteral("Running"));
    ui->stopServer->setEnabled(true);
    ui->serverRunningLabel->setText(QStringLiteral("Server running on") + QStringLiteral(" %1 port").arg(port));
    ProgressWindowController::sharedPrgoressWindowController()->showWindowWithImage(
        ProgressWindowController::informationImage(), QStringLiteral("Server started on port ") + QString::number(port),
        2.0);
}

// Stops the server but keeps the object, so the next runServer can run it again without making a
// new one.
void ServerTabVIew::stopServer(QObject* sender)
{
    Q_UNUSED(sender);
    if (perfServer)
        perfServer->stop();
    isRunning = false;
    showStoppedState();
    NotificationCenter::defaultCenter()->postNotificationName(QStringLiteral("stopBonjour"));
}

// Resets the controls only; callers clear isRunning themselves.
void ServerTabVIew::showStoppedState()
{
    ui->stopServer->setEnabled(false);
    ui->runServer->setText(QStringLiteral("Run Server"));
    ui->serverRunningLabel->setText(QString());
}

// Stores the text as typed. The check comes later, when runServer reads the value back as a
// number.
void ServerTabVIew::updateServerPort() { LumetraUtils::setUserSetting(ui->serverPort->text(), serverPortKey); }

// Empties the results table. serverLogsArray is not touched.
void ServerTabVIew::clearServerLogs()
{
    resultsModel->beginClear();
    serverTestResultsArray.clear();
    resultsModel->endClear();
}

// Rebuilds the address line, stores it with the primary interface, and announces the interfaces.
// Two interfaces named Ethernet and Wi-Fi with addresses A and B give "Ethernet (Primary): A,
// Wi-Fi: B"; a single one gives just "Ethernet: A".
void ServerTabVIew::UpdateUI()
{
    const QStringList addresses = GetPIFInterfaceinfo::getListOfNetworksDetails();
    std::vector<PIFCInterfaceInfo> interfaces = GetPIFInterfaceinfo::getAllNetworksDetails();

    QStringList entries;
    for (size_t i = 0; i < interfaces.size(); ++i) {
        // A reference, so the "VPN" name given below also reaches the records posted at the end.
        PIFCInterfaceInfo& info = interfaces[i];
        if (info.IPAdress.isEmpty())
            continue;
        if (info.displayName.isEmpty())
            info.displayName = QStringLiteral("VPN");
        if (addresses.size() == 1) {
            defaults->setObject(info.IPAdress, QStringLiteral("PrimaryIPAddresss"));
            defaults->setObject(info.BSDName, QStringLiteral("PrimaryBSDName"));
        }
        // Primary is the first interface in the list, by position. If that one has no address it
        // was skipped above, and no entry carries the mark.
        if (i == 0 && interfaces.size() >= 2) {
            entries << QStringLiteral("%1 (Primary): %2").arg(info.displayName, info.IPAdress);
            defaults->setObject(info.IPAdress, QStringLiteral("PrimaryIPAddresss"));
            defaults->setObject(info.BSDName, QStringLiteral("PrimaryBSDName"));
        } else {
            entries << QStringLiteral("%1: %2").arg(info.displayName, info.IPAdress);
        }
    }
    const QString text = entries.join(QStringLiteral(", "));
    defaults->setObject(text, QStringLiteral("IPAddresss"));
    defaults->synchronize();

    // Carries all interfaces, also those without an address that the text leaves out.
    QVariantList records;
    for (const PIFCInterfaceInfo& info : interfaces)
        records << QVariant::fromValue(info);
    NotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("updateBonjour"), { { QStringLiteral("message"), records } });

    ui->serverIpAddress->setText(text);
}

void ServerTabVIew::testDidFinished(const iPerfServerResultsPtr& group) { showGroup(group); }

void ServerTabVIew::reportIntervalNew(const iPerfServerResultsPtr& group) { showGroup(group); }

// Wraps the log in a group of its own and appends it as the last row, while groups from showGroup
// enter at the top.
void ServerTabVIew::testDidFinishedWithServerLog(const std::vector<PerfResultPtr>& log)
{
    auto group = std::make_shared<iPerfServerResults>();
    group->intervalResults = log;
    insertGroup(int(serverTestResultsArray.size()), group);
}

// Only collected; the entry makes no row.
void ServerTabVIew::reportInterval(const PerfResultPtr& entry) { serverLogsArray.push_back(entry); }

// Errors that arrive after a stop are ignored, so a deliberate stop brings up no message.
void ServerTabVIew::serverError(const QString& message)
{
    if (!isRunning)
        return;
    stopServer(nullptr);
    showInfoMessage(message.isEmpty()
            ? QStringLiteral("Unable to start the server. Please try using different port number.")
            : message);
}

// Groups are matched by pointer, not by content: the server passes the same shared group again to
// update its row, and an unknown one becomes row 0, which puts the newest on top.
void ServerTabVIew::showGroup(const iPerfServerResultsPtr& group)
{
    if (!group)
        return;
    const auto it = std::find(serverTestResultsArray.begin(), serverTestResultsArray.end(), group);
    if (it == serverTestResultsArray.end())
        insertGroup(0, group);
    else
        refreshRow(int(it - serverTestResultsArray.begin()));
}

void ServerTabVIew::insertGroup(int row, const iPerfServerResultsPtr& group)
{
    resultsModel->beginInsertGroup(row);
    serverTestResultsArray.insert(serverTestResultsArray.begin() + row, group);
    resultsModel->endInsertGroup();
    // Only after endInsertGroup does the model have an index for the row, which the cell widget
    // needs.
    viewForTableColumn(row);
}

void ServerTabVIew::refreshRow(int row)
{
    viewForTableColumn(row);
    resultsModel->groupChanged(row);
}

// Any table other than the results table, the logs list included, has no rows.
int ServerTabVIew::numberOfRowsInTableView(const QAbstractItemView* table) const
{
    return table == ui->serverResultsTableView ? int(serverTestResultsArray.size()) : 0;
}

double ServerTabVIew::heightOfRow(int row) const
{
    if (row < 0 || row >= int(serverTestResultsArray.size()))
        return baseRowHeight;
    return groupRowHeight(serverTestResultsArray[row]);
}

// Makes the row's cell on first use and reuses it afterwards; null for a row out of range.
TestFinishedResultCellView* ServerTabVIew::viewForTableColumn(int row)
{
    if (row < 0 || row >= int(serverTestResultsArray.size()))
        return nullptr;
    QTableView* table = ui->serverResultsTableView;
    const QModelIndex index = resultsModel->index(row, ServerResultsModel::ResultCell);
    auto* cell = qobject_cast<TestFinishedResultCellView*>(table->indexWidget(index));
    if (!cell) {
        cell = new TestFinishedResultCellView;
        cell->setObjectName(resultColumnIdentifier());
        // The table takes ownership of the cell, so it is not deleted here.
        table->setIndexWidget(index, cell);
    }
    cell->setTestResult(serverTestResultsArray[row]);
    cell->updateUI();
    // The header does not follow the model's size hint by itself in Fixed mode, so the height is
    // set again whenever the group may have grown.
    table->verticalHeader()->resizeSection(row, int(heightOfRow(row)));
    return cell;
}

QLineEdit* ServerTabVIew::serverIpAddress() const { return ui->serverIpAddress; }
QLineEdit* ServerTabVIew::serverPort() const { return ui->serverPort; }
QPushButton* ServerTabVIew::runServerButton() const { return ui->runServer; }
QPushButton* ServerTabVIew::stopServerButton() const { return ui->stopServer; }
QLabel* ServerTabVIew::serverRunningLabel() const { return ui->serverRunningLabel; }
QTableView* ServerTabVIew::serverResultsTableView() const { return ui->serverResultsTableView; }
QTableView* ServerTabVIew::logsView() const { return ui->logsView; }

void ServerTabVIew::setClockForTesting(std::function<double()> clock) { currentTime = std::move(clock); }
