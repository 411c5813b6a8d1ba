#include "ServerTab.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include "AddressSettings.h"
#include "AppSupport.h"
#include "DigitsValidator.h"
#include "HistoryStore.h"
#include "Log.h"
#include "MessageWindowController.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ServerHistoryModel.h"
#include "ServerHistoryRecorder.h"
#include "ServerResultCell.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"
#include "ToolProcesses.h"
#include "ui_ServerTab.h"

namespace {
constexpr qint64 defaultServerPort = 5201;
constexpr double networkEventHoldOff = 5.0;
constexpr int runDelayMs = 500;

const QString serverPortKey = QStringLiteral("serverPort");

void showInfoMessage(const QString& text)
{
    NotificationCenter::defaultCenter()->postNotificationName(NotificationNames::showInfoMessage,
        { { NotificationNames::messageKey, text }, { NotificationNames::tabKey, QStringLiteral("server") } });
}

void showCaution(const QString& text)
{
    MessageWindowController::sharedPrgoressWindowController()->showWindowWithImage(
        MessageWindowController::cautionImage(), text, 5.0);
}

/// Names for a screen reader: the fields by the labels before them, the tables by what
/// they list.
void describeForScreenReaders(Ui::ServerTab& ui)
{
    ui.serverIpAddressTitle->setBuddy(ui.serverIpAddress);
    ui.serverPortTitle->setBuddy(ui.serverPort);
    ui.serverResultsTableView->setAccessibleName(ui.serverResultsTitle->text());
    ui.serverResultsTableView->setAccessibleDescription(QStringLiteral(
        "One row per client test: the sender, the server's role, the time and the totals, newest first"));
    ui.logsView->setAccessibleName(QStringLiteral("Server log"));
    ui.clearServerLogsButton->setAccessibleDescription(QStringLiteral("Removes the received tests from this list"));
}

void describeButton(QPushButton* button, const QString& text)
{
    button->setToolTip(text);
    button->setAccessibleDescription(text);
}
}

QString ServerTab::resultColumnIdentifier() { return QStringLiteral("TestFinishedResultCellView"); }

ServerTab::ServerTab(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ServerTab>())
    , currentTime([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; })
{
    ui->setupUi(this);

    resultsModel = new ServerResultsModel(&serverTestResultsArray, this);
    resultsModel->setRowTexts([this](int row) {
        const QModelIndex index = resultsModel->index(row, ServerResultsModel::ResultCell);
        auto* cell = qobject_cast<ServerResultCell*>(ui->serverResultsTableView->indexWidget(index));
        return cell ? std::pair(cell->accessibleSummary(), cell->accessibleIntervals()) : std::pair<QString, QString>();
    });
    ui->serverResultsTableView->setModel(resultsModel);
    ui->serverResultsTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->serverResultsTableView->verticalHeader()->setMinimumSectionSize(1);
    ui->serverResultsTableView->verticalHeader()->setDefaultSectionSize(ServerResultsModel::baseRowHeight);
    ui->serverResultsTableView->horizontalHeader()->setStretchLastSection(true);
    logsModel = new ServerResultsModel(nullptr, this);
    ui->logsView->setModel(logsModel);
    // The logs list never has rows: it starts folded away below the results.
    ui->tablesSplitter->setSizes({ 1, 0 });

    ui->serverPort->setValidator(new DigitsValidator(ui->serverPort));
    pendingRun = new QTimer(this);
    pendingRun->setSingleShot(true);
    pendingRun->setInterval(runDelayMs);
    connect(pendingRun, &QTimer::timeout, this, [this] { runServer(false); });
    showStoppedState();

    connect(ui->runServer, &QPushButton::clicked, this, [this] { runServer(true); });
    connect(ui->stopServer, &QPushButton::clicked, this, [this] { stopServer(ui->stopServer); });
    connect(ui->serverPort, &QLineEdit::returnPressed, this, [this] { updateServerPort(); });
    connect(ui->clearServerLogsButton, &QPushButton::clicked, this, [this] { clearServerLogs(); });
    describeForScreenReaders(*ui);

    historyModel = new ServerHistoryModel(this);
    ui->serverHistoryView->setModel(historyModel);
    ui->serverHistoryView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->serverHistoryView->horizontalHeader()->setStretchLastSection(true);
    // The list is read when its page is shown, and again while it shows once what
    // changed has been committed (the store commits within HistoryStore::commitIntervalMs).
    ui->historyPage->installEventFilter(this);
    historyReload = new QTimer(this);
    historyReload->setSingleShot(true);
    historyReload->setInterval(2 * HistoryStore::commitIntervalMs);
    connect(historyReload, &QTimer::timeout, this, [this] {
        if (ui->historyPage->isVisible())
            reloadHistory();
    });
    connect(ui->serverHistoryNewer, &QPushButton::clicked, this, [this] { showHistoryPage(shownHistoryPage - 1); });
    connect(ui->serverHistoryOlder, &QPushButton::clicked, this, [this] { showHistoryPage(shownHistoryPage + 1); });
    recorder = new ServerHistoryRecorder(nullptr, this);
    connect(recorder, &ServerHistoryRecorder::testsChanged, this, &ServerTab::historyChanged);
    setHistoryStore(TestHistoryRecorder::processStore());

    afterLoad();
}

