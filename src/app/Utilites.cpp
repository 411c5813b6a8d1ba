#include "Utilites.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Utilites {

namespace {
// The number's integer part as a signed 64-bit count; NaN reads 0, and values
// beyond the range saturate instead of being undefined.
double integerPart(double value)
{
    if (std::isnan(value))
        return 0.0;
    if (value >= 9.2e18)
        return static_cast<double>(std::numeric_limits<qint64>::max());
    if (value <= -9.2e18)
        return static_cast<double>(std::numeric_limits<qint64>::min());
    return static_cast<double>(static_cast<qint64>(value));
}

QString print(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    // Always a '.' decimal point: the texts do not follow the user's locale.
    QString text = QString::fromLatin1(buffer);
    return text.replace(QLatin1Char(','), QLatin1Char('.'));
}
}

QString bitFormat(double bitsPerSecond)
{
    return print("%.2f Mbps", integerPart(bitsPerSecond) / 1000000.0);
}

QString mbpsFormat(double bitsPerSecond)
{
    return print("%.2f", integerPart(bitsPerSecond) / 1000000.0);
}

QString kbpsFormat(double bitsPerSecond)
{
    return print("%.2f Kbps", integerPart(bitsPerSecond) / 1000000.0 * 1000.0);
}

QString kbpsFormatWithoutString(double bitsPerSecond)
{
    return print("%.2f", integerPart(bitsPerSecond) / 1000000.0 * 1000.0);
}

QString byteFormat(double bytes)
{
    return print("%.2f MB", integerPart(bytes) * std::pow(2.0, -20));
}

QString KBFormat(double bytes)
{
    return print("%.2f KB", integerPart(bytes) * std::pow(2.0, -20) * 1024.0);
}

}
