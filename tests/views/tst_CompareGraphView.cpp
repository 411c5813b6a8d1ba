// Tests compared on one graph: a line and a legend entry (label, start time, server) for
// each, drawn where its values are, and the live graph's axis rules (the longest
// duration + 1 s across; up the larger of the setting and the peak + 5, one unit).

#include <utility>

#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QTest>
#include <QValueAxis>

#include "CompareGraphView.h"
#include "ViewsFixtures.h"

using namespace ViewsFixtures;

namespace {

// Builds a run at one constant rate, cut into one-second intervals, so the run's peak equals the
// rate passed in. A duration of 2 gives 0.00-1.00 and 1.00-2.00; a duration of 0 gives no
// intervals.
CompareGraphView::Run run(const QString& label, qint64 duration, float bitsPerSecond, qint64 bandwidthformat = 0,
    const QDateTime& start = QDateTime(QDate(2026, 12, 18), QTime(20, 1, 2), Qt::LocalTime))
{
    CompareGraphView::Run result;
    result.label = label;
    // The default start is 20:01 local time, and the expected legends are local too. Storing UTC
    // means a legend that printed the stored value unconverted would fail wherever local time
    // differs from UTC.
    result.startTime = start.toUTC();
    result.duration = duration;
    result.bandwidthformat = bandwidthformat;
    for (qint64 second = 0; second < duration; ++second)
        result.intervals.push_back(*interval(double(second), double(second + 1), bitsPerSecond, 0, bandwidthformat));
    return result;
}

}

