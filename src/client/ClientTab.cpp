#include "ClientTab.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "AccessibleComboBox.h"
#include "DetailPane.h"
#include "DigitsValidator.h"
#include "HistoryStore.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SettingsStore.h"
#include "ShellTask.h"
#include "SpokenResults.h"
#include "TestListActions.h"
#include "TestListModel.h"
#include "WiFiSampling.h"
#include "WlanInterface.h"
#include "ui_ClientTab.h"

namespace {
const QString runTitle = QStringLiteral("Run Test");
const QString stopTitle = QStringLiteral("Stop Test");
// The progress bar moves once a second; an interval of a second may come this much late
// before the timer moves the bar in its place.
constexpr int progressTickMs = 1000;
constexpr int intervalLatenessMs = 200;
constexpr int statsIntervalChoices = int(TestRequest::statsIntervalChoices);

/// The stored statistics interval, taken as 1 when it is outside the menu's 1..60.
qint64 menuStatsInterval(SettingsStore* defaults)
{
    const qint64 interval = defaults->integerForKey(QStringLiteral("statsInterval"));
    if (TestRequest::isOfferedStatsInterval(interval))
        return interval;
    Log::warning(QStringLiteral("ClientTab: stored statsInterval %1 is outside 1..%2; 1 is used")
                     .arg(interval)
                     .arg(statsIntervalChoices));
    return 1;
}

/// What a screen reader says of the form: each field is named by the label before it
/// (so the name follows a label that changes with the unit), the radio groups by their
/// titles, and what has no label by what it is.
void describeForScreenReaders(Ui::ClientTab& ui)
{
    const std::pair<QLabel*, QWidget*> labelled[] = {
        { ui.serverAddressCaption, ui.clientToServerIpAddress },
        { ui.serverPortCaption, ui.clientToServerPort },
        { ui.testDurationCaption, ui.testDuration },
        { ui.statsIntervalCaption, ui.statsInterval },
        { ui.testTypeCaption, ui.testType },
        { ui.parallelStreamsCaption, ui.parallelStreams },
        { ui.lengthOFBuffersCaption, ui.lengthOFBuffers },
        { ui.sendBandwidthLabel, ui.sendBandwidth },
        { ui.graphMaxSpeedLabel, ui.graphMaxSpeed },
    };
    for (const auto& [label, field] : labelled)
        label->setBuddy(field);
    for (QGroupBox* group : { ui.transferDirectionRadioGroup, ui.dataBandwidthFormatRadioGroup })
        group->setAccessibleName(group->title());
    ui.runClient->setAccessibleDescription(
        QStringLiteral("Starts a test with these settings; while a test runs, stops it"));
    ui.progressIndicator->setAccessibleDescription(QStringLiteral("No test running"));
    ui.listTestView->setAccessibleName(QStringLiteral("Tests"));
    ui.listTestView->setAccessibleDescription(QStringLiteral(
        "The tests of this launch, then the stored ones, newest first; double-click a name to relabel it"));
}
}