ServerTab::~ServerTab()
{
    ui->historyPage->removeEventFilter(this);
    recorder->serverStopped();
    if (perfServer) {
        perfServer->delegate = nullptr;
        perfServer->stop();
    }
}

void ServerTab::afterLoad()
{
    if (hasDoneLoading)
        return;
    hasDoneLoading = true;

    // A tool left running by this instance or by one that crashed would hold the port.
    // Tools of another instance that still runs are left alone.
    ToolProcesses::endOwnAndOrphanedTools();

    defaults = SettingsStore::shared();
    serverTestResultsArray.clear();
    serverLogsArray.clear();
    ui->stopServer->setEnabled(false);
    defaults->synchronize();
    if (std::optional<QString> port = defaults->stringForKey(serverPortKey)) {
        // The field takes digits only: a stored text with anything else shows as the
        // number the server would run on.
        int at = 0;
        if (ui->serverPort->validator()->validate(*port, at) != QValidator::Acceptable) {
            const qint64 number = defaults->integerForKey(serverPortKey);
            port = number > 0 ? QString::number(number) : QString();
        }
        ui->serverPort->setText(*port);
    }

    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { terminate(); });
    NotificationCenter::defaultCenter()->addObserver(this, NotificationNames::networkAvailable,
        [this](const QVariantMap&) { internetDidBecomeAvailableOnSystemNotification(); });
}

void ServerTab::internetDidBecomeAvailableOnSystemNotification()
{
    QMetaObject::invokeMethod(
        this, [this] { processReachabilityEvent(); }, Qt::QueuedConnection);
}

void ServerTab::processReachabilityEvent()
{
    if (lastTimeInterval == 0)
        lastTimeInterval = -1;
    const double now = currentTime();
    if (lastTimeInterval != -1 && now - lastTimeInterval <= networkEventHoldOff)
        return;

    Log::info(QStringLiteral("processInternetRechabilityEvent"));
    terminate();
    startServer();
    updateControls();
    lastTimeInterval = now;
}

void ServerTab::terminate()
{
    if (!perfServer)
        return;
    perfServer->stop();
    recorder->serverStopped();
    Log::info(QStringLiteral("terminate at server Tab"));
}

void ServerTab::startServer()
{
    if (perfServer) {
        perfServer->delegate = nullptr;
        perfServer->stop();
        perfServer->deleteLater();
        recorder->serverStopped();
    }
    perfServer = new ServerRun(this);
    perfServer->delegate = this;
    isRunning = false;
    isListening = false;
    // The old server has stopped and the new one starts shortly; Stop Server cancels it.
    showStartingState(QString());
    pendingRun->start();
}

