#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

class AppSupport {
public:
    /// The application-support folder: GenericDataLocation + "/Lumetra", computed at
    /// the first call and cached for the rest of the process.
    static QString supportFolderPath();
    /// The installed tool: the application-support folder + "/mac-native-iperf".
    static QString toolPath();
    /// Points the tool path elsewhere (tests and benchmarks use the build's tool).
    static void setToolPath(const QString& path);

    /// Sets the value in the standard store and saves the store at once.
    static void setUserSetting(const QVariant& value, const QString& key);

    /// "dd/MM/yyyy HH:mm:ss" in the local time zone.
    static QString getCurrentDate();
    static QString getCurrentDate(const QDateTime& moment);
    /// The moment such a text stands for, in local time; invalid for any other text.
    static QDateTime dateOfCurrentDate(const QString& text);

    /// Path of the default settings: <prefix>/share/lumetra/Defaults.json when the
    /// executable runs from an installed prefix that has that file, so a packager can
    /// change the defaults; otherwise, and when that file is unreadable or not a JSON
    /// object (logged), the compiled-in resource ":/lumetra/Defaults.json".
    static QString defaultSettingsResource();
};
