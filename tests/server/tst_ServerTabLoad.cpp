// The server tab and a stock iperf3 client of several streams or both directions at once
// on 127.0.0.1: the test is one row with the sums, in each direction, equal to the
// client's own report of the run (its JSON) within 0.5%, and it is stored so.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "ServerHistoryChecks.h"
#include "ServerHistoryRecorder.h"
#include "ServerResultCell.h"
#include "ServerTab.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"
#include "ValueFormat.h"

using ServerHistoryChecks::recordsDifference;

namespace {

// Runs a stock iperf3 client with "-J" to the end, the event loop running; its report's
// "end" object, or empty with the reason in `error`. Retries while the server does not
// listen yet.
QJsonObject runClient(quint16 port, const QStringList& extra, QString* error)
{
    // With "-J" the client prints its whole report as one JSON document at the end, on standard
    // output. The options in `extra` come last, after the address and port.
    const QStringList args = QStringList { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
        QString::number(port), QStringLiteral("-J") }
        + extra;
    // A refused connection costs a pause of 200 ms, so 50 attempts give the server about 10 s to
    // come up. A failure of another kind ends the loop at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess client;
        // The spy is connected before the start, so that the end of a very short run cannot be
        // missed.
        QSignalSpy finished(&client, &QProcess::finished);
        client.start(QStringLiteral("iperf3"), args);
        // The spy's wait runs the event loop, which lets the server tab in this same thread go on
        // reading its tool while the client runs; a blocking wait on the process would stall it. A
        // client that cannot be started emits no finished signal and also ends here, after the 30
        // s.
        if (!finished.wait(30000)) {
            client.kill();
            client.waitForFinished();
            *error = QStringLiteral("client did not finish");
            return {};
        }
        // On failure this same output becomes the error text, and the search for "unable to
        // connect" below reads it.
        const QByteArray output = client.readAllStandardOutput();
        if (client.exitCode() == 0)
            return QJsonDocument::fromJson(output).object().value(QStringLiteral("end")).toObject();
        *error = QString::fromUtf8(output);
        if (!error->contains(QLatin1String("unable to connect")))
            break;
        QTest::qWait(200);
    }
    return {};
}

// Within 0.5% of the client's figure.
QString farFrom(const char* what, double ours, double theirs)
{
    // A figure that is missing from the JSON reads as 0 and is refused here, so a wrong key cannot
    // pass as a match. With 1000000 from the client, 995000 to 1005000 is accepted.
    if (theirs > 0 && qAbs(ours - theirs) <= theirs * 0.005)
        return {};
    // The difference comes back as text, so that a QCOMPARE with an empty string prints both
    // numbers when it fails.
    return QStringLiteral("%1: %2, the client's report %3")
        .arg(QLatin1String(what))
        .arg(ours, 0, 'f')
        .arg(theirs, 0, 'f');
}

}

