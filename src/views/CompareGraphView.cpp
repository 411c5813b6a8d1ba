/*
 * Builds a chart window once and refills it with the throughput lines of several tests. Each
 * refill removes the old lines, settles one unit, turns every run's intervals into points per
 * direction, and sizes both axes last, from the longest time and the highest speed met on the way.
 * Plotted speeds and the vertical ceiling are both read back from formatted text, so they follow
 * the same rounding. When the plot area changes, the vertical ticks are fitted again within the
 * range already set.
 */
#include "CompareGraphView.h"

#include <algorithm>
#include <cmath>

#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QVBoxLayout>
#include <QValueAxis>

#include "AxisRange.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

namespace {

// Callers parse the number back out of this text. Only 1 selects Kbps; any other value gives Mbps.
QString speedText(double bitsPerSecond, qint64 bandwidthformat)
{
    return bandwidthformat == 1 ? ValueFormat::kbpsFormatWithoutString(bitsPerSecond)
                                : ValueFormat::mbpsFormat(bitsPerSecond);
}

}

CompareGraphView::CompareGraphView(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Compare Tests"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    chart = new QChart();
    chart->setTheme(QChart::ChartThemeLight);
    chart->setLocalizeNumbers(false);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(8, 30, 8, 15));
    chart->setBackgroundBrush(Qt::white);
    chart->setPlotAreaBackgroundBrush(Qt::white);
    chart->setPlotAreaBackgroundVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->show();
    // The view takes ownership of the chart, and the chart owns the axes and lines added to it.
    host = new QChartView(chart, this);
    host->setObjectName(QStringLiteral("compareGraphHost"));
    host->setRenderHint(QPainter::Antialiasing);
    host->setAccessibleName(QStringLiteral("Throughput of the compared tests"));
    layout->addWidget(host);

    axisX = new QValueAxis(chart);
    AxisRange::styleAxis(axisX);
    axisX->setTitleText(QStringLiteral("Time (sec)"));
    axisY = new QValueAxis(chart);
    AxisRange::styleAxis(axisY);
    axisY->setMinorTickCount(4);
    // Turned as on the live graph.
    axisY->setLabelsAngle(-54);
    // The axes are added once and outlast each set of lines. A line can be attached only to an
    // axis that its chart already holds, so this must come before the first runs are set.
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    // How many ticks fit depends on the plot's height, which is known only once the chart is laid
    // out and changes with the window.
    connect(chart, &QChart::plotAreaChanged, this, [this] { fitVerticalTicks(); });
    resize(900, 600);
}

CompareGraphView::~CompareGraphView() = default;

QString CompareGraphView::legendText(const Run& run, bool withSeconds)
{
    QString start = QStringLiteral("start unknown");
    if (run.startTime.isValid()) {
        const QLocale locale;
        QString format = locale.dateTimeFormat(QLocale::ShortFormat);
        // A format that already shows seconds is kept. Otherwise "h:mm AP" becomes "h:mm:ss AP";
        // the match is case-sensitive, so a month written "MM" is not touched.
        if (withSeconds && !format.contains(QLatin1String("ss")))
            format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
        start = locale.toString(run.startTime.toLocalTime(), format);
    }
    QStringList parts { run.label, start };
    if (!run.address.isEmpty()) {
        // An IPv6 address is bracketed, so that its port stands apart.
        QString peer = run.address.contains(u':') ? u'[' + run.address + u']' : run.address;
        // With port 5201 the address fe80::1 reads "[fe80::1]:5201"; with an unknown port the
        // address stands alone.
        if (run.port > 0)
            peer += u':' + QString::number(run.port);
        parts << peer;
    }
    return parts.join(QStringLiteral(", "));
}

QStringList CompareGraphView::legendTexts(const std::vector<Run>& runs)
{
    QStringList texts;
    for (const Run& run : runs)
        texts << legendText(run);
    // Duplicates are counted in this unchanged copy. In the list being edited, the first of two
    // equal entries would already have its seconds, and the second would no longer find its twin.
    const QStringList plain = texts;
    for (qsizetype index = 0; index < texts.size(); ++index) {
        if (plain.count(plain[index]) > 1)
            texts[index] = legendText(runs[std::size_t(index)], true);
    }
    return texts;
}

QList<QPointF> CompareGraphView::pointsFor(const Run& run, qint64 bandwidthformat, RecordDirection direction)
{
    QList<QPointF> points;
    points.reserve(qsizetype(run.intervals.size()) + 1);
    // The origin is there even when no interval matches, so the list is never empty and the caller
    // can take its last point.
    points.append({ 0, 0 });
    for (const ResultRecord& record : run.intervals) {
        if (record.direction != direction)
            continue;
        const double seconds = static_cast<double>(TextNumbers::leadingInteger(record.endTime));
        points.append({ seconds, TextNumbers::leadingDouble(speedText(record.sentBandwidth, bandwidthformat)) });
    }
    return points;
}