ClientTab::ClientTab(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ClientTab>())
{
    // The images of the delete buttons live in this static library's resources.
    Q_INIT_RESOURCE(client);
    // Before the form is built: a combo box's interface is made as its first item is added.
    AccessibleComboBox::install();
    ui->setupUi(this);
    describeForScreenReaders(*ui);
    ui->clientToServerIpAddress->setToolTip(
        QStringLiteral("The iperf3 server: an IPv4 or IPv6 address, or a host name (resolved at the start)"));
    // Every test this tab starts goes into the history the application opened.
    setHistoryStore(TestHistoryRecorder::processStore());
    request.addObserver(&tests);
    request.addObserver(this);
    clientToServerIpAddress = ui->clientToServerIpAddress;
    clientToServerPort = ui->clientToServerPort;
    testDuration = ui->testDuration;
    statsInterval = ui->statsInterval;
    testType = ui->testType;
    parallelStreams = ui->parallelStreams;
    transferDirectionRadioGroup = ui->transferDirectionRadioGroup;
    dataBandwidthFormatRadioGroup = ui->dataBandwidthFormatRadioGroup;
    sendBandwidth = ui->sendBandwidth;
    sendBandwidthLabel = ui->sendBandwidthLabel;
    graphMaxSpeed = ui->graphMaxSpeed;
    graphMaxSpeedLabel = ui->graphMaxSpeedLabel;
    bufferLengthField = ui->lengthOFBuffers;
    audioAlert = ui->audioAlert;
    runClientButton = ui->runClient;
    progressIndicator = ui->progressIndicator;
    searchTargetServer = ui->searchTargetServer;
    testListView = ui->listTestView;
    detailPane = ui->testInfoView;
    exportTestsButton = ui->exportTestsButton;
    compareTestsButton = ui->compareTestsButton;
    copySummaryButton = ui->copySummaryButton;
    saveGraphButton = ui->saveGraphButton;

    // The statistics menu: the item at position n-1 stands for n seconds and carries n.
    for (int seconds = 1; seconds <= statsIntervalChoices; ++seconds)
        statsInterval->addItem(QString::number(seconds), seconds);
    statsInterval->setCurrentIndex(-1);
    testType->setItemData(0, 0);
    testType->setItemData(1, 1);

    // The direction and the unit side by side in one row of the form, the unit's column
    // holding the speech check box under it while the form has one pair a row.
    formChoices = new QHBoxLayout;
    formChoices->addWidget(transferDirectionRadioGroup);
    formUnitColumn = new QVBoxLayout;
    formUnitColumn->addWidget(dataBandwidthFormatRadioGroup);
    // The unit's box keeps its height; what the direction's three choices leave below it
    // is the check box's, or nothing's.
    formUnitColumn->addStretch();
    formChoices->addLayout(formUnitColumn);
    // The form's widgets in the order Tab walks them, as the interface gives it.
    const QList<QWidget*> formWidgets = { clientToServerIpAddress, searchTargetServer, clientToServerPort, testDuration,
        statsInterval, testType, parallelStreams, bufferLengthField, ui->transferDirectionClientToServer,
        ui->transferDirectionServerToClient, ui->transferDirectionBothWays, ui->dataBandwidthFormatMbpsCell,
        ui->dataBandwidthFormatKbpsCell, audioAlert, sendBandwidth, graphMaxSpeed, runClientButton };
    for (QWidget* widget = clientToServerIpAddress; widget && formTabOrder.size() < formWidgets.size();) {
        if (formWidgets.contains(widget) && !formTabOrder.contains(widget))
            formTabOrder.append(widget);
        widget = widget->nextInFocusChain();
        if (widget == clientToServerIpAddress)
            break;
    }
    // The tab's smallest size comes from the arrangement of the form its height allows
    // (minimumSizeHint), not from the arrangement in place.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    formMaximumWidth = ui->testSettingsBox->maximumWidth();
    // The number fields are wide enough for six digits however the form is arranged, the
    // menus for their longest item.
    for (QLineEdit* field :
        { clientToServerPort, testDuration, parallelStreams, sendBandwidth, graphMaxSpeed, bufferLengthField }) {
        const QMargins margins = field->textMargins();
        field->setMinimumWidth(
            field->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + margins.left() + margins.right() + 10);
    }
    for (QComboBox* menu : { statsInterval, testType })
        menu->setMinimumWidth(menu->sizeHint().width());
    placeForm(false);

    transferDirectionCells = new QButtonGroup(this);
    transferDirectionCells->addButton(ui->transferDirectionClientToServer, 0);
    transferDirectionCells->addButton(ui->transferDirectionServerToClient, 1);
    transferDirectionCells->addButton(ui->transferDirectionBothWays, 2);
    dataBandwidthFormatCells = new QButtonGroup(this);
    dataBandwidthFormatCells->addButton(ui->dataBandwidthFormatMbpsCell, 0);
    dataBandwidthFormatCells->addButton(ui->dataBandwidthFormatKbpsCell, 1);

    for (QLineEdit* field :
        { clientToServerPort, testDuration, parallelStreams, sendBandwidth, graphMaxSpeed, bufferLengthField }) {
        field->setValidator(new DigitsValidator(field));
        // A key the field cannot take is refused where the user sees it: "0.5" would
        // otherwise become "05" without a word and run at 5.
        connect(field, &QLineEdit::inputRejected, this, [this, field] { tellRefusedKey(field); });
    }

    listModel = new TestListModel(tests, this);
    listActions = new TestListActions(this);

    progressIndicator->hide();
    progressTimer = new QTimer(this);
    progressTimer->setObjectName(QStringLiteral("progressTimer"));
    progressTimer->setTimerType(Qt::PreciseTimer);
    progressTimer->setInterval(progressTickMs);
    connect(progressTimer, &QTimer::timeout, this, &ClientTab::progressTicked);
    connectForm();
    afterLoad();
}

ClientTab::~ClientTab()
{
    delete listActions;
    listActions = nullptr;
    // The widgets outlive this part of the object while QWidget takes them down:
    // the list must not ask the tab for its rows any more.
    testListView->selectionModel()->disconnect(this);
    testListView->setModel(nullptr);
    // A form field that has the focus loses it while QWidget takes the window down, and
    // its editingFinished must not reach this half-destroyed tab.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->disconnect(this);
    NotificationCenter::defaultCenter()->removeObserver(this);
    request.cancelResolution();
    // The tests may outlive the tab (the detail pane shares them); they report to no one.
    for (const TestControllerPtr& test : tests.tests())
        test->detach();
    if (currentTest)
        currentTest->detach();
}

namespace {
/// Half the layout's margins above and below (and at the sides too, where asked), or the
/// style's again.
void tighten(QLayout* layout, bool tight, bool sidesToo = false)
{
    layout->unsetContentsMargins();
    if (!tight)
        return;
    const QMargins margins = layout->contentsMargins();
    const int sides = sidesToo ? 2 : 1;
    layout->setContentsMargins(
        margins.left() / sides, margins.top() / 2, margins.right() / sides, margins.bottom() / 2);
}
}

