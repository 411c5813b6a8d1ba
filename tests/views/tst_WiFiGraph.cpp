#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QImage>
#include <QLineSeries>
#include <QTableView>
#include <QTest>
#include <QValueAxis>

#include "DetailPane.h"
#include "GraphView.h"
#include "PlotSegmentItem.h"
#include "RecordedWiFiTest.h"
#include "ResultsModel.h"
#include "RoamMarkItem.h"
#include "SettingsStore.h"
#include "ViewsFixtures.h"

using namespace ViewsFixtures;

namespace {
QStringList shownTexts(QChartView* host)
{
    QStringList texts;
    for (const QGraphicsItem* item : host->scene()->items()) {
        if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
    }
    return texts;
}

// The signal points a Wi-Fi test's rows call for: (end of the interval, dBm), oldest first.
QList<QPointF> signalOfRows(const TestController& test)
{
    QList<QPointF> points;
    for (auto result = test.results().rbegin(); result != test.results().rend(); ++result)
        points.append({ (*result)->endTime.toDouble(), double(*(*result)->rssiField) });
    return points;
}

// Whether the column of the host's picture at the chart's x holds the roam colour halfway
// down the plot (the line is anti-aliased, so a pixel either side counts).
bool roamLineDrawnAt(QChartView* host, qreal chartX)
{
    const QImage picture = host->grab().toImage();
    const QRectF area = host->chart()->plotArea();
    const QPoint at = host->mapFromScene(host->chart()->mapToScene(QPointF(chartX, area.center().y())));
    const QColor wanted = RoamMarkItem::color();
    for (int dx = -1; dx <= 1; ++dx) {
        const QColor got = picture.pixelColor(at.x() + dx, at.y());
        if (std::abs(got.red() - wanted.red()) < 40 && std::abs(got.green() - wanted.green()) < 40
            && std::abs(got.blue() - wanted.blue()) < 40)
            return true;
    }
    return false;
}

bool hasRightAxis(QChart* chart, QValueAxis* axis)
{
    const QList<QAbstractAxis*> right = chart->axes(Qt::Vertical);
    return right.contains(axis) && axis->alignment() == Qt::AlignRight;
}

// Where the documentation's pictures go: docs/wifi-graph-screenshots.sh sets it.
QString screenshotFolder() { return qEnvironmentVariable("LUMETRA_SCREENSHOT_DIR"); }
}

