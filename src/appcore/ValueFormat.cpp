#include "ValueFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <QLocale>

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

namespace {
    // A date or time format as a list of fields (runs of one pattern letter) and of the
    // text between them (separators, quoted text), in order.
    struct FormatPart {
        QString text;
        bool field = false;
    };

    bool isPatternLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

    QList<FormatPart> splitFormat(const QString& format)
    {
        QList<FormatPart> parts;
        for (qsizetype at = 0; at < format.size();) {
            qsizetype end = at + 1;
            const bool field = isPatternLetter(format[at]);
            if (field) {
                while (end < format.size() && format[end] == format[at])
                    ++end;
            } else {
                bool quoted = format[at] == u'\'';
                while (end < format.size() && (quoted || !isPatternLetter(format[end]))) {
                    if (format[end] == u'\'')
                        quoted = !quoted;
                    ++end;
                }
            }
            parts.append({ format.mid(at, end - at), field });
            at = end;
        }
        return parts;
    }

    QString joinFormat(const QList<FormatPart>& parts)
    {
        QString format;
        for (const FormatPart& part : parts)
            format += part.text;
        return format.trimmed();
    }

    bool isSeparator(const QString& text)
    {
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.isPunct(); });
    }

    // Takes out the fields of that letter with the separator that joins each to the rest:
    // the one before it when it ends the format, else the one after it. Text that is more
    // than a separator (the unit after the seconds in Japanese) stays, without the blanks on
    // that side.
    QString withoutField(const QString& format, QChar letter)
    {
        QList<FormatPart> parts = splitFormat(format);
        for (qsizetype index = 0; index < parts.size();) {
            if (!parts[index].field || parts[index].text[0] != letter) {
                ++index;
                continue;
            }
            const bool ends = index + 1 == parts.size() || (index + 2 == parts.size() && !parts[index + 1].field);
            parts.remove(index);
            const qsizetype joint = ends ? index - 1 : index;
            if (joint >= 0 && joint < parts.size() && !parts[joint].field) {
                QString& text = parts[joint].text;
                if (isSeparator(text)) {
                    parts.remove(joint);
                } else {
                    while (!text.isEmpty() && (ends ? text.back() : text.front()).isSpace())
                        text.remove(ends ? text.size() - 1 : 0, 1);
                }
            }
            index = std::max<qsizetype>(joint, 0);
        }
        return joinFormat(parts);
    }
}

QString shortDateTime(const QDateTime& moment)
{
    const QLocale locale;
    const QString format = withoutField(locale.dateFormat(QLocale::ShortFormat), u'y') + QLatin1Char(' ')
        + locale.timeFormat(QLocale::ShortFormat);
    return locale.toString(moment.toLocalTime(), format);
}

QString dateTime(const QDateTime& moment)
{
    // The locale's long time is its time to the second with the time zone's name.
    const QLocale locale;
    const QString format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ')
        + withoutField(locale.timeFormat(QLocale::LongFormat), u't');
    return locale.toString(moment.toLocalTime(), format);
}

}
