/*
 * Supplies the application's file locations, stores one setting at a time and formats timestamps;
 * the tool path is looked up at each call, so an override takes effect from the next lookup.
 */
#include "LumetraUtils.h"

#include <QStandardPaths>

#include "UserDefaults.h"

namespace {
QString& toolPathOverride()
{
    static QString path;
    return path;
}
}

QString LumetraUtils::getAppSupportDirPath()
{
    static const QString path
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Lumetra");
    return path;
}

QString LumetraUtils::getiPerfExecutablePath()
{
    // An empty override counts as none, so setting an empty path brings the default back.
    if (!toolPathOverride().isEmpty())
        return toolPathOverride();
    return getAppSupportDirPath() + QStringLiteral("/mac-native-iperf");
}

void LumetraUtils::setiPerfExecutablePath(const QString& path)
{
    toolPathOverride() = path;
}

void LumetraUtils::setUserSetting(const QVariant& value, const QString& key)
{
    UserDefaults* defaults = UserDefaults::standardUserDefaults();
    if (!defaults)
        return;
    defaults->setObject(value, key);
    defaults->synchronize();
}

QString LumetraUtils::getCurrentDate()
{
    return getCurrentDate(QDateTime::currentDateTime());
}

QString LumetraUtils::getCurrentDate(const QDateTime& moment)
{
    // 23:30:00 UTC prints as 00:30:00 of the next day in a zone one hour ahead.
    return moment.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString LumetraUtils::defaultSettingsResource()
{
    return QStringLiteral(":/lumetra/Defaults.json");
}
