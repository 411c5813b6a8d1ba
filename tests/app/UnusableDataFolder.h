#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace TestSupport {

/// Writes data to path, making its folder first.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(data) == data.size();
}

/// The arguments of `unshare` that run program (with its arguments) in network and mount
/// namespaces of its own: loopback only, with a default route over it so that the server
/// tab starts its server, and the data folder of the environment's DATA made unusable as
/// the environment's MODE says: "file" (a file in the application-support folder's place),
/// "readonly" (a read-only mount) or "full" (a tmpfs filled up); any other MODE leaves it.
inline QStringList unusableDataFolderLaunch(const QString& program, const QStringList& arguments = {})
{
    static const QString script = QStringLiteral(R"(set -e
ip link set lo up
ip route add default dev lo
case "$MODE" in
file) mkdir -p "$DATA"; : > "$DATA/Lumetra" ;;
readonly) mkdir -p "$DATA/Lumetra"; mount --bind "$DATA" "$DATA"; mount -o remount,bind,ro "$DATA" ;;
full) mkdir -p "$DATA"; mount -t tmpfs -o size=256k tmpfs "$DATA"; mkdir "$DATA/Lumetra"
      dd if=/dev/zero of="$DATA/filler" bs=4k 2>/dev/null || true ;;
esac
exec "$@"
)");
    return QStringList { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
        script, QStringLiteral("sh"), program }
    + arguments;
}

}