void ServerTab::runServer(bool fromButton)
{
    Log::info(QStringLiteral("runServer"));
    if (fromButton)
        updateServerPort();
    showInfoMessage(QString());
    if (isRunning)
        return;
    pendingRun->stop();

    qint64 port = defaults->integerForKey(serverPortKey);
    Log::info(QStringLiteral("server port is %1").arg(port));
    const auto refuse = [&](const QString& text) {
        showCaution(text);
        // The panel goes after a few seconds; the info line keeps the reason.
        showInfoMessage(text);
        showStoppedState();
        // After a network event the advertisement was renewed for this server, which
        // is not going to run.
        if (!fromButton)
            NotificationCenter::defaultCenter()->postNotificationName(NotificationNames::stopBonjour);
    };
    // Each refusal says, in the same form, what the port must be.
    if (port < minServerPort) {
        if (port != 0) {
            refuse(QStringLiteral("4 digit port is required to run the server"));
            return;
        }
        port = defaultServerPort;
        AppSupport::setUserSetting(QVariant(port), serverPortKey);
        ui->serverPort->setText(QString::number(port));
    }
    if (port > maxServerPort) {
        Log::warning(QStringLiteral("ServerTabVIew: port %1 is out of range, the server is not started").arg(port));
        refuse(QStringLiteral("A port of at most %1 is required to run the server").arg(maxServerPort));
        return;
    }

    // A click before the first network event: there is no server yet, so make it now.
    if (!perfServer) {
        perfServer = new ServerRun(this);
        perfServer->delegate = this;
    }
    perfServer->port = port;
    isRunning = true;
    isListening = false;
    startingPort = port;
    showStartingState(QString());
    // "Server started" waits for the tool to report that it listens.
    perfServer->run();
}

void ServerTab::serverDidStartListening(qint64 port)
{
    // iperf3 listens again after each test: the one it had is over.
    recorder->serverListening();
    if (!isRunning || isListening)
        return;
    isListening = true;
    showRunningState(port);
    MessageWindowController::sharedPrgoressWindowController()->showWindowWithImage(
        MessageWindowController::informationImage(), QStringLiteral("Server started on port ") + QString::number(port),
        2.0);
}

void ServerTab::serverWillRelaunch(const QString& reason)
{
    if (isRunning && !isListening)
        showStartingState(reason);
}

void ServerTab::clientDidVanish(const ServerTestRecordsPtr& group)
{
    Log::warning(QStringLiteral("ServerTabVIew: a client vanished, the server restarts"));
    showGroup(group);
    recorder->groupVanished(group, serverPortNow());
}

void ServerTab::clientTestEndedWithoutSummary(const ServerTestRecordsPtr& group)
{
    // Its row says so; a row the user has cleared stays cleared.
    const auto it = std::find(serverTestResultsArray.begin(), serverTestResultsArray.end(), group);
    if (it != serverTestResultsArray.end())
        refreshRow(int(it - serverTestResultsArray.begin()));
}

void ServerTab::stopServer(QObject* sender)
{
    Q_UNUSED(sender);
    // A start still waiting after a network event is cancelled with the server.
    pendingRun->stop();
    if (perfServer)
        perfServer->stop();
    recorder->serverStopped();
    isRunning = false;
    isListening = false;
    showStoppedState();
    NotificationCenter::defaultCenter()->postNotificationName(NotificationNames::stopBonjour);
}

void ServerTab::showStoppedState()
{
    ui->stopServer->setEnabled(false);
    describeButton(ui->stopServer, QStringLiteral("The server is not running"));
    ui->runServer->setEnabled(true);
    ui->runServer->setText(QStringLiteral("Run Server"));
    describeButton(ui->runServer, QStringLiteral("Runs the server on the port in the field"));
    ui->serverRunningLabel->setText(QString());
}

void ServerTab::showStartingState(const QString& detail)
{
    ui->stopServer->setEnabled(true);
    describeButton(ui->stopServer, QStringLiteral("Cancels the start of the server"));
    ui->runServer->setEnabled(false);
    ui->runServer->setText(QStringLiteral("Starting…"));
    describeButton(ui->runServer, QStringLiteral("The server is starting; Stop Server cancels the start"));
    QString text = isRunning ? QStringLiteral("Starting the server on port %1…").arg(startingPort)
                             : QStringLiteral("Starting the server…");
    if (!detail.isEmpty())
        text += QStringLiteral(" (trying again after: %1)").arg(detail);
    ui->serverRunningLabel->setText(text);
}