// QtTest runs each private slot as a test, and a slot with a partner ending in _data runs once per
// row of that partner. Most tests read the chart objects the view exposes; one also samples
// painted pixels, which needs a window on screen.
class tst_CompareGraphView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // This has to come before any view is made, as it moves the settings to a temporary home.
        // If it fails, QtTest runs none of the tests, so the real settings are not touched.
        QVERIFY(useOwnSettingsHome());
        // Start times are written in the locale's short format; this one's is "dd.MM.yy HH:mm".
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void legendEntry_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QString>("expected");
        const QDateTime start(QDate(2026, 12, 18), QTime(20, 1, 2), Qt::LocalTime);
        QTest::addRow("IPv4 server") << QStringLiteral("10.0.0.9") << qint64(5201) << start
                                     << QStringLiteral("Office, 18.12.26 20:01, 10.0.0.9:5201");
        // Without brackets the text would be fd00::5:5202, which reads as a longer address rather
        // than as an address and a port.
        QTest::addRow("IPv6 server, bracketed before its port") << QStringLiteral(
            "fd00::5") << qint64(5202) << start << QStringLiteral("Office, 18.12.26 20:01, [fd00::5]:5202");
        // Port 0 stands for an unknown port; the colon goes with it, so the entry ends at the
        // address.
        QTest::addRow("port not known") << QStringLiteral("10.0.0.9") << qint64(0) << start
                                        << QStringLiteral("Office, 18.12.26 20:01, 10.0.0.9");
        QTest::addRow("server not known")
            << QString() << qint64(0) << start << QStringLiteral("Office, 18.12.26 20:01");
        QTest::addRow("start not known") << QStringLiteral("10.0.0.9") << qint64(5201) << QDateTime()
                                         << QStringLiteral("Office, start unknown, 10.0.0.9:5201");
    }
    void legendEntry()
    {
        QFETCH(QString, address);
        QFETCH(qint64, port);
        QFETCH(QDateTime, start);
        CompareGraphView::Run office;
        office.label = QStringLiteral("Office");
        // An invalid start is passed on as it is, so that legendText itself meets the invalid
        // value and has to write "start unknown".
        office.startTime = start.isValid() ? start.toUTC() : start;
        office.address = address;
        office.port = port;
        QTEST(CompareGraphView::legendText(office), "expected");
    }

    // Two tests of one label to one server, started within a minute, would read the same
    // in the short format: those two show their seconds; the others stay short.
    void legendTellsTestsOfOneMinuteApart()
    {
        // Label, duration, rate and port are the same for each run made here, so only the server
        // and the start time can tell the entries apart.
        const auto at = [](const QString& address, int minute, int second) {
            CompareGraphView::Run test = run(QStringLiteral("Hall"), 2, 10e6f, 0,
                QDateTime(QDate(2026, 12, 18), QTime(20, minute, second), Qt::LocalTime));
            test.address = address;
            test.port = 5201;
            return test;
        };
        // The first two share label, server and minute. The third shares the minute but not the
        // server, and the fourth shares the server but starts at 20:02:10.
        const std::vector<CompareGraphView::Run> runs
            = { at(QStringLiteral("10.0.0.9"), 1, 2), at(QStringLiteral("10.0.0.9"), 1, 40),
                  at(QStringLiteral("10.0.0.8"), 1, 50), at(QStringLiteral("10.0.0.9"), 2, 10) };
        // The last run starts only 30 seconds after the second, yet it keeps the short form: what
        // counts is whether the written minute is equal, not how far apart the starts are.
        QCOMPARE(CompareGraphView::legendTexts(runs),
            QStringList({ QStringLiteral("Hall, 18.12.26 20:01:02, 10.0.0.9:5201"),
                QStringLiteral("Hall, 18.12.26 20:01:40, 10.0.0.9:5201"),
                QStringLiteral("Hall, 18.12.26 20:01, 10.0.0.8:5201"),
                QStringLiteral("Hall, 18.12.26 20:02, 10.0.0.9:5201") }));
        CompareGraphView view;
        // Seconds can only be decided with the whole list at hand. Comparing the markers with
        // legendTexts shows that the view does not write each entry on its own, which would leave
        // the first two alike.
        view.setRuns(runs, 0);
        QStringList shown;
        for (QLegendMarker* marker : view.graph()->legend()->markers())
            shown << marker->label();
        QCOMPARE(shown, CompareGraphView::legendTexts(runs));
    }

    void twoTestsDrawTwoLinesWithTheirLegend()
    {
        CompareGraphView view;
        view.resize(900, 600);
        view.show();
        // The pixel checks below need a window that has been laid out and painted; before that,
        // chart positions do not match what is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QDateTime laterStart(QDate(2026, 12, 19), QTime(8, 30, 0), Qt::LocalTime);
        view.setRuns(
            { run(QStringLiteral("Kitchen"), 10, 50e6f), run(QStringLiteral("Office"), 5, 20e6f, 0, laterStart) }, 0);
        QCoreApplication::processEvents();

        QCOMPARE(view.lines().size(), 2);
        QCOMPARE(view.graph()->series().size(), 2);
        QCOMPARE(view.lines()[0]->count(), 11); // from the origin, then one point per interval
        QCOMPARE(view.lines()[1]->count(), 6);
        // Index 0 is the origin, so index 5 is the fifth interval: x is its end, 5 seconds, and y
        // is 20e6 bits per second written as 20 Mbps.
        QCOMPARE(view.lines()[1]->at(5), QPointF(5, 20));
        const QList<QLegendMarker*> markers = view.graph()->legend()->markers();
        QCOMPARE(markers.size(), 2);
        QCOMPARE(markers[0]->label(), QStringLiteral("Kitchen, 18.12.26 20:01"));
        QCOMPARE(markers[1]->label(), QStringLiteral("Office, 19.12.26 08:30"));
        QVERIFY(view.graph()->legend()->isVisible());
        QVERIFY(view.lines()[0]->pen().color() != view.lines()[1]->pen().color());

        // Each line is drawn where its values are, in its own colour.
        const QImage image = view.graphHost()->viewport()->grab().toImage();
        // Maps a value from chart to scene to viewport pixel, then looks for the line's colour
        // there. It tries five pixels in a column, since rounding and smoothed edges can move the
        // line by a pixel or two.
        const auto drawnIn = [&](QLineSeries* line, QPointF value) {
            const QPoint at
                = view.graphHost()->mapFromScene(view.graph()->mapToScene(view.graph()->mapToPosition(value, line)));
            const QColor wanted = line->pen().color();
            for (int dy = -2; dy <= 2; ++dy) {
                const QColor seen = image.pixelColor(at + QPoint(0, dy));
                // The three channel differences are added up, out of at most 765, so a slightly
                // blended pixel still counts as the line's colour.
                if (std::abs(seen.red() - wanted.red()) + std::abs(seen.green() - wanted.green())
                        + std::abs(seen.blue() - wanted.blue())
                    < 60)
                    return true;
            }
            return false;
        };
        // 7.5 lies between the points at 7 and 8, so this hits the stroke joining them and not a
        // point. The other line has already ended at 5.
        QVERIFY(drawnIn(view.lines()[0], { 7.5, 50 }));
        QVERIFY(drawnIn(view.lines()[1], { 3.5, 20 }));
        // The counter-check: 15 Mbps above the second line its colour must be absent, or the two
        // checks before it would prove nothing.
        QVERIFY(!drawnIn(view.lines()[1], { 3.5, 35 }));

        // Drawn again with other tests, the old lines go.
        view.setRuns(
            { run(QStringLiteral("A"), 3, 1e6f), run(QStringLiteral("B"), 3, 2e6f), run(QStringLiteral("C"), 3, 3e6f) },
            0);
        // Three, not five: setRuns replaces the lines of the earlier call instead of adding to
        // them.
        QCOMPARE(view.graph()->series().size(), 3);
        QCOMPARE(view.graph()->legend()->markers().size(), 3);
    }

    // A test both ways gives a line per direction, each named so in the legend, the way
    // back dashed in the colour of the way there; a test one way beside it keeps its one.
    void aTestBothWaysGivesALinePerDirection()
    {
        CompareGraphView view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Only the label, start time and duration of this run are kept; its intervals are replaced
        // below by records that carry a direction.
        CompareGraphView::Run both = run(QStringLiteral("Both"), 3, 0);
        both.intervals.clear();
        for (int second = 0; second < 3; ++second) {
            for (const auto& [way, rate] : { std::pair { RecordDirection::clientToServer, 60e6f },
                     std::pair { RecordDirection::serverToClient, 30e6f } }) {
                // The record is copied out of its shared pointer, so the direction is set on a
                // value that belongs to this run alone. Both directions cover the same second and
                // lie interleaved in the list.
                ResultRecord record = *interval(second, second + 1, rate);
                record.direction = way;
                both.intervals.push_back(record);
            }
        }
        view.setRuns({ both, run(QStringLiteral("One"), 3, 10e6f) }, 0);
        QCoreApplication::processEvents();

        // Two runs give three lines, so a line's index is no longer its run's index: 0 and 1
        // belong to the first run, 2 to the second.
        QCOMPARE(view.lines().size(), 3);
        // Were the directions not separated, one line would jump between 60 and 30 at each second.
        QCOMPARE(view.lines()[0]->points(), QList<QPointF>({ { 0, 0 }, { 1, 60 }, { 2, 60 }, { 3, 60 } }));
        QCOMPARE(view.lines()[1]->points(), QList<QPointF>({ { 0, 0 }, { 1, 30 }, { 2, 30 }, { 3, 30 } }));
        QCOMPARE(view.lines()[2]->points(), QList<QPointF>({ { 0, 0 }, { 1, 10 }, { 2, 10 }, { 3, 10 } }));
        QStringList labels;
        for (const QLegendMarker* marker : view.graph()->legend()->markers())
            labels << marker->label();
        QCOMPARE(labels,
            QStringList({ QStringLiteral("Both, 18.12.26 20:01 (Client To Server)"),
                QStringLiteral("Both, 18.12.26 20:01 (Server To Client)"), QStringLiteral("One, 18.12.26 20:01") }));
        QCOMPARE(view.lines()[1]->pen().color(), view.lines()[0]->pen().color());
        QCOMPARE(view.lines()[1]->pen().style(), Qt::DashLine);
        QCOMPARE(view.lines()[0]->pen().style(), Qt::SolidLine);
        // Colours are given out per run, not per line: the two directions share one, and the next
        // run gets another.
        QVERIFY(view.lines()[2]->pen().color() != view.lines()[0]->pen().color());
        QCOMPARE(view.lines()[2]->pen().style(), Qt::SolidLine);
    }

    void axesFollowTheLiveGraphsRules_data()
    {
        QTest::addColumn<float>("firstPeak");
        QTest::addColumn<qint64>("firstFormat");
        QTest::addColumn<qint64>("secondFormat");
        QTest::addColumn<qint64>("graphMaxSpeed");
        QTest::addColumn<double>("yMax");
        QTest::addColumn<QString>("yTitle");
        // 94.23 Mbps counts as 94, and 94 + 5 = 99. The second run stays at 1 Mbps in each row, so
        // the first one sets the peak.
        QTest::addRow("the peak's whole Mbps + 5")
            << 94.23e6f << qint64(0) << qint64(0) << qint64(0) << 99.0 << QStringLiteral("Speed (Mbps)");
        QTest::addRow("a higher setting wins")
            << 94.23e6f << qint64(0) << qint64(0) << qint64(200) << 200.0 << QStringLiteral("Speed (Mbps)");
        // The peak gives only 2 + 5 = 7, so the axis falls back to 10.
        QTest::addRow("small rates: 10 without a setting")
            << 2e6f << qint64(0) << qint64(0) << qint64(0) << 10.0 << QStringLiteral("Speed (Mbps)");
        // In Kbps the same peak is 94230, and the same 5 is added in that unit: 94235.
        QTest::addRow("all in Kbps") << 94.23e6f << qint64(1) << qint64(1) << qint64(0) << 94235.0
                                     << QStringLiteral("Speed (Kbps)");
        QTest::addRow("mixed units: Mbps")
            << 94.23e6f << qint64(1) << qint64(0) << qint64(0) << 99.0 << QStringLiteral("Speed (Mbps)");
    }
    void axesFollowTheLiveGraphsRules()
    {
        QFETCH(float, firstPeak);
        QFETCH(qint64, firstFormat);
        QFETCH(qint64, secondFormat);
        QFETCH(qint64, graphMaxSpeed);
        CompareGraphView view;
        view.setRuns({ run(QStringLiteral("long"), 30, firstPeak, firstFormat),
                         run(QStringLiteral("short"), 10, 1e6f, secondFormat) },
            graphMaxSpeed);
        QCOMPARE(view.xAxis()->min(), 0.0);
        // The longer run lasts 30 seconds, so the axis ends at 30 + 1; the run of 10 has no effect
        // on it.
        QCOMPARE(view.xAxis()->max(), 31.0);
        QCOMPARE(view.yAxis()->min(), 0.0);
        QTEST(view.yAxis()->max(), "yMax");
        QTEST(view.yAxis()->titleText(), "yTitle");
        // Ticks at whole steps of 1, 2, 2.5 or 5 times a power of ten.
        QCOMPARE(view.xAxis()->tickInterval(), 5.0);
        // QValueAxis uses the tick interval only with dynamic ticks, so the interval checked above
        // has an effect only together with this type.
        QCOMPARE(view.xAxis()->tickType(), QValueAxis::TicksDynamic);
    }
};

QTEST_MAIN(tst_CompareGraphView)
#include "tst_CompareGraphView.moc"
