// Several streams and both directions at once through the client tab's widgets, against a
// real iperf3 server on 127.0.0.1 that writes its own JSON report: the form typed and
// clicked, "Run Test" pressed. Each interval is a row per direction, told by the
// Direction column, never a row per stream, and a line per direction on the graph; the
// summary rows are the server's own sums; the test list and the copied summary tell the
// streams and both directions, with the same figures at the next launch as in this one.

#include <QClipboard>
#include <QComboBox>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "PlotSegmentItem.h"
#include "ResultsModel.h"
#include "TestListActions.h"
#include "TestListModel.h"
#include "TextNumbers.h"

using namespace ClientTabFixture;

namespace {

constexpr int duration = 3;

// Within 0.5% of the stock peer's figure.
QString farFrom(const QString& what, double ours, double theirs)
{
    if (theirs > 0 && qAbs(ours - theirs) <= theirs * 0.005)
        return {};
    return QStringLiteral("%1: %2, the server's own %3").arg(what).arg(ours, 0, 'f').arg(theirs, 0, 'f');
}

// What the table shows, read back: "107.29 MB" in bytes, "300.00 Mbps  " in bits per second.
double shownBytes(const QString& text) { return TextNumbers::leadingDouble(text) * 1024 * 1024; }
double shownRate(const QString& text) { return TextNumbers::leadingDouble(text) * 1e6; }

QString copiedSummary(ClientTab& tab)
{
    QGuiApplication::clipboard()->clear();
    if (!tab.testListActions()->copySummary())
        return {};
    return QGuiApplication::clipboard()->text();
}

}

class tst_ClientTabLoad : public QObject, public StoredTabs {
    Q_OBJECT

    TestSupport::Iperf3TestServer server;

    std::unique_ptr<ClientTab> shownTab()
    {
        auto tab = std::make_unique<ClientTab>();
        tab->resize(1180, 720);
        tab->show();
        if (!QTest::qWaitForWindowExposed(tab.get()) || !QTest::qWaitFor([&] { return tab->defaults; }, 5000))
            return nullptr;
        return tab;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
        QVERIFY2(server.start(0, { QStringLiteral("-J") }), qPrintable(server.errorString()));
    }

    void cleanup() { closeStore(); }

    void loadThroughTheWidgets_data()
    {
        QTest::addColumn<int>("testType");
        QTest::addColumn<QString>("direction"); // the direction's radio button
        QTest::addColumn<int>("streams");
        // The server's sum of each summary row, client to server first: what it received
        // of the client's data, or what it sent.
        QTest::addColumn<QStringList>("serverSums");
        QTest::addRow("TCP both ways") << 0 << QStringLiteral("transferDirectionBothWays") << 1
                                       << QStringList { QStringLiteral("sum_received"),
                                              QStringLiteral("sum_sent_bidir_reverse") };
        QTest::addRow("TCP on 4 streams") << 0 << QStringLiteral("transferDirectionClientToServer") << 4
                                          << QStringList { QStringLiteral("sum_received") };
        QTest::addRow("UDP both ways on 2 streams each")
            << 1 << QStringLiteral("transferDirectionBothWays") << 2
            << QStringList { QStringLiteral("sum_received"), QStringLiteral("sum_sent_bidir_reverse") };
    }
    void loadThroughTheWidgets()
    {
        QFETCH(int, testType);
        QFETCH(QString, direction);
        QFETCH(int, streams);
        QFETCH(QStringList, serverSums);
        const bool bothWays = serverSums.size() == 2;
        const QString path = storePath(QString::fromLatin1(QTest::currentDataTag()));
        openStore(path);
        QString liveDetail;
        QString liveSummary;
        {
            auto tab = shownTab();
            QVERIFY(tab);
            type(tab->clientToServerIpAddress, QStringLiteral("127.0.0.1"));
            type(tab->clientToServerPort, QString::number(server.port()));
            type(tab->testDuration, QString::number(duration));
            tab->statsInterval->setCurrentIndex(0);
            tab->testType->setCurrentIndex(testType);
            emit tab->testType->activated(testType);
            auto* cell = tab->findChild<QRadioButton*>(direction);
            QVERIFY(cell);
            QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(8, cell->height() / 2));
            type(tab->parallelStreams, QString::number(streams));
            // A set rate a stream: what the server sent then arrives before the end, where
            // at full speed the sockets' buffers would still hold megabytes of it.
            type(tab->sendBandwidth, testType == 1 ? QStringLiteral("10") : QStringLiteral("300"));
            tab->bufferLengthField->clear();
            QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 30000);
            const TestControllerPtr test = tab->testList().tests().front();
            QCOMPARE(test->parameters.streams, qint64(streams));
            QCOMPARE(test->parameters.bothWays, bothWays);
            QTRY_COMPARE(tab->detailPane->numberOfRowsInTableView(), int(test->results().size()));

            QByteArray report;
            QJsonObject end;
            QTRY_VERIFY_WITH_TIMEOUT((report += server.output(),
                                         end = QJsonDocument::fromJson(report.mid(report.indexOf('{')))
                                                   .object()
                                                   .value(QStringLiteral("end"))
                                                   .toObject(),
                                         !end.isEmpty()),
                10000);