void ClientTab::placeForm(bool twoPairs) const
{
    QGridLayout* grid = ui->testSettingsLayout;
    // Every item out, then in again where this arrangement puts it.
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (!item->layout())
            delete item; // the widget's holder; the widget stays in the box
    }
    const int pairs = twoPairs ? 2 : 1;
    formUnitColumn->removeWidget(audioAlert);
    ui->runLayout->removeWidget(audioAlert);
    const std::pair<QWidget*, QWidget*> fields[] = {
        { ui->serverPortCaption, clientToServerPort },
        { ui->testDurationCaption, testDuration },
        { ui->statsIntervalCaption, statsInterval },
        { ui->testTypeCaption, testType },
        { ui->parallelStreamsCaption, parallelStreams },
        { ui->lengthOFBuffersCaption, bufferLengthField },
        { ui->sendBandwidthLabel, sendBandwidth },
        { ui->graphMaxSpeedLabel, graphMaxSpeed },
    };
    grid->addWidget(ui->serverAddressCaption, 0, 0);
    grid->addLayout(ui->serverAddressLayout, 0, 1, 1, 2 * pairs - 1);
    // One pair a row, the choices after the buffer length, the speech check box under the
    // unit; or two a row, the choices last and the speech check box beside the run
    // button: the choices' row has no room for it, nor the form's height for a row.
    int row = 1;
    int column = 0;
    for (const auto& [caption, field] : fields) {
        if (!twoPairs && field == sendBandwidth)
            grid->addLayout(formChoices, row++, 0, 1, 2);
        grid->addWidget(caption, row, column);
        grid->addWidget(field, row, column + 1);
        column += 2;
        if (column == 2 * pairs) {
            column = 0;
            ++row;
        }
    }
    if (twoPairs) {
        grid->addLayout(formChoices, row, 0, 1, 4);
        ui->runLayout->insertWidget(ui->runLayout->indexOf(runClientButton), audioAlert);
    } else {
        formUnitColumn->insertWidget(1, audioAlert);
    }
    for (int field = 1; field < 4; field += 2)
        grid->setColumnStretch(field, twoPairs ? 1 : 0);
    // Each choice's cells one above the other, or side by side where the choices have the
    // whole width: there the direction's three stand closer, so that the row is no wider
    // than the form's fields leave the detail pane room for.
    for (QGroupBox* group : { transferDirectionRadioGroup, dataBandwidthFormatRadioGroup }) {
        if (auto* cells = qobject_cast<QBoxLayout*>(group->layout())) {
            cells->setDirection(twoPairs ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
            const bool direction = group == transferDirectionRadioGroup;
            tighten(cells, twoPairs, direction);
            cells->setSpacing(twoPairs && direction ? 2 : -1);
        }
        group->updateGeometry();
    }
    formChoices->setSpacing(twoPairs ? 3 : -1);
    // The row of choices keeps the sizes of the boxes as they were until told.
    formChoices->invalidate();
    // Short of height, the form's spacing gives up room before the tables do; with two
    // pairs a row, short of width too, its margins at the sides.
    grid->setVerticalSpacing(twoPairs ? 3 : 4);
    tighten(grid, twoPairs, true);
    tighten(layout(), twoPairs, true);
    ui->formColumn->setSpacing(twoPairs ? 4 : -1);
    // With two pairs a row the form is as narrow as its fields allow, and the list as wide.
    ui->testSettingsBox->setMaximumWidth(formMaximumWidth);
    testListView->setMaximumWidth(formMaximumWidth);
    ui->testSettingsBox->updateGeometry();
    if (twoPairs) {
        grid->invalidate();
        const int width = std::max(formMaximumWidth, ui->testSettingsBox->minimumSizeHint().width());
        ui->testSettingsBox->setMaximumWidth(width);
        testListView->setMaximumWidth(width);
    }

    // Tab walks the form as it reads: with two pairs a row, the choices and the speech
    // check box come last.
    QList<QWidget*> order = formTabOrder;
    if (twoPairs) {
        const QList<QWidget*> cells
            = { ui->transferDirectionClientToServer, ui->transferDirectionServerToClient, ui->transferDirectionBothWays,
                  ui->dataBandwidthFormatMbpsCell, ui->dataBandwidthFormatKbpsCell, audioAlert };
        for (QWidget* cell : cells)
            order.removeOne(cell);
        qsizetype at = order.contains(runClientButton) ? order.indexOf(runClientButton) : order.size();
        for (QWidget* cell : cells)
            order.insert(at++, cell);
    }
    for (qsizetype index = 1; index < order.size(); ++index)
        QWidget::setTabOrder(order[index - 1], order[index]);
}

QSize ClientTab::arrangementMinimum(bool twoPairs) const
{
    placeForm(twoPairs);
    // The sizes the layouts keep are of the arrangement before.
    for (QLayout* each :
        { static_cast<QLayout*>(ui->testSettingsLayout), static_cast<QLayout*>(ui->formColumn), layout() })
        each->invalidate();
    return layout()->totalMinimumSize();
}

void ClientTab::measureArrangements() const
{
    if (arrangementsMeasured)
        return;
    ensurePolished();
    arrangementsMeasured = true;
    twoPairsMinimum = arrangementMinimum(true);
    onePairMinimum = arrangementMinimum(false);
    placeForm(formTwoPairs);
}

QSize ClientTab::minimumSizeHint() const
{
    measureArrangements();
    return { std::max(onePairMinimum.width(), twoPairsMinimum.width()),
        std::min(onePairMinimum.height(), twoPairsMinimum.height()) };
}

void ClientTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    measureArrangements();
    // Two pairs a row once the one-pair form would leave the test list less than its rows.
    const bool twoPairs = height() < onePairMinimum.height();
    if (twoPairs == formTwoPairs)
        return;
    formTwoPairs = twoPairs;
    placeForm(twoPairs);
}

void ClientTab::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The arrangements' sizes are measured again in the new font or style.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        arrangementsMeasured = false;
        updateGeometry();
    }
}

void ClientTab::connectForm()
{
    connect(testDuration, &QLineEdit::editingFinished, this, &ClientTab::updateTestInterval);
    connect(statsInterval, &QComboBox::activated, this, &ClientTab::updateStatsInterval);
    connect(clientToServerIpAddress, &QLineEdit::editingFinished, this, &ClientTab::updateClientToServerIpAddress);
    connect(clientToServerPort, &QLineEdit::editingFinished, this, &ClientTab::updateClientToServerPort);
    connect(graphMaxSpeed, &QLineEdit::editingFinished, this, &ClientTab::updateGraphMaxSpeed);
    connect(bufferLengthField, &QLineEdit::editingFinished, this, &ClientTab::updateBufferLength);
    connect(parallelStreams, &QLineEdit::editingFinished, this, &ClientTab::updateParallelStreams);
    connect(sendBandwidth, &QLineEdit::editingFinished, this, &ClientTab::updateSendBandwidth);
    connect(ui->transferDirectionClientToServer, &QRadioButton::clicked, this,
        &ClientTab::updateTransferDirectionClientToServer);
    connect(ui->transferDirectionServerToClient, &QRadioButton::clicked, this,
        &ClientTab::updateTransferDirectionServerToClient);
    connect(ui->transferDirectionBothWays, &QRadioButton::clicked, this, &ClientTab::updateTransferDirectionBothWays);
    connect(testType, &QComboBox::activated, this, &ClientTab::updateTestType);
    connect(audioAlert, &QCheckBox::clicked, this, &ClientTab::updateAudioAlert);
    connect(ui->dataBandwidthFormatMbpsCell, &QRadioButton::clicked, this, &ClientTab::dataBandwidthFormatMbps);
    connect(ui->dataBandwidthFormatKbpsCell, &QRadioButton::clicked, this, &ClientTab::dataBandwidthFormatKbps);
    connect(runClientButton, &QPushButton::clicked, this, &ClientTab::runClient);
    connect(searchTargetServer, &QPushButton::clicked, this, &ClientTab::openServersWindow);
}

void ClientTab::afterLoad() { QTimer::singleShot(500, this, &ClientTab::fillForm); }

void ClientTab::fillForm()
{
    defaults = SettingsStore::shared();
    tests.setDefaults(defaults);
    tests.clear();
    tests.listStoredTests();
    listModel->reloadData();

    clientToServerIpAddress->setText(
        defaults->stringForKey(QStringLiteral("clientToServerIpAddress")).value_or(QString()));
    testDuration->setText(QString::number(defaults->integerForKey(QStringLiteral("testDuration"))));
    // The menu offers 1..60 seconds; a stored value outside it selects 1 second.
    statsInterval->setCurrentIndex(int(menuStatsInterval(defaults) - 1));
    clientToServerPort->setText(QString::number(defaults->integerForKey(QStringLiteral("clientToServerPort"))));
    // Shown as stored, refusals included (the start tells them); a test without the
    // setting has one stream.
    parallelStreams->setText(defaults->stringForKey(QStringLiteral("parallelStreams")).value_or(QStringLiteral("1")));

    if (QAbstractButton* cell
        = transferDirectionCells->button(int(defaults->integerForKey(QStringLiteral("transfer_Direction")))))
        cell->setChecked(true);

    const qint64 format = defaults->integerForKey(QStringLiteral("bandwidthformat"));
    if (format != 0) {
        graphMaxSpeedLabel->setText(QStringLiteral("Graph Max Speed (Kbps):"));
        sendBandwidthLabel->setText(QStringLiteral("Send Bandwidth (Kbps):"));
    } else {
        graphMaxSpeedLabel->setText(QStringLiteral("Graph Max Speed (Mbps):"));
        sendBandwidthLabel->setText(QStringLiteral("Send Bandwidth (Mbps):"));
    }
    if (QAbstractButton* cell = dataBandwidthFormatCells->button(int(format)))
        cell->setChecked(true);

    if (defaults->objectForKey(QStringLiteral("testType")).isValid())
        testType->setCurrentIndex(defaults->integerForKey(QStringLiteral("testType")) != 0 ? 1 : 0);
    else
        testType->setCurrentIndex(0);

    sendBandwidth->setText(QString::number(defaults->integerForKey(QStringLiteral("sendBandwidth"))));
    graphMaxSpeed->setText(QString::number(defaults->integerForKey(QStringLiteral("graphMaxSpeed"))));

    if (defaults->objectForKey(QStringLiteral("audioAlert")).isValid()) {
        audioAlert->setChecked(defaults->integerForKey(QStringLiteral("audioAlert")) == 1);
    } else {
        audioAlert->setChecked(false);
        setUserSetting(QStringLiteral("0"), QStringLiteral("audioAlert"));
    }

    NotificationCenter* center = NotificationCenter::defaultCenter();
    center->removeObserver(this);
    center->addObserver(
        this, NotificationNames::serverPicked, [this](const QVariantMap& userInfo) { takePickedServer(userInfo); });
    center->addObserver(this, NotificationNames::serversWindowClosing, [this](const QVariantMap&) { windowClosing(); });
    defaults->synchronize();
}

