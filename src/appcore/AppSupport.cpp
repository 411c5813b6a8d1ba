#include "AppSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include "Log.h"
#include "SettingsStore.h"

namespace {
QString& toolPathOverride()
{
    static QString path;
    return path;
}

const QString defaultsFileName = QStringLiteral("Defaults.json");

/// The default settings of the prefix the executable is installed in, or the empty
/// text when it runs from elsewhere (the build tree). Looked for in ../share/lumetra
/// beside the executable's folder (also in a prefix that was moved), then in the
/// configured data folder when that lies inside the executable's prefix.
QString installedDefaultsPath()
{
    if (!QCoreApplication::instance())
        return {};
    const QString prefix = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    const QString configured = QDir::cleanPath(QStringLiteral(LUMETRA_DATADIR));
    QStringList candidates { prefix + QStringLiteral("/share/lumetra/") + defaultsFileName };
    if (configured.startsWith(prefix + QLatin1Char('/')))
        candidates << configured + QLatin1Char('/') + defaultsFileName;
    for (const QString& candidate : std::as_const(candidates)) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}
}

QString AppSupport::supportFolderPath()
{
    static const QString path
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Lumetra");
    return path;
}

QString AppSupport::toolPath()
{
    if (!toolPathOverride().isEmpty())
        return toolPathOverride();
    return supportFolderPath() + QStringLiteral("/mac-native-iperf");
}

void AppSupport::setToolPath(const QString& path) { toolPathOverride() = path; }

void AppSupport::setUserSetting(const QVariant& value, const QString& key)
{
    SettingsStore* defaults = SettingsStore::shared();
    if (!defaults)
        return;
    defaults->setObject(value, key);
    defaults->synchronize();
}

QString AppSupport::getCurrentDate() { return getCurrentDate(QDateTime::currentDateTime()); }

namespace {
const QString currentDatePattern = QStringLiteral("dd/MM/yyyy HH:mm:ss");
}

QString AppSupport::getCurrentDate(const QDateTime& moment)
{
    return moment.toLocalTime().toString(currentDatePattern);
}

QDateTime AppSupport::dateOfCurrentDate(const QString& text) { return QDateTime::fromString(text, currentDatePattern); }

QString AppSupport::defaultSettingsResource()
{
    const QString compiledIn = QStringLiteral(":/lumetra/") + defaultsFileName;
    const QString installed = installedDefaultsPath();
    if (installed.isEmpty())
        return compiledIn;
    // A packager's file that cannot serve must not leave the settings without defaults.
    QFile file(installed);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::warning(QStringLiteral("LumetraUtils: cannot read the installed default settings %1: %2; "
                                    "using the built-in ones")
                         .arg(installed, file.errorString()));
        return compiledIn;
    }
    QJsonParseError error;
    if (!QJsonDocument::fromJson(file.readAll(), &error).isObject()) {
        Log::warning(
            QStringLiteral("LumetraUtils: the installed default settings %1 are not a JSON object (%2); "
                           "using the built-in ones")
                .arg(installed,
                    error.error == QJsonParseError::NoError ? QStringLiteral("another value") : error.errorString()));
        return compiledIn;
    }
    return installed;
}
