#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QVariant>
#include <QVariantMap>

class QSettings;

/// The settings store: the user's values in QSettings (INI text in Lumetra/Lumetra.conf),
/// over a registration domain of defaults that is never written to disk.
/// Values written as text are read back as integers by the leading-integer rule.
class SettingsStore {
public:
    static SettingsStore* shared();

    void registerDefaults(const QVariantMap& defaults);
    /// Reads a JSON object of default values (for instance from a Qt resource) and
    /// registers it. Returns false, registering nothing, when the file is unreadable.
    bool registerDefaultsFromFile(const QString& path);

    /// The user's value, else the registered one; an invalid QVariant when absent.
    QVariant objectForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    /// Leading integer of the value's text; 0 when absent or when there is none.
    qint64 integerForKey(const QString& key) const;
    /// A stored value read as an integer: numbers as they are, text by the leading-integer
    /// rule, absent as 0.
    static qint64 integerFromValue(const QVariant& value);
    bool boolForKey(const QString& key) const;

    void setObject(const QVariant& value, const QString& key);
    void removeObjectForKey(const QString& key);
    /// Writes the store to disk now. Returns false when that failed.
    bool synchronize();

    /// The largest settings file taken for Lumetra's own (1 MiB); a larger one, or one
    /// that is not UTF-8 text (binary garbage, NUL bytes), is moved aside to
    /// "Lumetra.conf.damaged-<date-time>" when the store is first opened, and the
    /// defaults are used.
    static constexpr qint64 maximumStoreFileSize = 1024 * 1024;
    /// The settings file's path, whether or not it exists.
    static QString storeFilePath();
    /// Once after a damaged settings file was moved aside: the text that tells the
    /// user where it went. Opens the store if it is not open yet.
    std::optional<QString> takeDamagedStoreNotice();

    /// Drops the open store so that the next access opens it anew (tests switch
    /// QStandardPaths' test mode on before the first access, or call this after).
    void resetForTesting();

private:
    QSettings& settings() const;
    void moveAsideDamagedStore() const;

    QVariantMap registered;
    mutable std::unique_ptr<QSettings> store;
    mutable QString movedDamagedStore; // where a damaged file went, until the notice is taken
};