void ClientTab::setUserSetting(const QVariant& value, const QString& key)
{
    if (!defaults) {
        Log::warning(QStringLiteral("Unable to save settings. Check console log files for details."));
        return;
    }
    defaults->setObject(value, key);
    if (!formSaveDeferred)
        defaults->synchronize();
}

// Form actions

void ClientTab::updateTestInterval() { setUserSetting(testDuration->text(), QStringLiteral("testDuration")); }

void ClientTab::updateStatsInterval()
{
    const QVariant tag = statsInterval->currentData();
    setUserSetting(QString::number(tag.isValid() ? tag.toLongLong() : 0), QStringLiteral("statsInterval"));
}

void ClientTab::updateClientToServerIpAddress()
{
    setUserSetting(clientToServerIpAddress->text(), QStringLiteral("clientToServerIpAddress"));
}

void ClientTab::updateClientToServerPort()
{
    setUserSetting(clientToServerPort->text(), QStringLiteral("clientToServerPort"));
}

void ClientTab::updateGraphMaxSpeed() { setUserSetting(graphMaxSpeed->text(), QStringLiteral("graphMaxSpeed")); }

void ClientTab::updateBufferLength() { setUserSetting(bufferLengthField->text(), QStringLiteral("bufferLength")); }

void ClientTab::updateParallelStreams() { setUserSetting(parallelStreams->text(), QStringLiteral("parallelStreams")); }

void ClientTab::updateSendBandwidth()
{
    Log::debug(QStringLiteral("update sendBandwidth:%1").arg(sendBandwidth->text()));
    setUserSetting(sendBandwidth->text(), QStringLiteral("sendBandwidth"));
}

void ClientTab::updateTransferDirectionClientToServer()
{
    setUserSetting(QStringLiteral("0"), QStringLiteral("transfer_Direction"));
}

void ClientTab::updateTransferDirectionServerToClient()
{
    setUserSetting(QStringLiteral("1"), QStringLiteral("transfer_Direction"));
}

void ClientTab::updateTransferDirectionBothWays()
{
    setUserSetting(QStringLiteral("2"), QStringLiteral("transfer_Direction"));
}

void ClientTab::updateTestType()
{
    const QVariant tag = testType->currentData();
    const QString type = QString::number(tag.isValid() ? tag.toLongLong() : 0);
    setUserSetting(type, QStringLiteral("testType"));
    setUserSetting(
        type == QLatin1String("0") ? QStringLiteral("128") : QStringLiteral("8"), QStringLiteral("bufferLength"));
}

void ClientTab::updateAudioAlert()
{
    setUserSetting(audioAlert->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("audioAlert"));
}

void ClientTab::dataBandwidthFormatMbps()
{
    graphMaxSpeedLabel->setText(QStringLiteral("Graph Max Speed (Mbps):"));
    sendBandwidthLabel->setText(QStringLiteral("Send Bandwidth (Mbps):"));
    setUserSetting(QStringLiteral("0"), QStringLiteral("bandwidthformat"));
    setUserSetting(QString(), QStringLiteral("sendBandwidth"));
    refreshViewOnBandwidthFormatChange();
}

void ClientTab::dataBandwidthFormatKbps()
{
    graphMaxSpeedLabel->setText(QStringLiteral("Graph Max Speed (Kbps):"));
    sendBandwidthLabel->setText(QStringLiteral("Send Bandwidth (Kbps):"));
    setUserSetting(QStringLiteral("1"), QStringLiteral("bandwidthformat"));
    setUserSetting(QString(), QStringLiteral("sendBandwidth"));
    refreshViewOnBandwidthFormatChange();
}

// Run and stop

void ClientTab::runClient()
{
    if (runClientButton->text() != stopTitle)
        startTest();
    else
        stopRunningTest();
}

void ClientTab::tellRefusedKey(QLineEdit* field)
{
    // The field is named by the label whose buddy it is ("Send Bandwidth (Mbps):").
    QString name = field->objectName();
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->buddy() == field) {
            name = label->text();
            break;
        }
    }
    name.remove(QLatin1Char(':'));
    QString message = QStringLiteral("%1 takes a whole number: digits only.").arg(name.trimmed());
    if (field == sendBandwidth && dataBandwidthFormatCells->checkedId() == 0)
        message += QStringLiteral(" For less than 1 Mbps, choose Kbps (0.5 Mbps is 500 Kbps).");
    field->setToolTip(message);
    postInfoMessage(message);
}

void ClientTab::stopForQuit()
{
    if ((currentTest && currentTest->isRunning()) || request.isResolving())
        stopRunningTest();
}

