#pragma once

#include <QDateTime>
#include <QString>

/// Number texts and the texts of moments. Each number text takes the value's integer part
/// (toward zero) as a signed 64-bit count, converts it to a double and prints it with two
/// decimals, whatever the locale. Rates use 1000-based prefixes, amounts 1024-based ones.
namespace ValueFormat {
QString bitFormat(double bitsPerSecond); // "%.2f Mbps"
QString mbpsFormat(double bitsPerSecond); // "%.2f"
QString kbpsFormat(double bitsPerSecond); // "%.2f Kbps"
QString kbpsFormatWithoutString(double bitsPerSecond); // "%.2f"
QString byteFormat(double bytes); // "%.2f MB"
QString KBFormat(double bytes); // "%.2f KB"

// Moments as the user's locale (QLocale()) writes them, in local time: the order of day
// and month, the separators and the clock are the locale's, so that every date the
// application shows reads the same way.
/// The day and the month without the year, then the locale's short time: "12/18 8:01 PM"
/// in en_US, "18/12 20:01" in en_GB, for a narrow row.
QString shortDateTime(const QDateTime& moment);
/// The locale's short date with its year, then the time to the second: "12/18/26 8:01:02 PM"
/// in en_US, "18/12/2026 20:01:02" in en_GB.
QString dateTime(const QDateTime& moment);
}
