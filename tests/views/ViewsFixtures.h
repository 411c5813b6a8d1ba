#pragma once

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "SettingsStore.h"
#include "TestController.h"

// Small records and tests as the client tab hands them to the views.
namespace ViewsFixtures {

/// Test mode keeps the settings under $HOME/.qttest; a home of this test's own keeps
/// them apart from other tests running at the same time.
inline bool useOwnSettingsHome()
{
    static QTemporaryDir home;
    if (!home.isValid())
        return false;
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    SettingsStore::shared()->resetForTesting();
    return true;
}

inline void clearSettings()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
        .clear();
    SettingsStore::shared()->resetForTesting();
}

/// An interval as the run reports it, before any Wi-Fi sample.
inline ResultRecordPtr interval(
    double start, double end, float bitsPerSecond, float bytes = 0, qint64 bandwidthformat = 0)
{
    auto result = std::make_shared<ResultRecord>();
    result->startTime = QString::number(start, 'f', 2);
    result->endTime = QString::number(end, 'f', 2);
    result->sentBandwidth = bitsPerSecond;
    result->sentBytes = bytes;
    result->bandwidthformat = bandwidthformat;
    return result;
}

/// The same after the client tab: a wired interval (network name "").
inline ResultRecordPtr wired(ResultRecordPtr result, const QString& interfaceName = QStringLiteral("Ethernet"))
{
    result->interfaceName = interfaceName;
    result->ssidField = QString();
    result->bssidField = QString();
    return result;
}

/// The same with a Wi-Fi sample.
inline ResultRecordPtr wifi(
    ResultRecordPtr result, qint64 rssi = -50, qint64 noise = -90, qint64 security = 4, qint64 phy = 5)
{
    result->interfaceName = QStringLiteral("WiFi");
    result->ssidField = QStringLiteral("Office");
    result->bssidField = QStringLiteral("aa:bb:cc:dd:ee:ff");
    result->rssiField = rssi;
    result->noiseField = noise;
    result->txRateField = 866;
    result->securityModeField = security;
    result->phyModeField = phy;
    return result;
}

inline TestControllerPtr test(qint64 duration = 10, qint64 statsInterval = 1, qint64 graphMaxSpeed = 100)
{
    auto helper = std::make_shared<TestController>();
    helper->parameters.address = QStringLiteral("10.0.0.5");
    helper->parameters.port = 5201;
    helper->parameters.duration = duration;
    helper->parameters.statsInterval = statsInterval;
    helper->graphMaxSpeed = graphMaxSpeed;
    helper->parameters.bufferLength = 128;
    helper->testLabel = QStringLiteral("TCP Test");
    return helper;
}

/// Files a result the way the client tab does: newest first.
inline void add(const TestControllerPtr& helper, const ResultRecordPtr& result) { helper->recordParsed(result); }
}

Q_DECLARE_METATYPE(ResultRecordPtr)
