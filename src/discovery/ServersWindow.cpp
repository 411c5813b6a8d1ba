/*
 * Displays the model of the `DiscoveredServers` list in a table and sends the picked row back to
 * that list. The connection to the Avahi daemon is first asked for in the show event, which also
 * refreshes the list, so constructing the window does neither. An event filter on the whole
 * application turns the close event of any window into a notification.
 */
#include "ServersWindow.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>

#include "AvahiConnection.h"
#include "CloseControls.h"
#include "DiscoveredServers.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ServersTableModel.h"
#include "ui_ServersWindow.h"

ServersWindow::ServersWindow(DiscoveredServers* list, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::ServersWindow>())
    , servers(list)
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("serversWindow"));
    // The model goes in before the selection is connected further down: `setModel` gives the view
    // a new selection model, and a connection made to the former one would miss the user's picks.
    ui->tableView->setModel(servers->model());
    ui->tableView->setAccessibleName(QStringLiteral("Lumetra servers on the local network"));
    ui->tableView->setAccessibleDescription(QStringLiteral("Pick one to test against it"));
    ui->tableView->horizontalHeader()->setSectionResizeMode(ServersTableModel::Service, QHeaderView::ResizeToContents);
    ui->tableView->horizontalHeader()->setSectionResizeMode(ServersTableModel::ServiceIP, QHeaderView::Stretch);
    ui->tableView->horizontalHeader()->setSectionResizeMode(
        ServersTableModel::ServicePort, QHeaderView::ResizeToContents);
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &ServersWindow::selectionChanged);

    // Without a window manager the window has no frame to close it by.
    CloseControls::add(this);

    // Any window of the application about to close hides this one (the client tab
    // listens for "windowWillClose").
    qApp->installEventFilter(this);
}

ServersWindow::~ServersWindow()
{
    // `qApp` is null once the application object is gone; there is then no filter to remove.
    if (qApp)
        qApp->removeEventFilter(this);
}

QTableView* ServersWindow::tableView() const { return ui->tableView; }

QLabel* ServersWindow::discoveryStatus() const { return ui->discoveryStatus; }

QPushButton* ServersWindow::closeButton() const { return CloseControls::closeButton(this); }

void ServersWindow::showEvent(QShowEvent* event)
{
    // The connection to the daemon is made on first use; the window needs it only
    // once it is shown.
    if (!watchingAvahi) {
        // Keeps later shows from connecting again, which would run `showAvailability` several
        // times for one change.
        watchingAvahi = true;
        connect(
            AvahiConnection::shared(), &AvahiConnection::availabilityChanged, this, &ServersWindow::showAvailability);
    }
    // Called directly as well, since the signal only tells of changes that come after the
    // connection.
    showAvailability();
    // Shown with the list as it is now.
    servers->refreshData();
    QWidget::showEvent(event);
}

void ServersWindow::showAvailability()
{
    AvahiConnection* avahi = AvahiConnection::shared();
    ui->discoveryStatus->setText(avahi->isAvailable() ? QString() : unavailableText.arg(avahi->unavailableReason()));
    ui->discoveryStatus->setVisible(!avahi->isAvailable());
}

void ServersWindow::selectionChanged()
{
    const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows();
    // -1 stands for an empty selection; of several selected rows the first one listed counts.
    servers->tableViewSelectionDidChange(rows.isEmpty() ? -1 : rows.first().row());
}

bool ServersWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on `qApp`, the filter sees the events of other objects too, so closes of child
    // widgets are passed over. The event is handed on rather than consumed, and the window still
    // closes.
    if (event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow())
            NotificationCenter::defaultCenter()->postNotificationName(NotificationNames::serversWindowClosing);
    }
    return QWidget::eventFilter(watched, event);
}