class tst_WiFiGraph : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ViewsFixtures::useOwnSettingsHome()); }
    void init() { clearSettings(); }

    // A Wi-Fi test replayed from recorded samples, one interval at a time as the client
    // tab reports them: the signal shows on the right-hand axis point by point, the roam
    // gets one vertical line labelled with the new access point and channel, and the plot
    // is never reloaded for it.
    void signalAxisAndRoamMarkOnTheLiveGraph()
    {
        DetailPane view;
        view.resize(1180, 720);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.loadGraph();
        const TestControllerPtr test = RecordedWiFiTest::startedTest();
        view.setCurrentTest(test);
        view.updateView();
        view.resetGraph();
        QVERIFY(!view.signalAxis()->isVisible()); // not known to be a Wi-Fi test yet
        const int reloads = view.plotReloadCount();

        QVERIFY(RecordedWiFiTest::replay(test, [&] { view.updateView(); }));
        QCOMPARE(view.plotReloadCount(), reloads);
        QCOMPARE(test->results().size(), std::size_t(20));

        QVERIFY(view.showsSignal());
        QVERIFY(view.signalToggle()->isEnabled() && view.signalToggle()->isChecked());
        QVERIFY(view.signalAxis()->isVisible());
        QVERIFY(hasRightAxis(view.graph(), view.signalAxis()));
        QCOMPARE(view.signalAxis()->min(), -100.0);
        QCOMPARE(view.signalAxis()->max(), -20.0);
        QTRY_VERIFY(shownTexts(view.graphHost()).contains(QStringLiteral("Signal (dBm)")));
        QCOMPARE(view.plottedSignalPoints(), signalOfRows(*test));
        QCOMPARE(view.plottedSignalPoints().first(), QPointF(1, -46));
        QCOMPARE(view.plottedSignalPoints().at(RecordedWiFiTest::roamInterval), QPointF(11, -51));
        for (PlotSegmentItem* segment : view.signalSegments())
            QVERIFY(segment->isVisible() && !segment->boundingRect().isEmpty());

        QCOMPARE(view.roamMarks().size(), std::size_t(1));
        const RoamMarkItem* mark = view.roamMarks().front();
        QCOMPARE(mark->mark().seconds, 11.0);
        QCOMPARE(mark->mark().label(), QStringLiteral("02:1B:2C:0D:0E:01 ch 149"));
        // The line stands where the throughput line's point of that interval is.
        const auto x = mark->lineX();
        QVERIFY(x);
        const QRectF area = view.graph()->plotArea();
        QCOMPARE(*x, area.left() + 11.0 / view.xAxis()->max() * area.width());
        QVERIFY(roamLineDrawnAt(view.graphHost(), *x));
        QVERIFY(!roamLineDrawnAt(view.graphHost(), area.left() + 5.0 / view.xAxis()->max() * area.width()));

        // The roamed row of the table is the one the mark names.
        const int roamRow = int(test->results().size()) - 1 - RecordedWiFiTest::roamInterval;
        QCOMPARE(view.tableView(QStringLiteral("timeInterval"), roamRow),
            std::optional<QString>(QStringLiteral("10.00-11.00 sec")));
        QCOMPARE(view.resultsModel()->index(roamRow, 0).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Roamed to 02:1B:2C:0D:0E:01 (channel 149)"));

        if (const QString folder = screenshotFolder(); !folder.isEmpty()) {
            // The access point and the efficiency shown, the roamed row in sight.
            for (const char* column : { "bssid", "efficiency" })
                view.perfResultView()->setColumnHidden(
                    ResultsModel::columnForIdentifier(QString::fromLatin1(column)), false);
            view.perfResultView()->scrollTo(
                view.resultsModel()->index(roamRow, 0), QAbstractItemView::PositionAtCenter);
            QTest::qWait(50);
            QVERIFY(view.grab().save(QDir(folder).filePath(QStringLiteral("wifi-signal-roam.png"))));
        }

        // Turned off, the signal goes and the setting remembers it; the roam mark stays.
        view.signalToggle()->click();
        QVERIFY(!view.showsSignal());
        QVERIFY(!view.signalAxis()->isVisible());
        for (PlotSegmentItem* segment : view.signalSegments())
            QVERIFY(!segment->isVisible());
        QCOMPARE(view.roamMarks().size(), std::size_t(1));
        QVERIFY(!SettingsStore::shared()->boolForKey(DetailPane::signalShownKey()));
        QCOMPARE(view.plotReloadCount(), reloads);

        DetailPane next;
        QVERIFY(!next.signalToggle()->isChecked());
        next.loadGraph();
        next.setCurrentTest(test);
        next.updateView();
        QVERIFY(!next.signalAxis()->isVisible());
        QCOMPARE(next.plottedSignalPoints(), signalOfRows(*test)); // there, to be shown again
        next.signalToggle()->click();
        QVERIFY(next.signalAxis()->isVisible());
        QVERIFY(SettingsStore::shared()->boolForKey(DetailPane::signalShownKey()));
    }

    // Over loopback or Ethernet there is no signal: no axis, no line, no roam, and the
    // toggle cannot be used; the next Wi-Fi test shown gets them again.
    void nonWirelessTestHasNoSignal_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::addRow("loopback") << QStringLiteral("Loopback");
        QTest::addRow("Ethernet") << QStringLiteral("Ethernet");
    }
    void nonWirelessTestHasNoSignal()
    {
        QFETCH(QString, interfaceName);
        DetailPane view;
        view.resize(1180, 720);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.loadGraph();
        auto helper = test(20, 1, 400);
        view.setCurrentTest(helper);
        view.updateView();
        for (int second = 0; second < 5; ++second) {
            auto result = wired(interval(second, second + 1, 90e6f), interfaceName);
            result->rssiField = -40; // stray values of a sample are not a signal
            add(helper, result);
            view.updateView();
        }
        QVERIFY(!view.showsSignal());
        QVERIFY(!view.signalAxis()->isVisible());
        QVERIFY(!view.signalToggle()->isEnabled());
        QVERIFY(view.signalSegments().empty());
        QVERIFY(view.roamMarks().empty());
        QVERIFY(!shownTexts(view.graphHost()).contains(QStringLiteral("Signal (dBm)")));

        const TestControllerPtr wifiTest = RecordedWiFiTest::startedTest();
        QVERIFY(RecordedWiFiTest::replay(wifiTest, {}));
        view.setCurrentTest(wifiTest);
        view.updateView();
        QVERIFY(view.signalAxis()->isVisible());
        QCOMPARE(view.roamMarks().size(), std::size_t(1));
        view.setCurrentTest(helper);
        view.updateView();
        QVERIFY(!view.signalAxis()->isVisible());
        QVERIFY(view.roamMarks().empty());
    }

    // The standalone graph shows the signal it is handed on its right-hand axis while the
    // pane's setting is on, and the roam marks it is handed.
    void standaloneGraphShowsSignalAndRoams()
    {
        const TestControllerPtr test = RecordedWiFiTest::startedTest();
        QVERIFY(RecordedWiFiTest::replay(test, {}));
        QList<QPointF> speed;
        QList<RoamMark> roams;
        const ResultRecord* earlier = nullptr;
        for (auto result = test->results().rbegin(); result != test->results().rend(); ++result) {
            const double seconds = (*result)->endTime.toDouble();
            speed.append({ seconds, (*result)->sentBandwidth / 1e6 });
            if (earlier && ResultsModel::roamedBetween(*earlier, **result))
                roams.append({ seconds, *(*result)->bssidField, (*result)->channelField });
            earlier = result->get();
        }
        QCOMPARE(roams.size(), 1);
        SettingsStore::shared()->setObject(QStringLiteral("20"), QStringLiteral("testDuration"));
        SettingsStore::shared()->setObject(QStringLiteral("400"), QStringLiteral("graphMaxSpeed"));

        GraphView graph;
        graph.resize(900, 500);
        graph.setPlotData(speed);
        graph.setSignalData(signalOfRows(*test));
        graph.setRoamMarks(roams);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        QVERIFY(graph.showsSignal());
        QVERIFY(graph.signalAxis()->isVisible() && graph.signalPlot()->isVisible());
        QVERIFY(hasRightAxis(graph.graph(), graph.signalAxis()));
        QCOMPARE(graph.signalPlot()->points(), signalOfRows(*test));
        QCOMPARE(graph.signalPlot()->attachedAxes(), (QList<QAbstractAxis*> { graph.xAxis(), graph.signalAxis() }));
        QCOMPARE(graph.roamMarks().size(), std::size_t(1));
        const auto x = graph.roamMarks().front()->lineX();
        QVERIFY(x);
        QVERIFY(roamLineDrawnAt(graph.graphHost(), *x));
        if (const QString folder = screenshotFolder(); !folder.isEmpty())
            QVERIFY(graph.grab().save(QDir(folder).filePath(QStringLiteral("wifi-graph-view.png"))));

        // The pane's toggle turned off: hidden at the next drawing.
        SettingsStore::shared()->setObject(QStringLiteral("0"), DetailPane::signalShownKey());
        graph.graphHost()->viewport()->update();
        QTRY_VERIFY(!graph.signalAxis()->isVisible());
        QVERIFY(!graph.signalPlot()->isVisible());

        // No signal handed (a wired test): no axis, whatever the setting.
        SettingsStore::shared()->setObject(QStringLiteral("1"), DetailPane::signalShownKey());
        graph.setSignalData(std::nullopt);
        graph.setRoamMarks({});
        QVERIFY(!graph.showsSignal());
        QVERIFY(!graph.signalAxis()->isVisible());
        QVERIFY(graph.roamMarks().empty());
    }
};

QTEST_MAIN(tst_WiFiGraph)
#include "tst_WiFiGraph.moc"
