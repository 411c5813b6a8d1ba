/*
 * Serves typed settings from QSettings, falling back to registered defaults when the user has no
 * value for a key. It opens the same Lumetra store as SettingsStore, but directly, without the
 * damage check, and follows the same conversion rules, so both classes read a given key alike.
 * Typed reads go through objectForKey(), and the QSettings object is created at the first access.
 */
#include "UserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "Log.h"
#include "TextNumbers.h"

UserDefaults* UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults;
    return &defaults;
}

QSettings& UserDefaults::settings() const
{
    if (!store)
        store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"),
                                            QStringLiteral("Lumetra"));
    return *store;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    // A key registered again takes the newer value; keys absent from the new map keep theirs.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered.insert(it.key(), it.value());
}

bool UserDefaults::registerDefaultsFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::error(QStringLiteral("UserDefaults: unable to read default settings %1: %2").arg(path, file.errorString()));
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Also true after a parse error, which leaves a null document; nothing has been registered at
    // this point.
    if (!document.isObject()) {
        Log::error(QStringLiteral("UserDefaults: default settings %1 are not a JSON object: %2").arg(path, error.errorString()));
        return false;
    }
    registerDefaults(document.object().toVariantMap());
    return true;
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QVariant value = settings().value(key);
    if (value.isValid())
        return value;
    return registered.value(key);
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    // A nested JSON object registered as a default, for instance, has no text form and gives
    // std::nullopt.
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (!value.isValid())
        return 0;
    // Numeric types occur for values set in this run and for JSON defaults; values reloaded from
    // the INI file are text and take the default branch, where "12 s" reads 12.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return static_cast<qint64>(value.toDouble());
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    default:
        return TextNumbers::leadingInteger(value.toString());
    }
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Trimming and lower-casing let " Yes " count as true. The words come first because the
    // integer rule gives 0 for them.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("yes") || text == QLatin1String("true"))
        return true;
    return integerForKey(key) != 0;
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    // An invalid value means "no user value": the key is removed and the registered default
    // applies again.
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    settings().setValue(key, value);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    settings().remove(key);
}

bool UserDefaults::synchronize()
{
    settings().sync();
    if (settings().status() != QSettings::NoError) {
        Log::error(QStringLiteral("UserDefaults: unable to save settings to %1").arg(settings().fileName()));
        return false;
    }
    return true;
}

void UserDefaults::resetForTesting()
{
    // The next access builds a new QSettings object, which picks up the standard paths in force
    // then.
    store.reset();
    registered.clear();
}
