#include "DiscoveredServers.h"

#include <QFile>
#include <QMetaObject>
#include <QSysInfo>

#include "DnsSdEndpoint.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ServersTableModel.h"
#include "SettingsStore.h"

namespace {

QString listText(const QStringList& items) { return QStringLiteral("(%1)").arg(items.join(QStringLiteral(", "))); }

QString errorText(const EndpointError& error)
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.message);
}

/// The value of a machine-info assignment: shell-style, optionally in single or
/// double quotes, backslash escapes inside double quotes and bare words.
QString unquoted(const QString& raw)
{
    const QString value = raw.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        return value.mid(1, value.size() - 2);
    const bool doubleQuoted
        = value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    const QString body = doubleQuoted ? value.mid(1, value.size() - 2) : value;
    QString result;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body.at(i) == QLatin1Char('\\') && i + 1 < body.size())
            ++i;
        result += body.at(i);
    }
    return result;
}

}

DiscoveredServers::DiscoveredServers(SettingsStore* store, QObject* parent)
    : QObject(parent)
    , defaults(store ? store : SettingsStore::shared())
    , tableModel(new ServersTableModel(this))
{
}

DiscoveredServers::~DiscoveredServers()
{
    stopBonjourServers();
    if (primary) {
        primary->stopBrowser();
        // Its destructor stops it again; nothing of that is to reach this object.
        primary->setDelegate(nullptr);
    }
    primary.reset();
}

QString DiscoveredServers::prettyHostName(const QString& machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString pretty;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            pretty = unquoted(line.mid(int(qstrlen("PRETTY_HOSTNAME="))));
    }
    return pretty.trimmed();
}

QString DiscoveredServers::computerName(const QString& machineInfoPath)
{
    const QString pretty = prettyHostName(machineInfoPath);
    return pretty.isEmpty() ? QSysInfo::machineHostName() : pretty;
}

QStringList DiscoveredServers::composedNames(
    const QString& machine, const QString& port, const std::vector<NetworkInterface>& records)
{
    QStringList names;
    for (size_t i = 0; i < records.size(); ++i) {
        const NetworkInterface& record = records[i];
        if (record.IPAdress.isEmpty()) {
            names << QString();
            continue;
        }
        const QString format
            = i == 0 && records.size() >= 2 ? QStringLiteral("%1,%2 (Primary)") : QStringLiteral("%1,%2");
        const QString label
            = format.arg(QString(record.IPAdress).replace(QLatin1Char('.'), QLatin1Char('_')), record.displayName);
        // Peers read the fields back by splitting at ",", so the free-text computer name
        // must not hold one; and DNS-SD refuses names over 63 bytes, so a long computer
        // name is shortened rather than leaving the server unadvertised.
        QString name = QString(machine).replace(QLatin1Char(','), QLatin1Char(' '));
        const QString rest = QLatin1Char(',') + port + QLatin1Char(',') + label;
        constexpr qsizetype maxNameBytes = 63;
        while (!name.isEmpty() && (name + rest).toUtf8().size() > maxNameBytes)
            name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
        names << name.trimmed() + rest;
    }
    return names;
}

QList<DnsSdEndpoint*> DiscoveredServers::startedServers() const
{
    QList<DnsSdEndpoint*> result;
    for (const auto& endpoint : endpoints)
        result << endpoint.get();
    return result;
}

void DiscoveredServers::startService(const QVariantMap& userInfo)
{
    startBonjourServers(userInfo.value(QStringLiteral("message")).toList());
}

