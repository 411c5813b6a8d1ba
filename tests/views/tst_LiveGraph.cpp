/*
 * Feeds made-up interval and summary records to a DetailPane and compares the line it keeps, its
 * axes and texts, and the pixels it paints with values worked out by hand. Most tests take the
 * same path: setCurrentTest() picks the test, resetGraph() takes over its axes and title, add()
 * appends records and updateView() brings them into the drawing. Small helpers read the result
 * back as records, as texts in the scene, as painted area or as recorded polylines. Tests that
 * look at pixels show the pane first and let events run, because layout and painting happen there.
 */
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionGraphicsItem>
#include <QTest>
#include <QValueAxis>
#include <limits>
#include <tuple>
#include <utility>

#include "AppSupport.h"
#include "AxisRange.h"
#include "DetailPane.h"
#include "PlotSegmentItem.h"
#include "TestParameters.h"
#include "ViewsFixtures.h"

using namespace ViewsFixtures;

namespace {
// Field 0 is the time and field 1 the speed of a record. Tests compare this list with
// plottedPoints(), so that what the pane reports and what it draws cannot drift apart unnoticed.
QList<QPointF> pointsByDataSource(const DetailPane& view)
{
    QList<QPointF> points;
    for (int record = 0; record < view.numberOfRecordsForPlot(); ++record)
        points.append({ view.numberForPlot(0, record), view.numberForPlot(1, record) });
    return points;
}

// Fixed-point comparison of plotted values, two decimals.
QList<QPointF> rounded(QList<QPointF> points)
{
    // Rates come from floats, so they are not exact: 94.236 becomes 9423.6, then 9424, then 94.24.
    for (QPointF& point : points)
        point = { std::round(point.x() * 100) / 100, std::round(point.y() * 100) / 100 };
    return points;
}

// The texts the graph shows: axis titles and tick labels, as drawn.
QStringList shownTexts(const DetailPane& view)
{
    // The scene mixes many kinds of item, so each is cast and the others are passed over. Hidden
    // texts are left out, and so are simple text items such as the legend's entries. toPlainText()
    // gives the text without its markup.
    QStringList texts;
    for (const QGraphicsItem* item : view.graphHost()->scene()->items()) {
        if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
    }
    return texts;
}

// The area of what a widget paints, added up from its paint events.
struct PaintedArea : QObject {
    // Keeps growing until a test sets it back to 0.
    double pixels = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The rectangles of a region do not overlap, so their areas can be added without counting
        // a pixel twice.
        if (event->type() == QEvent::Paint) {
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                pixels += double(rect.width()) * rect.height();
        }
        // The base class returns false, so the watched widget still gets the event and paints as
        // usual.
        return QObject::eventFilter(watched, event);
    }
};

// A paint device that keeps the number of points of each line drawn on it.
class PolylineRecorder : public QPaintDevice, public QPaintEngine {
public:
    // Claiming all features leaves QPainter no reason to imitate a missing one by other drawing
    // calls, so that a polyline arrives in drawPolygon() as a polyline.
    PolylineRecorder()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    // The recorder is device and engine in one object. The function is const but has to hand out
    // an engine that can be changed, hence the cast; nothing is allocated.
    QPaintEngine* paintEngine() const override { return const_cast<PolylineRecorder*>(this); }
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override { }
    // Has to be defined because it is pure virtual in the base class; pixmaps do not count as
    // lines.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawPolygon(const QPointF*, int pointCount, PolygonDrawMode mode) override
    {
        // Filled polygons arrive here as well, in other modes, and are ignored. A line drawn in
        // one call gives one entry, whatever its length.
        if (mode == PolylineMode)
            lines.append(pointCount);
    }
    Type type() const override { return QPaintEngine::User; }
    int metric(PaintDeviceMetric metric) const override
    {
        // A painter asks its device for size, resolution and pixel ratio. 2000 is more than the
        // sides of the 900 by 700 pane used with this recorder, and a ratio of 1 keeps logical and
        // device pixels the same.
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 2000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // The same ratio of 1 in the fixed-point form Qt asks for, that is 1 times its scale
            // factor.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }
    QList<int> lines;
};

// Takes the key first, while setUserSetting() takes the value first.
void setSetting(const char* key, const char* value)
{
    AppSupport::setUserSetting(QString::fromLatin1(value), QString::fromLatin1(key));
}
}

