#include "ValueFormat.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ValueFormat {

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

    // Two decimals, rounded to the nearest, always with a '.' decimal point: the texts do
    // not follow the locale. std::to_chars never consults it (snprintf would write the C
    // locale's decimal point, which is not one byte in every locale).
    QString print(double value, QLatin1String unit = {})
    {
        // integerPart bounds every value below 10^19, far inside the buffer.
        char buffer[64];
        const std::to_chars_result written
            = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
        if (written.ec != std::errc())
            return QStringLiteral("0.00");
        QString text = QString::fromLatin1(buffer, written.ptr - buffer);
        if (!unit.isEmpty())
            text += QLatin1Char(' ') + unit;
        return text;
    }
}

QString bitFormat(double bitsPerSecond) { return print(integerPart(bitsPerSecond) / 1000000.0, QLatin1String("Mbps")); }

QString mbpsFormat(double bitsPerSecond) { return print(integerPart(bitsPerSecond) / 1000000.0); }

QString kbpsFormat(double bitsPerSecond)
{
    return print(integerPart(bitsPerSecond) / 1000000.0 * 1000.0, QLatin1String("Kbps"));
}

QString kbpsFormatWithoutString(double bitsPerSecond) { return print(integerPart(bitsPerSecond) / 1000000.0 * 1000.0); }

QString byteFormat(double bytes) { return print(integerPart(bytes) * std::pow(2.0, -20), QLatin1String("MB")); }

QString KBFormat(double bytes) { return print(integerPart(bytes) * std::pow(2.0, -20) * 1024.0, QLatin1String("KB")); }

}