void CompareGraphView::setRuns(const std::vector<Run>& runs, qint64 graphMaxSpeed)
{
    // Removing a line from the chart hands its ownership back, so it must be deleted here.
    for (QLineSeries* line : std::as_const(series)) {
        chart->removeSeries(line);
        delete line;
    }
    series.clear();

    // One unit for all lines: Kbps only when every test ran in it.
    shownUnit = !runs.empty()
            && std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.bandwidthformat == 1; })
        ? 1
        : 0;
    // The unit is settled before any speed is converted, because the title, the points and the
    // ceiling all depend on it. One Mbps run among Kbps runs puts them all in Mbps, and so does an
    // empty list.
    axisY->setTitleText(AxisRange::speedTitle(shownUnit));

    double longest = 0;
    float peak = 0;
    const QStringList names = legendTexts(runs);
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const Run& run = runs[index];
        // A single interval with a direction makes the run count as both ways; it then gets two
        // lines, even if one of them holds nothing but the origin.
        const bool bothWays = std::any_of(run.intervals.begin(), run.intervals.end(),
            [](const ResultRecord& record) { return record.direction != RecordDirection::none; });
        // Client to server must come first: the second line takes over the colour that the first
        // one was given.
        const std::vector<RecordDirection> ways = bothWays
            ? std::vector<RecordDirection> { RecordDirection::clientToServer, RecordDirection::serverToClient }
            : std::vector<RecordDirection> { RecordDirection::none };
        QColor colour;
        for (const RecordDirection way : ways) {
            auto* line = new QLineSeries(chart);
            line->setName(bothWays ? QStringLiteral("%1 (%2)").arg(names[qsizetype(index)],
                              way == RecordDirection::clientToServer ? QStringLiteral("Client To Server")
                                                                     : QStringLiteral("Server To Client"))
                                   : names[qsizetype(index)]);
            const QList<QPointF> points = pointsFor(run, shownUnit, way);
            line->replace(points);
            // The chart's theme colours the line as it is added, so its pen is read only
            // afterwards. Attaching the axes also needs a line that is already in the chart.
            chart->addSeries(line);
            line->attachAxis(axisX);
            line->attachAxis(axisY);
            QPen pen = line->pen();
            pen.setWidthF(2);
            // The way back of a test both ways: its test's colour, dashed.
            if (way == RecordDirection::serverToClient) {
                pen.setColor(colour);
                pen.setStyle(Qt::DashLine);
            }
            colour = pen.color();
            line->setPen(pen);
            series.append(line);
            // The last point counts too, as intervals may run past the set duration: with 10
            // seconds set and a last end at 12, the axis reaches 13.
            longest = std::max({ longest, static_cast<double>(run.duration), points.last().x() });
        }
        // The peak is taken over both directions and stays in bits per second until it is
        // converted once below.
        for (const ResultRecord& record : run.intervals)
            peak = std::max(peak, record.sentBandwidth);
    }

    // The live graph's rules: the duration + 1 s across; up the larger of the setting
    // (10 without one) and the peak's whole number in the unit + 5.
    AxisRange::setRange(axisX, longest + 1.0);
    axisX->setMinorTickCount(0);
    // A peak of 943,700,000 bit/s in Mbps gives 943 and a ceiling of 948, unless the setting is
    // higher. A peak of 3.9 Mbps gives 3 + 5 = 8, so without a setting the default of 10 wins.
    const QString peakText = speedText(std::trunc(static_cast<double>(peak)), shownUnit);
    const double fromPeak = static_cast<double>(TextNumbers::leadingInteger(peakText)) + 5;
    const double configured = graphMaxSpeed > 0 ? static_cast<double>(graphMaxSpeed) : 10.0;
    const double top = std::max(configured, fromPeak);
    AxisRange::setRange(axisY, top, verticalTickLimit(top));
}

// As on the live graph.
int CompareGraphView::verticalTickLimit(double length) const
{
    return AxisRange::verticalTickLimit(axisY, chart->plotArea().height(), length);
}

// Keeps the range and changes only the spacing of the ticks. For a range of 0 to 948, a plot with
// room for 10 intervals gets a tick every 100, and one with room for 4 gets one every 250.
void CompareGraphView::fitVerticalTicks()
{
    // New ticks can alter the plot area and so bring control back here; the comparison ends that
    // cycle once the interval stays the same.
    const double interval = AxisRange::tickInterval(axisY->max(), verticalTickLimit(axisY->max()));
    if (interval != axisY->tickInterval())
        AxisRange::setRange(axisY, axisY->max(), verticalTickLimit(axisY->max()));
}
