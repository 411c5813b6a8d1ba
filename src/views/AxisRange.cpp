#include "AxisRange.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPen>
#include <QValueAxis>

namespace AxisRange {

double tickInterval(double length, int maxTicks)
{
    if (!(length > 0))
        return 1;
    const double ticks = std::max(1, maxTicks);
    const double step = std::pow(10.0, std::floor(std::log10(length / ticks)));
    for (const double factor : { 1.0, 2.0, 2.5, 5.0 }) {
        // 2.5 only where it makes whole numbers (25, 250, ...): the labels show no decimals.
        if (factor == 2.5 && step < 10)
            continue;
        if (length / (step * factor) <= ticks)
            return std::max(1.0, step * factor);
    }
    return std::max(1.0, step * 10.0);
}

void setRange(QValueAxis* axis, double length, int maxTicks)
{
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    // The axis lays out its ticks at once: never let a long range meet a short interval.
    const double interval = tickInterval(length, maxTicks);
    if (interval >= axis->tickInterval()) {
        axis->setTickInterval(interval);
        axis->setRange(0, length);
    } else {
        axis->setRange(0, length);
        axis->setTickInterval(interval);
    }
}

void setTitleLines(QValueAxis* axis, const QString& title)
{
    axis->setTitleText(title.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
}

void styleAxis(QValueAxis* axis)
{
    const QColor grey(128, 128, 128);
    QColor major = grey;
    major.setAlphaF(0.75f);
    QColor minor = grey;
    minor.setAlphaF(0.1f);
    // Width 0 is the cosmetic pen: the thinnest line the painter draws.
    axis->setGridLinePen(QPen(major, 0));
    axis->setMinorGridLinePen(QPen(minor, 0));
    axis->setLinePen(QPen(QColor(Qt::darkGray), 1.4));
    QFont font = axis->titleFont();
    font.setPointSizeF(14);
    axis->setTitleFont(font);
    axis->setLabelsFont(font);
    axis->setTitleBrush(QColor(Qt::darkGray));
    axis->setLabelsBrush(QColor(Qt::darkGray));
    axis->setLabelFormat(QStringLiteral("%d"));
    // A tick label is a number: cut short it reads as another one.
    axis->setTruncateLabels(false);
}

int verticalTickLimit(const QValueAxis* axis, double plotHeight, double length)
{
    if (!(plotHeight > 0))
        return 10;
    // A label is a text item with a margin of about 4 pixels around its text.
    constexpr double labelMargins = 8;
    const QFontMetricsF metrics(axis->labelsFont());
    const double angle = std::abs(axis->labelsAngle()) * std::numbers::pi / 180.0;
    const double labelWidth = metrics.horizontalAdvance(QString::number(static_cast<qint64>(length))) + labelMargins;
    const double labelHeight = labelWidth * std::sin(angle) + (metrics.height() + labelMargins) * std::cos(angle);
    return std::clamp(static_cast<int>(plotHeight / labelHeight), 2, 10);
}

QString speedTitle(qint64 bandwidthformat)
{
    return QStringLiteral("Speed (%1)").arg(bandwidthformat == 1 ? QStringLiteral("Kbps") : QStringLiteral("Mbps"));
}

qreal fittingPointSize(qreal full, qreal smallest, qreal room, const std::function<qreal(qreal)>& extent)
{
    const qreal fullExtent = extent(full);
    if (fullExtent <= room || full <= smallest)
        return full;
    // A text's extent grows about in proportion to its size (hinting moves it by a pixel
    // or so either way): the first guess is close, and a step or two settles it.
    qreal size = std::clamp(std::floor(full * room / fullExtent), smallest, full - 1);
    if (extent(size) > room) {
        while (size > smallest && extent(size - 1) > room)
            size -= 1;
        return std::max(smallest, size - 1);
    }
    while (size + 1 < full && extent(size + 1) <= room)
        size += 1;
    return size;
}

}
