#pragma once

// Shared set-up of the client tab tests: a settings store of the test's own, the
// build's tool and a stand-in tool that speaks once and then waits (so that a run is
// under way but no interval arrives). Real iperf3 servers come from testsupport.

#include <memory>
#include <utility>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include "AppSupport.h"
#include "ClientTab.h"
#include "HistoryStore.h"
#include "NotificationCenter.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"

namespace ClientTabFixture {

/// A test history of the test's own, which the client tabs the test makes store their
/// tests in, in folders of the test's home, and the alerts those tabs show.
struct StoredTabs {
    /// An alert a tab showed: its title and message.
    struct Alert {
        QString title;
        QString message;
    };

    QTemporaryDir home;
    std::unique_ptr<HistoryStore> store;
    QList<Alert> alerts;

    QString storePath(const QString& name) const { return home.filePath(name + QStringLiteral("/history.sqlite")); }

    void openStore(const QString& path)
    {
        store = std::make_unique<HistoryStore>(path);
        TestHistoryRecorder::setProcessStore(store.get());
    }

    void closeStore()
    {
        TestHistoryRecorder::setProcessStore(nullptr);
        if (store)
            QVERIFY(store->flush());
        store.reset();
    }

    /// The tab's alerts are kept in alerts, as if each were answered with its first button.
    void catchAlerts(ClientTab& tab)
    {
        tab.setAlertRunner([this](const QString& title, const QString& message, const QStringList&) {
            alerts.append({ title, message });
            return 0;
        });
    }
};

/// Points the settings at a fresh folder (before any store is opened) and the tool
/// path at the build's tool. Call from initTestCase.
inline void isolateSettings(QTemporaryDir& home)
{
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toLocal8Bit());
    SettingsStore::shared()->resetForTesting();
    AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
}

/// Writes the settings that a form reads, as text like the form writes them.
/// Types the text into the field as a user does: focus, clear, keys, then Tab.
inline void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
}

inline void storeSettings(const QVariantMap& values)
{
    SettingsStore* defaults = SettingsStore::shared();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        defaults->setObject(it.value(), it.key());
    defaults->synchronize();
}

inline void clearSettings(const QStringList& keys)
{
    SettingsStore* defaults = SettingsStore::shared();
    for (const QString& key : keys)
        defaults->removeObjectForKey(key);
    defaults->synchronize();
}

/// Every "showInfoMessage" text posted while it lives, in order.
class InfoMessages : public QObject {
public:
    InfoMessages()
    {
        NotificationCenter::defaultCenter()->addObserver(
            this, QStringLiteral("showInfoMessage"), [this](const QVariantMap& userInfo) {
                texts.append(userInfo.value(QStringLiteral("message")).toString());
            });
    }
    ~InfoMessages() override { NotificationCenter::defaultCenter()->removeObserver(this); }
    QStringList texts;
};

/// A stand-in for the tool that prints the first line iperf3 prints and then waits
/// without a word until it is ended: the run has spoken (so its own watchdog stays
/// quiet) but no interval ever arrives. It opens no connection. Returns its path.
inline QString writeQuietTool(const QTemporaryDir& folder)
{
    const QString path = QDir(folder.path()).filePath(QStringLiteral("quiet-tool"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\necho \"Connecting to host 127.0.0.1, port 5201\"\nexec sleep 120\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}