void ClientTab::keyPressEvent(QKeyEvent* event)
{
    // Keys the focused control left alone reach the tab: Enter from a field of the form
    // (not from the test list, where it opens a row), Escape from anywhere in the tab.
    const bool idle = runClientButton->text() != stopTitle;
    const QWidget* focused = QApplication::focusWidget();
    // The speech check box stands beside the run button while the form has two pairs a row.
    const bool inForm = focused && (ui->testSettingsBox->isAncestorOf(focused) || focused == audioAlert);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && idle && inForm) {
        event->accept();
        runClient();
        return;
    }
    if (event->key() == Qt::Key_Escape && !idle) {
        event->accept();
        runClient();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ClientTab::postInfoMessage(const QString& message)
{
    NotificationCenter::defaultCenter()->postNotificationName(NotificationNames::showInfoMessage,
        { { NotificationNames::messageKey, message }, { NotificationNames::tabKey, QStringLiteral("client") } });
}

qint64 ClientTab::timeOutDelaySeconds(qint64 testDuration, qint64 statsInterval)
{
    return statsInterval == 1 ? testDuration + 6 : statsInterval + 5;
}

bool ClientTab::startTest()
{
    responded = false;

    // Each field's write goes to disk with its own save (a write of the file and its
    // sync); the eight of them are saved together, once.
    formSaveDeferred = true;
    updateTestInterval();
    updateStatsInterval();
    updateClientToServerIpAddress();
    updateClientToServerPort();
    updateGraphMaxSpeed();
    updateBufferLength();
    updateParallelStreams();
    updateSendBandwidth();
    formSaveDeferred = false;
    if (defaults)
        defaults->synchronize();
    // Before the form is set up there is no store to read the test from, and no field
    // to name: refused with the general word, the form idle.
    if (!defaults) {
        postInfoMessage(
            QStringLiteral("Unable to perform test. Please check client settings or make sure server is running."));
        hideProgress();
        return false;
    }
    request.readSettings(*defaults);
    const std::optional<TestRequest::Refusal> refusal = request.validate();
    keepFallbacks();
    if (refusal) {
        postInfoMessage(refusal->message);
        if (refusal->check == TestRequest::Check::address)
            hideProgress();
        return false;
    }
    postInfoMessage(QString());

    // An address starts the test before resolveAddress returns; a name is looked up.
    const auto started = std::make_shared<std::optional<bool>>();
    request.resolveAddress(
        [this, started](const std::optional<TestRequest::Refusal>& refusal) { *started = startResolvedTest(refusal); });
    if (*started)
        return **started;
    showLookup(request.value(QStringLiteral("clientToServerIpAddress")).toString());
    return true;
}

bool ClientTab::startResolvedTest(const std::optional<TestRequest::Refusal>& refusal)
{
    // After a lookup the form shows it running: a refusal turns it back to idle.
    const bool afterLookup = lookupShown;
    lookupShown = false;
    if (refusal) {
        postInfoMessage(refusal->message);
        hideProgress();
        return false;
    }

    // The new controller is the current test even when its buffer length is refused.
    const TestRequest::Creation creation = request.createTest();
    const TestControllerPtr test = creation.test;
    currentTest = test;
    if (creation.refusal) {
        postInfoMessage(creation.refusal->message);
        if (afterLookup)
            hideProgress();
        return false;
    }

    test->index = 0;
    test->isSelected = 0;

    // The time-out stays armed after its test has ended; it then finds nothing to do.
    // It is tied to this test, so it never stops a test started after it.
    const std::weak_ptr<TestController> armedFor = test;
    auto* timeOut = new QTimer(this);
    timeOut->setObjectName(QStringLiteral("timeOut"));
    timeOut->setSingleShot(true);
    timeOut->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    timeOut->setInterval(int(timeOutDelaySeconds(test->parameters.duration, test->parameters.statsInterval) * 1000));
    connect(timeOut, &QTimer::timeout, this, [this, armedFor, timeOut] {
        timeOut->deleteLater();
        timeOutAction(armedFor);
    });
    timeOut->start();

    showStartedTest(test);

    // The form turns to running before the run starts: a run that fails at once turns
    // it back to idle.
    showProgress();
    request.start(test);
    if (historyRecorder)
        tests.setHistoryId(*test, historyRecorder->storedId(*test));
    defaults->synchronize();
    return true;
}

void ClientTab::showLookup(const QString& name)
{
    lookupShown = true;
    progressTimer->stop();
    progressIndicator->setRange(0, 1);
    progressIndicator->setValue(0);
    progressIndicator->setTextVisible(true);
    progressIndicator->setFormat(QStringLiteral("Looking up %1\u2026").arg(name));
    progressIndicator->setAccessibleDescription(QStringLiteral("Looking up %1").arg(name));
    progressIndicator->show();
    setFormRunning(true);
}

void ClientTab::adoptStartedTestForTesting(const TestControllerPtr& test)
{
    responded = false;
    currentTest = test;
    request.attach(*test);
    test->startWithoutRunForTesting();
    showStartedTest(test);
    showProgress();
}

void ClientTab::showStartedTest(const TestControllerPtr& test)
{
    listModel->insertStartedTest(test);
    // The new test is the highlighted one as well as the shown one: the list's actions
    // (copy, export, compare, delete) act on what the pane shows.
    testListView->selectionModel()->setCurrentIndex(
        listModel->index(0, TestListModel::testLabel), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    detailPane->setCurrentTest(test);
    detailPane->updateView();
    detailPane->resetGraph();
}

void ClientTab::keepFallbacks()
{
    const TestRequest::Fallbacks& applied = request.appliedFallbacks();
    if (applied.port)
        setUserSetting(request.value(QStringLiteral("clientToServerPort")), QStringLiteral("clientToServerPort"));
    if (applied.duration) {
        defaults->setObject(request.value(QStringLiteral("testDuration")), QStringLiteral("testDuration"));
        defaults->synchronize();
    }
    if (applied.statsInterval) {
        const qint64 interval = request.integerValue(QStringLiteral("statsInterval"));
        setUserSetting(QString::number(interval), QStringLiteral("statsInterval"));
        statsInterval->setCurrentIndex(int(interval - 1));
    }
}

void ClientTab::stopRunningTest()
{
    // A name still being looked up: nothing has started, and nothing will.
    if (request.isResolving()) {
        request.cancelResolution();
        lookupShown = false;
        hideProgress();
        return;
    }
    if (!tests.isEmpty())
        currentTest = tests.at(0);
    // A running test ends as stopped (its end comes back through testEnded); the form
    // turns idle in any case.
    if (currentTest)
        currentTest->stopTest();
    hideProgress();
    refreshTabView();
    if (defaults)
        defaults->synchronize();
}

void ClientTab::timeOutAction(const std::weak_ptr<TestController>& armedFor)
{
    const TestControllerPtr test = armedFor.lock();
    if (!test || test != currentTest || responded || runClientButton->text() != stopTitle)
        return;
    const QString message = QStringLiteral("Please make sure client and server are connected with same network.");
    postInfoMessage(message);
    hideProgress();
    endingHere = true;
    currentTest->failTest(message);
    endingHere = false;
    refreshTabView();
}

QString ClientTab::progressText(qint64 elapsedSeconds, qint64 durationSeconds)
{
    if (elapsedSeconds >= durationSeconds)
        return QStringLiteral("%1 s elapsed, finishing").arg(elapsedSeconds);
    return QStringLiteral("%1 s elapsed, %2 s left").arg(elapsedSeconds).arg(durationSeconds - elapsedSeconds);
}

void ClientTab::updateProgress()
{
    const qint64 elapsed = runningFor.isValid() ? runningFor.elapsed() / 1000 : 0;
    progressIndicator->setAccessibleDescription(
        QStringLiteral("Running, %1 of %2 s").arg(std::min(elapsed, runningDuration)).arg(runningDuration));
    const QString text = progressText(elapsed, runningDuration);
    const int value = int(std::clamp<qint64>(elapsed, 0, progressIndicator->maximum()));
    if (text == progressIndicator->format() && value == progressIndicator->value())
        return;
    // A new value would draw the bar at once, on its own; with its updates held it is drawn
    // once, with the new text, in the same picture as whatever else changed meanwhile (the
    // new row and the graph's new stretch when an interval moves it).
    progressIndicator->setUpdatesEnabled(false);
    progressIndicator->setFormat(text);
    progressIndicator->setValue(value);
    progressIndicator->setUpdatesEnabled(true);
}

void ClientTab::progressTicked()
{
    // After the wait for an interval that did not come, the bar moves every second.
    if (progressTimer->interval() != progressTickMs)
        progressTimer->setInterval(progressTickMs);
    updateProgress();
}

void ClientTab::moveProgressWithInterval()
{
    if (!progressTimer->isActive())
        return;
    updateProgress();
    progressTimer->start(progressWaitMs());
}

int ClientTab::progressWaitMs() const
{
    // Intervals of a second move the bar themselves, in the picture that shows them: the
    // timer, started again at each, waits a little longer than one interval and moves the
    // bar only while none comes. Longer intervals leave the seconds between them to it.
    const bool everySecond = currentTest && currentTest->parameters.statsInterval == 1;
    return everySecond ? progressTickMs + intervalLatenessMs : progressTickMs;
}

void ClientTab::showProgress()
{
    // A bar that moves once a second: the busy indicator animated without end and cost
    // the window about 6% of iperf3's own CPU during a test.
    runningDuration = currentTest ? currentTest->parameters.duration : 0;
    runningFor.start();
    progressIndicator->setRange(0, int(std::clamp<qint64>(runningDuration, 1, 1 << 30)));
    progressIndicator->setTextVisible(true);
    updateProgress();
    progressTimer->start(progressWaitMs());
    progressIndicator->show();
    setFormRunning(true);
}

void ClientTab::hideProgress()
{
    progressTimer->stop();
    runningFor.invalidate();
    progressIndicator->hide();
    progressIndicator->setAccessibleDescription(QStringLiteral("No test running"));
    setFormRunning(false);
}

void ClientTab::setFormRunning(bool running)
{
    runClientButton->setText(running ? stopTitle : runTitle);
    for (QWidget* control : std::initializer_list<QWidget*> { clientToServerIpAddress, clientToServerPort, testDuration,
             statsInterval, parallelStreams, bufferLengthField, sendBandwidth, graphMaxSpeed, audioAlert,
             transferDirectionRadioGroup, dataBandwidthFormatRadioGroup, searchTargetServer, testType })
        control->setEnabled(!running);
}

// Refreshing

void ClientTab::refreshTabView()
{
    refreshPending = false;
    listRefreshPending = false;
    listModel->reloadData();
    if (tests.isEmpty())
        return;
    detailPane->setCurrentTest(tests.at(0));
    detailPane->updateView();
}

void ClientTab::scheduleRefreshTabView(bool withList)
{
    // One refresh catches up with every report that arrived before it ran. An interval
    // leaves the list's rows as they are: without a report that changes them, only the
    // shown test is refreshed, and the list is not drawn again every interval.
    listRefreshPending = listRefreshPending || withList;
    if (refreshPending)
        return;
    refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (listRefreshPending || listModel->rowCount() != tests.size()) {
                refreshTabView();
            } else {
                refreshPending = false;
                if (!tests.isEmpty()) {
                    detailPane->setCurrentTest(tests.at(0));
                    detailPane->updateView();
                }
            }
            if (std::exchange(intervalArrived, false))
                moveProgressWithInterval();
        },
        Qt::QueuedConnection);
}