void DiscoveredServers::startBonjourServers(const QVariantList& list)
{
    stopBonjourServers();

    std::vector<NetworkInterface> records;
    for (const QVariant& item : list)
        records.push_back(item.value<NetworkInterface>());
    // The port the server runs on: the setting read as a number, as the server tab reads
    // it (5201 when none is set), never its raw text, whose "5201,x" would shift the
    // name's fields.
    const qint64 portNumber = defaults->integerForKey(QStringLiteral("serverPort"));
    const QString port = QString::number(portNumber == 0 ? 5201 : portNumber);
    const QStringList names = composedNames(computerName(machineInfoPath), port, records);

    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        std::shared_ptr<DnsSdEndpoint> endpoint = DnsSdEndpoint::initWithProtocol(serviceWord, name);
        if (i == 0) {
            if (primary)
                primary->setDelegate(nullptr);
            primary = endpoint;
            primary->setDelegate(this);
        }
        // A record without an address has nothing a client could reach: nothing is
        // advertised for it. The first record's endpoint stays the primary one all the
        // same, it is just not started.
        if (name.isEmpty())
            continue;
        EndpointError error;
        if (!endpoint->start(&error))
            Log::error(QStringLiteral("error = %1").arg(errorText(error)));
        endpoints.push_back(endpoint);
        // As published: every "." of the name (for instance in the computer name) is
        // advertised as "_".
        advertisedNames << QString(name).replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    // Information, not a fault: it goes to the log files, not to the console.
    Log::info(
        QStringLiteral("CorvaneDelegate: all published bonjour services names are %1").arg(listText(advertisedNames)));
}

void DiscoveredServers::stopBonjourPublishing()
{
    if (primary)
        primary->stop();
}

void DiscoveredServers::stopBonjourServers()
{
    for (const auto& endpoint : endpoints) {
        endpoint->stop();
        endpoint->stopBrowser();
    }
    dropEndpoints();
    advertisedNames.clear();
    found.clear();
    refreshData();
}

void DiscoveredServers::dropEndpoints()
{
    for (const auto& endpoint : endpoints) {
        if (endpoint != primary)
            endpoint->setDelegate(nullptr);
    }
    endpoints.clear();
}

void DiscoveredServers::refreshData()
{
    QStringList names;
    for (const ServiceDescriptor& service : std::as_const(found))
        names << service.name;
    tableModel->reloadData(names);
}

void DiscoveredServers::scheduleRefresh()
{
    QMetaObject::invokeMethod(this, &DiscoveredServers::refreshData, Qt::QueuedConnection);
}

void DiscoveredServers::tableViewSelectionDidChange(qint64 row)
{
    lastSelectedRow = row;
    if (row < 0 || row >= found.size())
        return;
    const QString& name = found.at(row).name;
    if (!name.contains(QLatin1Char(',')))
        return;
    const QStringList parts = name.split(QLatin1Char(','));
    if (parts.size() < 3)
        return;
    defaults->setObject(parts.at(1), QStringLiteral("clientToServerPort"));
    defaults->setObject(
        QString(parts.at(2)).replace(QLatin1Char('_'), QLatin1Char('.')), QStringLiteral("clientToServerIpAddress"));
    NotificationCenter::defaultCenter()->postNotificationName(
        NotificationNames::serverPicked, { { NotificationNames::updateKey, QVariant::fromValue(defaults) } });
    defaults->synchronize();
}

void DiscoveredServers::serverRemoteConnectionComplete(DnsSdEndpoint*) { }

void DiscoveredServers::serverStopped(DnsSdEndpoint*) { refreshData(); }

void DiscoveredServers::server(DnsSdEndpoint* sender, const QVariantMap& didNotStart)
{
    // Nothing to show the user: the list simply lacks this server. Say why in the log.
    Log::error(QStringLiteral("DiscoveredServers: unable to advertise %1: %2 (%3)")
                   .arg(sender ? sender->advertisedServiceName() : QString(),
                       didNotStart.value(DnsSdEndpoint::ErrorMessageKey).toString(),
                       didNotStart.value(DnsSdEndpoint::ErrorCodeKey).toString()));
}

void DiscoveredServers::server(DnsSdEndpoint*, const std::optional<QVariantMap>&)
{
    Log::error(QStringLiteral("Lost connection"));
    refreshData();
}

void DiscoveredServers::serviceAdded(const ServiceDescriptor& service, bool moreComing)
{
    // Not resolved yet: the browser knows no addresses at this point.
    Log::error(
        QStringLiteral("CorvaneAppDelegate: got a bonjour service with name: %1,%2").arg(service.name, listText({})));
    if (advertisedNames.contains(service.name))
        return;
    found << service;
    if (!moreComing)
        scheduleRefresh();
}

void DiscoveredServers::serviceRemoved(const ServiceDescriptor& service, bool moreComing)
{
    found.removeAll(service);
    if (!moreComing)
        scheduleRefresh();
}
