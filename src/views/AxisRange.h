#pragma once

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
/// "Speed (Kbps)" when bandwidthformat is 1, else "Speed (Mbps)".
QString speedTitle(qint64 bandwidthformat);
}
