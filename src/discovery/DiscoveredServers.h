#pragma once

#include <memory>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "DnsSdEndpointDelegate.h"
#include "NetworkInterface.h"
#include "ServiceDescriptor.h"

class DnsSdEndpoint;
class ServersTableModel;
class SettingsStore;

/// The Bonjour side of the application: advertises the local measurement server once
/// per network interface, keeps the list of servers that the primary endpoint finds on
/// the network, feeds the servers table and turns a picked row into the client's
/// target ("showupdate").
class DiscoveredServers : public QObject, public DnsSdEndpointDelegate {
    Q_OBJECT
public:
    /// The service word: the type is _LumetraServer._tcp.
    static inline const QString serviceWord = QStringLiteral("LumetraServer");

    explicit DiscoveredServers(SettingsStore* store, QObject* parent = nullptr);
    /// Stops every endpoint and the primary one's browsing.
    ~DiscoveredServers() override;

    /// Handler of "updateBonjour": the records under "message".
    void startService(const QVariantMap& userInfo);
    /// Stops what the last publication started, then starts one endpoint per record
    /// (`NetworkInterface` values, in service order); the first is the primary one.
    void startBonjourServers(const QVariantList& list);
    /// Withdraws the primary advertisement; its browsing and the other interfaces'
    /// advertisements go on.
    void stopBonjourPublishing();
    /// Stops every endpoint and its browsing and empties the lists and the table.
    void stopBonjourServers();
    /// Shows the current list in the servers table.
    void refreshData();
    /// A row of the servers table was selected (-1: none).
    void tableViewSelectionDidChange(qint64 row);

    /// The names to advertise for these records, in order: computer name, port,
    /// address with "_" for ".", display name (" (Primary)" on the first of two or
    /// more). A record without an address gets an empty name: nothing is advertised
    /// for it.
    static QStringList composedNames(
        const QString& machine, const QString& port, const std::vector<NetworkInterface>& records);
    /// The computer's name: the pretty host name of `machineInfoPath`
    /// (PRETTY_HOSTNAME) where there is one, else the host name.
    static QString computerName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));
    /// PRETTY_HOSTNAME of a machine-info file, "" when it has none.
    static QString prettyHostName(const QString& machineInfoPath);
    /// The machine-info file that publications take the computer's name from.
    void setMachineInfoPath(const QString& path) { machineInfoPath = path; }

    /// The primary endpoint (made for the first record); null before the first
    /// publication.
    DnsSdEndpoint* server() const { return primary.get(); }
    /// The endpoints started by the last publication, primary first.
    QList<DnsSdEndpoint*> startedServers() const;
    /// The names this machine advertises, as published, in the same order.
    const QStringList& servicesName() const { return advertisedNames; }
    /// The servers found by browsing, in the order found.
    const QList<ServiceDescriptor>& services() const { return found; }
    qint64 selectedRow() const { return lastSelectedRow; }
    ServersTableModel* model() const { return tableModel; }

    // DnsSdEndpointDelegate: reports of the primary endpoint.
    void serverRemoteConnectionComplete(DnsSdEndpoint* server) override;
    void serverStopped(DnsSdEndpoint* server) override;
    void server(DnsSdEndpoint* sender, const QVariantMap& didNotStart) override;
    void server(DnsSdEndpoint* server, const std::optional<QVariantMap>& lostConnection) override;
    void serviceAdded(const ServiceDescriptor& service, bool moreComing) override;
    void serviceRemoved(const ServiceDescriptor& service, bool moreComing) override;

private:
    void scheduleRefresh();
    void dropEndpoints();

    SettingsStore* defaults;
    QString machineInfoPath = QStringLiteral("/etc/machine-info");
    ServersTableModel* tableModel;
    std::shared_ptr<DnsSdEndpoint> primary;
    std::vector<std::shared_ptr<DnsSdEndpoint>> endpoints;
    QStringList advertisedNames;
    QList<ServiceDescriptor> found;
    qint64 lastSelectedRow = -1;
};