// A test that needs a pane makes its own, so lines, ceilings and reload counts do not carry over.
// The stored settings are what tests share, and init() clears them before each test function and
// each data row.
class tst_LiveGraph : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ViewsFixtures::useOwnSettingsHome()); }
    void init() { clearSettings(); }

    void pointsOldestFirstFromTheOrigin()
    {
        DetailPane view;
        view.loadGraph();
        QCOMPARE(view.numberOfRecordsForPlot(), 0); // no test

        auto helper = test();
        view.setCurrentTest(helper);
        view.resetGraph();
        view.updateView();
        QCOMPARE(view.plottedPoints(), QList<QPointF>({ { 0, 0 } })); // no results: the origin only

        add(helper, interval(0, 1, 10e6f));
        add(helper, interval(1, 2, 20e6f));
        // 94.236 has three decimals, so both lists are rounded before they are compared: 94.24 is
        // expected.
        add(helper, interval(2, 3, 94.236e6f));
        view.updateView();
        const QList<QPointF> expected = { { 0, 0 }, { 1, 10 }, { 2, 20 }, { 3, 94.24 } };
        QCOMPARE(rounded(pointsByDataSource(view)), expected);
        QCOMPARE(rounded(view.plottedPoints()), expected);
    }

    void plottedSpeed_data()
    {
        QTest::addColumn<ResultRecordPtr>("result");
        QTest::addColumn<QPointF>("expected");
        QTest::addRow("Mbps, two decimals") << interval(0, 2, 94.236e6f) << QPointF(2, 94.24);
        QTest::addRow("Kbps, two decimals") << interval(0, 2, 94236.0f, 0, 1) << QPointF(2, 94.24);
        QTest::addRow("fraction of a bit dropped") << interval(0, 1, 1234.9f, 0, 1) << QPointF(1, 1.23);
        // Text that is no number counts as second 0, so the point lands on the vertical axis
        // instead of being left out.
        auto odd = interval(0, 1, 1e6f);
        odd->endTime = QStringLiteral("sec");
        QTest::addRow("end without a number") << odd << QPointF(0, 1);
        // The fraction is cut off, not rounded: 2.50 gives 2, where rounding would give 3.
        auto fraction = interval(0, 1, 1e6f);
        fraction->endTime = QStringLiteral("2.50");
        QTest::addRow("end in whole seconds") << fraction << QPointF(2, 1);
    }
    void plottedSpeed()
    {
        QFETCH(ResultRecordPtr, result);
        QFETCH(QPointF, expected);
        DetailPane view;
        auto helper = test();
        add(helper, result);
        view.setCurrentTest(helper);
        // Record 0 is the origin and record 1 the result, hence the index 1 below. Neither
        // resetGraph() nor updateView() was called: the records are read from the current test,
        // without a drawing.
        QCOMPARE(view.numberOfRecordsForPlot(), 2);
        QCOMPARE(std::round(view.numberForPlot(0, 1) * 100) / 100, expected.x());
        QCOMPARE(std::round(view.numberForPlot(1, 1) * 100) / 100, expected.y());
    }

    void loadTakesTheSettings()
    {
        setSetting("testDuration", "30");
        setSetting("statsInterval", "1");
        setSetting("graphMaxSpeed", "0");
        setSetting("bandwidthformat", "1");
        DetailPane view;
        view.loadGraph();
        QCOMPARE(view.xAxis()->min(), 0.0);
        // The axis ends one second after the duration, 30 + 1.
        QCOMPARE(view.xAxis()->max(), 31.0);
        // A stored ceiling of 0 means none was given, and the axis starts with 10 instead.
        QCOMPARE(view.yAxis()->max(), 10.0);
        // The same title in two forms: with a line break for callers, and with markup for the
        // axis, which lays its title out as rich text.
        QCOMPARE(view.xAxisTitle(), QStringLiteral("Test Duration (30) \nStats Interval = 1"));
        QCOMPARE(view.xAxis()->titleText(), QStringLiteral("Test Duration (30) <br>Stats Interval = 1"));
        QCOMPARE(view.yAxis()->titleText(), QStringLiteral("Speed (Kbps)"));
        QCOMPARE(view.xAxis()->minorTickCount(), 1);
        QCOMPARE(view.yAxis()->minorTickCount(), 4);
        QCOMPARE(view.graph()->title(), QString());
        // One piece of line exists before there is any point, so its pen can be checked here.
        QCOMPARE(view.plotSegments().size(), std::size_t(1));
        QCOMPARE(view.plotSegments().front()->pen().color(), QColor(85, 157, 217));
        QCOMPARE(view.plotSegments().front()->pen().widthF(), 2.0);
        QCOMPARE(view.graph()->backgroundBrush().color(), QColor(Qt::white));
        QCOMPARE(view.graph()->plotAreaBackgroundBrush().color(), QColor(Qt::white));
        QCOMPARE(view.graph()->margins(), QMargins(8, 30, 8, 15));
    }

    void resetForTheShownTest_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("statsInterval");
        QTest::addColumn<qint64>("graphMaxSpeed");
        QTest::addColumn<qint64>("bandwidthformat");
        QTest::addColumn<double>("xMax");
        QTest::addColumn<double>("yMax");
        QTest::addColumn<QString>("xTitle");
        QTest::addColumn<QString>("yTitle");
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<QString>("title");
        const QString toServer = QStringLiteral("Office,  From This Computer To 10.0.0.5");
        // An interval of 1 is written as "None" in the title of a shown test, although the minor
        // ticks still follow it; the title made from the settings alone writes the 1.
        QTest::addRow("10 s at 1 s, Mbps") << qint64(10) << qint64(1) << qint64(100) << qint64(0) << 11.0 << 100.0
                                           << QStringLiteral("Test Duration (10)\nStats Interval = None")
                                           << QStringLiteral("Speed (Mbps)") << qint64(0) << toServer;
        // Covers two cases at once: a ceiling of 0 gives an axis up to 10, and an interval other
        // than 1 is written as its number.
        QTest::addRow("no ceiling, Kbps") << qint64(30) << qint64(2) << qint64(0) << qint64(1) << 31.0 << 10.0
                                          << QStringLiteral("Test Duration (30)\nStats Interval = 2")
                                          << QStringLiteral("Speed (Kbps)") << qint64(0) << toServer;
        // The title names the direction the data flowed.
        QTest::addRow("Server To Client: from the server")
            << qint64(10) << qint64(1) << qint64(100) << qint64(0) << 11.0 << 100.0
            << QStringLiteral("Test Duration (10)\nStats Interval = None") << QStringLiteral("Speed (Mbps)")
            << qint64(1) << QStringLiteral("Office,  From 10.0.0.5 To This Computer");
    }
    void resetForTheShownTest()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, statsInterval);
        QFETCH(qint64, graphMaxSpeed);
        QFETCH(qint64, bandwidthformat);
        QFETCH(qint64, reverse);
        DetailPane view;
        // Builds the graph without the pane being shown; the axes then hold values from the
        // settings, which resetGraph() has to replace with those of the test.
        view.loadGraph();
        auto helper = test(duration, statsInterval, graphMaxSpeed);
        helper->parameters.bandwidthFormat = bandwidthformat;
        helper->testLabel = QStringLiteral("Office");
        helper->parameters.reverse = reverse;
        view.setCurrentTest(helper);
        view.resetGraph();
        QCOMPARE(view.xAxis()->min(), 0.0);
        QTEST(view.xAxis()->max(), "xMax");
        QCOMPARE(view.yAxis()->min(), 0.0);
        QTEST(view.yAxis()->max(), "yMax");
        QTEST(view.xAxisTitle(), "xTitle");
        QTEST(view.yAxis()->titleText(), "yTitle");
        // Taken from the test itself, since the settings were cleared before this row.
        QCOMPARE(view.xAxis()->minorTickCount(), int(statsInterval));
        QTEST(view.graph()->title(), "title");
        // The title's font comes with its first text.
        QCOMPARE(view.graph()->titleFont().family(), QStringLiteral("Helvetica"));
        QCOMPARE(view.graph()->titleFont().pointSizeF(), 14.0);
        QCOMPARE(view.graph()->titleBrush().color(), QColor(Qt::gray));
    }

    void summaryIsADashedLineAtItsMean_data()
    {
        QTest::addColumn<qint64>("bandwidthformat");
        QTest::addColumn<float>("summaryRate");
        QTest::addColumn<double>("mean");
        QTest::addColumn<QString>("label");
        // The rate is in bits per second: 94371840 gives 94.37184 Mbps, shown as 94.37.
        QTest::addRow("Mbps") << qint64(0) << 94.37184e6f << 94.37 << QStringLiteral("Mean 94.37 Mbps");
        QTest::addRow("Kbps") << qint64(1) << 987654.0f << 987.65 << QStringLiteral("Mean 987.65 Kbps");
    }
    void summaryIsADashedLineAtItsMean()
    {
        QFETCH(qint64, bandwidthformat);
        QFETCH(float, summaryRate);
        QFETCH(double, mean);
        QFETCH(QString, label);
        DetailPane view;
        view.resize(900, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.loadGraph();
        auto helper = test(3);
        helper->parameters.bandwidthFormat = bandwidthformat;
        view.setCurrentTest(helper);
        view.resetGraph();
        // The mean of the three is the summary's rate, (2 + 0.5 + 0.5) / 3 = 1 times it, but no
        // interval lies at that rate. A line drawn at the value of some interval would therefore
        // show up as wrong.
        const float rates[] = { 2 * summaryRate, summaryRate / 2, summaryRate / 2 };
        for (int second = 0; second < 3; ++second) {
            add(helper, interval(second, second + 1, rates[second], 0, bandwidthformat));
            view.updateView();
        }
        // Intervals alone give no mean line, even when they fill the whole duration.
        QVERIFY(!view.summaryLine()->isVisible());

        // The run reports the summary like an interval; it ends the line nowhere.
        auto summary = interval(0, 3.04, summaryRate, 0, bandwidthformat);
        // From here the record counts as a summary. As a plain interval it would add a fifth
        // point, at second 3 again since 3.04 is cut to 3.
        summary->summary = true;
        summary->typeName = QStringLiteral("receiver");
        add(helper, summary);
        view.updateView();
        // The origin and three intervals; the record count below leaves the summary out too.
        QCOMPARE(view.plottedPoints().size(), 4);
        QCOMPARE(view.plottedPoints().last().x(), 3.0);
        QCOMPARE(view.numberOfRecordsForPlot(), 4);
        QVERIFY(view.summaryLine()->isVisible());
        QCOMPARE(view.summaryLine()->pen().style(), Qt::DashLine);
        // Two points suffice for a level line, and they reach from one end of the time axis to the
        // other, past the last interval: 0 to 4 for a test of 3 seconds.
        const QList<QPointF> line = view.summaryLine()->points();
        QCOMPARE(line.size(), 2);
        QCOMPARE(line.first(), QPointF(view.xAxis()->min(), mean));
        QCOMPARE(line.last(), QPointF(view.xAxis()->max(), mean));
        QVERIFY(view.summaryLabel()->isVisible());
        QCOMPARE(view.summaryLabel()->text(), label);
        // The label sits inside the plot, at the line.
        const QRectF area = view.graph()->plotArea();
        // boundingRect() is in the label's own coordinates; it is mapped to those of its parent,
        // in which the plot area is given.
        const QRectF labelBox = view.summaryLabel()->mapRectToParent(view.summaryLabel()->boundingRect());
        QVERIFY2(area.contains(labelBox), "the label is inside the plot area");

        // The same test again from the start (a selection): the same drawing.
        const QList<QPointF> points = view.plottedPoints();
        // Without an updateView(), so the reset alone has to bring back both the line and the mean
        // from the records the test holds.
        view.resetGraph();
        QCOMPARE(view.plottedPoints(), points);
        QCOMPARE(view.summaryLine()->points().first().y(), mean);

        // Another test without a summary: no line.
        view.setCurrentTest(test());
        view.resetGraph();
        view.updateView();
        QVERIFY(!view.summaryLine()->isVisible());
        QVERIFY(!view.summaryLabel()->isVisible());
    }

    // A test both ways draws a line per direction, each from the origin in its own colour,
    // named by a legend, and a mean per direction once its summary comes; whether its
    // records arrive one by one or the test is shown whole. A test one way after it has one
    // line and no legend.
    void bothWaysDrawsALinePerDirection_data()
    {
        QTest::addColumn<bool>("shownWhole"); // the records were there before the test was shown
        QTest::addRow("records arriving") << false;
        QTest::addRow("a test shown whole") << true;
    }
    void bothWaysDrawsALinePerDirection()
    {
        QFETCH(bool, shownWhole);
        DetailPane view;
        view.resize(900, 700);
        view.loadGraph();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto helper = test(4, 1, 100);
        helper->parameters.bothWays = true;
        // Adds one record per direction, client to server first. For an interval, second is where
        // it starts; for a summary it is where the run ends, so addBoth(4, ..., true) covers 0 to
        // 4.
        const auto addBoth = [&](int second, float toServer, float toClient, bool summary) {
            for (const auto& [way, rate] : { std::pair { RecordDirection::clientToServer, toServer },
                     std::pair { RecordDirection::serverToClient, toClient } }) {
                auto result = summary ? interval(0, second, rate) : interval(second, second + 1, rate);
                result->direction = way;
                result->summary = summary;
                result->typeName = summary ? QStringLiteral("receiver") : QString();
                add(helper, result);
            }
        };
        // Shown before any record exists, the line grows by one updateView() per second. Otherwise
        // the pane first sees the test further down, with all ten records in it.
        if (!shownWhole) {
            view.setCurrentTest(helper);
            view.resetGraph();
        }
        for (int second = 0; second < 4; ++second) {
            addBoth(second, 80e6f, 20e6f, false);
            if (!shownWhole)
                view.updateView();
        }
        addBoth(4, 80e6f, 20e6f, true);
        if (shownWhole) {
            view.setCurrentTest(helper);
            view.resetGraph();
        }
        view.updateView();

        const QList<QPointF> toServer { { 0, 0 }, { 1, 80 }, { 2, 80 }, { 3, 80 }, { 4, 80 } };
        const QList<QPointF> toClient { { 0, 0 }, { 1, 20 }, { 2, 20 }, { 3, 20 }, { 4, 20 } };
        // The plain accessors go on giving the client to server line, so code that knows one line
        // still works for a test both ways; the other direction has accessors of its own.
        QCOMPARE(view.plottedPoints(), toServer);
        QCOMPARE(view.plottedServerToClientPoints(), toClient);
        QCOMPARE(pointsByDataSource(view), toServer);
        const QColor forth = view.plotSegments().front()->pen().color();
        const QColor back = view.serverToClientSegments().front()->pen().color();
        QCOMPARE(forth, QColor(85, 157, 217)); // as a test one way's
        QVERIFY(back != forth);
        // The means, each in its line's colour, at its direction's summary.
        QCOMPARE(view.summaryLine()->points().first().y(), 80.0);
        QCOMPARE(view.summaryLine()->pen().color(), forth);
        QVERIFY(view.serverToClientSummaryLine()->isVisible());
        QCOMPARE(view.serverToClientSummaryLine()->points().first().y(), 20.0);
        QCOMPARE(view.serverToClientSummaryLine()->pen().color(), back);
        QCOMPARE(view.serverToClientSummaryLine()->pen().style(), Qt::DashLine);
        // The legend names each line in its colour, inside the plot.
        const QRectF area = view.graph()->plotArea();
        for (const auto& [way, colour, name] :
            { std::tuple { RecordDirection::clientToServer, forth, QStringLiteral("Client To Server") },
                std::tuple { RecordDirection::serverToClient, back, QStringLiteral("Server To Client") } }) {
            // There is a separate entry for each direction. The pointer is tested before use, so a
            // missing entry fails the test instead of crashing it.
            const QGraphicsSimpleTextItem* entry = view.graphLegend(way);
            QVERIFY(entry && entry->isVisible());
            // Only the end is compared, because the entry may carry something before the name.
            QVERIFY2(entry->text().endsWith(name), qPrintable(entry->text()));
            QCOMPARE(entry->brush().color(), colour);
            QVERIFY(area.contains(entry->mapRectToParent(entry->boundingRect())));
        }
        // Each line is drawn where its values are.
        QCoreApplication::processEvents();
        // Taken once for all checks below, and from the viewport, whose coordinates mapFromScene()
        // gives.
        const QImage image = view.graphHost()->viewport()->grab().toImage();
        // Turns a value into a pixel: with axes up to 5 seconds and 100 Mbps, (2.5, 80) lies at
        // half the width and four fifths of the height. Five rows around it are searched, as the
        // line is thin and its position is rounded. The channel differences must add up to less
        // than 60, since smoothing blends the line's edge with what is behind it.
        const auto drawnIn = [&](const QColor& wanted, double seconds, double speed) {
            const QPointF inChart(area.left() + seconds / view.xAxis()->max() * area.width(),
                area.bottom() - speed / view.yAxis()->max() * area.height());
            const QPoint inView = view.graphHost()->mapFromScene(view.graph()->mapToScene(inChart));
            for (int dy = -2; dy <= 2; ++dy) {
                const QColor seen = image.pixelColor(inView + QPoint(0, dy));
                if (std::abs(seen.red() - wanted.red()) + std::abs(seen.green() - wanted.green())
                        + std::abs(seen.blue() - wanted.blue())
                    < 60)
                    return true;
            }
            return false;
        };
        QVERIFY(drawnIn(forth, 2.5, 80));
        QVERIFY(drawnIn(back, 2.5, 20));
        // Shows that the two colours are far enough apart for the check to tell the lines from
        // each other.
        QVERIFY(!drawnIn(back, 2.5, 80));

        // A test one way: one line, no legend, no second mean.
        auto oneWay = test(4, 1, 100);
        add(oneWay, interval(0, 1, 50e6f));
        view.setCurrentTest(oneWay);
        view.resetGraph();
        view.updateView();
        QCOMPARE(view.plottedPoints(), QList<QPointF>({ { 0, 0 }, { 1, 50 } }));
        QVERIFY(view.serverToClientSegments().empty());
        QVERIFY(!view.serverToClientSummaryLine()->isVisible());
        QVERIFY(!view.graphLegend(RecordDirection::clientToServer)->isVisible());
        QVERIFY(!view.graphLegend(RecordDirection::serverToClient)->isVisible());
    }

    void storedDurationAtTheIntegerLimitLoads()
    {
        // The settings' integer reading saturates; loading must not overflow from there.
        setSetting("testDuration", "99999999999999999999");
        DetailPane view;
        view.loadGraph();
        // The reading stops at 9223372036854775807, and adding the extra second to that as an
        // integer would overflow. In double the sum is 2 to the power of 63, which is what the
        // axis must show, not a negative number.
        QCOMPARE(view.xAxis()->max(), 9223372036854775807.0 + 1.0);
    }

    void storedCeilingBeyondTheAxisIsTakenAtItsHighest()
    {
        // Whole-number labels wrap above the int range ("-1539607552" for 99999999999).
        setSetting("graphMaxSpeed", "99999999999");
        DetailPane view;
        view.loadGraph();
        QCOMPARE(view.yAxis()->max(), double(highestGraphMaxSpeed));
        // Keeps the highest ceiling itself below the range in which the labels would wrap.
        QVERIFY(view.yAxis()->max() < double(std::numeric_limits<int>::max()));
    }

    void ticksStayFewOnLongTests()
    {
        DetailPane view;
        view.loadGraph();
        // Long and short tests take turns on one pane, so a tick interval left over from the test
        // before would be noticed. For 86400 seconds the interval has to be at least 8641 if
        // whole; for 1 second it must not fall below 1.
        for (const qint64 duration : { 86400, 10, 3600, 1 }) {
            view.setCurrentTest(test(duration));
            view.resetGraph();
            const double ticks = view.xAxis()->max() / view.xAxis()->tickInterval();
            QVERIFY2(ticks <= 10 && view.xAxis()->tickInterval() >= 1, qPrintable(QString::number(ticks)));
        }
    }

    void ceilingOnlyGrows()
    {
        setSetting("graphMaxSpeed", "100");
        DetailPane view;
        view.loadGraph();
        auto helper = test(10, 1, 100);
        view.setCurrentTest(helper);
        view.resetGraph();

        // The ceiling needed is the whole part of the peak plus 5: 94.9 gives 94 + 5 = 99, less
        // than the 100 already there.
        add(helper, interval(0, 1, 94.9e6f));
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 100.0); // 94 + 5 stays below the ceiling
        // 97 + 5 = 102 is above 100, so the axis grows although the point itself would still fit.
        add(helper, interval(1, 2, 97.3e6f));
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 102.0);
        add(helper, interval(2, 3, 20e6f));
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 102.0); // never shrinks

        // 195 + 5 = 200.
        add(helper, interval(3, 4, 195.2e6f));
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 200.0);

        // Another test with a ceiling of 50: reset to 50, raised again only by its own peak
        // or by the setting.
        setSetting("graphMaxSpeed", "40");
        auto next = test(10, 1, 50);
        // Its record is there before the reset, but 30 + 5 stays below its ceiling of 50, and so
        // does the setting of 40.
        add(next, interval(0, 1, 30e6f));
        view.setCurrentTest(next);
        view.resetGraph();
        QCOMPARE(view.yAxis()->max(), 50.0);
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 50.0);
        // 61 + 5 = 66, above both the test's ceiling and the setting.
        add(next, interval(1, 2, 61e6f));
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 66.0);
        // The setting is read again at each updateView(), so a higher one lifts the axis of a test
        // already shown, without a reset and without a new record.
        setSetting("graphMaxSpeed", "80");
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 80.0);
    }

    void ceilingInKbps()
    {
        DetailPane view;
        view.loadGraph();
        auto helper = test(10, 1, 0);
        helper->parameters.bandwidthFormat = 1;
        // The record is in the test before the reset, yet the reset gives the plain 10 for a
        // ceiling of 0. It is updateView() that looks at the peak: 512.7 gives 512 + 5 = 517.
        add(helper, interval(0, 1, 512.7e3f, 0, 1));
        view.setCurrentTest(helper);
        view.resetGraph();
        QCOMPARE(view.yAxis()->max(), 10.0);
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 517.0);
    }

    void appendsOnePointPerInterval()
    {
        DetailPane view;
        view.loadGraph();
        auto helper = test();
        view.setCurrentTest(helper);
        view.resetGraph();
        view.updateView();
        // Counted after the first drawing, so that the reloads needed to show the test are not
        // held against the loop below.
        const int reloads = view.plotReloadCount();

        for (int second = 0; second < 4; ++second) {
            add(helper, interval(second, second + 1, 5e6f));
            // Choosing the test that is already shown must not cause a reload; a caller may do so
            // for every record.
            view.setCurrentTest(helper);
            view.updateView();
        }
        QCOMPARE(view.plotReloadCount(), reloads);
        QCOMPARE(view.plottedPoints().size(), 5);
        QCOMPARE(view.plottedPoints().last(), QPointF(4, 5));

        // Showing another test reloads all points once.
        auto other = test();
        add(other, interval(0, 2, 7e6f));
        // Without a resetGraph(): updateView() notices by itself that the test is another one and
        // loads its points.
        view.setCurrentTest(other);
        view.updateView();
        QCOMPARE(view.plotReloadCount(), reloads + 1);
        QCOMPARE(view.plottedPoints(), QList<QPointF>({ { 0, 0 }, { 2, 7 } }));
        // Back to the first one: the view follows its whole list again.
        view.setCurrentTest(helper);
        view.resetGraph();
        view.updateView();
        // The origin and the four intervals added before, with none lost or doubled by the detour.
        QCOMPARE(view.plottedPoints().size(), 5);
    }

    void longLineDrawnInPieces()
    {
        DetailPane view;
        view.loadGraph();
        auto helper = test(1000);
        view.setCurrentTest(helper);
        view.resetGraph();
        view.updateView();
        // With n points to a piece, the origin and 2n + 3 intervals make 2n + 4 points.
        // Neighbouring pieces share a point, so two pieces hold 2n - 1 and three hold 3n - 2: the
        // line needs exactly three.
        const int intervals = 2 * DetailPane::pointsPerSegment + 3;
        QList<QPointF> expected = { { 0, 0 } };
        for (int second = 0; second < intervals; ++second) {
            // Whole numbers from 0 to 6 come through the conversion exactly, so the lists are
            // compared without rounding.
            add(helper, interval(second, second + 1, float(second % 7) * 1e6f));
            expected.append({ double(second + 1), double(second % 7) });
            view.updateView();
        }
        QCOMPARE(view.plottedPoints(), expected);

        // Run on the line grown point by point and again on the reloaded one. A failing check
        // leaves just this lambda; the failure is recorded all the same.
        const auto checkPieces = [&view] {
            const auto& pieces = view.plotSegments();
            QCOMPARE(pieces.size(), std::size_t(3));
            for (std::size_t index = 0; index < pieces.size(); ++index) {
                QVERIFY(pieces[index]->count() <= DetailPane::pointsPerSegment);
                QCOMPARE(pieces[index]->pen(), pieces.front()->pen());
                if (index > 0) // joined: no gap in the line
                    QCOMPARE(pieces[index]->points().first(), pieces[index - 1]->points().last());
            }
        };
        checkPieces();

        // A full reload of the same list gives the same line.
        view.setCurrentTest(test());
        view.updateView();
        QCOMPARE(view.plotSegments().size(), std::size_t(1));
        view.setCurrentTest(helper);
        view.updateView();
        QCOMPARE(view.plottedPoints(), expected);
        checkPieces();

        view.clearView();
        // One piece stays behind, empty, so plotSegments().front() can still be used after
        // clearing.
        QCOMPARE(view.plotSegments().size(), std::size_t(1));
        QVERIFY(view.plottedPoints().isEmpty());
    }

    // The piece that grows is drawn again for each new point, in the area of that point's
    // stretch: only the stretches near that area are stroked, not the whole piece.
    void redrawnAreaStrokesItsStretchOnly_data()
    {
        // The limits leave some room because neighbouring stretches can touch the widened area
        // too. In the middle there are neighbours on both sides, so more is allowed there than at
        // the end of the line.
        QTest::addColumn<int>("fromPoint"); // the area spans the stretches between these points
        QTest::addColumn<int>("toPoint");
        QTest::addColumn<int>("leastPoints");
        QTest::addColumn<int>("mostPoints");
        QTest::addRow("the newest stretch") << 99 << 100 << 2 << 5;
        QTest::addRow("a stretch in the middle") << 40 << 41 << 2 << 10;
        QTest::addRow("the whole piece") << 0 << 100 << 101 << 101;
    }
    void redrawnAreaStrokesItsStretchOnly()
    {
        QFETCH(int, fromPoint);
        QFETCH(int, toPoint);
        QFETCH(int, leastPoints);
        QFETCH(int, mostPoints);
        DetailPane view;
        view.resize(900, 700);
        view.loadGraph();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto helper = test(200, 1, 100);
        view.setCurrentTest(helper);
        view.resetGraph();
        for (int second = 0; second < 100; ++second) {
            // The speeds run from 20 to 79, so the peak plus 5 stays below the ceiling of 100 and
            // the axis does not move. From one second to the next they jump up by 37 or down by
            // 23, which gives a steep zigzag.
            add(helper, interval(second, second + 1, float(20 + (second * 37) % 60) * 1e6f));
            view.updateView();
        }
        QCoreApplication::processEvents();
        QCOMPARE(view.plotSegments().size(), std::size_t(1));
        PlotSegmentItem* piece = view.plotSegments().front();
        // The origin and 100 intervals, all in one piece; the points are looked up by index in
        // this piece below.
        QCOMPARE(piece->count(), 101);

        // The area as the scene hands it to the piece: the stretches' extent on the plot.
        const QRectF plot = view.graph()->plotArea();
        // Where a point lies on the plot: its share of each axis range times the plot's size,
        // counted from the bottom for the speed, as y grows downwards.
        const auto position = [&](int point) {
            const QPointF value = piece->points()[point];
            return QPointF(plot.left()
                    + (value.x() - view.xAxis()->min()) / (view.xAxis()->max() - view.xAxis()->min()) * plot.width(),
                plot.bottom()
                    - (value.y() - view.yAxis()->min()) / (view.yAxis()->max() - view.yAxis()->min()) * plot.height());
        };
        // Starts as an empty rectangle, which united() ignores. Each point is therefore given a
        // tiny size of 0.01; with no size at all it would not widen the area.
        QRectF area(position(fromPoint), position(fromPoint));
        for (int point = fromPoint; point <= toPoint; ++point)
            area = area.united(QRectF(position(point), QSizeF(0.01, 0.01)));
        QStyleOptionGraphicsItem option;
        // Wider than the points by 3 on each side, to make room for the width of the line.
        option.exposedRect = area.adjusted(-3, -3, 3, 3);
        PolylineRecorder recorder;
        QPainter painter(&recorder);
        // Called directly, without the scene, so the exposed area is exactly the one set above and
        // no cache stands between.
        piece->paint(&painter, &option, nullptr);
        // Ends the painting while the recorder is still in use; after this its list is complete.
        painter.end();
        // One polyline for the whole exposed stretch, not one per pair of points, so front() holds
        // all points drawn.
        QCOMPARE(recorder.lines.size(), 1);
        QVERIFY2(recorder.lines.front() >= leastPoints && recorder.lines.front() <= mostPoints,
            qPrintable(QString::number(recorder.lines.front())));
    }

    void lineIsDrawnWhereItsValuesAre()
    {
        DetailPane view;
        view.resize(900, 700);
        view.loadGraph();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto helper = test(10, 1, 100);
        view.setCurrentTest(helper);
        view.resetGraph();
        for (int second = 0; second < 10; ++second)
            add(helper, interval(second, second + 1, 50e6f));
        view.updateView();

        // Events run first so that a changed axis is laid out and painted before the plot area is
        // read. With axes up to 11 and 100, the point (5.5, 50) lies in the middle of the plot.
        const auto colourAt = [&view](double seconds, double speed) {
            QCoreApplication::processEvents();
            const QRectF area = view.graph()->plotArea();
            const QPointF inChart(area.left() + seconds / view.xAxis()->max() * area.width(),
                area.bottom() - speed / view.yAxis()->max() * area.height());
            const QPoint inView = view.graphHost()->mapFromScene(view.graph()->mapToScene(inChart));
            const QImage image = view.graphHost()->viewport()->grab().toImage();
            // The line is 2 points wide: look a little around the spot.
            for (int dy = -2; dy <= 2; ++dy) {
                const QColor colour = image.pixelColor(inView + QPoint(0, dy));
                // The line's blue is 217 and its red 85, a difference of 132, while white and grey
                // have none. 60 lies between the two and still accepts pixels blended at the edge.
                if (colour.blue() > colour.red() + 60)
                    return true;
            }
            return false;
        };
        QVERIFY(colourAt(5.5, 50));
        // Below the line there is just background, so a true result above does not come from a
        // blue area.
        QVERIFY(!colourAt(5.5, 25));

        // The ceiling grows: the line is drawn at its new place.
        add(helper, interval(10, 11, 150e6f));
        view.updateView();
        QCOMPARE(view.yAxis()->max(), 155.0);
        // 50 of 155 is a little under a third of the height, where it was half before: the old
        // points have to move although their values did not change.
        QVERIFY(colourAt(5.5, 50));
        // The pieces' bounds must follow the new scale too; the 4 pixels allow for the width of
        // the line at the border.
        const QRectF plotArea = view.graph()->plotArea().adjusted(-4, -4, 4, 4);
        for (const PlotSegmentItem* segment : view.plotSegments())
            QVERIFY(plotArea.contains(segment->boundingRect()));
    }

    // A new point redraws the stretch of line it adds, not the whole graph with its grid;
    // after many such partial drawings, across a new ceiling (the grid's lines redrawn from
    // the copies they keep where they did not move) and into a new piece of the line, the
    // window shows what a drawing of it from scratch shows.
    void newPointsRedrawOnlyTheirStretch()
    {
        DetailPane view;
        view.resize(900, 700);
        view.loadGraph();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto helper = test(200, 1, 100);
        view.setCurrentTest(helper);
        view.resetGraph();
        // The first drawing covers everything, so it is finished before the filter starts
        // counting.
        view.updateView();
        QCoreApplication::processEvents();

        PaintedArea painted;
        view.graphHost()->viewport()->installEventFilter(&painted);
        const QRectF plot = view.graph()->plotArea();
        // 20 more than one piece can hold, so a second piece starts during the loop.
        const int intervals = DetailPane::pointsPerSegment + 20;
        int partial = 0;
        for (int second = 0; second < intervals; ++second) {
            // Both are noted before the record is added, to tell afterwards whether this step
            // changed them.
            const double ceiling = view.yAxis()->max();
            const std::size_t pieces = view.plotSegments().size();
            // 150 Mbps once: above the ceiling of 100, which grows.
            const float bitsPerSecond = second == 40 ? 150e6f : float(20 + (second * 37) % 60) * 1e6f;
            add(helper, interval(second, second + 1, bitsPerSecond));
            view.updateView();
            // Painting waits for the event loop, so the count is cleared after the update and read
            // after the events have run.
            painted.pixels = 0;
            QCoreApplication::processEvents();
            // Three steps may paint more than a stretch: the first one, the one at second 40 that
            // lifts the ceiling to 155, and the one that starts the second piece.
            if (view.yAxis()->max() != ceiling || view.plotSegments().size() != pieces || second == 0)
                continue;
            ++partial;
            // A stretch is one second out of 201 on the time axis, so a twentieth of the plot is
            // generous, while a repaint of the whole graph is far above it.
            QVERIFY2(painted.pixels < plot.width() * plot.height() / 20,
                qPrintable(QStringLiteral("second %1: %2 pixels").arg(second).arg(painted.pixels)));
        }
        // Makes sure that the check above was really made: with three steps skipped, partial is
        // intervals - 3.
        QVERIFY(partial > intervals - 5);
        QCOMPARE(view.plotSegments().size(), std::size_t(2));

        // Reads the pixels as they stand on the screen, the sum of all partial drawings; grab()
        // would draw the pane anew and hide what they left behind. Both pictures get the same
        // format, so that they can be compared pixel by pixel.
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // From scratch: the pieces' caches, drawn partly too, and the copies the chart's
        // lines keep of themselves are left out.
        for (QGraphicsItem* item : view.graphHost()->scene()->items())
            item->setCacheMode(QGraphicsItem::NoCache);
        const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Compared first, so that a difference in size is reported as such and not as differing
        // pixels.
        QCOMPARE(shown.size(), fresh.size());
        QVERIFY(shown == fresh);
    }

    void axisTextsShowWhole_data()
    {
        QTest::addColumn<float>("peak");
        QTest::addColumn<qint64>("bandwidthformat");
        QTest::addColumn<QSize>("paneSize");
        QTest::addColumn<int>("leastLabels");
        // The pane in a main window of 1280 by 800, and at its smallest (narrowest and
        // shortest, as in a window of 1024 by 600, where the vertical title steps down).
        const QSize usual(840, 700);
        QTest::addRow("five-digit Mbps") << 26650.63e6f << qint64(0) << usual << 3;
        QTest::addRow("three-digit Mbps") << 941.2e6f << qint64(0) << usual << 3;
        // The same rate in Kbps has three more digits, so the labels need more width.
        QTest::addRow("eight-digit Kbps") << 26650.63e6f << qint64(1) << usual << 2;
        // An invalid QSize stands for the pane's minimumSizeHint(), which is known only once the
        // pane exists.
        QTest::addRow("five-digit Mbps, smallest pane") << 26650.63e6f << qint64(0) << QSize() << 2;
        QTest::addRow("eight-digit Kbps, smallest pane") << 26650.63e6f << qint64(1) << QSize() << 2;
    }

    void axisTextsShowWhole()
    {
        QFETCH(float, peak);
        QFETCH(qint64, bandwidthformat);
        QFETCH(QSize, paneSize);
        QFETCH(int, leastLabels);
        DetailPane view;
        view.resize(paneSize.isValid() ? paneSize : view.minimumSizeHint());
        view.loadGraph();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto helper = test();
        helper->parameters.bandwidthFormat = bandwidthformat;
        view.setCurrentTest(helper);
        view.updateView();
        view.resetGraph();
        for (int second = 0; second < 10; ++second) {
            // The first interval is a tenth below the peak and the second at it, so the ceiling
            // grows twice and the labels get laid out again with new numbers.
            add(helper, interval(second, second + 1, peak * (second % 2 ? 1.0f : 0.9f), 0, bandwidthformat));
            view.updateView();
            QCoreApplication::processEvents();
        }

        const QStringList texts = shownTexts(view);
        const QString all = texts.join(QLatin1String(" | "));
        // Looks for both forms of an ellipsis, the single character and three dots, which is how a
        // text cut for lack of room would end.
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QChar(0x2026)) && !text.contains(QLatin1String("...")), qPrintable(all));
        QVERIFY2(texts.contains(bandwidthformat == 1 ? QStringLiteral("Speed (Kbps)") : QStringLiteral("Speed (Mbps)")),
            qPrintable(all));
        // A label at every tick of the vertical axis, and enough of them to read it by.
        const QValueAxis* axis = view.yAxis();
        int labels = 0;
        // Walks the ticks from 0 as the axis sets them and asks for the whole number of each as a
        // complete text. A label that was hidden or cut is missing from the list and fails here;
        // labels counts the ones found.
        for (double tick = 0; tick <= axis->max(); tick += axis->tickInterval(), ++labels) {
            QVERIFY2(texts.contains(QString::number(static_cast<qint64>(tick))),
                qPrintable(QString::number(tick) + QLatin1String(" in ") + all));
        }
        QVERIFY2(labels >= leastLabels, qPrintable(all));
    }

    void fittingPointSizeIsTheLargestThatFits_data()
    {
        // The extent of a text at a size is fixed + perPoint * size, and room is what it may take
        // up. Sizes run from 14 down to 8.
        QTest::addColumn<double>("room");
        QTest::addColumn<double>("perPoint");
        QTest::addColumn<double>("fixed");
        QTest::addColumn<bool>("jitter");
        QTest::addRow("fits at full size") << 200.0 << 10.0 << 0.0 << false;
        QTest::addRow("exactly at full size") << 140.0 << 10.0 << 0.0 << false;
        // 14 needs 140 and misses by one; 13 needs 130 and fits.
        QTest::addRow("one size down") << 139.0 << 10.0 << 0.0 << false;
        // Even 8 needs 80, so the smallest size is given although it does not fit; the same goes
        // for the next row.
        QTest::addRow("half the room") << 70.0 << 10.0 << 0.0 << false;
        QTest::addRow("nothing fits") << 10.0 << 10.0 << 0.0 << false;
        // 11 needs 30 + 66 = 96 and fits, while 12 needs 102. Scaling 14 by room over extent, 100
        // / 114, would suggest 12, so a size worked out that way has to be measured again.
        QTest::addRow("a margin that does not scale") << 100.0 << 6.0 << 30.0 << false;
        // The extra is -1, 0 or 1, by the remainder of the size divided by 3: 10 needs 100 and 9
        // needs 90 - 1 = 89, so 9 is expected.
        QTest::addRow("hinting moves the extent") << 97.0 << 10.0 << 0.0 << true;
        // 9 needs 20 + 81 - 1 = 100 and 8 needs 20 + 72 + 1 = 93: the smallest size is reached and
        // does fit.
        QTest::addRow("hinting, a margin, near the smallest") << 95.0 << 9.0 << 20.0 << true;
    }

    void fittingPointSizeIsTheLargestThatFits()
    {
        QFETCH(double, room);
        QFETCH(double, perPoint);
        QFETCH(double, fixed);
        QFETCH(bool, jitter);
        // A pixel more or less at some sizes, as hinted glyphs give.
        const auto extent
            = [&](qreal size) { return fixed + perPoint * size + (jitter ? (static_cast<int>(size) % 3) - 1.0 : 0.0); };
        // The plain way: down from the full size, one point at a time.
        qreal expected = 14;
        // Stops at 8 without measuring it, so 8 is the answer whether it fits or not.
        while (expected > 8 && extent(expected) > room)
            expected -= 1;
        int measured = 0;
        const qreal found = AxisRange::fittingPointSize(14, 8, room, [&](qreal size) {
            ++measured;
            return extent(size);
        });
        QCOMPARE(found, expected);
        // Every size measured is a font loaded: a handful, not one per size.
        QVERIFY2(measured <= 4, qPrintable(QString::number(measured)));
    }

    void graphIsBuiltAsATestIsShown()
    {
        // Never shown, so never drawn: the first shown test builds the graph, with its points.
        DetailPane view;
        auto helper = test();
        add(helper, interval(0, 1, 5e6f));
        view.setCurrentTest(helper);
        // Choosing a test does not build the graph yet, so graph() is null until updateView() and
        // must not be used before that.
        QVERIFY(!view.graph());
        view.updateView();
        QVERIFY(view.graph() && view.xAxis() && view.yAxis());
        QCOMPARE(view.plottedPoints(), QList<QPointF>({ { 0, 0 }, { 1, 5 } }));
    }

    void axesFollowTheFirstPicture()
    {
        // A shown pane draws its first picture without the graph (its area plain white),
        // then builds the graph and draws it, laid out at the area's size.
        DetailPane view;
        view.resize(900, 700);
        // One type for two watchers, on the area and later on the graph's viewport. Returning
        // false lets the paint go on, so watching does not change what is drawn.
        struct Paints : QObject {
            DetailPane* view;
            QList<bool> built; // whether the graph was there, at each paint
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    built << (view->graph() != nullptr);
                return false;
            }
        } areaPaints, graphPaints;
        areaPaints.view = graphPaints.view = &view;
        view.graphArea()->installEventFilter(&areaPaints);
        QVERIFY(view.graphArea()->autoFillBackground());
        QCOMPARE(view.graphArea()->palette().color(QPalette::Window), QColor(Qt::white));
        view.show();
        // show() returns before the graph is built; that happens later, as events are handled.
        QVERIFY(!view.graph());
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.graph());
        QVERIFY(!areaPaints.built.isEmpty());
        QCOMPARE(areaPaints.built.first(), false);
        // The viewport comes with the graph, so this filter cannot be installed any earlier.
        view.graphHost()->viewport()->installEventFilter(&graphPaints);
        QTRY_VERIFY(!graphPaints.built.isEmpty());
        // The graph fills the area, and the chart fills the viewport, without waiting for a resize
        // from outside.
        QCOMPARE(view.graphHost()->size(), view.graphArea()->size());
        QCOMPARE(view.graph()->size(), QSizeF(view.graphHost()->viewport()->size()));
        QCOMPARE(view.graph()->backgroundBrush().color(), QColor(Qt::white));
        QCOMPARE(view.graphHost()->accessibleName(), QStringLiteral("Throughput graph"));
        QVERIFY(shownTexts(view).contains(view.yAxis()->titleText()));
    }
};

QTEST_MAIN(tst_LiveGraph)
#include "tst_LiveGraph.moc"
