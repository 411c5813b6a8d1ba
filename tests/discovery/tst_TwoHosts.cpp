// The whole application on two hosts (run by two-hosts.sh through netns-avahi.sh):
// host a runs the real lumetra, whose server starts by itself once the network is
// there; this test is host b: the same application, made as main() makes it and driven
// through its widgets. Host b finds host a in its servers window, picks it, runs a short
// client test to it over the veth pair and sees the results; host a's log shows its
// server run taking that test from host b.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "Application.h"
#include "ClientTab.h"
#include "DetailPane.h"
#include "DiscoveredServers.h"
#include "MainView.h"
#include "NotificationCenter.h"
#include "ServersTableModel.h"
#include "ServersWindow.h"
#include "TestController.h"
#include "TextNumbers.h"

namespace {

const QString hostA = QStringLiteral("10.77.0.1");
const QString hostB = QStringLiteral("10.77.0.2");

/// Host a's log, all its files in order.
QString logOfHostA()
{
    const QDir folder(qEnvironmentVariable("LUMETRA_HOST_A_HOME") + QStringLiteral("/data/Lumetra"));
    QString text;
    for (const QString& name : folder.entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

}

class tst_TwoHosts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("LUMETRA_HOST_A_HOME"))
            QSKIP("needs the two test hosts (run through: netns-avahi.sh run b two-hosts.sh lumetra <this test>)");
    }

    void clientTestFromHostBToHostA()
    {
        QStringList infoMessages;
        QObject observer;
        NotificationCenter::defaultCenter()->addObserver(&observer, QStringLiteral("showInfoMessage"),
            [&](const QVariantMap& userInfo) { infoMessages << userInfo.value(QStringLiteral("message")).toString(); });

        Application delegate;
        delegate.applicationDidFinishLaunching();
        delegate.showMainWindow();
        auto* tab = qobject_cast<ClientTab*>(delegate.mainView()->clientTab());
        QVERIFY(tab);
        QTRY_VERIFY(tab->defaults != nullptr);

        // Host a's server, advertised by itself, shows in this host's servers list.
        const auto rowOfHostA = [&] {
            const ServersTableModel* model = delegate.bonjour()->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row, ServersTableModel::ServiceIP)
                        .data()
                        .toString()
                        .endsWith(QStringLiteral(": ") + hostA))
                    return row;
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOfHostA() >= 0, 60000);
        const int row = rowOfHostA();
        const QString port = delegate.bonjour()->model()->index(row, ServersTableModel::ServicePort).data().toString();
        QCOMPARE(port, QStringLiteral("5201"));

        // The client tab's button opens the servers window; picking host a fills the form.
        QTest::mouseClick(tab->searchTargetServer, Qt::LeftButton);
        QVERIFY(delegate.window()->isVisible());
        delegate.tableView()->selectRow(row);
        QCOMPARE(tab->clientToServerIpAddress->text(), hostA);
        QCOMPARE(tab->clientToServerPort->text(), port);
        QVERIFY(!delegate.window()->isVisible());

        // A short test to host a over the veth pair.
        tab->testDuration->setText(QStringLiteral("2"));
        Q_EMIT tab->testDuration->editingFinished();
        tab->statsInterval->setCurrentIndex(0);
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
        QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 30000);
        QVERIFY2(infoMessages.join(QString()).isEmpty(), qPrintable(infoMessages.join(QLatin1Char('\n'))));

        const TestControllerPtr test = tab->testList().tests().front();
        QCOMPARE(test->parameters.address, hostA);
        QCOMPARE(test->parameters.port, qint64(5201));
        const ResultRecordList& results = test->results();
        // Two intervals and the summary lines.
        QVERIFY2(results.size() >= 3, qPrintable(QString::number(results.size())));
        for (const ResultRecordPtr& result : results)
            QVERIFY(result->sentBandwidth > 0);
        QTRY_COMPARE(tab->detailPane->numberOfRowsInTableView(), int(results.size()));
        // The oldest row (the records are newest first) is the first one-second interval,
        // its end as iperf3 measured it (1.00, or somewhat later on a busy machine).
        const ResultRecordPtr& first = results.back();
        QCOMPARE(first->startTime, QStringLiteral("0.00"));
        QVERIFY2(qAbs(first->endTime.toDouble() - 1.0) < 0.5, qPrintable(first->endTime));
        QCOMPARE(tab->detailPane->tableView(QStringLiteral("timeInterval"), int(results.size()) - 1),
            std::optional<QString>(QStringLiteral("0.00-%1 sec").arg(first->endTime)));

        // Host a's server run took the connection from host b and finished its group.
        QTRY_VERIFY_WITH_TIMEOUT(logOfHostA().contains(QStringLiteral("Client Local IP Address is: ") + hostB), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(logOfHostA().indexOf(QStringLiteral("Finished_response From Iperf"))
                > logOfHostA().indexOf(QStringLiteral("Client Local IP Address is: ") + hostB),
            15000);

        NotificationCenter::defaultCenter()->removeObserver(&observer);
        delegate.applicationWillTerminate();
    }
};

int main(int argc, char** argv)
{
    // As main() does: host b is the application itself.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationName(QStringLiteral("Lumetra"));
    tst_TwoHosts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TwoHosts.moc"