            // The rows: the summaries on top, one per direction, then each interval once per
            // direction, the server's direction above the client's.
            const ResultsModel* model = tab->detailPane->resultsModel();
            QTableView* table = tab->detailPane->perfResultView();
            QCOMPARE(table->isColumnHidden(ResultsModel::direction), !bothWays);
            const QString ways[] = { QStringLiteral("Server To Client"), QStringLiteral("Client To Server") };
            const int summaries = int(serverSums.size());
            const int rows = model->rowCount();
            const int intervals = (rows - summaries) / summaries;
            QVERIFY2(intervals >= duration - 1 && intervals <= duration + 1 && (rows - summaries) % summaries == 0,
                qPrintable(QStringLiteral("%1 rows").arg(rows)));
            const auto text = [model](int row, int column) { return model->index(row, column).data().toString(); };
            for (int row = summaries; row < rows; ++row) {
                QVERIFY2(!text(row, ResultsModel::timeInterval).contains(u'('), qPrintable(QString::number(row)));
                QCOMPARE(text(row, ResultsModel::direction), bothWays ? ways[(row - summaries) % 2] : QString());
                // The two directions of an interval are rows of the same interval.
                if (bothWays && (row - summaries) % 2 == 1)
                    QCOMPARE(text(row, ResultsModel::timeInterval), text(row - 1, ResultsModel::timeInterval));
            }
            // Each summary row is the server's own sum of what arrived that way, however many
            // streams carried it.
            for (int row = 0; row < summaries; ++row) {
                const QString way = bothWays ? ways[row] : QString();
                const QJsonObject sum = end.value(serverSums.at(summaries - 1 - row)).toObject();
                QVERIFY2(text(row, ResultsModel::timeInterval).endsWith(QLatin1String(" sec (Receiver)")),
                    qPrintable(text(row, ResultsModel::timeInterval)));
                QCOMPARE(text(row, ResultsModel::direction), way);
                QCOMPARE(farFrom(QStringLiteral("transfer ") + way, shownBytes(text(row, ResultsModel::dataTransfer)),
                             sum.value(QStringLiteral("bytes")).toDouble()),
                    QString());
                QCOMPARE(farFrom(QStringLiteral("rate ") + way, shownRate(text(row, ResultsModel::srBandwidth)),
                             sum.value(QStringLiteral("bits_per_second")).toDouble()),
                    QString());
            }
            // The graph: a line per direction, each from the origin with a point per interval,
            // and the legend that names them; one line for a test one way.
            QVERIFY(tab->detailPane->liveGraph());
            QCOMPARE(tab->detailPane->plottedPoints().size(), intervals + 1);
            QCOMPARE(tab->detailPane->plottedServerToClientPoints().size(), bothWays ? intervals + 1 : 0);
            for (const RecordDirection way : { RecordDirection::clientToServer, RecordDirection::serverToClient })
                QCOMPARE(tab->detailPane->graphLegend(way)->isVisible(), bothWays);
            QCOMPARE(tab->detailPane->serverToClientSummaryLine()->isVisible(), bothWays);

            // The pane tells the load.
            QCOMPARE(tab->detailPane->transferDirection()->text(),
                bothWays ? QStringLiteral("Both Ways") : QStringLiteral("Client To Server"));
            const QString protocol = testType == 1 ? QStringLiteral("UDP") : QStringLiteral("TCP");
            QCOMPARE(tab->detailPane->testType()->text(),
                streams > 1 ? QStringLiteral("%1 \u00D7%2").arg(protocol).arg(streams) : protocol);

            // The list row and the copied summary, with the table's figures.
            liveDetail
                = tab->testListModel()->index(0, TestListModel::testLabel).data(TestListModel::DetailRole).toString();
            // Both ways, the sum of the two directions' rates (each rounded in the table).
            const double toServer = shownRate(text(summaries - 1, ResultsModel::srBandwidth));
            const double total = bothWays ? toServer + shownRate(text(0, ResultsModel::srBandwidth)) : toServer;
            const QStringList parts = liveDetail.split(QStringLiteral(" \u00B7 "));
            QVERIFY2(parts.size() >= 2 && parts.at(parts.size() - 2).endsWith(bothWays ? u'\u21C5' : u'\u2191')
                    && parts.last().endsWith(QLatin1String(" Mbps")) && qAbs(shownRate(parts.last()) - total) <= 0.01e6,
                qPrintable(liveDetail));
            QCOMPARE(liveDetail.contains(QStringLiteral(" \u00D7%1 ").arg(streams)), streams > 1);
            liveSummary = copiedSummary(*tab);
            const QStringList lines = liveSummary.split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 2 + summaries);
            QCOMPARE(lines[1].endsWith(QStringLiteral(", %1 parallel streams").arg(streams)), streams > 1);
            for (int row = 0; row < summaries; ++row) {
                const QString way = bothWays ? QLatin1Char(' ') + ways[row].toLower() : QString();
                QVERIFY2(
                    lines[2 + summaries - 1 - row].startsWith(
                        QStringLiteral("Summary%1: %2, %3, %4")
                            .arg(way, text(row, ResultsModel::timeInterval).section(QStringLiteral(" ("), 0, 0),
                                text(row, ResultsModel::dataTransfer), text(row, ResultsModel::srBandwidth).trimmed())),
                    qPrintable(liveSummary));
            }
        }
        closeStore();

        // The next launch lists it with the same figures (its start, stored as the run began,
        // may be a second after the one this launch listed).
        openStore(path);
        auto tab = shownTab();
        QVERIFY(tab);
        QCOMPARE(tab->testListModel()->rowCount(), 1);
        const QString storedDetail
            = tab->testListModel()->index(0, TestListModel::testLabel).data(TestListModel::DetailRole).toString();
        QCOMPARE(
            storedDetail.section(QStringLiteral(" \u00B7 "), 1), liveDetail.section(QStringLiteral(" \u00B7 "), 1));
        tab->testListView->selectRow(0);
        const QString storedSummary = copiedSummary(*tab);
        QCOMPARE(storedSummary.section(u'\n', 1), liveSummary.section(u'\n', 1));
    }
};

QTEST_MAIN(tst_ClientTabLoad)
#include "tst_ClientTabLoad.moc"
