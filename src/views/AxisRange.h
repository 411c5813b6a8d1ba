#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

class QValueAxis;

/// Helpers for the value axes of the graphs.
namespace AxisRange {
/// Sets the axis to run from 0 to length, with ticks every 1, 2 or 5 times a power of
/// ten or 25 times one (a whole number, at least 1), so that there are at most maxTicks
/// intervals whatever the length.
void setRange(QValueAxis* axis, double length, int maxTicks = 10);
/// The tick interval setRange chooses for that length.
double tickInterval(double length, int maxTicks = 10);
/// Shows a title that may have several lines: axis titles are rich text, where a line
/// end would read as a blank.
void setTitleLines(QValueAxis* axis, const QString& title);
/// The live graph's look, shared by every graph of throughput: grey grid, dark grey axes
/// and 14-point texts, whole-number labels that are never cut.
void styleAxis(QValueAxis* axis);
/// The most tick intervals a vertical axis of turned labels takes on a plot of that
/// height: each label stands taller than a line of text, and the axis hides one that
/// would overlap the next, so ticks stay far enough apart for the widest label of the
/// range (0 to length) at every one of them. 10 while the plot has no height yet, 2 at
/// the least: a graph labelled only at 0 tells nothing.
int verticalTickLimit(const QValueAxis* axis, double plotHeight, double length);
/// "Speed (Kbps)" when bandwidthformat is 1, else "Speed (Mbps)".
QString speedTitle(qint64 bandwidthformat);
/// The largest whole point size from full down to smallest at which extent(size), a
/// text's length growing with its size, is at most room; smallest when none is. Each
/// size measured loads a font of its own, so the search starts where the proportion of
/// the full size's extent to the room puts it and measures two or three sizes, not every
/// size on the way down.
qreal fittingPointSize(qreal full, qreal smallest, qreal room, const std::function<qreal(qreal)>& extent);
}
