#include "CompareGraphView.h"

#include <algorithm>
#include <cmath>

#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include "AxisRange.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

namespace {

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
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    connect(chart, &QChart::plotAreaChanged, this, [this] { fitVerticalTicks(); });
    resize(900, 600);
}

CompareGraphView::~CompareGraphView() = default;

QString CompareGraphView::legendText(const Run& run)
{
    const QString start = run.startTime.isValid()
        ? run.startTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        : QStringLiteral("start unknown");
    return QStringLiteral("%1, %2").arg(run.label, start);
}

QList<QPointF> CompareGraphView::pointsFor(const Run& run, qint64 bandwidthformat)
{
    QList<QPointF> points;
    points.reserve(qsizetype(run.intervals.size()) + 1);
    points.append({ 0, 0 });
    for (const ResultRecord& record : run.intervals) {
        const double seconds = static_cast<double>(TextNumbers::leadingInteger(record.endTime));
        points.append({ seconds, TextNumbers::leadingDouble(speedText(record.sentBandwidth, bandwidthformat)) });
    }
    return points;
}

void CompareGraphView::setRuns(const std::vector<Run>& runs, qint64 graphMaxSpeed)
{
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
    axisY->setTitleText(AxisRange::speedTitle(shownUnit));

    double longest = 0;
    float peak = 0;
    for (const Run& run : runs) {
        auto* line = new QLineSeries(chart);
        line->setName(legendText(run));
        const QList<QPointF> points = pointsFor(run, shownUnit);
        line->replace(points);
        chart->addSeries(line);
        line->attachAxis(axisX);
        line->attachAxis(axisY);
        QPen pen = line->pen();
        pen.setWidthF(2);
        line->setPen(pen);
        series.append(line);
        longest = std::max({ longest, static_cast<double>(run.duration), points.last().x() });
        for (const ResultRecord& record : run.intervals)
            peak = std::max(peak, record.sentBandwidth);
    }

    // The live graph's rules: the duration + 1 s across; up the larger of the setting
    // (10 without one) and the peak's whole number in the unit + 5.
    AxisRange::setRange(axisX, longest + 1.0);
    axisX->setMinorTickCount(0);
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

void CompareGraphView::fitVerticalTicks()
{
    const double interval = AxisRange::tickInterval(axisY->max(), verticalTickLimit(axisY->max()));
    if (interval != axisY->tickInterval())
        AxisRange::setRange(axisY, axisY->max(), verticalTickLimit(axisY->max()));
}