void ServerTab::showRunningState(qint64 port)
{
    ui->stopServer->setEnabled(true);
    describeButton(ui->stopServer, QStringLiteral("Stops the server"));
    // Running is a state here: to run on another port, Stop Server comes first.
    ui->runServer->setEnabled(false);
    ui->runServer->setText(QStringLiteral("Running"));
    describeButton(ui->runServer, QStringLiteral("The server is running; press Stop Server first to run it again"));
    ui->serverRunningLabel->setText(QStringLiteral("Server running on") + QStringLiteral(" %1 port").arg(port));
}

void ServerTab::updateServerPort() { AppSupport::setUserSetting(ui->serverPort->text(), serverPortKey); }

void ServerTab::clearServerLogs()
{
    resultsModel->beginClear();
    serverTestResultsArray.clear();
    resultsModel->endClear();
}

void ServerTab::updateControls()
{
    const AddressSettings::Refreshed addresses = AddressSettings::refresh(*defaults);
    QVariantList records;
    for (const NetworkInterface& info : addresses.interfaces)
        records << QVariant::fromValue(info);
    NotificationCenter::defaultCenter()->postNotificationName(
        NotificationNames::updateBonjour, { { NotificationNames::messageKey, records } });

    ui->serverIpAddress->setText(addresses.text);
}

void ServerTab::clientTestFinished(const ServerTestRecordsPtr& group)
{
    showGroup(group);
    recorder->groupChanged(group, serverPortNow());
}

void ServerTab::clientTestChanged(const ServerTestRecordsPtr& group)
{
    showGroup(group);
    recorder->groupChanged(group, serverPortNow());
}

void ServerTab::serverLogEnded(const std::vector<ResultRecordPtr>& log)
{
    auto group = std::make_shared<ServerTestRecords>();
    group->intervalResults = log;
    insertGroup(int(serverTestResultsArray.size()), group);
}

void ServerTab::logRecordParsed(const ResultRecordPtr& entry) { serverLogsArray.push_back(entry); }

void ServerTab::serverError(const QString& message)
{
    if (!isRunning)
        return;
    const QString text = message.trimmed().isEmpty()
        ? QStringLiteral("Unable to start the server. Please try using different port number.")
        : message.trimmed();
    Log::warning(QStringLiteral("ServerTabVIew: the server stopped: ") + text);
    stopServer(nullptr);
    ui->serverRunningLabel->setText(QStringLiteral("Server stopped: ") + text);
    showCaution(text);
    showInfoMessage(message.isEmpty() ? text : message);
}

void ServerTab::showGroup(const ServerTestRecordsPtr& group)
{
    if (!group)
        return;
    const auto it = std::find(serverTestResultsArray.begin(), serverTestResultsArray.end(), group);
    if (it == serverTestResultsArray.end())
        insertGroup(0, group);
    else
        refreshRow(int(it - serverTestResultsArray.begin()));
}

void ServerTab::insertGroup(int row, const ServerTestRecordsPtr& group)
{
    resultsModel->beginInsertGroup(row);
    serverTestResultsArray.insert(serverTestResultsArray.begin() + row, group);
    resultsModel->endInsertGroup();
    viewForTableColumn(row);
}

void ServerTab::refreshRow(int row)
{
    viewForTableColumn(row);
    resultsModel->groupChanged(row);
}

int ServerTab::numberOfRowsInTableView(const QAbstractItemView* table) const
{
    return table == ui->serverResultsTableView ? int(serverTestResultsArray.size()) : 0;
}

double ServerTab::heightOfRow(int row) const
{
    if (row < 0 || row >= int(serverTestResultsArray.size()))
        return ServerResultsModel::baseRowHeight;
    return ServerResultsModel::rowHeight(serverTestResultsArray[row]);
}

