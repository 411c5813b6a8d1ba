/*
 * Checks the points GraphView holds, the axes it derives from the settings and its dark look.
 * Points go in through setPlotData() and are read back both as records and from the plotted
 * series, which have to agree. The axes take up changed settings when the view is drawn, so the
 * test of the ranges stores values, grabs the view and then compares.
 */
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QTest>
#include <QValueAxis>

#include "AppSupport.h"
#include "GraphView.h"
#include "ViewsFixtures.h"

class tst_GraphView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ViewsFixtures::useOwnSettingsHome()); }
    // Runs before each test function, so that settings stored by one do not reach the next.
    void init() { ViewsFixtures::clearSettings(); }

    void emptyUntilGivenPoints()
    {
        GraphView view;
        QVERIFY(!view.plotData());
        QCOMPARE(view.numberOfRecordsForPlot(), 0);
        QVERIFY(view.plot()->points().isEmpty());
        QCOMPARE(view.plot()->objectName(), QStringLiteral("Data Source Plot"));
        QVERIFY(view.graphHost()->chart() == view.graph());
    }

    void pointsInListOrder()
    {
        GraphView view;
        const QList<QPointF> points = { { 1, 10 }, { 2, 20 }, { 3, 15 } };
        view.setPlotData(points);
        QCOMPARE(view.numberOfRecordsForPlot(), 3);
        QCOMPARE(view.numberForPlot(0, 2), 3.0);
        QCOMPARE(view.numberForPlot(1, 2), 15.0);
        QCOMPARE(view.plot()->points(), points);
        // No list at all empties the series again, as in a new view.
        view.setPlotData(std::nullopt);
        QVERIFY(view.plot()->points().isEmpty());
    }

    void rangesAndTitlesFollowTheSettingsAtEachDrawing()
    {
        AppSupport::setUserSetting(QStringLiteral("30"), QStringLiteral("testDuration"));
        AppSupport::setUserSetting(QStringLiteral("2"), QStringLiteral("statsInterval"));
        AppSupport::setUserSetting(QStringLiteral("0"), QStringLiteral("graphMaxSpeed"));
        GraphView view;
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // grab() makes the view draw itself, which brings the stored settings into the axes.
        view.grab();
        QCOMPARE(view.xAxis()->min(), 0.0);
        // One more than the duration: 30 gives 31, and 10 gives 11 below.
        QCOMPARE(view.xAxis()->max(), 31.0);
        // A stored speed of 0 leaves the axis without any extent.
        QCOMPARE(view.yAxis()->max() - view.yAxis()->min(), 0.0);
        QCOMPARE(view.xAxis()->titleText(), QStringLiteral("Test Duration (30), (Stats Interval = 2)"));
        QCOMPARE(view.xAxis()->minorTickCount(), 2);
        QCOMPARE(view.graph()->title(), QString());

        AppSupport::setUserSetting(QStringLiteral("250"), QStringLiteral("graphMaxSpeed"));
        AppSupport::setUserSetting(QStringLiteral("10"), QStringLiteral("testDuration"));
        view.grab();
        QCOMPARE(view.yAxis()->max(), 250.0);
        QCOMPARE(view.xAxis()->max(), 11.0);
        QCOMPARE(view.xAxis()->titleText(), QStringLiteral("Test Duration (10), (Stats Interval = 2)"));
    }

    void darkStyle()
    {
        GraphView view;
        QCOMPARE(view.graph()->titleBrush().color(), QColor(Qt::white));
        QCOMPARE(view.graph()->titleFont().pointSizeF(), 13.0);
        QCOMPARE(view.plotArea()->pen().color(), QColor(Qt::green));
        QCOMPARE(view.plotArea()->pen().widthF(), 2.0);
        QVERIFY(qAbs(view.plotArea()->brush().color().alphaF() - 0.5f) < 0.01f);
        // Nothing has been drawn here, so this is the count a new view starts with; the test above
        // sees 2 after a drawing, its stats interval.
        QCOMPARE(view.xAxis()->minorTickCount(), 9);
        QCOMPARE(view.yAxis()->minorTickCount(), 4);
        QCOMPARE(view.yAxis()->titleText(), QStringLiteral("Speed (Mbps)"));
        QVERIFY(view.graph()->backgroundBrush().color().lightness() < 128);
    }
};

QTEST_MAIN(tst_GraphView)
#include "tst_GraphView.moc"
