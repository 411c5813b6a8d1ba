// One application per user: this test is the first instance, made as main() makes it
// and driven through its widgets; the second is the real lumetra, started in the same
// home while the first runs a client test against a real iperf3 on 127.0.0.1.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "CorvaneAppDelegate.h"
#include "CorvaneMainView.h"
#include "Iperf3TestServer.h"
#include "NotificationCenter.h"
#include "PerfHelper.h"
#include "SingleInstance.h"

namespace {

QString logText(const QString& supportFolder)
{
    QString text;
    const QDir folder(supportFolder);
    for (const QString& name : folder.entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

}

class tst_SingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondLaunchDuringTestRaisesFirstWindowAndEnds();

private:
    QTemporaryDir home;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(home.isValid());
    // This process and the lumetra it starts share the home, as two launches by one user.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    // No system bus: nothing is advertised on the host's network.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    // The server tab serves on a free loopback-chosen port, not on the default one.
    const QString folder = home.filePath(QStringLiteral("config/Lumetra"));
    QVERIFY(QDir().mkpath(folder));
    QFile settings(folder + QStringLiteral("/Lumetra.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nserverPort=" + QByteArray::number(TestSupport::freeTcpPort()) + "\n");
}

void tst_SingleInstance::secondLaunchDuringTestRaisesFirstWindowAndEnds()
{
    TestSupport::Iperf3TestServer iperf3;
    QVERIFY2(iperf3.start(), qPrintable(iperf3.errorString()));

    QStringList infoMessages;
    QObject observer;
    NotificationCenter::defaultCenter()->addObserver(&observer, QStringLiteral("showInfoMessage"),
        [&](const QVariantMap& userInfo) { infoMessages << userInfo.value(QStringLiteral("message")).toString(); });

    SingleInstance instance;
    QCOMPARE(instance.start(), SingleInstance::Role::Primary);
    CorvaneAppDelegate delegate;
    connect(&instance, &SingleInstance::activationRequested, &delegate, &CorvaneAppDelegate::showMainWindow);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    auto* tab = qobject_cast<ClientTab*>(delegate.mainView()->clientTab());
    QVERIFY(tab);
    QTRY_VERIFY(tab->defaults != nullptr);

    // A 6-second test with 1-second intervals: long enough that the second launch
    // falls inside it on a loaded machine too.
    constexpr double duration = 6.0;
    tab->clientToServerIpAddress->setText(QStringLiteral("127.0.0.1"));
    Q_EMIT tab->clientToServerIpAddress->editingFinished();
    tab->clientToServerPort->setText(QString::number(iperf3.port()));
    Q_EMIT tab->clientToServerPort->editingFinished();
    tab->testDuration->setText(QString::number(duration));
    Q_EMIT tab->testDuration->editingFinished();
    tab->statsInterval->setCurrentIndex(0);
    QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
    QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
    const PerfHelperPtr test = tab->testResultsArray.front();
    QTRY_VERIFY_WITH_TIMEOUT(!test->resultss.empty(), 10000);

    // The user has moved to another window and minimised this one.
    QWidget other;
    other.show();
    other.activateWindow();
    delegate.mainWindow()->showMinimized();
    QTRY_COMPARE(QApplication::activeWindow(), &other);

    // The second launch, while the first test runs.
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(LUMETRA_APP_PATH), {});
    QVERIFY(second.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    const QByteArray secondOutput = second.readAll();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, secondOutput.constData());
    QCOMPARE(activations.count(), 1);
    QVERIFY(!(delegate.mainWindow()->windowState() & Qt::WindowMinimized));
    QTRY_COMPARE(QApplication::activeWindow(), delegate.mainWindow());
    QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));

    // The first test goes on to its end with its real numbers.
    QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 30000);
    QVERIFY2(infoMessages.join(QString()).isEmpty(), qPrintable(infoMessages.join(QLatin1Char('\n'))));
    const PerfResultList& results = test->resultss;
    int intervals = 0;
    for (const PerfResultPtr& result : results) {
        QVERIFY2(result->sentBandwidth > 0, qPrintable(result->startTime + QLatin1Char('-') + result->endTime));
        if (result->endTime.toDouble() - result->startTime.toDouble() < duration - 0.5)
            ++intervals;
    }
    QVERIFY2(intervals >= int(duration), qPrintable(QString::number(intervals)));
    // Newest first: the summary spans the whole duration.
    const PerfResultPtr& summary = results.front();
    QCOMPARE(summary->startTime, QStringLiteral("0.00"));
    QVERIFY2(qAbs(summary->endTime.toDouble() - duration) < 0.5, qPrintable(summary->endTime));

    // The second launch wrote nothing to the log: only this instance's banner is there.
    const QString log = logText(home.filePath(QStringLiteral("data/Lumetra")));
    QCOMPARE(log.count(QLatin1String("Starting Mac Lumetra Version")), 1);

    NotificationCenter::defaultCenter()->removeObserver(&observer);
    delegate.applicationWillTerminate();
}

int main(int argc, char** argv)
{
    // As main() does: the first instance is the application itself.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationName(QStringLiteral("Lumetra"));
    tst_SingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SingleInstance.moc"