class tst_ServerTabLoad : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    // Declared after `home`, so that even without the cleanup the store is destroyed before the
    // directory is removed.
    std::unique_ptr<HistoryStore> store;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // The home and the test mode are set before the settings and the store are first used,
        // since both look up the user's paths.
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        InterfaceInventory::setInventoryForTesting({});
        store = std::make_unique<HistoryStore>();
        // A store that cannot write would only show much later, as timeouts while waiting for the
        // stored test.
        QVERIFY(store->isWriting());
        // The recorder gets a plain pointer and the store stays owned here, so the cleanup takes
        // the pointer back before it destroys the store.
        TestHistoryRecorder::setProcessStore(store.get());
    }

    void cleanupTestCase()
    {
        TestHistoryRecorder::setProcessStore(nullptr);
        store.reset();
    }

    void aStockClientsTestIsOneRowWithItsSums_data()
    {
        QTest::addColumn<QStringList>("client");
        QTest::addColumn<qint64>("streams");
        // The client's sums that the row's final records hold, in their order: what the
        // server received, or what it sent.
        QTest::addColumn<QStringList>("clientSums");
        // Three seconds at iperf3's default interval of one second give about three interval
        // records in each direction, which the bounds of 2 and 4 below rest on.
        const QStringList threeSeconds { QStringLiteral("-t"), QStringLiteral("3") };
        QTest::addRow("TCP on 4 streams") << threeSeconds + QStringList { QStringLiteral("-P"), QStringLiteral("4") }
                                          << qint64(4) << QStringList { QStringLiteral("sum_received") };
        QTest::addRow("UDP on 4 streams") << threeSeconds
                + QStringList { QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1M"), QStringLiteral("-P"),
                      QStringLiteral("4") }
                                          << qint64(4) << QStringList { QStringLiteral("sum_received") };
        QTest::addRow("TCP on 4 streams, the server sends")
            << threeSeconds + QStringList { QStringLiteral("-P"), QStringLiteral("4"), QStringLiteral("-R") }
            << qint64(4) << QStringList { QStringLiteral("sum_sent") };
        // "-P" counts the streams of one direction, so a test both ways without it is stored with
        // 1 stream, although two connections carry data.
        QTest::addRow("TCP both ways") << threeSeconds + QStringList { QStringLiteral("--bidir") } << qint64(1)
                                       << QStringList { QStringLiteral("sum_received"),
                                              QStringLiteral("sum_sent_bidir_reverse") };
        QTest::addRow("UDP both ways") << threeSeconds
                + QStringList { QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1M"),
                      QStringLiteral("--bidir") }
                                       << qint64(1)
                                       << QStringList { QStringLiteral("sum_received"),
                                              QStringLiteral("sum_sent_bidir_reverse") };
        // Four data connections run here, yet 2 is the number the client asked for and the one
        // expected in the store.
        QTest::addRow("TCP both ways on 2 streams each")
            << threeSeconds + QStringList { QStringLiteral("--bidir"), QStringLiteral("-P"), QStringLiteral("2") }
            << qint64(2) << QStringList { QStringLiteral("sum_received"), QStringLiteral("sum_sent_bidir_reverse") };
    }
    void aStockClientsTestIsOneRowWithItsSums()
    {
        QFETCH(QStringList, client);
        QFETCH(qint64, streams);
        QFETCH(QStringList, clientSums);
        const bool bothWays = client.contains(QStringLiteral("--bidir"));
        const quint16 port = TestSupport::freeTcpPort();
        QVERIFY(port);
        // The tab is new for each data row, so the single result row checked below can only come
        // from this client.
        ServerTab tab;
        tab.resize(900, 600);
        tab.show();
        ServerResultsModel* model = tab.serverResultsModel();
        QTableView* table = tab.serverResultsTableView();
        tab.serverPort()->setText(QString::number(port));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntilListening(port));

        QString error;
        const QJsonObject end = runClient(port, client, &error);
        QVERIFY2(!end.isEmpty(), qPrintable(error));
        // The client may exit before the tab has read the tool's last lines, hence the wait. One
        // final record is awaited for a test one way and two for a test both ways; checking after
        // the first would miss the other direction.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.serverTestResultsArray.empty()
                && tab.serverTestResultsArray.front()->finalResults.size() == std::size_t(clientSums.size()),
            10000);
        QCOMPARE(model->rowCount(), 1);
        const ServerTestRecordsPtr row = tab.serverTestResultsArray.front();

        // Each final record is the whole test's in its direction, the client's own sum.
        const RecordDirection ways[]
            = { bothWays ? RecordDirection::clientToServer : RecordDirection::none, RecordDirection::serverToClient };
        // `ways` runs parallel to `clientSums`. A test one way uses only its first entry, which is
        // none even with "-R"; a test both ways has client to server first, then server to client.
        for (qsizetype i = 0; i < clientSums.size(); ++i) {
            const ResultRecord& final = *row->finalResults[std::size_t(i)];
            const QJsonObject sum = end.value(clientSums.at(i)).toObject();
            QCOMPARE(final.direction, ways[i]);
            QCOMPARE(farFrom("bytes", double(final.receivedBytes), sum.value(QStringLiteral("bytes")).toDouble()),
                QString());
            QCOMPARE(farFrom("rate", double(final.receivedBandwidth),
                         sum.value(QStringLiteral("bits_per_second")).toDouble()),
                QString());
            // One interval record per interval and direction, never one per stream (12 or
            // more). The server's intervals count from its own start of the test: on a
            // loaded machine its first may come late and take in a second's data.
            const auto count = std::count_if(row->intervalResults.begin(), row->intervalResults.end(),
                [&](const ResultRecordPtr& record) { return record->direction == final.direction; });
            QVERIFY2(count >= 2 && count <= 4, qPrintable(QString::number(count)));
        }

        // The row shows the sums: of a test one way as before, of a test both ways what
        // came in and what went out.
        auto* cell = qobject_cast<ServerResultCell*>(table->indexWidget(model->index(0, 0)));
        QVERIFY(cell);
        const ResultRecord& first = *row->finalResults.front();
        if (bothWays) {
            const ResultRecord& out = *row->finalResults.back();
            QCOMPARE(cell->textField()->text(), QStringLiteral("Both Ways Between 127.0.0.1 And This Computer"));
            QCOMPARE(cell->typeName()->text(), QStringLiteral("Server is receiver and sender"));
            // The expected text is formatted from the row's own records, not from the client's
            // JSON: those may differ by up to 0.5%, enough to change a printed digit.
            QCOMPARE(cell->bandwidthTextField()->text(),
                ValueFormat::bitFormat(double(first.receivedBandwidth)) + QStringLiteral(" in / ")
                    + ValueFormat::bitFormat(double(out.receivedBandwidth)) + QStringLiteral(" out"));
            QCOMPARE(cell->transferTextField()->text(),
                ValueFormat::byteFormat(double(first.receivedBytes)) + QStringLiteral(" in / ")
                    + ValueFormat::byteFormat(double(out.receivedBytes)) + QStringLiteral(" out"));
            QVERIFY2(cell->intervalResultsModel()->index(0, 0).data().toString().endsWith(QLatin1String(" in")),
                qPrintable(cell->intervalResultsModel()->index(0, 0).data().toString()));
        } else {
            QCOMPARE(cell->bandwidthTextField()->text(), ValueFormat::bitFormat(double(first.receivedBandwidth)));
            QCOMPARE(cell->transferTextField()->text(), ValueFormat::byteFormat(double(first.receivedBytes)));
        }
        QCOMPARE(cell->intervalResultsModel()->rowCount(), int(row->intervalResults.size()));

        // Stored as the row shows it, with the client's streams and direction.
        QTRY_VERIFY_WITH_TIMEOUT(tab.historyRecorder()->storedId(row) != 0, 5000);
        const qint64 id = tab.historyRecorder()->storedId(row);
        // The macro evaluates its expression again on each try, so the store is flushed before
        // each look. The test counts as stored only once it has an end time, since it can be in
        // the store while it still runs.
        QTRY_VERIFY_WITH_TIMEOUT((store->flush(10000), store->test(id) && store->test(id)->endTime), 10000);
        const HistoryTest test = *store->test(id);
        QCOMPARE(test.outcome, HistoryOutcome::finished);
        QCOMPARE(test.parameters.streams, streams);
        QCOMPARE(test.parameters.bothWays, bothWays);
        if (bothWays)
            QCOMPARE(test.role, HistoryStore::bothRolesName());
        // The difference is an empty string when the stored records match the row's; otherwise its
        // text appears in the failure message.
        QCOMPARE(recordsDifference(store->summaries(id), row->finalResults), QString());
        QCOMPARE(recordsDifference(store->intervals(id), row->intervalResults), QString());
        const std::vector<ResultRecord> stored = store->summaries(id);
        for (std::size_t i = 0; i < stored.size(); ++i)
            QCOMPARE(stored[i].direction, row->finalResults[i]->direction);
        // The server is stopped and its port seen closed before the tab goes out of scope, so that
        // no listener is left over for the next data row.
        tab.stopServer(nullptr);
        QVERIFY(TestSupport::waitUntilNotListening(port));
    }
};

QTEST_MAIN(tst_ServerTabLoad)
#include "tst_ServerTabLoad.moc"
