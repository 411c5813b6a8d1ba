#pragma once

// Expected data for the interface inventory's tests: the captured macOS command outputs
// under data/, and iproute2's JSON view of this machine's tables ("ip -j addr",
// "ip -j route"), a source of the machine's interfaces that shares no code with the
// inventory's own reading.

#include <iterator>
#include <limits>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

inline QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(LUMETRA_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

inline QJsonArray ipCommand(const QStringList& arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList { QStringLiteral("-j") } + arguments);
    if (!ip.waitForFinished(10000) || ip.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ip.readAllStandardOutput()).array();
}

/// The system's IPv4 addresses per interface name (an address's label, which is the
/// interface's name unless the address carries an alias label), first one of each,
/// those beginning with 127 left out.
inline QMap<QString, QString> primaryIPv4Addresses(const QJsonArray& links)
{
    QMap<QString, QString> result;
    for (const QJsonValue& link : links) {
        for (const QJsonValue& address : link[QLatin1String("addr_info")].toArray()) {
            if (address[QLatin1String("family")].toString() != QLatin1String("inet"))
                continue;
            const QString name = address[QLatin1String("label")].toString(link[QLatin1String("ifname")].toString());
            if (!result.contains(name))
                result.insert(name, address[QLatin1String("local")].toString());
        }
    }
    for (auto it = result.begin(); it != result.end();)
        it = it->startsWith(QLatin1String("127")) ? result.erase(it) : std::next(it);
    return result;
}

/// The interfaces of the IPv4 default routes with the lowest metric.
inline QStringList defaultRouteInterfaces(const QJsonArray& routes)
{
    QStringList devices;
    qint64 lowest = std::numeric_limits<qint64>::max();
    for (const QJsonValue& route : routes) {
        if (route[QLatin1String("dst")].toString() != QLatin1String("default")
            || !route[QLatin1String("dev")].isString()
            || route[QLatin1String("type")].toString(QStringLiteral("unicast")) != QLatin1String("unicast"))
            continue;
        const auto metric = static_cast<qint64>(route[QLatin1String("metric")].toDouble(0));
        if (metric < lowest) {
            lowest = metric;
            devices.clear();
        }
        if (metric == lowest)
            devices << route[QLatin1String("dev")].toString();
    }
    return devices;
}