void ClientTab::refreshViewOnBandwidthFormatChange()
{
    if (tests.isEmpty())
        return;
    listModel->reloadData();
    if (detailPane->currentTest())
        detailPane->updateView();
}

// Reports

void ClientTab::recordAdded(const TestController& test, const ResultRecordPtr& record)
{
    if (isCurrent(test)) {
        responded = true;
        intervalArrived = intervalArrived || !record->summary;
        narrateIntervalResultsIfNeeded(*record);
    }
    scheduleRefreshTabView(false);
}

void ClientTab::testEnded(const TestController& test, const TestEnd& end)
{
    // An earlier test that ends late: the form belongs to the current one.
    if (!isCurrent(test))
        return;
    switch (end.outcome) {
    case TestEnd::Outcome::finished:
        responded = true;
        // The summary has usually just come as the newest record, and was spoken then.
        if (test.results().empty() || test.results().front() != end.summary)
            narrateIntervalResultsIfNeeded(*end.summary);
        scheduleRefreshTabView();
        hideProgress();
        break;
    case TestEnd::Outcome::failed:
        // The time-out tells its own message and turns the form idle itself.
        if (endingHere)
            return;
        responded = true;
        postInfoMessage(QStringLiteral("Unable to perform test..%1").arg(end.failure));
        hideProgress();
        refreshTabView();
        break;
    case TestEnd::Outcome::stopped:
        break; // only the stop ends a test so, and it turns the form idle itself
    }
}