ServerResultCell* ServerTab::viewForTableColumn(int row)
{
    if (row < 0 || row >= int(serverTestResultsArray.size()))
        return nullptr;
    QTableView* table = ui->serverResultsTableView;
    const QModelIndex index = resultsModel->index(row, ServerResultsModel::ResultCell);
    auto* cell = qobject_cast<ServerResultCell*>(table->indexWidget(index));
    if (!cell) {
        cell = new ServerResultCell;
        cell->setObjectName(resultColumnIdentifier());
        table->setIndexWidget(index, cell);
    }
    cell->setTestResult(serverTestResultsArray[row]);
    cell->updateUI();
    table->verticalHeader()->resizeSection(row, int(heightOfRow(row)));
    return cell;
}

QLineEdit* ServerTab::serverIpAddress() const { return ui->serverIpAddress; }
QLineEdit* ServerTab::serverPort() const { return ui->serverPort; }
QPushButton* ServerTab::runServerButton() const { return ui->runServer; }
QPushButton* ServerTab::stopServerButton() const { return ui->stopServer; }
QLabel* ServerTab::serverRunningLabel() const { return ui->serverRunningLabel; }
QTableView* ServerTab::serverResultsTableView() const { return ui->serverResultsTableView; }
QTableView* ServerTab::logsView() const { return ui->logsView; }

qint64 ServerTab::serverPortNow() const { return perfServer ? perfServer->port : 0; }

HistoryStore* ServerTab::historyStore() const { return recorder->store(); }

void ServerTab::setHistoryStore(HistoryStore* store)
{
    if (HistoryStore* old = recorder->store())
        disconnect(old, nullptr, this, nullptr);
    recorder->setStore(store);
    if (store)
        connect(store, &HistoryStore::storeReplaced, this, &ServerTab::historyChanged);
    shownHistoryPage = 0;
    if (ui->historyPage->isVisible())
        reloadHistory();
    else
        historyModel->setTests({});
}

void ServerTab::historyChanged()
{
    if (ui->historyPage->isVisible())
        historyReload->start();
}

bool ServerTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->historyPage && event->type() == QEvent::Show)
        reloadHistory();
    return QWidget::eventFilter(watched, event);
}

void ServerTab::showHistoryPage(int page)
{
    shownHistoryPage = std::max(page, 0);
    reloadHistory();
}

void ServerTab::reloadHistory()
{
    historyReload->stop();
    HistoryStore* store = recorder->store();
    const int total = store ? store->testCount(HistoryTestKind::server) : 0;
    const int pages = std::max(1, (total + historyPageSize - 1) / historyPageSize);
    shownHistoryPage = std::clamp(shownHistoryPage, 0, pages - 1);
    const int offset = shownHistoryPage * historyPageSize;
    historyModel->setTests(
        store ? store->listTests(HistoryTestKind::server, historyPageSize, offset) : std::vector<HistoryTest>());
    if (!store)
        ui->serverHistoryPageLabel->setText(QStringLiteral("No test history is open"));
    else if (total == 0)
        ui->serverHistoryPageLabel->setText(QStringLiteral("No received tests are stored yet"));
    else
        ui->serverHistoryPageLabel->setText(QStringLiteral("Tests %1 to %2 of %3 received, newest first")
                                                .arg(offset + 1)
                                                .arg(offset + historyModel->rowCount())
                                                .arg(total));
    ui->serverHistoryNewer->setEnabled(shownHistoryPage > 0);
    ui->serverHistoryOlder->setEnabled(shownHistoryPage < pages - 1);
}

void ServerTab::showViewPage(int page) { ui->serverViewTabs->setCurrentIndex(page); }

QTableView* ServerTab::serverHistoryView() const { return ui->serverHistoryView; }
QLabel* ServerTab::serverHistoryPageLabel() const { return ui->serverHistoryPageLabel; }
QPushButton* ServerTab::serverHistoryNewerButton() const { return ui->serverHistoryNewer; }
QPushButton* ServerTab::serverHistoryOlderButton() const { return ui->serverHistoryOlder; }

void ServerTab::setClockForTesting(std::function<double()> clock) { currentTime = std::move(clock); }
