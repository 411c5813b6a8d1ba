/*
 * Answers settings lookups from two layers, the user's INI file first and the registered defaults
 * second, and converts what it finds to text, an integer or a truth value. The user layer is
 * reached through settings(), which opens the QSettings object on first use, after a damage check
 * that may rename the file out of the way. The result of that check waits in movedDamagedStore
 * until takeDamagedStoreNotice() hands it out. Defaults can be registered before or after the
 * store is opened, because the two layers meet only in objectForKey().
 */
#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include "Log.h"
#include "TextNumbers.h"

SettingsStore* SettingsStore::shared()
{
    static SettingsStore defaults;
    return &defaults;
}

// Has to agree with the organisation and application names given to QSettings in settings();
// otherwise the damage check would look at a different file from the one that is opened.
QString SettingsStore::storeFilePath()
{
    // Where QSettings keeps the user-scope INI file of organisation and application "Lumetra".
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Lumetra/Lumetra.conf");
}

namespace {
// Why a settings file cannot be one that Lumetra wrote; empty when it can be.
QString damageOf(const QString& path)
{
    const QFileInfo info(path);
    // A missing file, as on a first run, counts as undamaged, so the store simply starts empty.
    if (!info.isFile())
        return {};
    // Lumetra's own file holds a few dozen short keys; a larger one is not ours, and
    // QSettings would rewrite all of it after every change of a setting.
    if (info.size() > SettingsStore::maximumStoreFileSize)
        return QStringLiteral("%1 bytes, more than %2").arg(info.size()).arg(SettingsStore::maximumStoreFileSize);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {}; // unreadable is not damaged: QSettings reports it when it saves
    const QByteArray bytes = file.readAll();
    // NUL is valid UTF-8, so the decoder below would let it pass; it needs a test of its own.
    if (bytes.contains('\0'))
        return QStringLiteral("NUL bytes");
    // Stateless makes a multi-byte sequence cut off at the end of the file an error, instead of a
    // remainder kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result; turning it into a QString runs the decoder, so hasError()
    // means something only after this line.
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QStringLiteral("not UTF-8 text");
    return {};
}
}

// Runs before QSettings is constructed, so that the damaged content is never loaded. If the rename
// fails, only the log tells of it: movedDamagedStore stays as it was and settings() opens the file
// where it is.
void SettingsStore::moveAsideDamagedStore() const
{
    const QString path = storeFilePath();
    const QString damage = damageOf(path);
    if (damage.isEmpty())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // QFile::rename does not overwrite, so a name already taken within the same second gets "-2",
    // then "-3" and so on.
    for (int attempt = 2; QFileInfo::exists(target); ++attempt)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(attempt);
    if (!QFile::rename(path, target)) {
        Log::error(QStringLiteral("UserDefaults: settings file %1 is damaged (%2) and could not be moved aside")
                       .arg(path, damage));
        return;
    }
    Log::warning(QStringLiteral("UserDefaults: settings file %1 is damaged (%2); moved to %3, defaults used")
                     .arg(path, damage, target));
    movedDamagedStore = target;
}

std::optional<QString> SettingsStore::takeDamagedStoreNotice()
{
    settings(); // the check runs when the store is first opened
    if (movedDamagedStore.isEmpty())
        return std::nullopt;
    const QString notice
        = QStringLiteral("The settings file could not be read and was moved to %1. Lumetra uses its default settings.")
              .arg(QDir::toNativeSeparators(movedDamagedStore));
    // Clearing the path makes the notice a one-time one: the store is open by now, so a later call
    // does not repeat the check and returns std::nullopt.
    movedDamagedStore.clear();
    return notice;
}

QSettings& SettingsStore::settings() const
{
    if (!store) {
        moveAsideDamagedStore();
        store = std::make_unique<QSettings>(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
    }
    return *store;
}

// Merges into the earlier defaults: after {a: 1, b: 2}, registering {b: 3} leaves a at 1 and b at
// 3.
void SettingsStore::registerDefaults(const QVariantMap& defaults)
{
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered.insert(it.key(), it.value());
}

bool SettingsStore::registerDefaultsFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::error(
            QStringLiteral("UserDefaults: unable to read default settings %1: %2").arg(path, file.errorString()));
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse failure yields a null document, so this one test catches malformed text as well as a
    // valid top-level array.
    if (!document.isObject()) {
        Log::error(QStringLiteral("UserDefaults: default settings %1 are not a JSON object: %2")
                       .arg(path, error.errorString()));
        return false;
    }
    registerDefaults(document.object().toVariantMap());
    return true;
}

// The type can differ for the same setting: a number set in this run comes back as a number, but
// as text once it has been reloaded from the INI file. The typed readers therefore accept both.
QVariant SettingsStore::objectForKey(const QString& key) const
{
    QVariant value = settings().value(key);
    if (value.isValid())
        return value;
    return registered.value(key);
}

std::optional<QString> SettingsStore::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

qint64 SettingsStore::integerForKey(const QString& key) const { return integerFromValue(objectForKey(key)); }

// Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Text such as "30abc" gives 30,
// and text without leading digits gives 0.
qint64 SettingsStore::integerFromValue(const QVariant& value)
{
    if (!value.isValid())
        return 0;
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

bool SettingsStore::boolForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The words are tested before the integer rule, which would read a reloaded "true" as 0. Other
    // text counts by its leading integer: "1" and "-1" are true, while "no" and an absent key are
    // false.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("yes") || text == QLatin1String("true"))
        return true;
    return integerForKey(key) != 0;
}

void SettingsStore::setObject(const QVariant& value, const QString& key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    settings().setValue(key, value);
}

// Removes the user's value only, so a registered default for the key shows through again.
void SettingsStore::removeObjectForKey(const QString& key) { settings().remove(key); }

bool SettingsStore::synchronize()
{
    settings().sync();
    // Write errors show up in the status during sync(), so it is read afterwards.
    if (settings().status() != QSettings::NoError) {
        Log::error(QStringLiteral("UserDefaults: unable to save settings to %1").arg(settings().fileName()));
        return false;
    }
    return true;
}

void SettingsStore::resetForTesting()
{
    // Destroying the QSettings object writes its pending changes first. The defaults go too, so a
    // test has to register them again.
    store.reset();
    movedDamagedStore.clear();
    registered.clear();
}