// Wi-Fi sample

ResultRecord& ClientTab::populateWiFiInterfaceInfo(ResultRecord& result)
{
    request.populateWiFiInterfaceInfo(result);
    return result;
}

QString ClientTab::normalizeSSID(const std::optional<QString>& ssid) { return WiFiSampling::normalizeSSID(ssid); }

QString ClientTab::normalizeMAC(const std::optional<QString>& mac) { return WiFiSampling::normalizeMAC(mac); }

// Spoken results

void ClientTab::narrateIntervalResultsIfNeeded(const ResultRecord& result)
{
    if (!audioAlert->isChecked())
        return;
    ShellTask::executeShellCommandAsynchronously(SpokenResults::commandLine(result));
}

// The test list

int ClientTab::runAlert(const QString& title, const QString& message, const QStringList& buttons)
{
    if (alertRunner)
        return alertRunner(title, message, buttons);
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setText(title);
    box.setInformativeText(message);
    QList<QPushButton*> pushButtons;
    for (const QString& button : buttons)
        pushButtons.append(
            box.addButton(button, pushButtons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!pushButtons.isEmpty())
        box.setDefaultButton(pushButtons.first());
    box.exec();
    const int index = int(pushButtons.indexOf(static_cast<QPushButton*>(box.clickedButton())));
    return index < 0 ? int(buttons.size()) : index;
}

// The history in the list

void ClientTab::setHistoryStore(HistoryStore* store)
{
    if (!store || tests.historyStore())
        return;
    tests.setHistoryStore(store);
    historyRecorder = std::make_unique<TestHistoryRecorder>(*store);
    request.addObserver(historyRecorder.get());
    // A history found damaged after the open was replaced by an empty one.
    connect(store, &HistoryStore::storeReplaced, this, [this] {
        tests.listStoredTests();
        listModel->reloadData();
    });
}

// The servers window

void ClientTab::openServersWindow()
{
    // The window of discovered servers belongs to the application; it is known by its name.
    if (!serversWindow) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            if (window->objectName() == QLatin1String("serversWindow")) {
                serversWindow = window;
                break;
            }
        }
    }
    if (!serversWindow)
        return;
    serversWindow->show();
    serversWindow->raise();
    serversWindow->activateWindow();
}

void ClientTab::takePickedServer(const QVariantMap& userInfo)
{
    Q_UNUSED(userInfo); // the store passed under "update" is the standard one
    SettingsStore* store = defaults ? defaults : SettingsStore::shared();
    clientToServerIpAddress->setText(
        store->stringForKey(QStringLiteral("clientToServerIpAddress")).value_or(QString()));
    clientToServerPort->setText(store->stringForKey(QStringLiteral("clientToServerPort")).value_or(QString()));
    store->synchronize();
    if (serversWindow)
        serversWindow->hide();
}

void ClientTab::windowClosing()
{
    if (serversWindow)
        serversWindow->hide();
}
